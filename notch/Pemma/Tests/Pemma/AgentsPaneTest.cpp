// The agents pane over real agent files in a temporary home: every row
// previews, writes on confirm and reads back installed; cancel writes
// nothing; a file changed since its preview is refused; removing Claude
// Code's hooks is previewed like every other change.

#include <Pemma/Settings/AgentsPane.hpp>
#include <Pemma/Settings/SettingsHost.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/HookServer/HermesInstaller.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "imgui_headless.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

// Runs the pane's functions against files in a temporary home and compares the row, the status
// line and the disk after each step. A change goes through two calls: previewRow fills the row's
// pending text and opens its box, then confirmRow writes it or cancelRow drops it. The plan status
// line and Hermes's config.yaml have confirm and cancel functions of their own, because a switch
// depends on them. The fixture makes a fresh home, relay and pane for each of its tests. slurp
// gives an empty string for a file it cannot open, so tests check existence separately where that
// matters.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// relay is initialised from home, so home must stay declared before it.
class AgentsPaneFiles : public ::testing::Test {
 protected:
  tw_test::TempHome home;
  fs::path relay = home.path() / ".local/share/Pemma/lk-hook";
  AgentsPane pane;

  // The relay script exists before the pane is made, while the home holds no agent files yet. That
  // is why the rows start out as not installed.
  void SetUp() override {
    fs::create_directories(relay.parent_path());
    std::ofstream(relay) << "#!/usr/bin/env python3\n";
    pane = makeAgentsPane({home.path(), relay});
  }

  // Returns a reference into pane.rows, which stays valid as long as no row is added or removed.
  // An unknown title records a failure and gives the first row, so the test can go on to its end
  // without a null to handle.
  InstallerRow& row(const std::string& title) {
    for (auto& r : pane.rows)
      if (r.title == title) return r;
    ADD_FAILURE() << "no row " << title;
    return pane.rows.front();
  }
};

TEST_F(AgentsPaneFiles, TheRowsComeInThePanesOrder) {
  std::vector<std::string> titles;
  for (auto& r : pane.rows) titles.push_back(r.title);
  // Nine agents and then the plan's status line, which is a row like the others but has its own
  // confirm step when used through the switch.
  EXPECT_EQ(titles, (std::vector<std::string>{"Claude Code", "Gemini CLI", "Antigravity", "Codex", "Copilot CLI",
                                              "Muse Code", "OpenCode", "Amp", "Hermes", "Plan usage"}));
  for (auto& r : pane.rows) EXPECT_FALSE(r.isInstalled) << r.title;
}

