/*
 * Installs, detects and removes the relay's hooks in the configuration files of five agents, each
 * in a temporary home. A change takes two steps: preview() reads the file and keeps the result as
 * pending, and write() puts it on disk only if the file is still as the preview saw it. The tests
 * place a starting file, take these steps through Rig and compare the JSON that results. The last
 * test goes further and runs the written commands against a live server.
 */
#include <OlvaneKit/HookServer/AgentHookInstallers.hpp>
#include <OlvaneKit/HookServer/AgyPermissionRules.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "HookTestSupport.hpp"

namespace pemma::test {
namespace {

using nlohmann::json;

// A temporary home with one agent's installer in it. `home` has to be declared before `installer`,
// whose paths are built from it.
struct Rig {
  tw_test::TempHome home;
  AgentHookInstaller installer;
  explicit Rig(HookFileLayout hookFile) : installer{std::move(hookFile), home.path(), home.path() / ".local/share/Pemma/lk-hook", {}} {}
  json contents() const { return json::parse(slurp(installer.file())); }
  // Previews and writes in one go, reporting the message of whichever step failed; true only when
  // both succeeded.
  bool install() {
    auto previewed = installer.preview(true);
    if (!previewed) ADD_FAILURE() << previewed.error().message;
    auto written = installer.write();
    if (!written) ADD_FAILURE() << written.error().message;
    return previewed && written;
  }
  // Adds no failure of its own, since callers assert the result. A failed preview skips the write,
  // so an older pending change is not written by accident.
  bool remove() {
    auto previewed = installer.preview(false);
    return previewed && installer.write();
  }
};

// Pins down the table written for each agent when no file exists yet: how many events, how entries
// are nested and which timeouts they carry. The timeouts differ in form between agents: a
// permission request has 120 for Codex and 120000 for Muse, so a number must not be carried from
// one table to another.
TEST(AgentHookInstallers, InstallOverNoFileWritesEachAgentsTable) {
  struct Case {
    HookFileLayout hookFile;
    json expected;  // a few fields that must stand as given
  };
  Rig gemini(geminiHookFile());
  ASSERT_TRUE(gemini.install());
  json g = gemini.contents();
  EXPECT_EQ(g.size(), 1u);
  EXPECT_EQ(g["hooks"].size(), 6u);
  // The file's key is Gemini's event name, BeforeTool, while the command passes PreToolUse, the
  // name the relay works with.
  EXPECT_EQ(g["hooks"]["BeforeTool"][0],
            (json{{"matcher", "*"}, {"hooks", {{{"type", "command"}, {"command", "/bin/sh " + quotedRelayPath(gemini.installer.relayPath) + " --agent gemini PreToolUse"}, {"timeout", 5000}}}}}));
  EXPECT_EQ(g["hooks"]["SessionStart"][0]["hooks"][0]["timeout"], 10000);
  // There was no earlier file to copy.
  EXPECT_EQ(backupsOf(gemini.installer.file()), 0);
  // Not escaped in these files.
  EXPECT_EQ(slurp(gemini.installer.file()).find("\\/"), std::string::npos);

  Rig codex(codexHookFile());
  ASSERT_TRUE(codex.install());
  json c = codex.contents();
  EXPECT_EQ(c["hooks"].size(), 10u);
  // Collects the command of each Codex event. The set ends with one element for ten events, so the
  // command line cannot carry the event's name; it has to come from the hook's input.
  std::set<std::string> commands;
  for (auto& [event, groups] : c["hooks"].items()) {
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_FALSE(groups[0].contains("matcher"));
    commands.insert(groups[0]["hooks"][0]["command"].get<std::string>());
    // Only the permission request shows a status message; the other events must not have the field
    // at all.
    EXPECT_EQ(groups[0]["hooks"][0].contains("statusMessage"), event == "PermissionRequest") << event;
  }
  EXPECT_EQ(commands.size(), 1u);
  EXPECT_EQ(c["hooks"]["PermissionRequest"][0]["hooks"][0]["timeout"], 120);
  EXPECT_EQ(c["hooks"]["Interrupt"][0]["hooks"][0]["timeout"], 3);

  Rig muse(museHookFile());
  ASSERT_TRUE(muse.install());
  json m = muse.contents();
  EXPECT_EQ(m["schema_version"], 1);
  EXPECT_EQ(m["hooks"].size(), 7u);
  const json& request = m["hooks"]["PermissionRequest"][0]["hooks"][0];
  EXPECT_EQ(request["timeout"], 120000);
  // Unlike Codex, Muse has the event's name at the end of its command.
  EXPECT_TRUE(request["command"].get<std::string>().ends_with(" --agent muse PermissionRequest"));

  Rig copilot(copilotHookFile());
  ASSERT_TRUE(copilot.install());
  json p = copilot.contents();
  EXPECT_EQ(p["version"], 1);
  EXPECT_EQ(p["hooks"].size(), 8u);
  // Copilot's entries stand directly in the event's array, without a matcher group around them,
  // and keep the command under "bash".
  EXPECT_EQ(p["hooks"]["permissionRequest"][0],
            (json{{"type", "command"}, {"bash", "/bin/sh " + quotedRelayPath(copilot.installer.relayPath) + " --agent copilot permissionRequest"}, {"timeoutSec", 120}}));
  EXPECT_EQ(p["hooks"]["sessionEnd"][0]["timeoutSec"], 3);

  Rig agy(antigravityHookFile());
  ASSERT_TRUE(agy.install());
  json a = agy.contents();
  // Antigravity's hooks live under the key "pemma" instead of "hooks". PreToolUse holds groups
  // with a matcher, while Stop holds plain entries.
  EXPECT_EQ(a["pemma"].size(), 5u);
  EXPECT_EQ(a["pemma"]["PreToolUse"][0]["matcher"], "*");
  EXPECT_EQ(a["pemma"]["Stop"][0]["type"], "command");
  EXPECT_EQ(agyPreToolTimeout(agy.home.path()), 120);

  for (Rig* rig : {&gemini, &codex, &muse, &copilot, &agy}) {
    EXPECT_TRUE(rig->installer.installed()) << rig->installer.hookFile.agentName;
    // Installing twice gives the same file.
    std::string once = slurp(rig->installer.file());
    ASSERT_TRUE(rig->install());
    EXPECT_EQ(slurp(rig->installer.file()), once) << rig->installer.hookFile.agentName;
    // The second install does write, which is why one backup appears although the bytes are the
    // same.
    EXPECT_EQ(backupsOf(rig->installer.file()), 1);
  }
}

// Merging appends: the user's group stays at index 0 and the relay's follows it. Keys the
// installer does not know, such as "theme", pass through unchanged.
TEST(AgentHookInstallers, KeepsTheUsersOwnEntriesFirst) {
  Rig gemini(geminiHookFile());
  const json mine = {{"matcher", "run_shell_command"}, {"hooks", {{{"type", "command"}, {"command", "echo mine"}}}}};
  put(gemini.installer.file(), json{{"theme", "dark"}, {"hooks", {{"BeforeTool", {mine}}}}}.dump());
  ASSERT_TRUE(gemini.install());
  json g = gemini.contents();
  EXPECT_EQ(g["theme"], "dark");
  ASSERT_EQ(g["hooks"]["BeforeTool"].size(), 2u);
  EXPECT_EQ(g["hooks"]["BeforeTool"][0], mine);
  EXPECT_EQ(g["hooks"]["BeforeTool"][1]["matcher"], "*");

  Rig muse(museHookFile());
  put(muse.installer.file(), "{}");
  ASSERT_TRUE(muse.install());
  // The schema version belongs to a file the installer creates; one that already exists, even as
  // "{}", does not gain it.
  EXPECT_FALSE(muse.contents().contains("schema_version"));

  Rig copilot(copilotHookFile());
  const json theirs = {{"type", "command"}, {"bash", "echo theirs"}, {"timeoutSec", 5}};
  put(copilot.installer.file(), json{{"version", 2}, {"hooks", {{"preToolUse", {theirs}}}}}.dump());
  ASSERT_TRUE(copilot.install());
  json p = copilot.contents();
  // Copilot's version, in contrast, is set even in an existing file: the 2 put there becomes 1.
  EXPECT_EQ(p["version"], 1);
  EXPECT_EQ(p["hooks"]["preToolUse"][0], theirs);
  EXPECT_EQ(p["hooks"]["preToolUse"].size(), 2u);

  Rig agy(antigravityHookFile());
  // The whole value under "pemma" belongs to the installer, so the text "old" is replaced rather
  // than refused. Removal takes the key away and leaves "other".
  put(agy.installer.file(), R"({"other":{"PreToolUse":[]},"pemma":"old"})");
  ASSERT_TRUE(agy.install());
  EXPECT_EQ(agy.contents()["other"], (json{{"PreToolUse", json::array()}}));
  EXPECT_TRUE(agy.contents()["pemma"].is_object());
  ASSERT_TRUE(agy.remove());
  EXPECT_EQ(agy.contents(), (json{{"other", {{"PreToolUse", json::array()}}}}));
}

TEST(AgentHookInstallers, RefusesFilesItCannotMergeAndKeepsTheEarlierPreview) {
  Rig gemini(geminiHookFile());
  ASSERT_TRUE(gemini.installer.preview(true));
  // A copy of the first preview's result, to show below that failed previews do not disturb it.
  const auto earlier = gemini.installer.pendingChange.data;
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"hooks":[]})", "~/.gemini/settings.json: \"hooks\" has an unexpected type \u2014 tarnwick has not touched it."},
      {R"({"hooks":{"BeforeTool":{}}})", "~/.gemini/settings.json: \"hooks\"[\"BeforeTool\"] has an unexpected type \u2014 tarnwick has not touched it."},
      {R"({"hooks":{"AfterAgent":["x"]}})", "~/.gemini/settings.json: \"hooks\"[\"AfterAgent\"] has an unexpected type \u2014 tarnwick has not touched it."},
      {"{\"a\":1 // comment\n}", "~/.gemini/settings.json is not valid JSON \u2014 tarnwick has not touched it."},
      {R"({"a":1,"a":2})", "~/.gemini/settings.json is not valid JSON \u2014 tarnwick has not touched it."},
  };
  // Each text fails at a different depth: the hooks object, an event's list, a group in that list,
  // or the JSON itself. In every case the file and the pending change must come through unaltered.
  for (const Case& c : cases) {
    put(gemini.installer.file(), c.text);
    auto previewed = gemini.installer.preview(true);
    ASSERT_FALSE(previewed) << c.text;
    EXPECT_EQ(previewed.error().message, c.message);
    EXPECT_EQ(previewed.error().code, 2);
    EXPECT_EQ(gemini.installer.pendingChange.data, earlier);
    EXPECT_EQ(slurp(gemini.installer.file()), c.text);
  }
  // The earlier preview saw no file: its write is refused now.
  auto written = gemini.installer.write();
  ASSERT_FALSE(written);
  // Code 1 stands for a file that changed after the preview, code 2 above for one that cannot be
  // merged.
  EXPECT_EQ(written.error(), (InstallError{"tarnwick", 1, "~/.gemini/settings.json changed since preview. Refresh and try again."}));
}

