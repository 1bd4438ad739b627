// Finding the agent command lines: the fixed folders in their order, node
// version folders newest first, and the one login-shell question for what
// the folders lack.

#include <OlvaneKit/Agents/CLILocator.hpp>

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using enum SubscriptionCLI;

void executable(const fs::path& p, const std::string& body = "#!/bin/sh\nexit 0\n") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << body;
  ::chmod(p.c_str(), 0755);
}

// HOME points at the test's folder while it runs (the login shell reads
// its profile there).
struct Home {
  tw_test::TempHome dir;
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  Home() { ::setenv("HOME", dir.path().c_str(), 1); }
  ~Home() { ::setenv("HOME", saved.c_str(), 1); }
  fs::path operator/(const char* rest) const { return dir.path() / rest; }
};

TEST(CLILocator, VersionsCompareByTheirNumbers) {
  EXPECT_TRUE(numericLess("v9.0.0", "v22.1.0"));
  EXPECT_TRUE(numericLess("v20.11.1", "v22.1.0"));
  EXPECT_TRUE(numericLess("v20.9.0", "v20.11.1"));
  EXPECT_FALSE(numericLess("v22.1.0", "v22.1.0"));
  Home home;
  for (const char* v : {"v9.0.0", "v22.1.0", "v20.11.1"}) fs::create_directories(home / ".nvm/versions/node" / v);
  const auto dirs = CLILocator::versionDirs(home / ".nvm/versions/node", "/bin");
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0], home / ".nvm/versions/node/v22.1.0/bin");
  EXPECT_EQ(dirs[2], home / ".nvm/versions/node/v9.0.0/bin");
  EXPECT_TRUE(CLILocator::versionDirs(home / "missing", "/bin").empty());
  EXPECT_EQ(CLILocator::shellQuery(),
            "command -v claude; command -v agy; command -v gemini; command -v codex; command -v cursor-agent; "
            "command -v agent; command -v copilot");
}

TEST(CLILocator, TheFoldersAreScannedOnceInTheirOrder) {
  Home home;
  executable(home / ".local/bin/claude");
  executable(home / ".nvm/versions/node/v9.0.0/bin/gemini");
  executable(home / ".nvm/versions/node/v22.1.0/bin/gemini");
  executable(home / ".local/bin/agent");
  executable(home / ".cursor/bin/cursor-agent");
  std::ofstream(home / ".local/bin/codex") << "not executable";
  std::atomic<int> changes{0};
  CLILocator locator(home.dir.path(), "/bin/false");
  locator.onChanged = [&] { changes++; };
  EXPECT_EQ(locator.path(claude), home / ".local/bin/claude");
  EXPECT_EQ(locator.path(gemini), home / ".nvm/versions/node/v22.1.0/bin/gemini");
  // An earlier name wins over a later one in any folder.
  EXPECT_EQ(locator.path(cursor), home / ".cursor/bin/cursor-agent");
  // Added after the scan: not seen until the next start.
  executable(home / ".local/bin/copilot");
  locator.waitForShell();
  EXPECT_EQ(changes.load(), 0);
  EXPECT_EQ(locator.path(copilot), std::nullopt);
}

TEST(CLILocator, WhatTheFoldersLackTheLoginShellFindsOnce) {
  Home home;
  executable(home / "tools/copilot");
  executable(home / "tools/codex");
  executable(home / ".local/bin/claude");
  // An interactive login shell reads its profile, which sets the PATH.
  std::ofstream(home / ".bash_profile") << "PATH=\"$HOME/tools:$PATH\"\nalias agy='echo no'\n";
  std::atomic<int> changes{0};
  CLILocator locator(home.dir.path(), "/bin/bash");
  locator.onChanged = [&] { changes++; };
  EXPECT_EQ(locator.path(copilot), std::nullopt);  // starts the question
  EXPECT_EQ(locator.path(codex), std::nullopt);    // asks no second time
  locator.waitForShell();
  EXPECT_EQ(changes.load(), 1);
  EXPECT_EQ(locator.path(copilot), home / "tools/copilot");
  EXPECT_EQ(locator.path(codex), home / "tools/codex");
  // An alias is no executable; the folder scan's find is kept.
  EXPECT_EQ(locator.path(antigravity), std::nullopt);
  EXPECT_EQ(locator.path(claude), home / ".local/bin/claude");
  locator.waitForShell();
  EXPECT_EQ(changes.load(), 1);
}

TEST(CLILocator, ARescanSeesWhatWasInstalledSinceAndAsksTheShellAgain) {
  Home home;
  std::ofstream(home / ".bash_profile") << "PATH=\"$HOME/tools:$PATH\"\n";
  std::atomic<int> changes{0};
  CLILocator locator(home.dir.path(), "/bin/bash");
  locator.onChanged = [&] { changes++; };
  EXPECT_EQ(locator.path(claude), std::nullopt);
  locator.waitForShell();
  EXPECT_EQ(changes.load(), 0);
  executable(home / ".local/bin/claude");
  executable(home / "tools/codex");
  EXPECT_EQ(locator.path(claude), std::nullopt) << "the first scan's answer stands";
  locator.rescan();
  EXPECT_EQ(locator.path(claude), home / ".local/bin/claude");
  EXPECT_EQ(locator.path(codex), std::nullopt);  // asks the shell again
  locator.waitForShell();
  EXPECT_EQ(changes.load(), 1);
  EXPECT_EQ(locator.path(codex), home / "tools/codex");
}

TEST(CLILocator, AShellThatHangsIsStoppedAfterFourSeconds) {
  // A shell that dies of SIGTERM, and an interactive bash (which ignores
  // SIGTERM) whose profile never ends: both are stopped, and the folder
  // scan's find stands.
  struct Case {
    const char* name;
    const char* shell;
    const char* profile;
  };
  for (const Case& c : {Case{"sleeps", "hang.sh", nullptr}, Case{"loops in its profile", "/bin/bash", "while :; do sleep 0.2; done\n"}}) {
    SCOPED_TRACE(c.name);
    Home home;
    executable(home / "hang.sh", "#!/bin/sh\nsleep 120\n");
    executable(home / ".local/bin/claude");
    if (c.profile) std::ofstream(home / ".bash_profile") << c.profile;
    const std::string shell = c.shell[0] == '/' ? std::string(c.shell) : (home / c.shell).string();
    CLILocator locator(home.dir.path(), shell);
    bool changed = false;
    locator.onChanged = [&] { changed = true; };
    EXPECT_EQ(locator.path(codex), std::nullopt);
    locator.waitForShell();
    EXPECT_FALSE(changed);
    EXPECT_EQ(locator.path(codex), std::nullopt);
    EXPECT_EQ(locator.path(claude), home / ".local/bin/claude");
  }
}

}  // namespace
}  // namespace pemma
