// "Reveal custom folder" of the interface sounds: the folder is made and
// shown selected in the file manager (its FileManager1 service on a private
// bus), or, with no file manager on the bus, the folder holding it opens
// through xdg-open; either way off the caller's thread.

#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <Pemma/Music/RevealFolder.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "fake_file_manager.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

// Asks every 20 ms for up to a minute, with one last look after the deadline. It is needed because
// the reveal does its work on another thread, so its effect is not there yet when the call
// returns.
bool waitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

TEST(SoundsFolderRevealChild, Run) {
  // This half runs in a child process that the two tests below start, and it reports through its
  // RESULT lines. In an ordinary run of the whole program it has no role and skips itself.
  const std::string role = tw_test::bus_child_role();
  if (role != "file-manager" && role != "no-file-manager") GTEST_SKIP() << "runs only inside its private bus";
  const fs::path home = std::getenv("HOME");
  const fs::path folder = home / "data" / "Lumkin" / "Sounds";
  SoundEngine engine;
  engine.customFolderOverride = folder;
  engine.reveal = revealInFileManager;
  if (role == "file-manager") {
    tw_test::FakeFileManager manager;
    engine.revealCustomFolder();
    const bool shown = waitFor([&] { return !manager.shown().empty(); });
    std::printf("RESULT made %d\n", int(fs::is_directory(folder)));
    std::printf("RESULT shown %s\n", shown ? manager.shown().front().c_str() : "nothing");
  } else {
    const fs::path bin = home / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$*\" > \"$HOME/opened.tmp\"\nmv \"$HOME/opened.tmp\" \"$HOME/opened\"\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    engine.revealCustomFolder();
    const bool opened = waitFor([&] { return fs::exists(home / "opened"); });
    std::ifstream in(home / "opened");
    std::string args;
    std::getline(in, args);
    std::printf("RESULT made %d\n", int(fs::is_directory(folder)));
    std::printf("RESULT opened %s\n", opened ? args.c_str() : "nothing");
  }
  std::fflush(stdout);
}

TEST(SoundsFolderReveal, TheFolderIsMadeAndShownSelected) {
  // The child's HOME is this directory, so both sides build the same paths. The lines are compared
  // in the order printed, made first.
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("SoundsFolderRevealChild.Run", "file-manager", home.path()),
            (std::vector<std::string>{"made 1", "shown file://" + (home.path() / "data/Lumkin/Sounds").string()}));
}

TEST(SoundsFolderReveal, WithoutAFileManagerTheFolderHoldingItOpens) {
  tw_test::TempHome home;
  // Here the argument is the parent, data/Lumkin, because xdg-open can open a folder but not
  // select an item in it.
  EXPECT_EQ(tw_test::run_in_private_bus("SoundsFolderRevealChild.Run", "no-file-manager", home.path()),
            (std::vector<std::string>{"made 1", "opened " + (home.path() / "data/Lumkin").string()}));
}

}  // namespace
}  // namespace pemma
