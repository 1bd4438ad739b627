// The Claude Code pill's card in the real `pemma` on a private X server,
// read from the texts the island draws and clicked through XTest: a session
// started in a known terminal offers "Open <terminal>", which brings that
// terminal's window forward, and "Settings…" (the relay is not installed)
// opens the settings window; a working session shows its step ticker and
// counter in place of the buttons. A session whose terminal is not known
// offers "Open in tarnwick"; with no Tarnwick running the click starts the
// tarnwick program beside pemma or on PATH with the session, and when there
// is none says so on the island, with the error sound.
// Screenshots: build/screenshots/pemma-claude-card-*.png.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "HookedPemma.hpp"
#include "pulse_server.hpp"

namespace {

using namespace pemma_test;
using nlohmann::json;

struct ClaudeCard : HookedPemma {
  ClaudeCard() { readTexts = true; }

  /// The relay as Claude Code runs it in the terminal that sets
  /// TERM_PROGRAM to `terminal` (none when empty).
  platform::process::Output relayIn(const std::string& terminal, json event) const {
    event["session_id"] = "7a1f0c22-card";
    if (!event.contains("cwd")) event["cwd"] = home.path().string();
    platform::process::Command command;
    command.argv = {"/bin/sh", "-c", pemma::quotedRelayPath(folder() / "lk-hook")};
    command.stdin_data = event.dump();
    command.cwd = home.path();
    command.timeout = 150s;
    command.env_set = env();
    command.env_unset = {"OLVANE_SOCKET", "ITERM_SESSION_ID", "TERM_SESSION_ID", "CLAUDE_CODE_ENTRYPOINT"};
    if (terminal.empty()) command.env_unset.push_back("TERM_PROGRAM");
    else command.env_set.emplace_back("TERM_PROGRAM", terminal);
    auto out = platform::process::run(command);
    return out ? *out : platform::process::Output{-1, 0, "", out.error().text()};
  }

  bool isOpen() {
    const Box b = shapeExtents(ShapeBounding);
    return b.w == 640 && b.h > 100;
  }
  /// The island opened by a click on its small form, unless it is open.
  bool openIsland() {
    return waitFor([&] {
      if (isOpen()) return true;
      click(800, 12);
      return waitFor([&] { return isOpen(); }, 3s);
    }, 60s);
  }
  /// Clicks the middle of the shown text `title` until `done` holds.
  bool press(std::string_view title, const std::function<bool()>& done) {
    return waitFor([&] {
      if (done()) return true;
      if (auto t = shown(title)) {
        const auto [px, py] = t->middle();
        click(px, py);
      }
      return waitFor(done, 2s);
    }, 60s);
  }
  void shot(const std::string& name) {
    const Box b = shapeExtents(ShapeBounding);
    screenshot(name, b.x - 20, 0, b.w + 40, b.h + 20);
  }
};

Window hiddenTerminal(Display* display, const char* className) {
  const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 400, 300, 300, 200, 0, 0, 0x303030);
  XClassHint hint{const_cast<char*>(className), const_cast<char*>(className)};
  XSetClassHint(display, w, &hint);
  XStoreName(display, w, className);
  XSync(display, False);
  return w;
}

bool mapped(Display* display, Window w) {
  XWindowAttributes attrs{};
  return XGetWindowAttributes(display, w, &attrs) && attrs.map_state == IsViewable;
}

TEST(PemmaClaudeCardOnX, OpenTheTerminalRaisesItAndAWorkingSessionShowsItsTickerAndCounter) {
  ClaudeCard pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "Xvfb did not start";
  const Window kitty = hiddenTerminal(pemma.x.x(), "kitty");
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 60s)) << "the greeting ends";

  // A session started in kitty, nothing done yet: the card names its terminal.
  ASSERT_TRUE(pemma.relayIn("kitty", {{"hook_event_name", "SessionStart"}, {"source", "startup"}}).ok());
  ASSERT_TRUE(pemma.openIsland());
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shown("Open kitty").has_value(); }, 60s))
      << "the card's host button" << (pemma.shot("pemma-claude-card-host.png"), "\n") << pemma.shownList();
  pemma.shot("pemma-claude-card-host.png");
  EXPECT_FALSE(mapped(pemma.x.x(), kitty));
  EXPECT_TRUE(pemma.press("Open kitty", [&] { return mapped(pemma.x.x(), kitty); })) << "kitty's window comes forward";
  // The relay is not in Claude Code's settings: "Settings…" opens Pemma's settings window.
  ASSERT_TRUE(pemma.openIsland());
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.shown("Hooks not installed").has_value(); }, 30s)) << pemma.shownList();
  EXPECT_TRUE(pemma.press("Settings…", [&] { return pemma.findMapped("Pemma Settings") != 0; })) << "the settings window";
  // Moved aside, as a user drags it off the island.
  if (const Window settings = pemma.findMapped("Pemma Settings")) {
    XMoveWindow(pemma.x.x(), settings, 900, 500);
    XSync(pemma.x.x(), False);
  }

  // The session works: its prompt and two tools are the ticker's steps.
  ASSERT_TRUE(pemma.relayIn("kitty", {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "Fix the flaky test"}}).ok());
  ASSERT_TRUE(pemma.relayIn("kitty", {{"hook_event_name", "PreToolUse"},
                                      {"tool_name", "Read"},
                                      {"tool_input", {{"file_path", (pemma.home.path() / "notes.md").string()}}}})
                  .ok());
  ASSERT_TRUE(pemma.relayIn("kitty", {{"hook_event_name", "PreToolUse"},
                                      {"tool_name", "Bash"},
                                      {"tool_input", {{"command", "npm test"}}}})
                  .ok());
  ASSERT_TRUE(pemma.openIsland());
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.shown("3/3") && pemma.shown("npm test"); }, 60s))
      << "the counter and the ticker's step\n" << pemma.shownList();
  EXPECT_FALSE(pemma.shown("Open kitty")) << "a working session shows its steps, not the buttons";
  pemma.shot("pemma-claude-card-working.png");
  ASSERT_TRUE(pemma.relayIn("kitty", {{"hook_event_name", "PreToolUse"},
                                      {"tool_name", "Grep"},
                                      {"tool_input", {{"pattern", "flaky"}}}})
                  .ok());
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.shown("4/4").has_value(); }, 60s)) << "the counter follows\n" << pemma.shownList();
  XDestroyWindow(pemma.x.x(), kitty);
}