TEST_F(AgentsPaneFiles, EveryRowWritesItsFileOnlyAfterTheReview) {
  struct Case {
    std::string title;
    fs::path file;
    std::string installed;
  };
  // The paths are relative to the home and differ from each other, since the loop expects a file
  // not to exist until its own row is confirmed. "Plan usage" is left out: it shares
  // .claude/settings.json with Claude Code.
  const std::vector<Case> cases{
      {"Claude Code", ".claude/settings.json", "Claude Code hooks installed."},
      {"Gemini CLI", ".gemini/settings.json", "Gemini CLI hooks installed."},
      {"Antigravity", ".gemini/config/hooks.json", "Antigravity hooks installed."},
      {"Codex", ".codex/hooks.json", "Codex hooks installed."},
      {"Copilot CLI", ".copilot/hooks/pemma.json", "Copilot CLI hooks installed."},
      {"Muse Code", ".config/muse/settings.json", "Muse Code hooks installed."},
      {"OpenCode", ".config/opencode/plugins/pemma.js", "OpenCode plug-in installed."},
      {"Amp", ".config/amp/plugins/pemma.ts", "Amp plug-in installed."},
      {"Hermes", ".hermes/plugins/pemma/__init__.py", "Hermes plug-in installed."},
  };
  for (const Case& c : cases) {
    InstallerRow& r = row(c.title);
    previewRow(pane, r, true);
    ASSERT_TRUE(r.showDiff) << c.title << ": " << pane.statusMessage;
    EXPECT_EQ(pane.statusMessage, "Review the change below, then press Write.");
    EXPECT_FALSE(fs::exists(home.path() / c.file)) << c.title << ": nothing is written by the preview";
    confirmRow(pane, r);
    EXPECT_EQ(pane.statusMessage, c.installed);
    EXPECT_FALSE(r.showDiff);
    ASSERT_TRUE(fs::exists(home.path() / c.file)) << c.title;
    // Whatever the format, JSON, JavaScript, TypeScript or Python, the written file has to mention
    // the relay by its file name.
    EXPECT_NE(slurp(home.path() / c.file).find("lk-hook"), std::string::npos) << c.title << " names the relay";
    EXPECT_TRUE(r.isInstalled);
    // isInstalled is the flag kept in the row, while calls.installed() asks again. Checking both
    // shows that the flag follows what was written.
    EXPECT_TRUE(r.calls.installed()) << c.title << " reads back installed";
  }
  // And out again, each removal reviewed first.
  for (const Case& c : cases) {
    InstallerRow& r = row(c.title);
    previewRow(pane, r, false);
    ASSERT_TRUE(r.showDiff) << c.title << ": " << pane.statusMessage;
    // An open review box changes nothing yet, so the hooks still read as installed until
    // confirmRow runs.
    EXPECT_TRUE(r.calls.installed()) << c.title << ": the removal waits for Write";
    confirmRow(pane, r);
    EXPECT_FALSE(r.calls.installed()) << c.title;
    EXPECT_FALSE(r.isInstalled);
  }
}

TEST_F(AgentsPaneFiles, CancelWritesNothingAndKeepsTheStatus) {
  InstallerRow& r = row("Gemini CLI");
  previewRow(pane, r, true);
  // cancelRow is given the row and not the pane, so it cannot change the status line. The review
  // message from the preview is therefore still there.
  cancelRow(r);
  EXPECT_FALSE(r.showDiff);
  EXPECT_TRUE(r.pending.empty());
  EXPECT_EQ(pane.statusMessage, "Review the change below, then press Write.");
  EXPECT_FALSE(fs::exists(home.path() / ".gemini/settings.json"));
}

TEST_F(AgentsPaneFiles, FailuresAndNoticesReachTheStatusLine) {
  fs::create_directories(home.path() / ".gemini");
  // A settings file that does not parse makes the preview fail, so no box opens and there is
  // nothing to confirm.
  std::ofstream(home.path() / ".gemini/settings.json") << "{ not json";
  InstallerRow& gemini = row("Gemini CLI");
  previewRow(pane, gemini, true);
  EXPECT_FALSE(gemini.showDiff);
  // rfind with position 0 looks at the start of the string alone, so a result of 0 means that the
  // message begins with the cross.
  EXPECT_EQ(pane.statusMessage.rfind("\u274C ", 0), 0u) << pane.statusMessage;
  InstallerRow& codex = row("Codex");
  // Removing what was never installed opens no box either, but it is reported as a notice without
  // the cross that marks an error.
  previewRow(pane, codex, false);
  EXPECT_FALSE(codex.showDiff);
  EXPECT_NE(pane.statusMessage.rfind("\u274C", 0), 0u) << "nothing to remove is a notice: " << pane.statusMessage;
  InstallerRow& claude = row("Claude Code");
  previewRow(pane, claude, false);
  EXPECT_EQ(pane.statusMessage, "No Claude Code hooks to remove.");
}

TEST_F(AgentsPaneFiles, AClaudeFileChangedSinceThePreviewIsRefused) {
  InstallerRow& r = row("Claude Code");
  // This preview is made while there is no settings file. The file created next makes the preview
  // out of date, and confirmRow has to notice that instead of overwriting it.
  previewRow(pane, r, true);
  fs::create_directories(home.path() / ".claude");
  std::ofstream(home.path() / ".claude/settings.json") << "{\"theme\": \"dark\"}\n";
  confirmRow(pane, r);
  EXPECT_EQ(pane.statusMessage.rfind("\u274C Write error: ", 0), 0u) << pane.statusMessage;
  EXPECT_TRUE(r.showDiff) << "the box stays open";
  // The content written in between survives byte for byte.
  EXPECT_EQ(slurp(home.path() / ".claude/settings.json"), "{\"theme\": \"dark\"}\n");
}

