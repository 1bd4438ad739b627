// The Claude Code pill's card in the real `pemma` on a private X server,
// read from the texts the island draws and clicked through XTest: a session
// started in a known terminal offers "Open <terminal>", which brings that
// terminal's window forward, and "Settings…" (the relay is not installed)
// opens the settings window; a working session shows its step ticker and
// counter in place of the buttons. A session whose terminal is not known
// offers "Open in tarnwick"; with no Tarnwick running the click starts the
// tarnwick program beside pemma or on PATH, and when there is none says so
// on the island, with the error sound. The real tarnwick started so starts
// its own Pemma, which takes the lone one's place, linked: a session chosen
// on its island opens in that Tarnwick.
// Screenshots: build/screenshots/pemma-claude-card-*.png.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include <platform/desktop/single_instance.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/store/store.hpp>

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

/// The live process a lock file names; none while there is none.
std::optional<pid_t> lockHolder(const fs::path& lock) {
  std::ifstream in(lock);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto pid = platform::desktop::single_instance::parse_pid(text);
  if (!pid || ::kill(*pid, 0) != 0) return std::nullopt;
  return pid_t(*pid);
}

std::string fileText(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The real tarnwick, on PATH as a user installs it, started by a Pemma that
// runs without it: Tarnwick starts a Pemma of its own (the same program),
// which takes the lone one's place, linked, and a session chosen on the
// island then opens in that Tarnwick.
TEST(PemmaClaudeCardOnX, TheTarnwickThatOpenInTarnwickStartsIsLinkedToTheIsland) {
  ClaudeCard pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "Xvfb did not start";
  const fs::path home = pemma.home.path(), beside = home / "bin", onPath = home / "stub-bin",
                 desk = home / "tarnwick", project = home / "proyecto señal";
  for (const fs::path& dir : {beside, onPath, project}) fs::create_directories(dir);
  fs::copy_file(PEMMA_EXE, beside / "pemma");
  // Tarnwick as installed, its output (and its Pemma's) kept for a failure's message.
  std::ofstream(onPath / "tarnwick") << "#!/bin/sh\nexec '" << TARNWICK_EXE << "' \"$@\" 2>>'" << (home / "tarnwick.err").string()
                                     << "'\n";
  fs::permissions(onPath / "tarnwick", fs::perms::owner_all);
  pemma.extraEnv = {{"PATH", onPath.string() + ":/usr/bin:/bin"},
                    {"TARNWICK_PEMMA_APP", (beside / "pemma").string()},
                    {"TARNWICK_HOME", desk.string()},
                    {"TMUX_TMPDIR", home.string()},
                    {"TARNWICK_UPDATE_HOST", "127.0.0.1:9"},
                    {"SHELL", "/bin/sh"}};
  // Tarnwick's workspace: a project with two shell sessions.
  const std::string first = "1b2c3d4e-5f60-4718-8a9b-0c1d2e3f4a5b", second = "9f8e7d6c-5b4a-4392-8180-7f6e5d4c3b2a";
  {
    tarnwick_core::store::Store store;
    store.path = desk / "state.json";
    fs::create_directories(desk);
    tarnwick_core::model::Project p;
    p.id = "p1";
    p.name = "proyecto señal";
    p.path = project;
    store.state.projects.push_back(p);
    for (const auto& [id, name] : {std::pair{first, "Primera"}, std::pair{second, "Señal dos"}}) {
      tarnwick_core::model::Session s;
      s.id = id;
      s.project_id = "p1";
      s.name = name;
      s.agent = tarnwick_core::model::Agent::Shell;
      s.cwd = project;
      s.tmux_name = tarnwick_core::model::tmux_name_for(id);
      s.created_at = s.updated_at = "2026-12-17T12:00:00.000000000Z";
      store.state.sessions.push_back(s);
    }
    ASSERT_TRUE(store.write_state(false));
  }
  const auto tmux = [&](std::vector<std::string> args) {
    platform::process::Command c{.argv = {"tmux", "-L", "tarnwick"}, .env_set = {{"TMUX_TMPDIR", home.string()}}};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.timeout = 10s;
    auto out = platform::process::run(c);
    return out && out->ok();
  };
  const auto opened = [&](const std::string& id) {
    return tmux({"has-session", "-t", "=" + tarnwick_core::model::tmux_name_for(id)});
  };
  // Tarnwick ends with the test (its Pemma follows it), and so do its panes.
  struct Desk {
    fs::path lock;
    std::function<bool(std::vector<std::string>)> tmux;
    ~Desk() {
      if (auto pid = lockHolder(lock)) ::kill(*pid, SIGKILL);
      tmux({"kill-server"});
    }
  } tarnwick{desk / "instance.lock", tmux};
  const fs::path pemmaLock = home / "data" / "Pemma" / "instance.lock", deskLog = home / "state" / "tarnwick" / "tarnwick.log";
  const auto said = [&] { return fileText(deskLog) + fileText(home / "tarnwick.err"); };

  ASSERT_TRUE(pemma.startListening((beside / "pemma").string())) << pemma.log();
  const pid_t lone = pemma.pid;
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 60s)) << "the greeting ends";
  ASSERT_TRUE(pemma.relayIn("", {{"hook_event_name", "SessionStart"}, {"source", "startup"}, {"cwd", project.string()}}).ok());
  ASSERT_TRUE(pemma.openIsland());
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shown("Open in tarnwick").has_value(); }, 60s)) << pemma.shownList();
  ASSERT_TRUE(pemma.press("Open in tarnwick", [&] { return lockHolder(tarnwick.lock).has_value(); }))
      << "tarnwick came up\n" << said();

  // Tarnwick's own Pemma: the lone one gives way to it and ends.
  EXPECT_EQ(pemma.waitExit(60s), 0) << pemma.log() << said();
  std::optional<pid_t> linked;
  ASSERT_TRUE(pemma.waitFor([&] { return (linked = lockHolder(pemmaLock)) && *linked != lone; }, 60s))
      << pemma.log() << said();
  pemma.pid = *linked;
  ASSERT_TRUE(pemma.waitForIsland(60s)) << pemma.log();
  const std::string log = pemma.log();
  EXPECT_NE(log.find("Pemma: tarnwick started its own pemma; this one gives way"), std::string::npos) << log;
  EXPECT_NE(log.find("Pemma: took the place of the pemma that ran without tarnwick"), std::string::npos) << log;
  EXPECT_EQ(log.find("no link key came from tarnwick"), std::string::npos) << log;

  // The island shows Tarnwick's sessions from its feed; the one chosen
  // there opens in Tarnwick, whose inbox took the signed request.
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 60s)) << "the greeting ends";
  ASSERT_TRUE(pemma.openIsland());
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shown("Señal dos").has_value(); }, 60s)) << pemma.shownList();
  pemma.shot("pemma-claude-card-linked.png");
  EXPECT_FALSE(opened(second)) << "not open before it is chosen";
  EXPECT_TRUE(pemma.press("Señal dos", [&] { return opened(second); })) << fileText(deskLog);
  EXPECT_EQ(fileText(deskLog).find("not written by the notch"), std::string::npos) << fileText(deskLog);
}

}  // namespace