TEST(AgentHookInstallers, AFileChangedSinceThePreviewIsNotWritten) {
  Rig codex(codexHookFile());
  put(codex.installer.file(), "{}");
  ASSERT_TRUE(codex.installer.preview(true));
  put(codex.installer.file(), R"({"byCodex":true})");
  // Tried twice because a refused write must neither drop the pending change nor accept the new
  // bytes as its base; otherwise the second try would overwrite them.
  for (int i = 0; i < 2; ++i) {
    auto written = codex.installer.write();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "~/.codex/hooks.json changed since preview. Refresh and try again.");
  }
  EXPECT_EQ(slurp(codex.installer.file()), R"({"byCodex":true})");
  EXPECT_TRUE(codex.installer.write().error().code == 1);
  // A new preview reads the changed file, so the merge now keeps "byCodex".
  EXPECT_TRUE(codex.install());
  EXPECT_EQ(codex.contents()["byCodex"], true);
  EXPECT_TRUE(Rig(codexHookFile()).installer.write());  // nothing pending: nothing done
}

TEST(AgentHookInstallers, RemovalStripsOnlyTheRelayAndKeepsBackups) {
  Rig muse(museHookFile());
  ASSERT_TRUE(muse.install());
  ASSERT_TRUE(muse.remove());
  // The emptied "hooks" object goes as well. The version added at creation stays, so the file
  // remains with that one key.
  EXPECT_EQ(muse.contents(), (json{{"schema_version", 1}}));
  EXPECT_FALSE(muse.installer.installed());

  Rig gemini(geminiHookFile());
  const json mine = {{"type", "command"}, {"command", "echo mine"}};
  ASSERT_TRUE(gemini.install());
  json g = gemini.contents();
  // The user's command now shares a group with the relay's. Removal must take out one entry and
  // keep the group with its matcher, while the other events, left empty, disappear.
  g["hooks"]["AfterTool"][0]["hooks"].push_back(mine);
  g["hooks"]["Custom"] = "text";
  put(gemini.installer.file(), g.dump());
  ASSERT_TRUE(gemini.remove());
  EXPECT_EQ(gemini.contents()["hooks"], (json{{"AfterTool", {{{"matcher", "*"}, {"hooks", {mine}}}}}, {"Custom", "text"}}));

  for (HookFileLayout hookFile : {geminiHookFile(), codexHookFile(), museHookFile(), copilotHookFile(), antigravityHookFile()}) {
    Rig none(hookFile);
    auto previewed = none.installer.preview(false);
    ASSERT_FALSE(previewed);
    // Nothing to remove is reported as a notice, which lets a caller tell it from a real failure.
    EXPECT_TRUE(previewed.error().isNotice());
    EXPECT_EQ(previewed.error().message, "No " + hookFile.agentName + " hooks to remove.");
  }
}