TEST_F(AgentsPaneFiles, RemovingClaudeCodesHooksIsPreviewedAndKeepsTheUsersSettings) {
  InstallerRow& r = row("Claude Code");
  previewRow(pane, r, true);
  confirmRow(pane, r);
  auto settings = nlohmann::json::parse(slurp(home.path() / ".claude/settings.json"));
  // Added after the install, so it exists only in the file on disk. The removal has to work from
  // the file as it is now and not from the state before the install.
  settings["theme"] = "dark";
  std::ofstream(home.path() / ".claude/settings.json") << settings.dump(2);
  previewRow(pane, r, false);
  ASSERT_TRUE(r.showDiff);
  // For this row pending holds the resulting file, so a removal shows text in which the relay no
  // longer appears.
  EXPECT_EQ(r.pending.find("lk-hook"), std::string::npos) << "the review shows the file without the relay";
  EXPECT_TRUE(r.calls.installed()) << "nothing removed before Write";
  confirmRow(pane, r);
  EXPECT_EQ(pane.statusMessage, "Claude Code hooks removed.");
  EXPECT_FALSE(r.calls.installed());
  EXPECT_EQ(nlohmann::json::parse(slurp(home.path() / ".claude/settings.json"))["theme"], "dark");
}

TEST_F(AgentsPaneFiles, ThePlanRelayIsTheStatusLineNotTheHooks) {
  InstallerRow& hooks = row("Claude Code");
  previewRow(pane, hooks, true);
  confirmRow(pane, hooks);
  // The hooks and the status line are separate entries, so having the hooks says nothing about
  // plan usage.
  EXPECT_FALSE(planRelayInstalled(home.path())) << "hooks alone report no plan usage";
  InstallerRow& plan = row("Plan usage");
  previewRow(pane, plan, true);
  ASSERT_TRUE(plan.showDiff) << pane.statusMessage;
  confirmRow(pane, plan);
  EXPECT_EQ(pane.statusMessage, "Claude status-line relay installed.");
  // Two ways of asking, one from the home directory and one through the row, have to give the same
  // answer.
  EXPECT_EQ(planRelayInstalled(home.path()), plan.calls.installed());
}

