// The look for the Playwright extension in Chrome's profile folders, on real
// folders and files in a temporary home.

#include <tarnwick_core/control/chrome_extension.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <tarnwick_core/store/applog.hpp>

#include "hook_test_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick_core::control;
using hook_test::write;

// Builds browser profile folders and asks extension_installed which of four states they give:
// Installed, Missing, Unknown or Denied. Two tests take the helpers alone, the check of a
// preference text and the filter on profile names; the ChromeLook tests go through look(), which
// hands over a Chrome and a Chromium folder in one call. Finding the extension in one profile
// outweighs a failure in another, and a failure outweighs finding nothing. The strings below are
// built from the extension id and shared by both groups.
const std::string ID(EXTENSION_ID);
// Needs ID to be initialised first, which holds because globals of one source file are set up in
// the order they are written.
const std::string WITH = R"({"extensions":{"settings":{")" + ID + R"(":{"state":1}}}})";
const std::string EMPTY_ENTRY = R"({"extensions":{"settings":{")" + ID + R"(":{}}}})";

TEST(ChromeExtension, PreferenceTextsThatRecordIt) {
  struct Case {
    std::string text;
    bool has;
  };
  // Apart from the first row, the value is empty, has the wrong type at some level or is not JSON;
  // such text has to give false and not an exception.
  for (const Case& c : {Case{WITH, true}, Case{EMPTY_ENTRY, false}, Case{R"({"extensions":{"settings":{}}})", false},
                        Case{R"({"extensions":{"settings":[1]}})", false}, Case{R"({"extensions":5})", false},
                        Case{"[]", false}, Case{"{not json", false}, Case{"", false},
                        Case{R"({"extensions":{"settings":{")" + ID + R"(":"x"}}})", false}})
    EXPECT_EQ(prefs_have_extension(c.text), c.has) << c.text;
}

TEST(ChromeExtension, OnlyDefaultAndNumberedProfilesAreLookedInto) {
  // The number may have several digits and leading zeros.
  for (const char* name : {"Default", "Profile 1", "Profile 12", "Profile 007"}) EXPECT_TRUE(is_profile_name(name)) << name;
  // The match covers the whole name: exact case, one space, then at least one digit and nothing
  // else.
  for (const char* name : {"Profile ", "Profile A", "Profile X1", "Profile 1a", "Guest Profile", "System Profile",
                           "default", "Profile1", "Profile  1"})
    EXPECT_FALSE(is_profile_name(name)) << name;
}

struct ChromeLook : ::testing::Test {
  hook_test::TempDir home;
  fs::path chrome = home.path / "google-chrome";
  fs::path chromium = home.path / "chromium";
  // Both folders go into one call, so the result is the combined answer and not one per browser.
  ExtensionAnswer look() { return extension_installed({chrome, chromium}); }
};

TEST_F(ChromeLook, WhatTheProfilesHoldDecidesTheAnswer) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, content ("/" for a folder)
    ExtensionState state;
  };
  // The manifest in these cases is a bare {}, so it is the path with the id in it that counts.
  const std::string ext = "Default/Extensions/" + ID + "/1.0/manifest.json";
  const std::vector<Case> cases = {
      {"no Chrome at all", {}, ExtensionState::Missing},
      {"a profile without it", {{"google-chrome/Default/Preferences", "{}"}}, ExtensionState::Missing},
      {"its folder in Default", {{"google-chrome/" + ext, "{}"}}, ExtensionState::Installed},
      {"its folder beats a broken profile",
       {{"google-chrome/" + ext, "{}"}, {"google-chrome/Profile 2/Preferences/", "/"}}, ExtensionState::Installed},
      {"recorded in Preferences", {{"google-chrome/Profile 3/Preferences", WITH}}, ExtensionState::Installed},
      {"recorded in Secure Preferences alone", {{"google-chrome/Profile 3/Secure Preferences", WITH}}, ExtensionState::Installed},
      {"an empty entry does not count", {{"google-chrome/Default/Preferences", EMPTY_ENTRY}}, ExtensionState::Missing},
      {"text that is not JSON counts as without it", {{"google-chrome/Default/Preferences", "{"}}, ExtensionState::Missing},
      {"text that is not UTF-8 is a failure", {{"google-chrome/Default/Preferences", "{\"a\":\"\xff\"}"}}, ExtensionState::Unknown},
      {"a folder in place of Preferences is a failure", {{"google-chrome/Default/Preferences/", "/"}}, ExtensionState::Unknown},
      {"a failure does not hide it in another profile",
       {{"google-chrome/Default/Preferences/", "/"}, {"google-chrome/Profile 1/Preferences", WITH}}, ExtensionState::Installed},
      {"profiles of other names are not read",
       {{"google-chrome/Guest Profile/Preferences", WITH}, {"google-chrome/Profile X1/Preferences", WITH},
        {"google-chrome/Profile /Preferences", WITH}},
       ExtensionState::Missing},
      {"Chromium's folder is looked into too", {{"chromium/Default/Preferences", WITH}}, ExtensionState::Installed},
      {"Chromium's failure stands when Chrome has nothing",
       {{"google-chrome/Default/Preferences", "{}"}, {"chromium/Default/Preferences/", "/"}}, ExtensionState::Unknown},
  };
  for (const Case& c : cases) {
    // Both trees are cleared before each case, or files of an earlier one could decide the answer.
    fs::remove_all(chrome);
    fs::remove_all(chromium);
    for (const auto& [path, content] : c.files) {
      if (content == "/") fs::create_directories(home.path / path);
      else write(home.path / path, content);
    }
    EXPECT_EQ(look().state, c.state) << c.name;
  }
}