TEST(AgentHookInstallers, CopilotsFileGoesOnlyWhenNothingElseIsInIt) {
  Rig copilot(copilotHookFile());
  ASSERT_TRUE(copilot.install());
  auto previewed = copilot.installer.preview(false);
  ASSERT_TRUE(previewed);
  // The preview's text announces a deletion when only the relay's entries and the version would be
  // left.
  EXPECT_EQ(*previewed, "(will delete " + copilot.installer.file().string() + ")");
  ASSERT_TRUE(copilot.installer.write());
  EXPECT_FALSE(fs::exists(copilot.installer.file()));
  EXPECT_EQ(backupsOf(copilot.installer.file()), 1);  // the deletion keeps a copy

  // Someone else's entry: only the relay's go, and the file stays.
  const json theirs = {{"type", "command"}, {"bash", "echo theirs"}, {"timeoutSec", 5}};
  // This file starts without a version. Installing adds it and removal does not take it back,
  // which is why the expected result below contains it.
  put(copilot.installer.file(), json{{"hooks", {{"preToolUse", {theirs}}}}}.dump());
  ASSERT_TRUE(copilot.install());
  ASSERT_TRUE(copilot.remove());
  EXPECT_EQ(copilot.contents(), (json{{"hooks", {{"preToolUse", {theirs}}}}, {"version", 1}}));

  // Deletion previewed over an empty file that then disappears: refused, still pending.
  Rig empty(copilotHookFile());
  put(empty.installer.file(), "{}");
  // An empty object has nothing worth keeping, so a deletion is pending even though no relay entry
  // was there.
  ASSERT_TRUE(empty.installer.preview(false));
  fs::remove(empty.installer.file());
  EXPECT_FALSE(empty.installer.write());
  EXPECT_TRUE(empty.installer.pendingChange.pending());
}