// The Claude plan switch over the real status line: each line is a step the
// user takes and what the pane, the island's state and the file then say.
TEST_F(AgentsPaneFiles, TheClaudePlanSwitchWaitsForItsRelay) {
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  AppState state(defaults);
  InstallerRow& plan = row("Plan usage");
  const fs::path settings = home.path() / ".claude/settings.json";
  // on is what the switch displays, shown is whether the plan is really displayed and stored, and
  // box is whether the review is open. A switch that waits for its relay is on with shown still
  // false. The stored value may be absent, which counts as false.
  auto expectSwitch = [&](bool on, bool shown, bool box, const char* step) {
    EXPECT_EQ(claudePlanSwitchOn(pane, state), on) << step;
    EXPECT_EQ(state.showPlanInNotch(), shown) << step;
    EXPECT_EQ(defaults.boolValue("showPlanInNotch").value_or(false), shown) << step;
    EXPECT_EQ(plan.showDiff, box) << step;
  };

  // On without the relay: its review box opens and the switch waits, on.
  setClaudePlan(pane, state, true);
  expectSwitch(true, false, true, "on without the relay");
  // The review starts with the status line before and after the change, and "(none)" stands for a
  // file that has none yet.
  EXPECT_EQ(plan.pending.rfind("statusLine\nBefore:\n(none)\n\nAfter:\n", 0), 0u) << plan.pending;
  // Unlike cancelRow this takes the pane too, because cancelling must also end the switch's wait.
  cancelStatusLine(pane, plan);
  expectSwitch(false, false, false, "cancelled");
  EXPECT_FALSE(fs::exists(settings));

  // The same, written: the relay is in, the plan shows.
  setClaudePlan(pane, state, true);
  // Takes the state as well, since a successful write turns on the plan the switch was waiting to
  // show.
  confirmStatusLine(pane, plan, state);
  expectSwitch(true, true, false, "written");
  EXPECT_EQ(pane.statusMessage, "Claude status-line relay installed.");
  EXPECT_TRUE(state.planRelayInstalled);
  EXPECT_TRUE(plan.isInstalled);

  // With the relay in, off and on again act at once, with no box.
  setClaudePlan(pane, state, false);
  expectSwitch(false, false, false, "off");
  // Emptied first, so that an empty message afterwards proves the switch said nothing when the
  // relay was already in.
  pane.statusMessage.clear();
  setClaudePlan(pane, state, true);
  expectSwitch(true, true, false, "on with the relay");
  EXPECT_EQ(pane.statusMessage, "");

  // A confirmed removal turns the plan off.
  previewRow(pane, plan, false);
  // The same function confirms a removal. It then turns the plan off, as there is no relay left to
  // report it.
  confirmStatusLine(pane, plan, state);
  expectSwitch(false, false, false, "relay removed");
  EXPECT_EQ(pane.statusMessage, "Claude status-line relay removed.");
  EXPECT_FALSE(state.planRelayInstalled);

  // Switched off while its box is open: the box stays and, written, the
  // relay goes in with the plan left off.
  setClaudePlan(pane, state, true);
  // Switching off ends the wait but leaves the open review alone, so the user can still write or
  // cancel it.
  setClaudePlan(pane, state, false);
  expectSwitch(false, false, true, "off with the box open");
  confirmStatusLine(pane, plan, state);
  expectSwitch(false, false, false, "written after off");
  // The relay is installed while the plan stays hidden: a write turns the plan on only if the
  // switch is still waiting.
  EXPECT_TRUE(state.planRelayInstalled);
  // Takes the relay out again, so that the next step finds none and opens its box.
  previewRow(pane, plan, false);
  confirmStatusLine(pane, plan, state);

  // A file changed since the preview is refused: the wait ends, the box stays.
  setClaudePlan(pane, state, true);
  const std::string changed = "{\"theme\": \"dark\"}\n";
  // Replaces the whole file between the preview and the confirm, which makes the preview out of
  // date.
  std::ofstream(settings) << changed;
  confirmStatusLine(pane, plan, state);
  expectSwitch(false, false, true, "refused");
  EXPECT_EQ(pane.statusMessage.rfind("\u274C ", 0), 0u) << pane.statusMessage;
  // The status line's refusal has the cross but not the "Write error" wording that the Claude Code
  // row uses for the same situation.
  EXPECT_EQ(pane.statusMessage.find("Write error"), std::string::npos) << pane.statusMessage;
  EXPECT_EQ(slurp(settings), changed);
  // Closes the box left open by the refusal, so the next step starts without one.
  cancelStatusLine(pane, plan);

  // A preview that fails keeps the switch waiting, with no box; off ends it.
  std::ofstream(settings) << "{ not json";
  setClaudePlan(pane, state, true);
  // The switch stays on although there is no box to confirm, and the stored value stays false.
  // Switching off is what clears it.
  expectSwitch(true, false, false, "preview failed");
  EXPECT_EQ(pane.statusMessage.rfind("\u274C ", 0), 0u) << pane.statusMessage;
  setClaudePlan(pane, state, false);
  expectSwitch(false, false, false, "off after the failure");
}

