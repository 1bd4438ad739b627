/*
 * Runs git in an agent's worktree and turns its exit codes and text into answers: whether a branch
 * holds work, the numbers for a metrics panel, and the paths that differ from a base. The worktree
 * queries first let refuse_unsafe check the configuration, then use comparison_rev to turn the
 * base name into a revision that later git runs compare with HEAD or the files on disk. exits_zero
 * serves commands that answer by exit code, output_of those whose text is needed. The first
 * failing step ends a query with its error, so no partly filled result is returned.
 */
#include <tarnwick_core/metrics/git.hpp>

#include <charconv>
#include <set>
#include <vector>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/review/review_guard.hpp>

namespace tarnwick_core::metrics::git {

namespace fs = std::filesystem;
namespace core_git = tarnwick_core::git;

namespace {

// The arguments are joined with spaces and no quoting, so the line is meant for a message, not for
// a shell.
MetricsError command_failed(const std::vector<std::string>& args, const std::string& reason) {
  std::string line = "git";
  for (const std::string& a : args) line += " " + a;
  return MetricsError{MetricsErrorKind::CommandFailed, {}, reason, line};
}

// 0 is yes, 1 is no, anything else a failure.
std::expected<bool, MetricsError> exits_zero(const fs::path& worktree, const std::vector<std::string>& args) {
  // Used where exit code 1 is an answer: show-ref --verify, merge-base --is-ancestor and diff
  // --quiet. Another code, such as 128, becomes an error, so a broken repository is not mistaken
  // for a no.
  auto o = core_git::git_review(worktree, args);
  if (!o) return std::unexpected(command_failed(args, o.error().text()));
  if (o->code == 0) return true;
  if (o->code == 1) return false;
  std::string err = o->err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' ')) err.pop_back();
  return std::unexpected(command_failed(args, fmt::format("exit code {}: {}", o->code, err)));
}

// Has to run before a query's first git command, because git acts on the configuration it finds in
// the folder.
std::expected<void, MetricsError> refuse_unsafe(const fs::path& worktree) {
  if (auto checked = review_guard::check_config(worktree); !checked) {
    return std::unexpected(MetricsError{MetricsErrorKind::CommandFailed, {}, checked.error().text()});
  }
  return {};
}

// Values that git would read as options are refused before git runs.
std::expected<void, MetricsError> plain_name(const std::string& base) {
  if (base.empty() || base.front() == '-')
    return std::unexpected(MetricsError{MetricsErrorKind::CommandFailed, {}, core_git::invalid_value("branch", base).text()});
  return {};
}

// Git's output in English, whatever the user's locale.
const std::vector<std::pair<std::string, std::string>> C_LOCALE = {{"LC_ALL", "C"}};

// Runs git and gives its output on exit code 0, else the failure with git's reason.
std::expected<std::string, MetricsError> output_of(const fs::path& worktree, const std::vector<std::string>& args) {
  // Exit code 1 is a failure here, unlike in exits_zero. The fixed locale matters because callers
  // match words such as "file" and "[gone]" in the text.
  auto o = core_git::git_review(worktree, args, core_git::LOCAL_LIMIT, C_LOCALE);
  if (!o) return std::unexpected(command_failed(args, o.error().text()));
  if (o->code == 0) return std::move(o->out);
  std::string err = o->err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' ')) err.pop_back();
  return std::unexpected(command_failed(args, fmt::format("exit code {}: {}", o->code, err)));
}

// --no-optional-locks keeps status from taking the index lock just to refresh it, which could
// disturb another git command in the same worktree. With --untracked-files=normal a wholly new
// folder is one entry, however many files it holds.
const std::vector<std::string> PORCELAIN = {"--no-optional-locks", "status", "--porcelain", "--untracked-files=normal"};

MetricsError unparsed(std::string_view en, std::string_view es, std::string_view output) {
  using platform::lang::tr;
  return MetricsError{MetricsErrorKind::Parse, {},
                      fmt::format(fmt::runtime(tr(en, es)), agent_text::debug_quoted(output))};
}

