#include <tarnwick_core/share/snapshot.hpp>

#include <system_error>

#include <platform/text.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick_core::share::snapshot {

namespace {

using git::GitError;
using git::GitErrorKind;
using Env = std::vector<std::pair<std::string, std::string>>;

// git in `folder` with the repository's hooks off.
std::expected<std::string, GitError> run(const fs::path& folder, std::vector<std::string> args, const Env& env = {}) {
  args.insert(args.begin(), {"-c", "core.hooksPath=/dev/null"});
  return git::git_env_in(folder, args, env);
}

GitError unexpected_output(std::string out) {
  GitError e;
  e.kind = GitErrorKind::UnexpectedOutput;
  e.detail = std::move(out);
  return e;
}

GitError io_error(const std::string& what) {
  GitError e;
  e.kind = GitErrorKind::Io;
  e.detail = what;
  return e;
}

// One full id on standard output, white space around it allowed.
std::expected<std::string, GitError> sha_output(std::expected<std::string, GitError> out) {
  if (!out) return std::unexpected(out.error());
  std::string id(platform::text::trim(*out));
  if (!git::is_commit_id(id)) return std::unexpected(unexpected_output(*out));
  return id;
}

std::expected<fs::path, GitError> absolute_path(const fs::path& p) {
  if (p.empty()) return std::unexpected(io_error("empty bundle path"));
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return std::unexpected(io_error(ec.message()));
  return abs;
}

bool share_id_ok(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> git_args(const fs::path& folder) {
  // No hook of the repository may run while a shared package is handled.
  return {"-c", "core.fsmonitor=false", "-C", folder.string(), "-c", "core.hooksPath=/dev/null"};
}

std::expected<void, GitError> check_commit(std::string_view commit) {
  if (!git::is_commit_id(commit)) return std::unexpected(git::invalid_value("commit SHA", commit));
  return {};
}

std::expected<void, GitError> check_share_id(std::string_view id) {
  if (!share_id_ok(id)) return std::unexpected(git::invalid_value("share id", id));
  return {};
}

std::expected<std::optional<std::string>, GitError> remote_url(const fs::path& folder) {
  auto out = git::git_raw(folder, {"-c", "core.hooksPath=/dev/null", "remote", "get-url", "origin"});
  if (!out) return std::unexpected(out.error());
  if (out->code == 2) return std::optional<std::string>{};
  if (out->code != 0) return std::unexpected(git::command_failed(*out));
  return std::optional<std::string>(std::string(platform::text::trim(out->out)));
}

std::expected<std::string, GitError> head_sha(const fs::path& folder) {
  return sha_output(run(folder, {"rev-parse", "--verify", "HEAD"}));
}

std::expected<std::string, GitError> base_sha(const fs::path& folder, const std::string& branch) {
  if (branch.empty() || branch.front() == '-') return std::unexpected(git::invalid_value("base branch", branch));
  return sha_output(run(folder, {"merge-base", "HEAD", branch}));
}

std::expected<std::string, GitError> tree_sha(const fs::path& folder, const std::string& commit) {
  if (auto ok = check_commit(commit); !ok) return std::unexpected(ok.error());
  return sha_output(run(folder, {"rev-parse", "--verify", commit + "^{tree}"}));
}

std::expected<std::string, GitError> snapshot_commit(const fs::path& folder) {
  auto head = head_sha(folder);
  if (!head) return head;
  auto index_out = run(folder, {"rev-parse", "--git-path", "index"});
  if (!index_out) return std::unexpected(index_out.error());
  fs::path index(std::string(platform::text::trim(*index_out)));
  if (index.is_relative()) index = folder / index;
  const fs::path temp = index.string() + ".tarnwick-share-" + session::new_uuid();
  std::error_code ec;
  fs::copy_file(index, temp, fs::copy_options::none, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(io_error(ec.message()));
  }
  const Env with_index = {{"GIT_INDEX_FILE", temp.string()}};
  auto added = run(folder, {"add", "-A"}, with_index);
  if (!added) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(added.error());
  }
  auto tree = sha_output(run(folder, {"write-tree"}, with_index));
  std::error_code ignored;
  fs::remove(temp, ignored);
  if (!tree) return tree;
  const std::string email(SNAPSHOT_EMAIL);
  return sha_output(run(folder, {"commit-tree", "--no-gpg-sign", "-p", *head, "-m", "tarnwick share snapshot", *tree},
                        {{"GIT_AUTHOR_NAME", "tarnwick"},
                         {"GIT_COMMITTER_NAME", "tarnwick"},
                         {"GIT_AUTHOR_EMAIL", email},
                         {"GIT_COMMITTER_EMAIL", email}}));
}

std::expected<std::string, GitError> bundle_create(const fs::path& folder, const std::string& base,
                                                   const std::string& snapshot, const std::string& share_id,
                                                   const fs::path& bundle) {
  if (auto ok = check_commit(base); !ok) return std::unexpected(ok.error());
  if (auto ok = check_commit(snapshot); !ok) return std::unexpected(ok.error());
  if (auto ok = check_share_id(share_id); !ok) return std::unexpected(ok.error());
  auto path = absolute_path(bundle);
  if (!path) return std::unexpected(path.error());
  const std::string ref = std::string(SHARE_PREFIX) + share_id;
  if (auto made = run(folder, {"update-ref", ref, snapshot, std::string(40, '0')}); !made)
    return std::unexpected(made.error());
  auto created = run(folder, {"bundle", "create", "--quiet", path->string(), "^" + base, ref});
  auto removed = run(folder, {"update-ref", "-d", ref});
  if (!created) return std::unexpected(created.error());
  if (!removed) return std::unexpected(removed.error());
  return ref;
}

std::expected<void, GitError> bundle_verify(const fs::path& folder, const fs::path& bundle) {
  auto path = absolute_path(bundle);
  if (!path) return std::unexpected(path.error());
  auto out = run(folder, {"bundle", "verify", path->string()});
  if (!out) return std::unexpected(out.error());
  return {};
}

std::expected<std::string, GitError> bundle_fetch(const fs::path& folder, const fs::path& bundle,
                                                  const std::string& share_ref, const std::string& share_id) {
  if (!share_ref.starts_with(SHARE_PREFIX) || !share_id_ok(std::string_view(share_ref).substr(SHARE_PREFIX.size())))
    return std::unexpected(git::invalid_value("bundle ref", share_ref));
  if (auto ok = check_share_id(share_id); !ok) return std::unexpected(ok.error());
  auto path = absolute_path(bundle);
  if (!path) return std::unexpected(path.error());
  const std::string import_ref = std::string(IMPORT_PREFIX) + share_id;
  // The bundle comes from someone else: its objects are checked as they arrive.
  auto out = run(folder, {"-c", "fetch.fsckObjects=true", "-c", "transfer.fsckObjects=true", "fetch", "--quiet",
                          "--no-tags", "--no-write-fetch-head", path->string(), share_ref + ":" + import_ref});
  if (!out) return std::unexpected(out.error());
  return import_ref;
}

std::expected<std::string, GitError> import_ref_sha(const fs::path& folder, const std::string& share_id) {
  if (auto ok = check_share_id(share_id); !ok) return std::unexpected(ok.error());
  return sha_output(run(folder, {"rev-parse", "--verify", std::string(IMPORT_PREFIX) + share_id + "^{commit}"}));
}

std::expected<void, GitError> delete_import_ref(const fs::path& folder, const std::string& share_id) {
  if (auto ok = check_share_id(share_id); !ok) return std::unexpected(ok.error());
  auto out = run(folder, {"update-ref", "-d", std::string(IMPORT_PREFIX) + share_id});
  if (!out) return std::unexpected(out.error());
  return {};
}

std::expected<std::vector<std::string>, GitError> commit_parents(const fs::path& folder, const std::string& commit) {
  if (auto ok = check_commit(commit); !ok) return std::unexpected(ok.error());
  auto out = run(folder, {"rev-list", "--parents", "-n", "1", commit});
  if (!out) return std::unexpected(out.error());
  std::vector<std::string> words;
  std::size_t i = 0;
  const std::string& s = *out;
  while (i < s.size()) {
    while (i < s.size() && platform::text::SPACE.find(s[i]) != std::string_view::npos) ++i;
    std::size_t j = i;
    while (j < s.size() && platform::text::SPACE.find(s[j]) == std::string_view::npos) ++j;
    if (j > i) words.emplace_back(s.substr(i, j - i));
    i = j;
  }
  if (words.empty() || words.front() != commit) return std::unexpected(unexpected_output(s));
  for (std::size_t k = 1; k < words.size(); ++k)
    if (!git::is_commit_id(words[k])) return std::unexpected(unexpected_output(s));
  return std::vector<std::string>(words.begin() + 1, words.end());
}

std::expected<void, GitError> restore_snapshot(const fs::path& folder, const std::string& commit) {
  if (auto ok = check_commit(commit); !ok) return ok;
  auto r = run(folder, {"restore", "--source=" + commit, "--worktree", "--", "."});
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace tarnwick_core::share::snapshot
