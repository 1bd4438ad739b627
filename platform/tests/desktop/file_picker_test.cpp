/*
 * Runs the file picker against a fake zenity, a shell script put first on PATH, so no dialog
 * opens. A fixture test sets the script's behaviour with stub(), starts a pick, and checks how
 * exit code, output and error text become an answer. The argument list is also checked by itself,
 * without starting a process.
 */
#include <platform/desktop/file_picker.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "temp_home.hpp"

namespace {

namespace fp = platform::desktop::file_picker;
namespace fs = std::filesystem;

// A stand-in zenity on a private PATH: it logs its arguments and answers
// with the script's body.
class FilePicker : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // An unset PATH is kept as empty, since a std::string cannot be built from null.
    saved_path_ = path ? path : "";
    fs::create_directories(bin());
    // The stub's directory comes first so that it hides an installed zenity; the system ones stay
    // for sh and sleep.
    setenv("PATH", (bin().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }
  fs::path bin() const { return tmp_.path() / "bin"; }
  fs::path log() const { return tmp_.path() / "args"; }
  void stub(const std::string& body) {
    const fs::path script = bin() / "zenity";
    // Arguments are logged one per line before the body runs, so the body decides the exit status
    // the picker sees.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log().string() << "'; done\n"
                          << body << "\n";
    chmod(script.c_str(), 0755);
  }
  std::string logged() const {
    std::ifstream in(log());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  tw_test::TempHome tmp_;
  std::string saved_path_;
};

TEST(FilePickerArgs, EachKindAndItsFilters) {
  fp::Request folder{fp::Kind::Folder, "Add project", {}, std::nullopt};
  EXPECT_EQ(fp::zenity_args(folder),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=Add project", "--directory"}));
  fp::Request save{fp::Kind::Save, "Export", {{"Markdown", {"*.md", "*.txt"}}}, fs::path("/tmp/a b.md")};
  EXPECT_EQ(fp::zenity_args(save),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=Export", "--save", "--confirm-overwrite",
                                      "--filename=/tmp/a b.md", "--file-filter=Markdown | *.md *.txt"}));
  fp::Request open{fp::Kind::Open, "Import", {}, std::nullopt};
  EXPECT_EQ(fp::zenity_args(open).size(), 3u);
}

TEST_F(FilePicker, TheChosenPathArrivesInALaterPoll) {
  stub("sleep 0.2; printf '%s\\n' '/home/u/my repo'");
  auto picker = fp::Picker::start({fp::Kind::Folder, "Add project", {}, std::nullopt});
  ASSERT_TRUE(picker) << picker.error();
  EXPECT_FALSE(picker->poll());  // the user is still choosing
  std::optional<fp::Answer> answer;
  for (int i = 0; i < 3000 && !answer; ++i) {
    answer = picker->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer) << answer->error();
  // Two layers are left here: the expected tells failure from an answer, and the inner optional is
  // empty on a cancel. The script's newline is gone, while the space in the name stays.
  EXPECT_EQ(**answer, std::optional<fs::path>("/home/u/my repo"));
  EXPECT_EQ(logged(), "--file-selection\n--title=Add project\n--directory\n");
}

TEST_F(FilePicker, CancelFailureAndMissingZenity) {
  stub("exit 1");
  // Exit 1 is a cancel: a success without a path, not an error.
  auto cancelled = fp::pick({});
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);

  stub("echo 'cannot open display' >&2; exit 5");
  auto failed = fp::pick({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The file picker failed (5): cannot open display");

  // The stub sits in bin below this directory, so the search does not find it.
  setenv("PATH", tmp_.path().c_str(), 1);  // no zenity anywhere
  auto missing = fp::pick({});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("zenity is not installed"), std::string::npos);
}

}  // namespace