// Takes the whole text or nothing: "+12" gives 12, while "", "+", "12x", "-1" and "4294967296"
// (too large for 32 bits) give nullopt. The plus is removed by hand because from_chars does not
// accept one.
std::optional<std::uint32_t> count_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The paths of NUL-separated git output.
void add_paths(std::string_view out, std::vector<std::string>& paths, std::set<std::string, std::less<>>& seen) {
  while (!out.empty()) {
    const auto end = out.find('\0');
    const std::string_view path = out.substr(0, end);
    // changed_files passes the same set for both lists, so a path found in both keeps its first
    // place. After "git rm --cached", for example, a file still on disk can be listed as deleted
    // and as untracked.
    if (!path.empty() && seen.insert(std::string(path)).second) paths.emplace_back(path);
    if (end == std::string_view::npos) break;
    out.remove_prefix(end + 1);
  }
}

}  // namespace

std::expected<std::uint32_t, MetricsError> parse_count(std::string_view text) {
  const std::string_view value = platform::text::trim(text);
  if (auto n = count_of(value)) return *n;
  return std::unexpected(unparsed("git rev-list --count returned {}", "git rev-list --count devolvió {}", value));
}

std::expected<ShortStat, MetricsError> parse_shortstat(std::string_view text) {
  const std::string_view whole = platform::text::trim(text);
  ShortStat stat;
  // "2 files changed, 5 insertions(+)" is cut at the comma and gives files 2 and insertions 5;
  // deletions is not mentioned and stays 0.
  std::string_view rest = whole;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view piece = platform::text::trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto space = piece.find(' ');
    const auto n = space == std::string_view::npos ? std::nullopt : count_of(piece.substr(0, space));
    const std::string_view word = space == std::string_view::npos ? std::string_view() : piece.substr(space + 1);
    // Matching the start of the word covers singular and plural. One piece that does not fit fails
    // the whole line.
    if (n && word.starts_with("file")) stat.files = *n;
    else if (n && word.starts_with("insertion")) stat.insertions = *n;
    else if (n && word.starts_with("deletion")) stat.deletions = *n;
    else return std::unexpected(unparsed("git diff --shortstat returned {}", "git diff --shortstat devolvió {}", whole));
  }
  return stat;
}

std::uint32_t count_dirty_files(std::string_view text) {
  std::uint32_t n = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) ++n;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return n;
}

std::expected<std::string, MetricsError> comparison_rev(const fs::path& worktree, const std::string& base) {
  if (auto plain = plain_name(base); !plain) return std::unexpected(plain.error());
  const std::string local = "refs/heads/" + base;
  const std::string remote = "refs/remotes/origin/" + base;
  auto has_local = exits_zero(worktree, {"show-ref", "--verify", "--quiet", local});
  if (!has_local) return std::unexpected(has_local.error());
  // Without a local branch the base goes back as given, and later git commands resolve it
  // themselves.
  if (!*has_local) return base;
  auto has_remote = exits_zero(worktree, {"show-ref", "--verify", "--quiet", remote});
  if (!has_remote) return std::unexpected(has_remote.error());
  if (!*has_remote) return base;
  // If local main is at commit A and origin/main has moved on to B, A is an ancestor of B and the
  // remote ref is used. A local commit that the remote lacks makes the answer no, and the local
  // name stays. Equal tips count as ancestors too.
  auto behind = exits_zero(worktree, {"merge-base", "--is-ancestor", local, remote});
  if (!behind) return std::unexpected(behind.error());
  return *behind ? remote : base;
}

std::expected<bool, MetricsError> branch_has_changes(const fs::path& worktree, const std::string& base) {
  if (auto safe = refuse_unsafe(worktree); !safe) return std::unexpected(safe.error());
  auto rev = comparison_rev(worktree, base);
  if (!rev) return std::unexpected(rev.error());
  // Three dots compare HEAD with the merge base, so newer commits on the base do not count as work
  // here. Exit code 0 means no difference. The --no flags keep configured external diff and text
  // conversion programs from running.
  auto same = exits_zero(worktree, {"diff", "--no-ext-diff", "--no-textconv", "--quiet", *rev + "...HEAD", "--"});
  if (!same) return std::unexpected(same.error());
  if (!*same) return true;
  auto status = output_of(worktree, PORCELAIN);
  if (!status) return std::unexpected(status.error());
  return status->find_first_not_of("\n") != std::string::npos;
}

