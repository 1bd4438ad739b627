// Pasting into a real GTK program's Entry on a private X server: the text
// arrives through the CLIPBOARD and a synthetic Ctrl+V, the copy the user
// had (made with xclip) comes back after 0.7 s, and a copy made within the
// 0.7 s is never overwritten. The custom chord's grab against the same
// Entry: the presses it withholds never reach it, the others do.

#include <gtest/gtest.h>

#include <Pemma/Flow/DictationChord.hpp>
#include <Pemma/Capture/CaptureDesktop.hpp>
#include <Pemma/Flow/DictationPaste.hpp>

#include <OlvaneKit/Shared/MainQueue.hpp>

#include <X11/Xlib.h>
#include <platform/x11_names.hpp>

#include <chrono>
#include <fstream>
#include <thread>

#include <platform/process.hpp>

#include "private_x.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename F>
bool until(F done, int seconds = 60) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class DictationPasteTest : public ::testing::Test {
 protected:
  tw_test::PrivateX x{"800x600x24"};
  tw_test::TempHome home;
  std::optional<platform::process::Child> gtk;
  fs::path entryFile;

  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
    entryFile = home.path() / "entry.txt";
    auto child = platform::process::spawn_piped(
        {.argv = {"/usr/bin/python3", (fs::path(TW_SOURCE_DIR) / "notch/Pemma/Tests/Pemma/fixtures/text_fields.py").string(),
                  entryFile.string()}},
        false, true, false);
    ASSERT_TRUE(child.has_value());
    gtk.emplace(std::move(*child));
    // The window is up once it answers to its name; the pointer goes over
    // the Entry so the keyboard's focus (no window manager) is there.
    ASSERT_TRUE(until([&] { return run({"xdotool", "search", "--name", "Text fields"}).ok(); }));
    x.move(200, 112);
    // Named before it is mapped: the focus is taken once it can be.
    ASSERT_TRUE(until([&] { return run({"xdotool", "search", "--name", "Text fields", "windowfocus"}).ok(); }));
  }
  void TearDown() override {
    if (gtk) platform::process::kill_group(gtk->pid);
  }
  platform::process::Output run(std::vector<std::string> argv, std::string input = {}) {
    auto out = platform::process::run(
        {.argv = std::move(argv), .stdin_data = std::move(input), .timeout = std::chrono::milliseconds(5000)});
    return out ? *out : platform::process::Output{};
  }
  std::string clipboard() { return run({"xclip", "-selection", "clipboard", "-o"}).out; }
  /// xclip stays behind as the clipboard's owner, detached from our pipes.
  void copy(const std::string& text) {
    const fs::path file = home.path() / "copied.txt";
    std::ofstream(file) << text;
    ASSERT_TRUE(platform::process::spawn_detached({.argv = {"xclip", "-selection", "clipboard", "-i", file.string()}}));
  }
};

TEST_F(DictationPasteTest, TheTextLandsInTheEntryAndTheClipboardComesBack) {
  copy("what the user copied");
  ASSERT_TRUE(until([&] { return clipboard() == "what the user copied"; }));
  DictationClipboard board;
  ASSERT_TRUE(board.available());
  const auto snap = board.snapshot();
  ASSERT_FALSE(snap.items.empty());
  EXPECT_TRUE(std::any_of(snap.items.begin(), snap.items.end(), [](const ClipboardItem& i) {
    return i.target == "UTF8_STRING" && i.bytes == "what the user copied";
  }));
  ASSERT_TRUE(board.paste("Send the build today.", false));
  EXPECT_TRUE(until([&] { return slurp(entryFile) == "Send the build today."; })) << slurp(entryFile);
  EXPECT_TRUE(until([&] { return clipboard() == "what the user copied"; })) << clipboard();
}

TEST_F(DictationPasteTest, ACopyMadeWithinTheWaitIsKept) {
  copy("old copy");
  ASSERT_TRUE(until([&] { return clipboard() == "old copy"; }));
  DictationClipboard board;
  std::thread paster([&] { board.paste("dictated words", false); });
  ASSERT_TRUE(until([&] { return slurp(entryFile) == "dictated words"; }));
  copy("new copy");
  paster.join();
  EXPECT_EQ(clipboard(), "new copy");
  EXPECT_GE(board.takenAway(), 1u);
}

TEST(DictationPaste, TerminalsPasteWithShift) {
  for (const char* t : {"tarnwick", "kitty", "konsole", "gnome-terminal-server"}) EXPECT_TRUE(pastesWithShift(t)) << t;
  for (const char* t : {"firefox", "gedit", ""}) EXPECT_FALSE(pastesWithShift(t)) << t;
}

}  // namespace
}  // namespace pemma

#include <Pemma/Flow/FrontProgram.hpp>