// Detection and removal follow different rules. Detection looks for a command naming this agent in
// the place where the agent's file keeps commands; removal also clears relay entries that
// detection passes over.
TEST(AgentHookInstallers, DetectionReadsOnlyThisAgentsRelay) {
  Rig gemini(geminiHookFile());
  // The relay is there, but with "--agent muse", so it does not count as Gemini's.
  put(gemini.installer.file(), json{{"hooks", {{"BeforeTool", {{{"hooks", {{{"command", "/bin/sh '/x/Pemma/lk-hook' --agent muse PreToolUse"}}}}}}}}}}.dump());
  EXPECT_FALSE(gemini.installer.installed());
  // The event's name does not matter, and for Gemini a command directly on the group is enough.
  put(gemini.installer.file(), json{{"hooks", {{"Odd", {{{"command", "sh /x/Pemma/lk-hook --agent gemini"}}}}}}}.dump());
  EXPECT_TRUE(gemini.installer.installed());
  Rig codex(codexHookFile());
  put(codex.installer.file(), json{{"hooks", {{"Stop", {{{"command", "sh /x/Pemma/lk-hook --agent codex"}}}}}}}.dump());
  // The same form in Codex's file does not count as installed.
  EXPECT_FALSE(codex.installer.installed());
  ASSERT_TRUE(codex.remove());  // the group's own command is still the relay's
  EXPECT_EQ(codex.contents(), json::object());
  Rig copilot(copilotHookFile());
  // Copilot's commands are read from "bash", so a relay under "command" is not found.
  put(copilot.installer.file(), json{{"hooks", {{"x", {{{"command", "/x/Pemma/lk-hook --agent copilot"}}}}}}}.dump());
  EXPECT_FALSE(copilot.installer.installed());
  Rig agy(antigravityHookFile());
  // Plain text under "pemma" is no installation, while the path in an object inside an array, as
  // below, is.
  put(agy.installer.file(), R"({"pemma":"Pemma/lk-hook"})");
  EXPECT_FALSE(agy.installer.installed());
  put(agy.installer.file(), R"({"pemma":[{"x":"/a/Pemma/lk-hook"}]})");
  EXPECT_TRUE(agy.installer.installed());
}