std::expected<GitMetrics, MetricsError> git_metrics(const fs::path& worktree, const std::string& base) {
  if (auto safe = refuse_unsafe(worktree); !safe) return std::unexpected(safe.error());
  GitMetrics m;
  auto branch = output_of(worktree, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return std::unexpected(branch.error());
  m.branch = std::string(platform::text::trim(*branch));
  auto upstream = output_of(worktree, {"for-each-ref", "--format=%(upstream:short)%09%(upstream:track)", "refs/heads/" + m.branch});
  if (!upstream) return std::unexpected(upstream.error());
  auto rev = comparison_rev(worktree, base);
  if (!rev) return std::unexpected(rev.error());
  // Just the line ends are removed, since the tab separates the fields: "origin/x", tab, "[ahead
  // 2]" splits into name and track. A branch without an upstream leaves an empty name, as does a
  // detached HEAD, for which no ref is listed.
  std::string_view line = *upstream;
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  const auto tab = line.find('\t');
  const std::string_view name = platform::text::trim(line.substr(0, tab));
  const std::string_view track = tab == std::string_view::npos ? std::string_view() : platform::text::trim(line.substr(tab + 1));
  std::string range = "@{u}..HEAD";
  // A gone upstream still has a name, but "@{u}" would no longer resolve, so the count uses the
  // base. unpushed_base keeps the name passed in even when rev is the origin ref.
  if (name.empty() || track == "[gone]") {
    range = *rev + "..HEAD";
    m.unpushed_base = base;
  } else {
    m.upstream = std::string(name);
  }
  auto count = output_of(worktree, {"rev-list", "--count", range, "--"});
  if (!count) return std::unexpected(count.error());
  auto unpushed = parse_count(*count);
  if (!unpushed) return std::unexpected(unpushed.error());
  m.unpushed = *unpushed;
  auto stat_text = output_of(worktree, {"diff", "--no-ext-diff", "--no-textconv", "--shortstat", *rev + "...HEAD", "--"});
  if (!stat_text) return std::unexpected(stat_text.error());
  auto stat = parse_shortstat(*stat_text);
  if (!stat) return std::unexpected(stat.error());
  m.files_changed = stat->files;
  m.insertions = stat->insertions;
  m.deletions = stat->deletions;
  auto status = output_of(worktree, PORCELAIN);
  if (!status) return std::unexpected(status.error());
  m.dirty_files = count_dirty_files(*status);
  return m;
}

std::expected<std::vector<std::string>, MetricsError> changed_files(const fs::path& worktree, const std::string& base) {
  if (auto safe = refuse_unsafe(worktree); !safe) return std::unexpected(safe.error());
  auto rev = comparison_rev(worktree, base);
  if (!rev) return std::unexpected(rev.error());
  // Histories with no common commit make merge-base exit with 1, which output_of reports as a
  // failure.
  auto merge_base = output_of(worktree, {"merge-base", *rev, "HEAD"});
  if (!merge_base) return std::unexpected(merge_base.error());
  // Given one commit, diff compares it with the files on disk, so committed, staged and unstaged
  // changes come in one list. --no-renames gives both the old and the new path of a rename, and -z
  // leaves paths unquoted for add_paths.
  auto tracked = output_of(worktree, {"diff", "--no-ext-diff", "--no-textconv", "--no-renames", "--name-only", "-z",
                                      std::string(platform::text::trim(*merge_base)), "--"});
  if (!tracked) return std::unexpected(tracked.error());
  auto untracked = output_of(worktree, {"ls-files", "--others", "--exclude-standard", "-z"});
  if (!untracked) return std::unexpected(untracked.error());
  std::vector<std::string> paths;
  std::set<std::string, std::less<>> seen;
  add_paths(*tracked, paths, seen);
  add_paths(*untracked, paths, seen);
  return paths;
}

}  // namespace tarnwick_core::metrics::git