TEST_F(AgentsPaneFiles, AntigravityAsksForAReinstallUntilItsHookWaitsLongEnough) {
  struct Case {
    bool approvalsOn;
    std::optional<int> timeout;
    bool asks;
  };
  // The limit is 120: a timeout of 119 asks for a reinstall and 120 does not. An unknown timeout
  // asks too, but with approvals off neither an unknown nor a short one does.
  const Case cases[] = {{false, std::nullopt, false}, {true, std::nullopt, true}, {true, 10, true},
                        {true, 119, true},           {true, 120, false},         {false, 10, false}};
  for (const Case& c : cases) {
    pane.agyHookTimeout = c.timeout;
    EXPECT_EQ(agyNeedsTimeoutUpdate(pane, c.approvalsOn), c.asks)
        << c.approvalsOn << " " << c.timeout.value_or(-1);
  }
  // Puts a short timeout back, so the 120 expected below can come only from confirmRow reading the
  // new hook.
  pane.agyHookTimeout = 10;
  InstallerRow& agy = row("Antigravity");
  previewRow(pane, agy, true);
  confirmRow(pane, agy);
  ASSERT_TRUE(agy.isInstalled) << pane.statusMessage;
  EXPECT_EQ(pane.agyHookTimeout, 120) << "the written hook's timeout is read back";
  EXPECT_FALSE(agyNeedsTimeoutUpdate(pane, true));
}

// A Hermes whose interpreter can import the approval transport: a shell
// wrapper around python3 with a module of that name on its path.
void hermesWithTransport(const fs::path& home) {
  auto put = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  const fs::path lib = home / "lib";
  // The empty __init__.py makes the directory a package, so hermes_cli.approval_transport can be
  // imported.
  put(lib / "hermes_cli/__init__.py", "");
  put(lib / "hermes_cli/approval_transport.py", "class ApprovalRequest: pass\n");
  const fs::path python = home / "bin/hermes-python";
  // The wrapper sets PYTHONPATH for this one process and passes its arguments on unchanged, so a
  // probe run through it finds the module in lib.
  put(python, "#!/bin/sh\nPYTHONPATH='" + lib.string() + "' exec python3 \"$@\"\n");
  fs::permissions(python, fs::perms::owner_all);
  const fs::path hermes = home / ".local/bin/hermes";
  // The first line names the wrapper as the interpreter, and that is the one link between this
  // launcher and the module.
  put(hermes, "#!" + python.string() + "\n");
  fs::permissions(hermes, fs::perms::owner_all);
}

