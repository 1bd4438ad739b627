/*
 * Exercises merging relay hooks into a Claude Code settings file: what is added, what is kept, and
 * when nothing may be written. The tests put a settings file into a temporary home, run preview()
 * and then write(), and compare the JSON or the raw text afterwards. preview() leaves its result
 * in pendingData, which a successful write() clears and a failed one keeps, so the order of the
 * two calls matters. The last two tests run the installed commands, through a shell and through
 * the real CLI, against a live server while the test thread keeps draining the rig's queue.
 */
#include <OlvaneKit/HookServer/AgentJson.hpp>
#include <OlvaneKit/HookServer/ClaudeHooks.hpp>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "HookTestSupport.hpp"

namespace pemma::test {
namespace {

using nlohmann::json;

// The order of the members matters: installer's initializer reads home.path(), so home has to be
// declared, and thus constructed, first.
struct ClaudeRig {
  tw_test::TempHome home;
  ClaudeHookInstaller installer{home.path() / ".claude" / "settings.json",
                                home.path() / ".local" / "share" / "Pemma" / "lk-hook"};
  json settings() const { return json::parse(slurp(installer.settingsPath)); }
  // The settings hold the relay path in its quoted form, so expectations compare against this and
  // not against the bare path.
  std::string command() const { return quotedRelayPath(installer.relayPath); }
  // Stops at a failed preview, so write() is not reached without a fresh one. Both results shrink
  // to a bool; tests that look at the error call the two steps themselves.
  bool install() {
    auto previewed = installer.preview();
    return previewed && installer.write();
  }
};

TEST(ClaudeHookInstaller, AddsTheThirteenGroupsAndKeepsTheRest) {
  ClaudeRig rig;
  // The extra braces matter: nlohmann turns a list of [string, value] pairs into an object and
  // other lists into an array, so "hooks" becomes an array holding one object.
  const json userPre = {{"matcher", "Bash"}, {"hooks", {{{"type", "command"}, {"command", "echo mine"}}}}};
  put(rig.installer.settingsPath, json{{"model", "opus"}, {"hooks", {{"PreToolUse", {userPre}}}}}.dump());
  ASSERT_TRUE(rig.install());
  json s = rig.settings();
  EXPECT_EQ(s["model"], "opus");
  const char* events[] = {"SessionStart", "SessionEnd", "UserPromptSubmit", "PreToolUse", "PostToolUse",
                          "PostToolUseFailure", "PermissionRequest", "Notification", "Stop", "StopFailure",
                          "SubagentStart", "SubagentStop"};
  // Thirteen groups but twelve keys, because PreToolUse receives two: the plain one and the one
  // for questions.
  EXPECT_EQ(s["hooks"].size(), 12u);
  for (const char* e : events) {
    const json& groups = s["hooks"][e];
    // In PreToolUse the user's group is at 0, the plain relay at 1 and the question group at 2, so
    // back() would pick the wrong one there.
    const json& relay = std::string(e) == "PreToolUse" ? groups[1] : groups.back();
    // Compares the whole group, so a stray "matcher" key would fail as well. Only
    // PermissionRequest gets 120 as its timeout; the other events get 10.
    EXPECT_EQ(relay, (json{{"hooks", {{{"type", "command"}, {"command", rig.command()}, {"timeout", std::string(e) == "PermissionRequest" ? 120 : 10}}}}})) << e;
  }
  ASSERT_EQ(s["hooks"]["PreToolUse"].size(), 3u);
  EXPECT_EQ(s["hooks"]["PreToolUse"][0], userPre);
  EXPECT_EQ(s["hooks"]["PreToolUse"][2],
            (json{{"matcher", "AskUserQuestion"}, {"hooks", {{{"type", "command"}, {"command", rig.command() + " --ask"}, {"timeout", 130}}}}}));
  // Claude Code's file has its slashes escaped.
  EXPECT_NE(slurp(rig.installer.settingsPath).find("\\/Pemma\\/lk-hook"), std::string::npos);
  EXPECT_TRUE(rig.installer.installed());
  EXPECT_FALSE(rig.installer.needsUpdate());
  EXPECT_EQ(rig.installer.pendingData, std::nullopt);

  // Installing again changes nothing but adds a backup.
  std::string once = slurp(rig.installer.settingsPath);
  ASSERT_TRUE(rig.install());
  // Compared as raw text, so the order of the groups and the escaping must also come out the same
  // the second time.
  EXPECT_EQ(slurp(rig.installer.settingsPath), once);
}

TEST(ClaudeHookInstaller, ReplacesAnOlderRelayAndReportsTheUpdate) {
  ClaudeRig rig;
  // Both commands are current; only the 60 differs from the 120 that is installed now. The
  // SessionStart group is used again alone further down, where no update is reported, so it is the
  // PermissionRequest entry that makes this file out of date.
  json old = {{"hooks",
               {{"SessionStart", {{{"hooks", {{{"type", "command"}, {"command", rig.command()}, {"timeout", 10}}}}}}},
                {"PermissionRequest", {{{"hooks", {{{"type", "command"}, {"command", rig.command()}, {"timeout", 60}}}}}}}}}};
  put(rig.installer.settingsPath, old.dump());
  EXPECT_TRUE(rig.installer.installed());
  EXPECT_TRUE(rig.installer.needsUpdate());
  ASSERT_TRUE(rig.install());
  json s = rig.settings();
  // One group, not two: the old entry is replaced and no second one is put beside it.
  ASSERT_EQ(s["hooks"]["PermissionRequest"].size(), 1u);
  EXPECT_EQ(s["hooks"]["PermissionRequest"][0]["hooks"][0]["timeout"], 120);
  EXPECT_FALSE(rig.installer.needsUpdate());

  // Plain groups without the question group need an update.
  s["hooks"]["PreToolUse"].erase(1);
  put(rig.installer.settingsPath, s.dump());
  EXPECT_TRUE(rig.installer.needsUpdate());
  // Only in SessionStart: installed, nothing to update.
  put(rig.installer.settingsPath, json{{"hooks", {{"SessionStart", old["hooks"]["SessionStart"]}}}}.dump());
  EXPECT_TRUE(rig.installer.installed());
  EXPECT_FALSE(rig.installer.needsUpdate());
  put(rig.installer.settingsPath, "not json");
  EXPECT_FALSE(rig.installer.installed());
  EXPECT_FALSE(rig.installer.needsUpdate());
}

TEST(ClaudeHookInstaller, RefusesWhatItCannotMergeAndTouchesNothing) {
  ClaudeRig rig;
  // In turn: "hooks" that is no object, an event that is no array, a group that is no object, a
  // key given twice (an ordinary parse would quietly keep just one value), a comment, and a top
  // level that is no object.
  const char* refused[] = {R"({"hooks":"none"})", R"({"hooks":{"Stop":"x"}})", R"({"hooks":{"Stop":[1]}})",
                           R"({"a":1,"a":2})", "{ /* mine */ }", "[]"};
  // No settings file has been put in place yet, so this also shows that a missing file can be
  // previewed. Its pending data is the reference for the loop.
  ASSERT_TRUE(rig.installer.preview());
  const auto pending = rig.installer.pendingData;
  for (const char* text : refused) {
    put(rig.installer.settingsPath, text);
    auto previewed = rig.installer.preview();
    ASSERT_FALSE(previewed) << text;
    EXPECT_EQ(previewed.error().name, "settings.json");
    EXPECT_EQ(slurp(rig.installer.settingsPath), text);
    EXPECT_EQ(rig.installer.pendingData, pending);  // the earlier preview stays whole
  }
}

TEST(ClaudeHookInstaller, AFileChangedSinceThePreviewIsNotWritten) {
  ClaudeRig rig;
  put(rig.installer.settingsPath, "{}");
  ASSERT_TRUE(rig.installer.preview());
  put(rig.installer.settingsPath, R"({"changedBy":"claude"})");
  // Tried twice, because a refusal must not count as a look at the new content: the second write()
  // has to be refused just like the first.
  for (int i = 0; i < 2; ++i) {
    auto written = rig.installer.write();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, ClaudeSettingsFile::Failure::changed);
    EXPECT_EQ(slurp(rig.installer.settingsPath), R"({"changedBy":"claude"})");
  }
  // A new preview reads the changed file, so the merge now starts from it and "changedBy"
  // survives.
  ASSERT_TRUE(rig.installer.preview());
  ASSERT_TRUE(rig.installer.write());
  EXPECT_EQ(rig.settings()["changedBy"], "claude");
  // A write without a preview does nothing.
  EXPECT_TRUE(rig.installer.write());
}

TEST(ClaudeHookInstaller, RemovalKeepsTheUsersEntries) {
  ClaudeRig rig;
  const json mine = {{"type", "command"}, {"command", "echo mine"}};
  // "Custom" holds a string, a shape that is refused under "Stop". It is not one of the events the
  // installer adds to, so it passes through installation and removal untouched.
  put(rig.installer.settingsPath, json{{"hooks", {{"Stop", {{{"hooks", {mine}}}}}, {"Custom", "text"}}}}.dump());
  ASSERT_TRUE(rig.install());
  json s = rig.settings();
  // Puts a relay entry inside the user's own group, so removal has to pick out single hooks and
  // cannot just drop whole groups.
  s["hooks"]["Stop"][0]["hooks"].push_back({{"type", "command"}, {"command", rig.command()}});
  put(rig.installer.settingsPath, s.dump());
  ASSERT_TRUE(rig.installer.uninstall());
  // Events that held nothing but relay groups lose their key altogether; the user's Stop group is
  // back to its single hook.
  EXPECT_EQ(rig.settings()["hooks"], (json{{"Stop", {{{"hooks", {mine}}}}}, {"Custom", "text"}}));
  EXPECT_FALSE(rig.installer.installed());

  // Nothing of the user's left: an empty "hooks" stays.
  ClaudeRig bare;
  ASSERT_TRUE(bare.install());
  ASSERT_TRUE(bare.installer.uninstall());
  EXPECT_EQ(bare.settings(), (json{{"hooks", json::object()}}));
  // No hooks object: nothing is written.
  put(bare.installer.settingsPath, "{\"a\":1}");
  ASSERT_TRUE(bare.installer.uninstall());
  EXPECT_EQ(slurp(bare.installer.settingsPath), "{\"a\":1}");
}

TEST(ClaudeHookInstaller, ASymlinkedSettingsFileStaysALinkWithItsMode) {
  ClaudeRig rig;
  fs::path dotfile = rig.home.path() / "dotfiles" / "claude-settings.json";
  put(dotfile, "{\"theme\":\"dark\"}");
  ::chmod(dotfile.c_str(), 0644);
  fs::create_directories(rig.installer.settingsPath.parent_path());
  fs::create_symlink(dotfile, rig.installer.settingsPath);
  ASSERT_TRUE(rig.install());
  // Renaming a new file onto the settings path would put a plain file where the link was and leave
  // the dotfile stale.
  EXPECT_TRUE(fs::is_symlink(rig.installer.settingsPath));
  EXPECT_EQ(json::parse(slurp(dotfile))["theme"], "dark");
  struct stat st {};
  ::stat(dotfile.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

/// A small tmpfs of its own for one test (needs root); unmounted at the end.
struct SmallDisk {
  tw_test::TempHome home;
  bool mounted = false;
  // A failed mount only leaves `mounted` false, which lets the test skip itself when it lacks the
  // rights.
  SmallDisk() {
    platform::process::Command mount;
    mount.argv = {"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", home.path().string()};
    auto out = platform::process::run(mount);
    mounted = out && out->ok();
  }
  // This body runs before the members are destroyed, so the tmpfs is unmounted before TempHome's
  // own destructor runs.
  ~SmallDisk() {
    if (!mounted) return;
    platform::process::Command umount;
    umount.argv = {"umount", home.path().string()};
    (void)platform::process::run(umount);
  }
  // A separate step, because the settings must first be written while the disk still accepts them.
  void remountReadOnly() {
    platform::process::Command remount;
    remount.argv = {"mount", "-o", "remount,ro", home.path().string()};
    EXPECT_TRUE(platform::process::run(remount));
  }
};

// A full or read-only disk leaves the settings whole and the change pending.
TEST(ClaudeHookInstaller, AFullOrReadOnlyDiskLeavesTheFileWhole) {
  // Each round gets a disk of its own, since the first one is filled to the brim.
  for (bool readOnly : {false, true}) {
    SmallDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
    ClaudeHookInstaller installer{disk.home.path() / ".claude" / "settings.json", "/h/.local/share/Pemma/lk-hook"};
    // About 20 KB on a disk of 64 KB: the file itself fits, but once the filler has taken the rest
    // there is no room for a second copy.
    const std::string original = json{{"notes", std::string(20000, 'n')}}.dump();
    put(installer.settingsPath, original);
    ASSERT_TRUE(installer.preview());
    if (readOnly) {
      disk.remountReadOnly();
    } else {
      std::ofstream filler(disk.home.path() / "filler", std::ios::binary);
      std::string block(4096, 'f');
      // Flushing after each block brings the error of a full disk into the stream's state at once,
      // which ends the loop.
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {}
    }
    auto written = installer.write();
    ASSERT_FALSE(written) << (readOnly ? "read-only" : "full");
    // Which step hits the disk's limit first is left open; either failure is accepted as long as
    // the checks below hold.
    EXPECT_TRUE(written.error().kind == ClaudeSettingsFile::Failure::backupFailed ||
                written.error().kind == ClaudeSettingsFile::Failure::writeFailed);
    EXPECT_EQ(slurp(installer.settingsPath), original);
    EXPECT_TRUE(installer.pendingData.has_value());
    // A failed write may leave no file with ".olvane-" in its name beside the settings.
    for (const auto& e : fs::directory_iterator(installer.settingsPath.parent_path()))
      EXPECT_EQ(e.path().filename().string().find(".olvane-"), std::string::npos);
  }
}

// The command written into the settings runs as Claude Code runs it: through
// `sh -c`, with the hook's JSON on standard input, reaching the server.
TEST(ClaudeHookInstaller, TheWrittenCommandReachesPemmaThroughTheShell) {
  RelayRig rig;
  ClaudeHookInstaller installer{rig.home.path() / ".claude" / "settings.json", rig.relay()};
  ASSERT_TRUE(installer.preview() && installer.write());
  json s = json::parse(slurp(installer.settingsPath));
  std::vector<json> received;
  HookHandlers h;
  h.event = [&](std::string, json p) { received.push_back(std::move(p)); };
  h.permissionRequest = [](HookClientRef c, json) { c->reply(HookWire::allowReply); };
  rig.startServer(std::move(h));
  // The command runs on another thread so that this one can drain the queue meanwhile. Waiting for
  // run() here would leave the queue untouched until the command had ended, while a permission
  // hook is still waiting for its reply.
  auto runHook = [&](const std::string& command, const json& input) {
    platform::process::Command cmd;
    cmd.argv = {"sh", "-c", command};
    cmd.stdin_data = input.dump();
    cmd.timeout = 60s;
    cmd.cwd = rig.home.path();
    auto out = std::async(std::launch::async, [cmd] { return platform::process::run(cmd); });
    while (out.wait_for(10ms) != std::future_status::ready) rig.queue.drain();
    // Picks up work posted between the last drain in the loop and the end of the command.
    rig.queue.drain();
    return out.get();
  };
  auto started = runHook(s["hooks"]["SessionStart"][0]["hooks"][0]["command"], {{"hook_event_name", "SessionStart"}, {"session_id", "abc"}});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->exit_code, 0);
  // The hook may have exited before its event was handled, so its arrival is waited for
  // separately.
  rig.serveUntil([&] { return !received.empty(); });
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["session_id"], "abc");
  auto allowed = runHook(s["hooks"]["PermissionRequest"][0]["hooks"][0]["command"],
                         {{"hook_event_name", "PermissionRequest"}, {"tool_name", "Bash"}});
  ASSERT_TRUE(allowed);
  EXPECT_EQ(json::parse(allowed->out)["hookSpecificOutput"]["decision"]["behavior"], "allow");
}

// The real Claude Code accepts the file: it runs our SessionStart hook (before
// it finds it is not logged in), which reaches the server.
TEST(ClaudeHookInstaller, RealClaudeCodeRunsTheInstalledHooks) {
  fs::path cli = fs::path(TW_SOURCE_DIR) / "third_party/fetched/agents/node_modules/@anthropic-ai/claude-code/cli.js";
  if (!fs::exists(cli)) FAIL() << cli << " is missing: run ./scripts/deps";
  RelayRig rig;
  ClaudeHookInstaller installer{rig.home.path() / ".claude" / "settings.json", rig.relay()};
  ASSERT_TRUE(installer.preview() && installer.write());
  std::vector<json> received;
  HookHandlers h;
  h.event = [&](std::string name, json p) {
    // Stores the event name inside the payload, where sessionStart() below looks for it.
    p["__name"] = name;
    received.push_back(std::move(p));
  };
  rig.startServer(std::move(h));
  platform::process::Command cmd;
  cmd.argv = {"node", cli.string(), "-p", "hi"};
  cmd.cwd = rig.home.path();
  // HOME points at the temporary home, so the CLI reads the settings written above and not those
  // of whoever runs the test.
  cmd.env_set = {{"HOME", rig.home.path().string()}, {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
  // Without inherited credentials the CLI finds no login and ends on its own.
  cmd.env_unset = {"ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN", "DISPLAY", "OLVANE_SOCKET"};
  cmd.timeout = 120s;
  auto sessionStart = [&] {
    return std::find_if(received.begin(), received.end(), [](const json& p) { return p["__name"] == "SessionStart"; });
  };
  // Claude Code cancels the hooks still running when it ends, and without a
  // login it ends at once: on a loaded machine the relay may not have
  // started yet. Such a run says "Hook cancelled" and is made again.
  std::optional<platform::process::Output> result;
  for (int run = 0; run < 3; ++run) {
    auto out = std::async(std::launch::async, [cmd] { return platform::process::run(cmd); });
    while (out.wait_for(20ms) != std::future_status::ready) rig.queue.drain();
    rig.queue.drain();
    auto done = out.get();
    ASSERT_TRUE(done) << done.error().text();
    result = *done;
    // Another run is made only if SessionStart has not arrived and the output speaks of a
    // cancelled hook; any other outcome goes straight to the checks.
    if (sessionStart() != received.end() || (result->out + result->err).find("Hook cancelled") == std::string::npos) break;
  }
  EXPECT_EQ((result->out + result->err).find("These settings did not load"), std::string::npos) << result->out << result->err;
  // Each hook runs its own relay, so on a loaded machine a later event (the
  // failed turn's) may reach the server first.
  auto start = sessionStart();
  ASSERT_NE(start, received.end()) << result->out << result->err;
  EXPECT_EQ((*start)["cwd"], rig.home.path().string());
}

}  // namespace
}  // namespace pemma::test
