/*
 * Runs the git program and turns its exit codes and output into typed results or a GitError with a
 * message in the interface language. Everything goes through git_raw, which fixes the environment
 * and reports a plain non-zero exit as output, not as an error. On top of it, git_in and its
 * variants demand exit code 0, while yes_no and current_branch read code 1 as an answer. The
 * branch and worktree functions are built from these, and git_review adds settings that keep hooks
 * and on-demand fetches out of the run.
 */
#include <tarnwick_core/host/git.hpp>

#include <cstdlib>

#include <fmt/format.h>

#include <platform/environment.hpp>
#include <platform/process.hpp>
#include <tarnwick_core/json/quoted.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <platform/lang.hpp>
#include <platform/text.hpp>

namespace tarnwick_core::git {

namespace {

using platform::lang::tr;

// ssh must never ask for a password or a host key: keep the user's own
// GIT_SSH_COMMAND and add batch mode to it.
std::string ssh_command() {
  // With GIT_SSH_COMMAND set to "ssh -p 2222" the result is "ssh -p 2222 -o BatchMode=yes", so a
  // connection that needs typing fails instead of waiting.
  std::string base = platform::environment::non_empty("GIT_SSH_COMMAND").value_or("ssh");
  return base + " -o BatchMode=yes";
}

// The default code -1 means that there is no exit code from git; GitError::text chooses its
// wording by that sign.
GitError make(GitErrorKind kind, int code = -1, std::string detail = {}) {
  GitError e;
  e.kind = kind;
  e.code = code;
  e.detail = std::move(detail);
  return e;
}

}  // namespace

GitError command_failed(const GitOutput& o) {
  GitError e = make(GitErrorKind::CommandFailed, o.code, std::string(platform::text::trim(o.err)));
  e.args = o.args;
  return e;
}

// The formats are chosen by language at run time, so the compiler cannot check them: both versions
// of a message need the same placeholders in the same order.
std::string GitError::text() const {
  switch (kind) {
    case GitErrorKind::GitNotFound: return std::string(tr("git is not in the PATH", "git no está en el PATH"));
    case GitErrorKind::CommandFailed:
      // Killed, or stopped at its time limit: no exit code to show.
      if (code < 0) return fmt::format(fmt::runtime(tr("git {} failed: {}", "git {} falló: {}")), args, detail);
      return fmt::format(fmt::runtime(tr("git {} failed (code {}): {}", "git {} falló (código {}): {}")), args, code,
                         detail);
    case GitErrorKind::UnexpectedOutput:
      return fmt::format(fmt::runtime(tr("git returned unexpected output: {}", "git devolvió una salida inesperada: {}")),
                         detail);
    case GitErrorKind::Io:
      return fmt::format(fmt::runtime(tr("I/O error running git: {}", "error de E/S al ejecutar git: {}")), detail);
    case GitErrorKind::BranchExists:
      return fmt::format(fmt::runtime(tr("branch '{}' already exists in {}", "la rama '{}' ya existe en {}")), branch,
                         repo);
    // The sign of the code tells the two senders apart: git_raw sets 128 and the folder, while a
    // refusal with a negative code carries its reason in detail.
    case GitErrorKind::UnsafeRepo:
      if (code < 0)  // a refusal of the review guard, not git's own
        return fmt::format(fmt::runtime(tr("unsafe repository for Review: {}", "repositorio inseguro para Revisión: {}")),
                           detail);
      return fmt::format(fmt::runtime(tr("git does not trust the repository {}", "git no confía en el repositorio {}")),
                         repo);
    case GitErrorKind::InvalidInput: return detail;
  }
  return detail;
}

// Fails only when git cannot be started, runs out of time or rejects the folder's owner. Any other
// exit code is returned in the output, so callers must look at it themselves.
std::expected<GitOutput, GitError> git_raw(const fs::path& dir, const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit,
                                           const std::vector<std::pair<std::string, std::string>>& env) {
  // git enters the folder itself: a folder that is gone is git's own
  // failure, not a git that cannot be started. The repository's file-system
  // monitor is never started for Tarnwick's commands.
  std::vector<std::string> words = {"-c", "core.fsmonitor=false"};
  // The -c and -C options belong to git itself and must stand before the subcommand in args.
  if (!dir.empty()) words.insert(words.end(), {"-C", dir.string()});
  words.insert(words.end(), args.begin(), args.end());
  // Serves only error messages: the words are joined without quoting, so the text is not meant to
  // be run again.
  std::string joined;
  for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
  platform::process::Command c;
  c.argv.reserve(words.size() + 1);
  c.argv.push_back("git");
  c.argv.insert(c.argv.end(), words.begin(), words.end());
  c.timeout = limit;
  c.new_session = true;  // no controlling terminal: nothing can prompt
  c.env_set = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_SSH_COMMAND", ssh_command()}};
  c.env_set.insert(c.env_set.end(), env.begin(), env.end());
  // If inherited, for example when started from inside a git hook, these would point git at
  // another repository or index than the one in dir.
  c.env_unset = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"};
  auto r = platform::process::run(c);
  if (!r) {
    switch (r.error().kind) {
      case platform::process::ErrorKind::NotFound: return std::unexpected(make(GitErrorKind::GitNotFound));
      case platform::process::ErrorKind::SpawnFailed: return std::unexpected(make(GitErrorKind::Io, -1, r.error().detail));
      // A timeout is reported as a failed command with code -1, so the message shows the arguments
      // and the reason but no exit code.
      case platform::process::ErrorKind::TimedOut: {
        GitError e = make(GitErrorKind::CommandFailed, -1, r.error().text());
        e.args = std::move(joined);
        return std::unexpected(std::move(e));
      }
    }
  }
  // A killed process has no exit code of its own; -1 also keeps callers from taking it for success
  // or for the answer no.
  GitOutput o{r->signal ? -1 : r->exit_code, std::move(r->out), std::move(r->err), std::move(joined)};
  // Git exits with 128 on fatal errors of many kinds, so the text decides as well. The name of the
  // setting is looked for because it stays the same when git's messages are translated.
  if (o.code == 128 && o.err.find("safe.directory") != std::string::npos)
    return std::unexpected([&] {
      auto e = make(GitErrorKind::UnsafeRepo, o.code, std::string(platform::text::trim(o.err)));
      e.repo = dir.string();
      return e;
    }());
  return o;
}

// The output comes back as git wrote it, with its final newline; callers that want a name trim it.
std::expected<std::string, GitError> git_in(const fs::path& dir, const std::vector<std::string>& args,
                                            std::chrono::milliseconds limit) {
  auto o = git_raw(dir, args, limit);
  if (!o) return std::unexpected(o.error());
  if (o->code != 0) return std::unexpected(command_failed(*o));
  return std::move(o->out);
}

// Like git_in, with extra variables for this one command.
std::expected<std::string, GitError> git_env_in(const fs::path& dir, const std::vector<std::string>& args,
                                                const std::vector<std::pair<std::string, std::string>>& env,
                                                std::chrono::milliseconds limit) {
  auto o = git_raw(dir, args, limit, env);
  if (!o) return std::unexpected(o.error());
  if (o->code != 0) return std::unexpected(command_failed(*o));
  return std::move(o->out);
}

// For the folder /r and the argument diff, git gets: -c core.fsmonitor=false -C /r -c
// core.hooksPath=/dev/null -c diff.submodule=short diff. No hooks are found under that path, and
// submodule changes show in the short form whatever the user's settings say. As in git_raw, a
// non-zero exit is still a result.
std::expected<GitOutput, GitError> git_review(const fs::path& dir, const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit,
                                              const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> words = {"-c", "core.hooksPath=/dev/null", "-c", "diff.submodule=short"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::pair<std::string, std::string>> vars = {{"GIT_NO_LAZY_FETCH", "1"}, {"GIT_NO_REPLACE_OBJECTS", "1"}};
  vars.insert(vars.end(), env.begin(), env.end());
  return git_raw(dir, words, limit, vars);
}

std::expected<std::string, GitError> git_review_in(const fs::path& dir, const std::vector<std::string>& args,
                                                   std::chrono::milliseconds limit,
                                                   const std::vector<std::pair<std::string, std::string>>& env) {
  auto o = git_review(dir, args, limit, env);
  if (!o) return std::unexpected(o.error());
  if (o->code != 0) return std::unexpected(command_failed(*o));
  return std::move(o->out);
}

// Takes only a full SHA-1 id in lower case: a short id, capital letters, a branch name or a
// 64-digit SHA-256 id gives false.
bool is_commit_id(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// For InvalidInput, GitError::text returns the detail alone, so the whole translated sentence has
// to be built here.
GitError invalid_value(std::string_view label, std::string_view value) {
  return make(GitErrorKind::InvalidInput, -1,
              fmt::format(fmt::runtime(tr("invalid value for git: {}: {}", "valor no válido para git: {}: {}")), label,
                          quoted::debug(value)));
}

namespace {

// Success is yes, exit code 1 is no, anything else a failure.
std::expected<bool, GitError> yes_no(const fs::path& dir, const std::vector<std::string>& args) {
  auto o = git_raw(dir, args);
  if (!o) return std::unexpected(o.error());
  if (o->code == 0) return true;
  // Both show-ref --verify --quiet and merge-base --is-ancestor use exit code 1 for a plain no.
  // Other codes, such as 128 for a folder that is no repository, must not pass as one.
  if (o->code == 1) return false;
  return std::unexpected(command_failed(*o));
}

// A leading dash could be read as an option on git's command line. The other naming rules are left
// to git, which refuses a bad name itself.
std::expected<void, GitError> check_ref_name(const std::string& branch) {
  if (branch.empty() || branch.front() == '-')
    return std::unexpected(make(GitErrorKind::InvalidInput, -1,
                                    fmt::format(fmt::runtime(tr("invalid branch name: {}", "nombre de rama inválido: {}")), branch)));
  return {};
}

}  // namespace

// The full ref name is asked for, so a tag or a remote branch of the same name does not count.
std::expected<bool, GitError> branch_exists(const fs::path& repo, const std::string& branch) {
  return yes_no(repo, {"show-ref", "--verify", "--quiet", "refs/heads/" + branch});
}

// Looks at the local record of origin from the last fetch and does not touch the network.
std::expected<bool, GitError> remote_ref_exists(const fs::path& repo, const std::string& branch) {
  return yes_no(repo, {"show-ref", "--verify", "--quiet", "refs/remotes/origin/" + branch});
}

std::expected<std::optional<std::string>, GitError> current_branch(const fs::path& repo) {
  auto o = git_raw(repo, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (!o) return std::unexpected(o.error());
  // With --quiet, code 1 means a detached HEAD, which is a valid state without a branch and not a
  // failure.
  if (o->code == 1) return std::optional<std::string>{};
  if (o->code != 0) return std::unexpected(command_failed(*o));
  return std::optional<std::string>{std::string(platform::text::trim(o->out))};
}

// Prefers the branch that origin/HEAD points to, and falls back to the one checked out when that
// lookup fails.
std::expected<std::string, GitError> default_branch(const fs::path& repo) {
  auto head = git_in(repo, {"symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"});
  if (head) {
    std::string name(platform::text::trim(*head));
    constexpr std::string_view prefix = "refs/remotes/origin/";
    // Only the prefix is cut, so slashes in the name survive: refs/remotes/origin/release/2
    // becomes release/2.
    if (name.starts_with(prefix)) name.erase(0, prefix.size());
    return name;
  }
  // Origin's HEAD may well be unset, so a failed command leads to the fallback; a missing git or
  // an untrusted repository would fail there too and is returned at once.
  if (head.error().kind != GitErrorKind::CommandFailed) return std::unexpected(head.error());
  // Run through git_in, so a detached HEAD is an error here, unlike in current_branch.
  auto current = git_in(repo, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (!current) return std::unexpected(current.error());
  return std::string(platform::text::trim(*current));
}

// Success does not mean that something was fetched: a detached HEAD, a repository without an
// origin address and a branch with no record from origin all end quietly. Only the last step uses
// the network, which is why it alone gets NETWORK_LIMIT.
std::expected<void, GitError> refresh_current_branch(const fs::path& repo) {
  auto branch = current_branch(repo);
  if (!branch) return std::unexpected(branch.error());
  if (!*branch) return {};
  auto url = git_raw(repo, {"config", "--get", "remote.origin.url"});
  if (!url) return std::unexpected(url.error());
  // Code 1 from config --get means that the key is not set.
  if (url->code == 1) return {};
  if (url->code != 0) return std::unexpected(command_failed(*url));
  auto tracked = remote_ref_exists(repo, **branch);
  if (!tracked) return std::unexpected(tracked.error());
  if (!*tracked) return {};
  auto fetched = git_raw(repo, {"fetch", "origin", **branch}, NETWORK_LIMIT);
  if (!fetched) return std::unexpected(fetched.error());
  if (fetched->code != 0) return std::unexpected(command_failed(*fetched));
  return {};
}

// Chooses origin's copy only when it holds everything in HEAD. If HEAD is at A and origin/main at
// B on top of A, the base is origin/main; with a local commit C that origin lacks, it is HEAD, so
// C is not lost from the new worktree. Equal commits count as ancestors. The answer is as fresh as
// the last fetch, which refresh_current_branch can bring up to date.
std::expected<std::string, GitError> worktree_base(const fs::path& repo) {
  auto branch = current_branch(repo);
  if (!branch) return std::unexpected(branch.error());
  if (!*branch) return std::string("HEAD");
  auto tracked = remote_ref_exists(repo, **branch);
  if (!tracked) return std::unexpected(tracked.error());
  if (!*tracked) return std::string("HEAD");
  std::string upstream = "origin/" + **branch;
  auto ancestor = yes_no(repo, {"merge-base", "--is-ancestor", "HEAD", upstream});
  if (!ancestor) return std::unexpected(ancestor.error());
  return *ancestor ? upstream : std::string("HEAD");
}

std::expected<AddedWorktree, GitError> worktree_add(const fs::path& repo, const std::string& branch,
                                                    const fs::path& folder, const std::string& base) {
  if (auto ok = check_ref_name(branch); !ok) return std::unexpected(ok.error());
  // Asked beforehand so that the caller gets BranchExists with the name and the repository instead
  // of a general command failure.
  auto exists = branch_exists(repo, branch);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return std::unexpected([&] {
      auto e = make(GitErrorKind::BranchExists);
      e.branch = branch;
      e.repo = repo.string();
      return e;
    }());
  // Starting from origin/main would by default make that the new branch's upstream; --no-track
  // prevents it.
  auto r = git_in(repo, {"worktree", "add", "--no-track", "-b", branch, folder.string(), base});
  if (!r) return std::unexpected(r.error());
  return AddedWorktree{folder, branch};
}

// Without force, git refuses a worktree with changed or untracked files, and that refusal comes
// back as CommandFailed. The branch itself is kept.
std::expected<void, GitError> worktree_remove(const fs::path& repo, const fs::path& folder, bool force) {
  std::vector<std::string> args{"worktree", "remove"};
  if (force) args.push_back("--force");
  args.push_back(folder.string());
  auto r = git_in(repo, args);
  if (!r) return std::unexpected(r.error());
  return {};
}

// With -d git refuses a branch whose commits are not merged yet. The double dash ends the options,
// so the name is never read as one.
std::expected<void, GitError> branch_delete(const fs::path& repo, const std::string& branch) {
  auto r = git_in(repo, {"branch", "-d", "--", branch});
  if (!r) return std::unexpected(r.error());
  return {};
}

// With -D the branch goes even when unmerged, and commits held by it alone are then no longer
// reachable from a branch.
std::expected<void, GitError> branch_delete_force(const fs::path& repo, const std::string& branch) {
  auto r = git_in(repo, {"branch", "-D", "--", branch});
  if (!r) return std::unexpected(r.error());
  return {};
}

// Climbs from the folder to the nearest one with a .git entry and asks git there. For /w/app/src
// with /w/app/.git this gives /w/app/.git/info/exclude; outside a repository it gives nothing,
// which is not an error.
std::expected<std::optional<fs::path>, GitError> info_exclude_path(const fs::path& folder) {
  std::error_code ec;
  // A relative path would run out of parents before reaching the folders above the working
  // directory.
  fs::path dir = fs::absolute(folder, ec);
  if (ec) return std::unexpected(make(GitErrorKind::Io, -1, ec.message()));
  for (;;) {
    // The entry may be a plain file, as in a linked worktree, so any kind counts.
    if (fs::exists(fs::symlink_status(dir / ".git", ec))) {
      auto out = git_in(dir, {"rev-parse", "--git-path", "info/exclude"});
      if (!out) return std::unexpected(out.error());
      std::string rel(platform::text::trim(*out));
      if (rel.empty()) return std::unexpected(make(GitErrorKind::UnexpectedOutput, -1, *out));
      // Git may answer with a relative or an absolute path; joining with an absolute one yields
      // that path unchanged, so both work.
      return std::optional<fs::path>{dir / rel};
    }
    // The root is its own parent, so without this test the loop would not end.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::optional<fs::path>{};
    dir = dir.parent_path();
  }
}

// For src/ui inside a repository this gives "src/ui/" with the closing slash, and an empty string
// at the top folder, so it can be put straight before a file name.
std::expected<std::string, GitError> repo_prefix(const fs::path& folder) {
  auto out = git_in(folder, {"rev-parse", "--show-prefix"});
  if (!out) return std::unexpected(out.error());
  return std::string(platform::text::trim(*out));
}

}  // namespace tarnwick_core::git
