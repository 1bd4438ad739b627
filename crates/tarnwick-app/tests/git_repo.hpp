#pragma once
// Real git repositories for the app tests: a command in a folder with a
// fixed author, and a repository with one empty commit on a named branch.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <platform/process.hpp>

namespace tw_test {

/// Runs git in `dir`; a failure fails the test with git's error output.
inline void git(const std::filesystem::path& dir, std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"git", "-C", dir.string()};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"},
               {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@t"}};
  auto r = platform::process::run(c);
  ASSERT_TRUE(r && r->ok()) << (r ? r->err : r.error().text());
}

/// A new repository in `dir` (made with its parents) with one commit on `branch`.
inline void repo(const std::filesystem::path& dir, const std::string& branch = "main") {
  std::filesystem::create_directories(dir);
  git(dir, {"init", "-q", "-b", branch});
  git(dir, {"commit", "-q", "--allow-empty", "-m", "first"});
}

}  // namespace tw_test