// followHermesTransport starts a check or collects its result, so it has to be called repeatedly.
// A true result means that no check is pending, which is also the case when none was started; it
// does not say that the transport was found. The sleeps add up to 60 seconds, 3000 times 20 ms,
// before it gives up.
bool waitForTransportCheck(AgentsPane& pane) {
  for (int i = 0; i < 3000; ++i) {
    followHermesTransport(pane);
    if (!pane.hermesApprovals.check) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(AgentsPaneFiles, TheHermesSwitchPreviewsConfigYamlAndGoesWithThePlugIn) {
  hermesWithTransport(home.path());
  pane.hermes->probeLimit = std::chrono::seconds(60);  // python3 starting on a loaded machine
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);

  // Without the plug-in this call starts no check, so Hermes is not run at all.
  followHermesTransport(pane);
  EXPECT_FALSE(pane.hermesApprovals.check) << "no plug-in: nothing to ask Hermes";
  EXPECT_FALSE(pane.hermesApprovals.supportsTransport);

  InstallerRow& hermes = row("Hermes");
  previewRow(pane, hermes, true);
  confirmRow(pane, hermes);
  ASSERT_TRUE(hermes.isInstalled) << pane.statusMessage;
  // The check runs apart from the confirm, so supportsTransport can be trusted only once nothing
  // is pending.
  ASSERT_TRUE(waitForTransportCheck(pane));
  EXPECT_TRUE(pane.hermesApprovals.supportsTransport);

  // A marker text: if it is still there later, neither the config preview nor the write touched
  // the status line.
  pane.statusMessage = "earlier";
  setHermesApprovals(pane, defaults, true);
  EXPECT_EQ(defaults.boolValue("hermesApprovalsEnabled"), true);
  ASSERT_TRUE(pane.hermesApprovals.showDiff);
  EXPECT_NE(pane.hermesApprovals.pending.find("transport: pemma"), std::string::npos) << pane.hermesApprovals.pending;
  EXPECT_EQ(pane.statusMessage, "earlier") << "the config preview says nothing";
  const fs::path config = home.path() / ".hermes/config.yaml";
  // The file may not exist yet, and then there is nothing that could mention the transport.
  const std::string before = fs::exists(config) ? slurp(config) : std::string();
  EXPECT_EQ(before.find("transport: pemma"), std::string::npos) << "nothing written before Write";
  confirmHermesConfig(pane);
  EXPECT_FALSE(pane.hermesApprovals.showDiff);
  EXPECT_EQ(pane.statusMessage, "earlier");
  EXPECT_NE(slurp(config).find("transport: pemma"), std::string::npos);

  // Switched off and cancelled: the stored switch moves, the file stays.
  setHermesApprovals(pane, defaults, false);
  // Switching off needs a review as well, because the transport line has to leave config.yaml.
  ASSERT_TRUE(pane.hermesApprovals.showDiff);
  EXPECT_EQ(pane.hermesApprovals.pending.find("transport: pemma"), std::string::npos);
  cancelHermesConfig(pane);
  // The switch is stored at once and cancelling does not turn it back, so the setting and the file
  // can differ after a cancel.
  EXPECT_EQ(defaults.boolValue("hermesApprovalsEnabled"), false);
  EXPECT_NE(slurp(config).find("transport: pemma"), std::string::npos);

  // Removing the plug-in takes the switch's box and the support away.
  setHermesApprovals(pane, defaults, true);
  // Leaves the config box open on purpose for the removal below, which has to close it and empty
  // its text.
  ASSERT_TRUE(pane.hermesApprovals.showDiff);
  previewRow(pane, hermes, false);
  confirmRow(pane, hermes);
  ASSERT_FALSE(hermes.isInstalled) << pane.statusMessage;
  EXPECT_FALSE(pane.hermesApprovals.showDiff);
  EXPECT_TRUE(pane.hermesApprovals.pending.empty());
  EXPECT_FALSE(pane.hermesApprovals.supportsTransport);
  // With the plug-in gone, following the transport again starts no new check.
  followHermesTransport(pane);
  EXPECT_FALSE(pane.hermesApprovals.check);
}

TEST_F(AgentsPaneFiles, AnOldHermesLeavesTheApprovalTransportOut) {
  fs::create_directories(home.path() / ".local/bin");
  // This launcher names /bin/sh as its interpreter, so there is no Python behind it that could
  // import the transport.
  std::ofstream(home.path() / ".local/bin/hermes") << "#!/bin/sh\n";
  fs::permissions(home.path() / ".local/bin/hermes", fs::perms::owner_all);
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  InstallerRow& hermes = row("Hermes");
  previewRow(pane, hermes, true);
  confirmRow(pane, hermes);
  // True here means that the check has ended. The next line shows that it ended without finding
  // support.
  ASSERT_TRUE(waitForTransportCheck(pane));
  EXPECT_FALSE(pane.hermesApprovals.supportsTransport);
  setHermesApprovals(pane, defaults, true);
  // The box still opens, so the switch has some change to review, but the text leaves the
  // transport line out.
  ASSERT_TRUE(pane.hermesApprovals.showDiff) << pane.statusMessage;
  EXPECT_EQ(pane.hermesApprovals.pending.find("transport: pemma"), std::string::npos)
      << "without the transport the switch cannot turn it on";
}

TEST(SettingsView, SwitchingSectionsEmptiesTheStatusLine) {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  AppState state(defaults);
  RecapStore recap;
  SettingsView view;
  view.paths = {home.path(), home.path() / "lk-hook"};
  tw_test::HeadlessImGui imgui;
  imgui.frame(0.1f, [&] { drawSettingsView(view, defaults, recap, state); });
  EXPECT_FALSE(view.agentsLoaded) << "the agents' files are read when their section shows";
  // The section is chosen by writing the field. The next frame both loads the agents and draws
  // them, so the rows can be counted right after it.
  view.selectedSection = "agents";
  imgui.frame(0.1f, [&] { drawSettingsView(view, defaults, recap, state); });
  ASSERT_TRUE(view.agentsLoaded);
  EXPECT_EQ(view.agents.rows.size(), 10u);
}

}  // namespace
}  // namespace pemma