// Each agent runs the command from its file through `sh -c` with input shaped
// like its own; the event reaches the server, and the output is the form the
// agent reads.
TEST(AgentHookInstallers, TheWrittenCommandsRunAsTheAgentsRunThem) {
  RelayRig rig;
  std::vector<std::pair<std::string, json>> received;
  HookHandlers h;
  h.event = [&](std::string name, json p) { received.emplace_back(std::move(name), std::move(p)); };
  h.permissionRequest = [&](HookClientRef c, json p) {
    received.emplace_back("PermissionRequest", std::move(p));
    // Denying gives the permission cases an answer that each agent words differently, so the
    // printed text shows the translation.
    c->reply(HookWire::denyReply);
  };
  rig.startServer(std::move(h));
  // Installs the file and digs the command out by its shape. Flat entries have it under "bash";
  // the others have it in the event's last group, either in that group's "hooks" or on the entry
  // itself. The last one is taken because the relay's entry is appended after what was there.
  auto commandOf = [&](HookFileLayout hookFile, const std::string& event) {
    AgentHookInstaller installer{std::move(hookFile), rig.home.path(), rig.relay(), {}};
    EXPECT_TRUE(installer.preview(true) && installer.write());
    json file = json::parse(slurp(installer.file()));
    if (installer.hookFile.shape == HookFileShape::flatEntries) return file["hooks"][event][0]["bash"].get<std::string>();
    const json& groups = installer.hookFile.shape == HookFileShape::ownKey ? file["pemma"][event] : file["hooks"][event];
    const json& entry = groups.back().contains("hooks") ? groups.back()["hooks"][0] : groups.back();
    return entry["command"].get<std::string>();
  };
  // `event` is the agent's own name for the hook and `eventSeen` the name the server must receive,
  // such as PreToolUse for BeforeTool; `printed` is the exact output.
  struct Case {
    HookFileLayout hookFile;
    std::string event;
    json input;
    std::string eventSeen;
    std::string printed;
  } cases[] = {
      {geminiHookFile(), "BeforeTool",
       {{"session_id", "g1"}, {"hook_event_name", "BeforeTool"}, {"tool_name", "run_shell_command"}, {"tool_input", {{"command", "ls"}}}, {"cwd", "/w"}},
       "PreToolUse", "{}\n"},
      {codexHookFile(), "PermissionRequest",
       {{"session_id", "c1"}, {"hook_event_name", "PermissionRequest"}, {"tool_name", "shell"}, {"tool_input", {{"command", "ls"}}}, {"turn_id", "t"}},
       "PermissionRequest", "{\"hookSpecificOutput\": {\"hookEventName\": \"PermissionRequest\", \"decision\": {\"behavior\": \"deny\", \"message\": \"Denied from Olvane\"}}}\n"},
      {museHookFile(), "PermissionRequest", {{"session_id", "m1"}, {"tool_name", "bash"}},
       "PermissionRequest", "{\"permissionDecision\": \"deny\"}\n"},
      {copilotHookFile(), "permissionRequest", {{"sessionId", "p1"}, {"toolName", "bash"}, {"toolArgs", {{"command", "ls"}}}, {"cwd", "/w"}},
       "PermissionRequest", "{\"permissionDecision\": \"deny\"}\n"},
      {copilotHookFile(), "userPromptSubmitted", {{"sessionId", "p1"}, {"prompt", "hi"}, {"cwd", "/w"}}, "UserPromptSubmit", "{}\n"},
      {antigravityHookFile(), "PostInvocation", {{"conversationId", "a1"}, {"workspacePaths", {"/w/agy"}}}, "PostToolUse", "{}\n"},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that the count of one below speaks for this command alone.
    received.clear();
    std::string command = commandOf(c.hookFile, c.event);
    platform::process::Command cmd;
    cmd.argv = {"sh", "-c", command};
    cmd.stdin_data = c.input.dump();
    cmd.timeout = 60s;
    cmd.cwd = rig.home.path();
    // Runs on another thread because the relay waits for the server's answer to a permission
    // request, and this thread has to drain the queue to produce it. Run here, the command would
    // wait until its timeout.
    auto out = std::async(std::launch::async, [cmd] { return platform::process::run(cmd); });
    while (out.wait_for(10ms) != std::future_status::ready) rig.queue.drain();
    // An event is not answered: the relay may be gone before the server has
    // read it.
    rig.serveUntil([&] { return !received.empty(); });
    rig.queue.drain();
    auto result = out.get();
    ASSERT_TRUE(result) << command;
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->out, c.printed) << command;
    // Exactly one: the command must neither lose the event nor send it twice.
    ASSERT_EQ(received.size(), 1u) << command;
    EXPECT_EQ(received[0].first, c.eventSeen);
    // The relay adds the agent's name to the payload, which lets one server tell the agents apart.
    EXPECT_EQ(received[0].second["olvane_agent"], c.hookFile.relayAgent);
  }
}

}  // namespace
}  // namespace pemma::test
