/*
 * Checks how a file is shown to the user: through the file manager's bus service when there is
 * one, otherwise by opening its folder with xdg-open. RevealChild.Run acts out either case on a
 * private bus and prints RESULT lines, which the Reveal tests compare in order. The last test
 * needs no bus, since a missing path is refused early.
 */
#include <platform/desktop/reveal.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "fake_file_manager.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"
#include <platform/lang.hpp>

namespace fs = std::filesystem;

namespace {

void report(const char* what, const std::expected<void, std::string>& got) {
  std::printf("RESULT %s %s\n", what, got ? "ok" : got.error().c_str());
  std::fflush(stdout);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(RevealChild, Run) {
  const std::string role = tw_test::bus_child_role();
  if (role.empty()) GTEST_SKIP() << "runs only inside its private bus";
  // HOME in the child is the parent's TempHome, so the parent can predict each path printed here.
  fs::path home = std::getenv("HOME");
  fs::path item = home / "docs" / "plan.md";
  fs::create_directories(item.parent_path());
  std::ofstream(item) << "x";
  if (role == "file-manager") {
    tw_test::FakeFileManager manager;
    report("shown", platform::desktop::reveal::reveal(item));
    for (const auto& uri : manager.shown()) std::printf("RESULT uri %s\n", uri.c_str());
    return;
  }
  // No file manager on this bus: xdg-open (a recording stand-in) opens the folder.
  fs::path bin = home / "bin";
  fs::create_directories(bin);
  // The script records its arguments joined by spaces and without a newline, so the file holds
  // exactly the folder path.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$*\" > \"$HOME/opened\"\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  report("opened", platform::desktop::reveal::reveal(item));
  std::printf("RESULT args %s\n", read_file(home / "opened").c_str());
  // The padded message and exit code 4 show that the error text is trimmed and the status
  // reported: "(exit status: 4): no handler".
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho '  no handler  ' >&2\nexit 4\n";
  report("failing", platform::desktop::reveal::reveal(item));
  // No program can be found through this PATH, which gives the "could not run" case.
  setenv("PATH", "/nonexistent", 1);
  report("missing", platform::desktop::reveal::reveal(item));
}

TEST(Reveal, ThroughTheFileManagerService) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("RevealChild.Run", "file-manager", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{"shown ok", "uri file://" + (home.path() / "docs/plan.md").string()}));
}

TEST(Reveal, FallsBackToXdgOpenOnTheFolder) {
  tw_test::TempHome home;
  // The child does not test for "fallback"; a non-empty role other than "file-manager" takes the
  // xdg-open path.
  auto results = tw_test::run_in_private_bus("RevealChild.Run", "fallback", home.path());
  const std::string folder = (home.path() / "docs").string();
  EXPECT_EQ(results, (std::vector<std::string>{
                         "opened ok",
                         "args " + folder,
                         "failing xdg-open " + folder + " failed (exit status: 4): no handler",
                         "missing Could not run xdg-open: No such file or directory",
                     }));
}

TEST(Reveal, AMissingPathRunsNothing) {
  EXPECT_EQ(platform::desktop::reveal::reveal("/nonexistent/tarnwick/x").error(), "Does not exist: /nonexistent/tarnwick/x");
  platform::lang::set_spanish(true);
  EXPECT_EQ(platform::desktop::reveal::reveal("/nonexistent/tarnwick/x").error(), "No existe /nonexistent/tarnwick/x");
  // The language is process-wide, so it is put back for tests that run later in this process.
  platform::lang::set_spanish(false);
  EXPECT_EQ(platform::desktop::reveal::containing_folder("/a/b/c.txt"), fs::path("/a/b"));
  // A trailing slash must not count as a level. std::filesystem's parent_path would give "/a/b"
  // here, not "/a".
  EXPECT_EQ(platform::desktop::reveal::containing_folder("/a/b/"), fs::path("/a"));
}