TEST(PemmaClaudeCardOnX, OpenInTarnwickWithNoTarnwickRunningSoundsTheError) {
  tw_test::PulseServer sound;
  if (!sound.ready()) FAIL() << "no PulseAudio server (scripts/deps installs pulseaudio and pulseaudio-utils)";
  ClaudeCard pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "Xvfb did not start";
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 60s)) << "the greeting ends";
  ASSERT_TRUE(pemma.relayIn("", {{"hook_event_name", "SessionStart"}, {"source", "startup"}}).ok());
  ASSERT_TRUE(pemma.openIsland());
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shown("Open in tarnwick").has_value(); }, 60s))
      << "no terminal known: the card offers Tarnwick\n" << pemma.shownList();
  pemma.shot("pemma-claude-card-tarnwick.png");
  EXPECT_FALSE(pemma.shown("Open kitty"));
  std::this_thread::sleep_for(1s);  // the island's own opening sounds, if any, are over
  ASSERT_TRUE(sound.record());
  ASSERT_FALSE(sound.heard(311)) << "no error before the click";
  // The error sound, told by its first note (311 Hz) from the island's others.
  EXPECT_TRUE(pemma.press("Open in tarnwick", [&] { return sound.heard(311); }))
      << "the click is answered; the first notes heard (Hz): " << fmt::format("{}", fmt::join(sound.pitches(), " "))
      << "; the loudest sample " << sound.loudest() << "\n" << pemma.log();
}

// The tarnwick program found as the program finds it: beside a copy of
// pemma, else on PATH; a stand-in records that it started, and its arguments.
// With neither, the island says in words that the session cannot open.
TEST(PemmaClaudeCardOnX, OpenInTarnwickWithNoTarnwickRunningStartsTarnwick) {
  enum class Where { beside, onPath, nowhere };
  struct Case {
    const char* name;
    Where where;
    std::string want;
  };
  const std::string noProgram = "The session cannot open in Tarnwick: there is no tarnwick program beside pemma or on PATH.";
  for (const Case& c : {Case{"beside pemma", Where::beside, ""}, Case{"on PATH", Where::onPath, ""},
                        Case{"nowhere", Where::nowhere, noProgram}}) {
    SCOPED_TRACE(c.name);
    ClaudeCard pemma;
    if (!pemma.x.ok()) GTEST_FAIL() << "Xvfb did not start";
    const fs::path beside = pemma.home.path() / "bin", onPath = pemma.home.path() / "stub-bin",
                   started = pemma.home.path() / "tarnwick-argv.txt", project = pemma.home.path() / "proyecto señal";
    fs::create_directories(beside);
    fs::create_directories(onPath);
    fs::create_directories(project);
    fs::copy_file(PEMMA_EXE, beside / "pemma");
    if (c.where != Where::nowhere) {
      const fs::path tarnwick = (c.where == Where::beside ? beside : onPath) / "tarnwick";
      std::ofstream(tarnwick) << "#!/bin/sh\nprintf '%s\\n' started \"$@\" > '" << started.string() << ".part' && mv '"
                              << started.string() << ".part' '" << started.string() << "'\n";
      fs::permissions(tarnwick, fs::perms::owner_all);
    }
    pemma.extraEnv = {{"PATH", onPath.string() + ":/usr/bin:/bin"}};
    ASSERT_TRUE(pemma.startListening((beside / "pemma").string())) << pemma.log();
    ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 60s)) << "the greeting ends";
    ASSERT_TRUE(pemma.relayIn("", {{"hook_event_name", "SessionStart"}, {"source", "startup"}, {"cwd", project.string()}}).ok());
    ASSERT_TRUE(pemma.openIsland());
    ASSERT_TRUE(pemma.waitFor([&] { return pemma.shown("Open in tarnwick").has_value(); }, 60s)) << pemma.shownList();
    const auto argv = [&] {
      std::vector<std::string> out;
      std::ifstream in(started);
      for (std::string line; std::getline(in, line);) out.push_back(line);
      return out;
    };
    if (c.where == Where::nowhere) {
      EXPECT_TRUE(pemma.press("Open in tarnwick", [&] { return pemma.shown("no tarnwick program").has_value(); }))
          << pemma.shownList();
      std::this_thread::sleep_for(1500ms);  // the island has grown to the note
      pemma.shot("pemma-claude-card-no-tarnwick.png");
      const auto said = pemma.shown("no tarnwick program");
      EXPECT_EQ(said ? said->text : "", c.want);
      continue;
    }
    EXPECT_TRUE(pemma.press("Open in tarnwick", [&] { return !argv().empty(); })) << "tarnwick started";
    // Started plain: a Tarnwick started this way has no link to this Pemma
    // to take a request through, and reads no session from its arguments.
    EXPECT_EQ(argv(), std::vector<std::string>{"started"});
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(pemma.shown("cannot open")) << "nothing said:\n" << pemma.shownList();
  }
}

}  // namespace
