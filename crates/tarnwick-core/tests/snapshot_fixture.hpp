#pragma once
// Test helpers for shared code: a snapshot commit made the way the sharing
// side makes one (a copy of the index, "add -A", "write-tree", "commit-tree"
// on HEAD), and a bundle of it fetched into another repository.

#include <string>
#include <utility>
#include <vector>

#include "session_fixture.hpp"

namespace snapshot_test {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

/// Runs git in `dir` with extra variables; fails the test when git fails.
inline std::string git_env(const fs::path& dir, std::vector<std::string> args, const Env& env) {
  platform::process::Command c;
  c.argv = {"git"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.cwd = dir;
  c.timeout = std::chrono::seconds(60);
  c.env_set = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  c.env_set.insert(c.env_set.end(), env.begin(), env.end());
  auto r = platform::process::run(c);
  EXPECT_TRUE(r && r->ok()) << "git " << args[0] << ": " << (r ? r->err : r.error().text());
  return r ? r->out : std::string();
}

inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

/// The working tree of `work` as one snapshot commit whose parent is HEAD;
/// the user's index and files stay as they were.
inline std::string make_snapshot(const fs::path& work) {
  fs::path index = work / trimmed(session_test::git(work, {"rev-parse", "--git-path", "index"}));
  fs::path temp = index.string() + ".tarnwick-share-test";
  std::error_code ec;
  fs::copy_file(index, temp, fs::copy_options::overwrite_existing, ec);
  Env with_index = {{"GIT_INDEX_FILE", temp.string()}};
  git_env(work, {"add", "-A"}, with_index);
  std::string tree = trimmed(git_env(work, {"write-tree"}, with_index));
  fs::remove(temp, ec);
  std::string head = trimmed(session_test::git(work, {"rev-parse", "--verify", "HEAD"}));
  Env who = {{"GIT_AUTHOR_NAME", "tarnwick"}, {"GIT_AUTHOR_EMAIL", "share@localhost"},
             {"GIT_COMMITTER_NAME", "tarnwick"}, {"GIT_COMMITTER_EMAIL", "share@localhost"}};
  return trimmed(git_env(work, {"commit-tree", "--no-gpg-sign", "-p", head, "-m", "tarnwick share snapshot", tree}, who));
}

/// Carries the commits from `base` to `snapshot` from `from` into `to` in a
/// bundle under a share ref, as an import does; the import ref is removed
/// again, so only the objects stay.
inline void carry(const fs::path& from, const fs::path& to, const std::string& base, const std::string& snapshot,
                  const fs::path& bundle) {
  std::string ref = "refs/tarnwick/share/0b7c1f9e-test";
  session_test::git(from, {"update-ref", ref, snapshot, std::string(40, '0')});
  session_test::git(from, {"bundle", "create", "--quiet", bundle.string(), "^" + base, ref});
  session_test::git(from, {"update-ref", "-d", ref});
  std::string import = "refs/tarnwick/import/0b7c1f9e-test";
  session_test::git(to, {"fetch", "--quiet", "--no-tags", "--no-write-fetch-head", bundle.string(), ref + ":" + import});
  session_test::git(to, {"update-ref", "-d", import});
}

}  // namespace snapshot_test