TEST_F(ChromeLook, APipeInPlaceOfAPreferenceFileDoesNotHoldTheLookUp) {
  fs::create_directories(chrome / "Default");
  // Opening a pipe for reading normally waits for a writer, and none comes here, so an ordinary
  // blocking open would hang the test.
  ASSERT_EQ(::mkfifo((chrome / "Default/Preferences").c_str(), 0600), 0);
  write(chrome / "Profile 1/Secure Preferences", WITH);
  // Default holds the pipe, yet the look goes on to Profile 1 and finds the record there.
  EXPECT_EQ(look().state, ExtensionState::Installed);
  // With the good profile gone the pipe is left as a failure, which gives Unknown and not Missing.
  fs::remove_all(chrome / "Profile 1");
  EXPECT_EQ(look().state, ExtensionState::Unknown);
}

TEST_F(ChromeLook, AnUnreadableFileIsDeniedAndNamed) {
  // Permission bits do not stop root, so the denial could not be produced.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write(chrome / "Default/Secure Preferences", "{}");
  fs::permissions(chrome / "Default/Secure Preferences", fs::perms::none);
  const ExtensionAnswer a = look();
  EXPECT_EQ(a.state, ExtensionState::Denied);
  // Denied is kept apart from Unknown and carries the path, so a caller can name the file in
  // question.
  EXPECT_EQ(a.denied, chrome / "Default/Secure Preferences");
}

// The log: nothing for a home without Chrome, one line naming the first
// failure otherwise. The process-wide log is set up in a child.
TEST_F(ChromeLook, OneLogLineNamesTheFirstFailure) {
  const fs::path log = home.path / "log/tarnwick.log";
  // A folder under the file's name makes the read fail with the system text "Is a directory",
  // which the log line must end with.
  fs::create_directories(chrome / "Default/Preferences");
  // The child's log setup ends with the child. It leaves through _exit, so the fixture's
  // destructors and the test framework's shutdown do not run a second time.
  const pid_t pid = ::fork();
  if (pid == 0) {
    tarnwick_core::applog::init(tarnwick_core::applog::Logger{log});
    (void)extension_installed({home.path / "nowhere"});
    // Second of three looks: the first finds no browser and logs nothing, this one logs the
    // unreadable file, and the third, given no folders, logs the unknown home. That makes the two
    // lines counted below.
    const ExtensionAnswer a = extension_installed({chrome});
    (void)extension_installed({});
    ::_exit(a.state == ExtensionState::Unknown ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit status is how the child's answer gets back, as its variables are out of the parent's
  // reach.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string lines = text.str();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
  EXPECT_NE(lines.find(" ERROR Control: could not read " + (chrome / "Default/Preferences").string() + ": Is a directory\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find(" ERROR Control: the home folder is not known; the Playwright extension state is unknown\n"),
            std::string::npos)
      << lines;
}

}  // namespace
