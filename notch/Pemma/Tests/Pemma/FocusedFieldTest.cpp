// Whether the focus takes text, read over AT-SPI from a real GTK program on
// a private X server and a private accessibility bus: its Entry does, its
// Button does not (the no-field card's case).

#include <gtest/gtest.h>

#include <Pemma/Flow/FocusedField.hpp>

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <platform/desktop/control_grants.hpp>
#include <platform/process.hpp>

#include "private_x.hpp"
#include "test_bus.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tw_test::result;

// Waits up to 30 s for `needle` anywhere in the text gathered so far, not for a whole line. `got`
// keeps what earlier calls read, so a needle already in it returns true without touching `fd`, and
// each later wait needs wording that has not appeared before.
bool readLine(int fd, const std::string& needle, std::string& got) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (got.find(needle) == std::string::npos && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms wait brings the loop back to check the deadline even while the program prints
    // nothing; a timeout or an interrupted poll just tries again.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero is end of file: the program closed its output, so waiting longer cannot bring the
    // needle.
    if (n <= 0) break;
    got.append(buf, std::size_t(n));
  }
  return got.find(needle) != std::string::npos;
}

std::string describe(const std::optional<FocusedField>& f) {
  if (!f) return "none";
  return f->role + (f->takesText ? " text" : " no-text") + (f->settable ? " settable" : "");
}

/// The focused field, asked again until `want` holds or 10 s pass.
std::optional<FocusedField> focusOf(int pid, bool want) {
  std::optional<FocusedField> f;
  const auto until = Clock::now() + std::chrono::seconds(10);
  // Asks at least once and returns the last answer even when it is not the wanted one, so a failed
  // comparison shows what was really read.
  do {
    f = focusedField(pid, std::chrono::milliseconds(2000));
    if (f && f->takesText == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (Clock::now() < until);
  return f;
}

// Runs inside the private bus and reports through `result` lines. A step that fails reports an
// "error" line and returns, and that line then breaks the parent's exact comparison.
void child() {
  auto launcher = platform::process::spawn_piped({.argv = {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}},
                                                 false, false, false);
  if (!launcher) return result("error launcher");
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (!platform::desktop::control_grants::atspi_bus() && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  wakeAccessibility();
  const fs::path out = fs::path(std::getenv("HOME")) / "entry.txt";
  auto gtk = platform::process::spawn_piped(
      {.argv = {"/usr/bin/python3", (fs::path(TW_SOURCE_DIR) / "notch/Pemma/Tests/Pemma/fixtures/text_fields.py").string(),
                out.string()}},
      true, true, false);
  if (!gtk) return result("error window");
  std::string said;
  if (!readLine(gtk->out, "ready", said)) return result("error not shown");
  // No window manager: the window gets the keyboard's focus as a user's click would give it.
  platform::process::run({.argv = {"xdotool", "search", "--name", "Text fields", "windowfocus"},
                          .timeout = std::chrono::milliseconds(5000)});
  result("entry " + describe(focusOf(gtk->pid, true)));
  // Seven bytes: the six letters and the newline, without the terminating zero.
  platform::process::write_without_sigpipe(gtk->in, "button\n", 7);
  if (!readLine(gtk->out, "focused button", said)) return result("error no focus change");
  // Waiting for false makes an answer still describing the Entry count as stale, so it is asked
  // again.
  result("button " + describe(focusOf(gtk->pid, false)));
  // This process has no focused field, so "none" is the right answer; one short query does, where
  // `focusOf` would retry for its full 10 s.
  result("other " + describe(focusedField(::getpid(), std::chrono::milliseconds(300))));
  platform::process::kill_group(gtk->pid);
  platform::process::kill_group(launcher->pid);
}

// The test runs twice: with no role it prepares the display and home, then starts itself by name
// with the role "focus", which leads to `child`.
TEST(FocusedField, TheEntryTakesTextTheButtonDoesNot) {
  if (tw_test::bus_child_role() == "focus") {
    child();
    return;
  }
  if (!tw_test::bus_child_role().empty()) GTEST_SKIP();
  for (const char* needed : {"/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3"})
    if (!fs::exists(needed)) FAIL() << needed << " is missing (scripts/deps installs at-spi2-core and python3-gi)";
  tw_test::PrivateX x("800x600x24");
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  const fs::path home = fs::temp_directory_path() / ("pemma-focus-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const auto lines = tw_test::run_in_private_bus("FocusedField.TheEntryTakesTextTheButtonDoesNot", "focus", home);
  fs::remove_all(home);
  // Each line is the child's prefix, then the role, then the flags: "entry" + "text" + " text" + "
  // settable".
  EXPECT_EQ(lines, (std::vector<std::string>{"entry text text settable", "button push button no-text", "other none"}));
}

TEST(FocusedField, WhereAPasteLands) {
  struct Case {
    std::optional<FocusedField> field;
    const char* program;
    // Three answers: lands, does not land, or nullopt where the field and program do not settle
    // it.
    std::optional<bool> lands;
    const char* logged;
  };
  // The program matters as much as the field: the same "document web" is refused in firefox and
  // accepted in evince, and the same "panel" is undecided in custom but refused in chromium.
  const Case cases[] = {
      {FocusedField{"text", true, true}, "gedit", true, ""},
      {FocusedField{"entry", true, true}, "firefox", true, ""},
      {FocusedField{"document web", true, false}, "firefox", false,
       "[Zare] no text field in firefox (the page): the words are shown with Copy"},
      {FocusedField{"document web", true, false}, "evince", true, ""},
      {FocusedField{"push button", false, false}, "python3", false,
       "[Zare] no text field in python3 (push button): the words are shown with Copy"},
      {FocusedField{"panel", false, true}, "custom", true, ""},
      {FocusedField{"panel", false, false}, "custom", std::nullopt, ""},
      {FocusedField{"panel", false, false}, "chromium", false,
       "[Zare] no text field in chromium (panel): the words are shown with Copy"},
      {std::nullopt, "gedit", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + describe(c.field));
    std::string why;
    EXPECT_EQ(pasteLands(c.field, c.program, &why), c.lands);
    // Only a refusal gives a reason; for true and nullopt the string must stay empty.
    EXPECT_EQ(why, c.logged);
  }
}

}  // namespace
}  // namespace pemma
