/*
 * Checks how the relay command is put into Claude Code's settings file as its status line and
 * taken out again. A preview settles the change and a write without arguments carries it out, so
 * the two run in that order throughout. The user's earlier entry is kept in a separate file beside
 * the relay and goes back on removal. The last two tests run the real relay script: one follows
 * the plan usage to the server and the saved command's output to the terminal, the other lets the
 * saved command hang.
 */
#include <OlvaneKit/HookServer/StatusLineInstaller.hpp>
#include <OlvaneKit/Agents/PlanUsage.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <platform/shell.hpp>
#include <sstream>
#include <thread>

#include "HookTestSupport.hpp"

namespace pemma::test {
namespace {

using nlohmann::json;

struct Rig {
  tw_test::TempHome home;
  StatusLineInstaller installer{home.path() / ".claude" / "settings.json", home.path() / "Pemma" / "lk-hook"};
  // Parsed from disk on each call, so a test sees what was written and not what the installer
  // remembers.
  json settings() const { return json::parse(slurp(installer.settingsPath)); }
  std::string command() const { return quotedRelayPath(installer.relayPath) + " --statusline"; }
  // Previews and then writes, returning the preview text. A failure of either step comes back as a
  // string that starts with "error: ", which the tests look for.
  std::string run(bool install) {
    auto previewed = installer.preview(install);
    if (!previewed) return "error: " + statusLineErrorText(previewed.error());
    auto written = installer.write();
    if (!written) return "error: " + written.error().text();
    return *previewed;
  }
};

TEST(StatusLineInstaller, InstallsOverNothingAndRemovesTheKey) {
  Rig rig;
  std::string review = rig.run(true);
  // The JSON library sorts object keys, which is why "command" stands before "type" in the text.
  EXPECT_EQ(review, "statusLine\nBefore:\n(none)\n\nAfter:\n{\n  \"command\": " + json(rig.command()).dump() +
                        ",\n  \"type\": \"command\"\n}");
  EXPECT_EQ(rig.settings()["statusLine"], (json{{"type", "command"}, {"command", rig.command()}}));
  // There was no earlier entry, so there is nothing to save.
  EXPECT_FALSE(fs::exists(rig.installer.previousPath()));
  EXPECT_TRUE(rig.installer.installed());
  // Not escaped in the status-line write.
  EXPECT_EQ(slurp(rig.installer.settingsPath).find("\\/"), std::string::npos);
  rig.run(false);
  EXPECT_FALSE(rig.settings().contains("statusLine"));
  EXPECT_FALSE(rig.installer.installed());
}

TEST(StatusLineInstaller, SavesAndRestoresTheUsersStatusLine) {
  Rig rig;
  const json mine = {{"type", "command"}, {"command", "~/bin/my-status"}, {"padding", 2}};
  put(rig.installer.settingsPath, json{{"statusLine", mine}, {"model", "opus"}}.dump());
  // The second run(true) belongs to the failure message and is carried out only if the assertion
  // fails.
  ASSERT_EQ(rig.run(true).rfind("error", 0), std::string::npos) << rig.run(true);
  json s = rig.settings();
  // Installing replaces the command inside the user's object and keeps its other keys, such as the
  // padding.
  EXPECT_EQ(s["statusLine"]["padding"], 2);
  EXPECT_EQ(s["statusLine"]["command"], rig.command());
  EXPECT_EQ(json::parse(slurp(rig.installer.previousPath())), mine);
  // A second install keeps the saved entry as it was.
  rig.run(true);
  // By now the settings hold the relay's own entry. Saving that one would overwrite the user's,
  // and removal could no longer bring it back.
  EXPECT_EQ(json::parse(slurp(rig.installer.previousPath())), mine);
  rig.run(false);
  EXPECT_EQ(rig.settings()["statusLine"], mine);
  EXPECT_EQ(rig.settings()["model"], "opus");
  EXPECT_FALSE(fs::exists(rig.installer.previousPath()));
  // Removing when the status line is the user's own changes nothing.
  rig.run(false);
  EXPECT_EQ(rig.settings()["statusLine"], mine);
}

TEST(StatusLineInstaller, AnUnreadableSavedEntryIsLeftAndTheKeyGoes) {
  Rig rig;
  // The entry is a bare string here, not an object, and installing still has to produce a proper
  // command object.
  put(rig.installer.settingsPath, R"({"statusLine":"plain text"})");
  rig.run(true);
  EXPECT_EQ(rig.settings()["statusLine"]["type"], "command");
  put(rig.installer.previousPath(), "{broken");
  rig.run(false);
  EXPECT_FALSE(rig.settings().contains("statusLine"));
  EXPECT_EQ(slurp(rig.installer.previousPath()), "{broken");
}

TEST(StatusLineInstaller, WithoutPython3InstallingIsRefusedButRemovingWorks) {
  Rig rig;
  // This folder is never created, so python3 is not found even on a machine that has it.
  rig.installer.searchPath = (rig.home.path() / "empty-bin").string();
  std::string refused = rig.run(true);
  EXPECT_EQ(refused.rfind("error: Python 3 is required", 0), 0u) << refused;
  EXPECT_NE(refused.find("apt install python3"), std::string::npos);
  EXPECT_FALSE(fs::exists(rig.installer.settingsPath));
  // The refusal comes from the preview, so no change is left waiting for a later write.
  EXPECT_EQ(rig.installer.pendingData, std::nullopt);
  // The entry has no "type"; the command alone is enough for it to be recognised as the relay's.
  put(rig.installer.settingsPath, json{{"statusLine", {{"command", rig.command()}}}}.dump());
  rig.run(false);
  EXPECT_FALSE(rig.settings().contains("statusLine"));
}

// The relay as Claude Code runs the status line: the plan usage reaches the
// server, and the user's saved status line still prints, fed the same input.
TEST(StatusLineInstaller, TheRelayPassesUsageOnAndRunsTheSavedStatusLine) {
  RelayRig relay;
  StatusLineInstaller installer{relay.home.path() / ".claude" / "settings.json", relay.relay()};
  // The space in the name makes the test depend on correct shell quoting all the way through.
  fs::path script = relay.home.path() / "my status.sh";
  put(script, "#!/bin/sh\nprintf 'mine:'\ncat\n");
  fs::permissions(script, fs::perms::owner_all);
  put(installer.settingsPath, json{{"statusLine", {{"type", "command"}, {"command", platform::shell::quote(script.string())}}}}.dump());
  ASSERT_TRUE(installer.preview(true));
  ASSERT_TRUE(installer.write());
  std::vector<json> lines;
  HookHandlers h;
  h.statusLine = [&](json p) { lines.push_back(std::move(p)); };
  relay.startServer(std::move(h));
  // The command is read back from the settings and given to a shell, so the stored quoting is
  // tested too.
  const std::string command = json::parse(slurp(installer.settingsPath))["statusLine"]["command"];
  const json input = {{"session_id", "s"}, {"rate_limits", {{"five_hour", {{"used_percentage", 42}, {"resets_at", 4102444800}}}}}};
  platform::process::Command cmd;
  cmd.argv = {"sh", "-c", command};
  cmd.stdin_data = input.dump();
  cmd.timeout = 60s;
  auto out = platform::process::run(cmd);
  ASSERT_TRUE(out);
  // The script prints "mine:" and copies its input without a line end; the final newline is added
  // by the relay.
  EXPECT_EQ(out->out, "mine:" + input.dump() + "\n");
  // The payload waits on the queue, so the handler fills lines only when the queue is run.
  ASSERT_TRUE(relay.queue.runOne());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (json{{"olvane_kind", "statusline"}, {"session_id", "s"}, {"rate_limits", input["rate_limits"]}}));
  // The time passed in is one hour before the window resets, so the usage still applies.
  auto usage = ClaudePlanGauge::parse(lines[0], instantFromUnix(4102444800.0 - 3600));
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->fiveHour->usedPct, 42);
}

// A saved status line that hangs is stopped after 10 s, with anything it
// started in the background.
TEST(StatusLineInstaller, AHangingSavedStatusLineIsStoppedWithItsChildren) {
  RelayRig relay;
  fs::path pidFile = relay.home.path() / "background.pid";
  // The inner shell writes its own process number and then becomes the sleep, so the file names
  // the background sleep itself. Both sleeps last 30 s, longer than the 25 s allowed below, so
  // ending by themselves would not pass.
  put(relay.folder / "statusline-previous.json",
      json{{"command", "sh -c 'echo $$ > " + pidFile.string() + "; exec sleep 30' & sleep 30"}}.dump());
  auto started = std::chrono::steady_clock::now();
  auto out = relay.runRelay({"--statusline"}, "{}");
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 25s);
  std::string pid;
  std::ifstream(pidFile) >> pid;
  ASSERT_FALSE(pid.empty());
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    // The process is gone when its stat file is missing, or when its state, which follows the name
    // in parentheses, is Z: killed but not yet collected by its parent. The loop waits up to 100
    // times 20 ms, about 2 s.
    gone = line.empty() || line.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "the background child " << pid << " still runs";
}

}  // namespace
}  // namespace pemma::test