namespace pemma {
namespace {

TEST_F(DictationPasteTest, TheFrontProgramIsTheFocusedWindowsOwner) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  std::optional<FrontProgram> front;
  EXPECT_TRUE(until([&] {
    front = frontProgram(d);
    return front && front->bundleID == "text_fields.py";
  })) << (front ? front->bundleID : "none");
  if (front) {
    EXPECT_FALSE(front->name.empty());
    EXPECT_FALSE(pastesWithShift(front->bundleID));
  }
  XCloseDisplay(d);
}

TEST_F(DictationPasteTest, TheChordWithholdsItsOwnPressesOnly) {
  // Left Shift + D + F (Mac codes 56, 2, 3).
  MainQueue queue;
  std::vector<bool> edges;
  auto chord = std::make_unique<DictationChord>(std::set<std::uint16_t>{56, 2, 3}, queue,
                                                [&](bool down) { edges.push_back(down); });
  ASSERT_TRUE(chord->start());
  auto settle = [&](std::size_t count) {
    return until([&] {
      queue.runReady();
      return edges.size() >= count;
    });
  };
  // Alone, D types as usual.
  run({"xdotool", "key", "d"});
  ASSERT_TRUE(until([&] { return slurp(entryFile) == "d"; })) << slurp(entryFile);
  // With Shift held, D is passed (only Shift is held) and types a capital;
  // F completes the chord: it is withheld and the chord is down.
  run({"xdotool", "keydown", "shift", "keydown", "d", "keydown", "f"});
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(edges, std::vector<bool>{true});
  run({"xdotool", "keyup", "f", "keyup", "d", "keyup", "shift"});
  ASSERT_TRUE(settle(2));
  EXPECT_EQ(edges, (std::vector<bool>{true, false}));
  run({"xdotool", "key", "x"});  // a mark after the chord
  ASSERT_TRUE(until([&] { return slurp(entryFile).ends_with("x"); })) << slurp(entryFile);
  EXPECT_EQ(slurp(entryFile), "dDx");
  chord->stop();
  // Stopped: nothing is withheld any more.
  run({"xdotool", "keydown", "shift", "key", "f", "keyup", "shift"});
  EXPECT_TRUE(until([&] { return slurp(entryFile) == "dDxF"; })) << slurp(entryFile);

  // A key another program holds: the chord can't be watched, nothing is grabbed.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, 'd'), ShiftMask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  DictationChord refused({56, 2, 3}, queue, [&](bool down) { edges.push_back(down); });
  EXPECT_FALSE(refused.start());
  EXPECT_FALSE(refused.running());
  XCloseDisplay(other);
  run({"xdotool", "key", "f"});
  EXPECT_TRUE(until([&] { return slurp(entryFile) == "dDxFf"; })) << slurp(entryFile);
}

TEST_F(DictationPasteTest, ADvorakLayoutPastesWithItsOwnV) {
  if (!platform::process::find_program("setxkbmap")) FAIL() << "setxkbmap is missing (scripts/deps installs xvfb, which brings x11-xkb-utils)";
  ASSERT_TRUE(run({"setxkbmap", "dvorak"}).ok());
  DictationClipboard board;
  ASSERT_TRUE(board.paste("typed in dvorak", false));
  EXPECT_TRUE(until([&] { return slurp(entryFile) == "typed in dvorak"; })) << slurp(entryFile);
  run({"setxkbmap", "us"});
}

}  // namespace
}  // namespace pemma

namespace pemma {
namespace {

// A picture too large for one X property goes out in pieces (INCR): xclip
// reads back every byte, and a small target still goes whole.
TEST(ClipboardServe, ALargeAnswerGoesInPieces) {
  tw_test::PrivateX x{"640x480x24"};
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  DictationClipboard clipboard;
  ASSERT_TRUE(clipboard.available());
  std::string big(3u << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
  ASSERT_TRUE(clipboard.serve({{"image/png", "image/png", big}, {"UTF8_STRING", "UTF8_STRING", "small"}}));
  auto read = [](const char* target) {
    auto out = platform::process::run({.argv = {"xclip", "-selection", "clipboard", "-t", target, "-o"},
                                       .timeout = std::chrono::milliseconds(60000)});
    return out ? out->out : std::string("no answer");
  };
  const std::string got = read("image/png");
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big) << "the pieces arrive whole and in order";
  EXPECT_EQ(read("UTF8_STRING"), "small");
  EXPECT_EQ(read("image/png").size(), big.size()) << "a second transfer too";
}

// A snapshot keeps the targets that fit its limits, in the owner's order:
// dictation's 16 MiB each and 64 MiB in all, a capture's paste 32 MiB in all.
TEST(ClipboardSnapshot, KeepsTheTargetsWithinItsLimits) {
  tw_test::PrivateX x{"640x480x24"};
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  DictationClipboard owner, reader;
  ASSERT_TRUE(owner.available() && reader.available());
  const std::string eleven(11u << 20, 'p');
  ASSERT_TRUE(owner.serve({{"image/png", "image/png", eleven},
                           {"image/bmp", "image/bmp", eleven},
                           {"image/tiff", "image/tiff", eleven},
                           {"UTF8_STRING", "UTF8_STRING", "small"}}));
  struct Case {
    const char* what;
    ClipboardLimits limits;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"dictation's limits", {}, {"image/png", "image/bmp", "image/tiff", "UTF8_STRING"}},
      {"a capture's paste", {.item = CaptureDesktop::RESTORE_LIMIT, .total = CaptureDesktop::RESTORE_LIMIT},
       {"image/png", "image/bmp", "UTF8_STRING"}},
      {"a small item limit", {.item = 1024, .total = CLIPBOARD_TOTAL_LIMIT}, {"UTF8_STRING"}},
  };
  for (const Case& c : cases) {
    // Each answer has 300 ms: on a loaded machine an 11 MiB one may miss
    // it, which leaves it out too, so a short list is read again.
    std::vector<std::string> kept;
    for (int attempt = 0; attempt < 5 && kept != c.kept; ++attempt) {
      kept.clear();
      for (const ClipboardItem& item : reader.snapshot(c.limits).items) {
        kept.push_back(item.target);
        EXPECT_EQ(item.bytes.size(), item.target == "UTF8_STRING" ? 5u : eleven.size()) << c.what << " " << item.target;
      }
    }
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

}  // namespace
}  // namespace pemma
