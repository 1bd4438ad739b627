#pragma once
// Test helpers of the session tests: a temporary folder removed at the end,
// git repositories with a local bare origin, and small file helpers.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <platform/process.hpp>

namespace session_test {

namespace fs = std::filesystem;

/// A fresh folder under the system's temporary folder, deleted on destruction.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tw-session-XXXXXX").string();
    path = fs::path(mkdtemp(tmpl.data()));
    path = fs::canonical(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

/// Removes a folder that tmux panes used as HOME once their server is
/// killed: their shells may still write into it as they hang up, so the
/// removal is tried again for up to a second until the folder is gone.
inline void remove_when_quiet(const fs::path& folder) {
  std::error_code ec;
  for (int i = 0; i < 50; ++i) {
    fs::remove_all(folder, ec);
    if (!ec && !fs::exists(folder)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

/// Runs git in `dir`; fails the test when git fails.
inline std::string git(const fs::path& dir, std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"git"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.cwd = dir;
  c.timeout = std::chrono::seconds(60);
  c.env_set = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"},
               {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@example.com"},
               {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  auto r = platform::process::run(c);
  EXPECT_TRUE(r && r->ok()) << "git " << args[0] << ": " << (r ? r->err : r.error().text());
  return r ? r->out : std::string();
}

/// A repository "repo" on branch main with one commit, cloned from a bare
/// "origin.git" in the same temporary folder.
struct Repo {
  TempDir tmp;
  fs::path origin = tmp.path / "origin.git";
  fs::path work = tmp.path / "repo";
  Repo() {
    git(tmp.path, {"init", "-q", "--bare", "-b", "main", origin.string()});
    git(tmp.path, {"clone", "-q", origin.string(), work.string()});
    git(work, {"checkout", "-q", "-B", "main"});
    write_file(work / "README.md", "hello\n");
    commit("first");
    git(work, {"push", "-q", "-u", "origin", "main"});
  }
  void commit(const std::string& message) {
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "--allow-empty", "-m", message});
  }
};

/// Waits up to 10 s for a file to exist (what a tmux pane writes).
inline bool wait_for_file(const fs::path& p) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(p)) {
      usleep(50000);  // let the writer finish its line
      return true;
    }
    usleep(20000);
  }
  return false;
}

/// A private tmux world: HOME, TMUX_TMPDIR and SHELL in a temporary folder,
/// the own tmux server killed at the end.
struct TmuxWorld {
  TempDir tmp;
  fs::path home = tmp.path / "home";
  fs::path state = tmp.path / "state";
  TmuxWorld() {
    fs::create_directories(home);
    fs::create_directories(state);
    fs::create_directories(tmp.path / "sock");
    setenv("HOME", home.c_str(), 1);
    setenv("TMUX_TMPDIR", (tmp.path / "sock").c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    unsetenv("TMUX");
  }
  ~TmuxWorld() {
    platform::process::Command c;
    c.argv = {"tmux", "-L", "tarnwick", "kill-server"};
    c.timeout = std::chrono::seconds(5);
    (void)platform::process::run(c);
  }
  /// Whether the own server has a session of this name.
  bool has(const std::string& name) {
    platform::process::Command c;
    c.argv = {"tmux", "-L", "tarnwick", "has-session", "-t", "=" + name};
    c.timeout = std::chrono::seconds(5);
    auto r = platform::process::run(c);
    return r && r->ok();
  }
};

}  // namespace session_test
