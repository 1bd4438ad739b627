/*
 * Writes agent plugins into a temporary home, runs them in a real Node process and checks what
 * reaches the relay they call. A shell script takes the relay's place and appends one record per
 * run to a log, which the tests poll so that records arriving after Node has exited still count.
 * The last test needs no Node: it changes the plugin file between preview, write and remove to pin
 * when the installer refuses to touch it. Each test has its own home, so no log or plugin file is
 * shared between them.
 */
#include <OlvaneKit/HookServer/AgentPlugins.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <platform/process.hpp>
#include <sstream>
#include <temp_home.hpp>

#include "HookTestSupport.hpp"
#include <thread>

namespace pemma {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;
using nlohmann::json;
using namespace std::chrono_literals;

/// A stand-in for the relay at an awkward path: it records its arguments and
/// its input line, one JSON record per run.
fs::path recordingRelay(const fs::path& home, const fs::path& log) {
  // The quote, the backslash and the spaces break a path pasted unescaped into JavaScript or a
  // shell command. A plugin that quotes it badly does not reach the script, and the expected
  // records are missing.
  fs::path relay = home / "it's a \\ folder" / "Pemma" / "lk-hook";
  // cat reads to the end of the input, so the script goes on only once the caller has closed the
  // pipe. The line is pasted in as raw JSON, not as a string, so the tests can look into its
  // fields.
  put(relay, "#!/bin/sh\nline=$(cat)\nprintf '{\"args\":\"%s\",\"line\":%s}\\n' \"$*\" \"$line\" >> '" + log.string() + "'\n");
  return relay;
}

// Tries 250 times with 20 ms pauses, about five seconds, and returns once at least the expected
// number is there, so surplus records already logged show up in the caller's size check. On
// timeout the list is empty, not partial, which is why callers print the raw log.
std::vector<json> records(const fs::path& log, std::size_t expected) {
  for (int i = 0; i < 250; ++i) {
    std::vector<json> out;
    std::istringstream lines(slurp(log));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    if (out.size() >= expected) return out;
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

// The scripts use import and top-level await, so they must run as an ES module. A process that
// could not be run becomes exit code -1 with the error text, so callers check one value for both
// kinds of failure.
platform::process::Output node(const fs::path& cwd, const std::string& script) {
  platform::process::Command cmd;
  cmd.argv = {"node", "--input-type=module", "-e", script};
  cmd.cwd = cwd;
  cmd.timeout = 60s;
  auto out = platform::process::run(cmd);
  if (!out) return {-1, 0, "", out.error().text()};
  return *out;
}

TEST(AgentPlugins, NodeRunsTheOpenCodePluginAgainstTheRelay) {
  tw_test::TempHome home;
  fs::path log = home.path() / "calls.log";
  PluginInstaller installer{PluginAgent::openCode, home.path(), recordingRelay(home.path(), log)};
  ASSERT_TRUE(installer.preview(true));
  ASSERT_TRUE(installer.write());
  EXPECT_TRUE(installer.installed());
  // Dumping the path as JSON gives a quoted, escaped JavaScript string. Five calls are made but
  // message.updated must leave no record, so four are expected. The last call spells its key
  // session_id instead of sessionID, and both must arrive as session_id.
  auto out = node(home.path(),
                  "const m = await import(" + json(installer.file().string()).dump() + ");\n"
                  "const p = await m.OlvanePlugin({});\n"
                  "await p.event({ event: { type: 'session.created', properties: { sessionID: 's1', directory: '/w' } } });\n"
                  "await p.event({ event: { type: 'message.updated', properties: {} } });\n"
                  "await p.event({ event: { type: 'permission.asked', properties: { sessionID: 's1', tool: 'bash', input: { command: 'ls' } } } });\n"
                  "await p['tool.execute.before']({ tool: 'edit', sessionID: 's1', input: { file: 'a' } });\n"
                  "await p['tool.execute.after']({ tool: 'edit', session_id: 's1' });\n");
  ASSERT_EQ(out.exit_code, 0) << out.err;
  auto calls = records(log, 4);
  ASSERT_EQ(calls.size(), 4u) << slurp(log);
  // Looked up by event name, so the order in which the relay runs append to the log does not
  // matter.
  std::map<std::string, json> byEvent;
  for (const json& call : calls) {
    EXPECT_EQ(call["args"], "--agent opencode");
    byEvent[call["line"]["hook_event_name"]] = call["line"];
  }
  // Compared as a whole, so an extra field would fail here; directory has become cwd. The other
  // events are checked for one field each.
  EXPECT_EQ(byEvent["SessionStart"], (json{{"hook_event_name", "SessionStart"}, {"session_id", "s1"}, {"cwd", "/w"}}));
  EXPECT_EQ(byEvent["PermissionRequest"]["tool_input"], (json{{"command", "ls"}}));
  EXPECT_EQ(byEvent["PreToolUse"]["tool_name"], "edit");
  EXPECT_EQ(byEvent["PostToolUse"]["session_id"], "s1");
  // count() inserts nothing, unlike the operator[] used above, so it finds only a record that
  // really arrived.
  EXPECT_FALSE(byEvent.count("message.updated"));
}

TEST(AgentPlugins, NodeRunsTheTranspiledAmpPluginWhichDecidesNothing) {
  fs::path typescript = fs::path(TW_SOURCE_DIR) / "third_party/fetched/agents/node_modules/typescript";
  if (const char* other = std::getenv("PEMMA_TEST_TYPESCRIPT")) typescript = other;
  // Fails instead of skipping, so a missing dependency cannot pass unnoticed.
  if (!fs::exists(typescript / "package.json")) FAIL() << typescript << " is missing: run ./scripts/deps";
  tw_test::TempHome home;
  fs::path log = home.path() / "calls.log";
  PluginInstaller installer{PluginAgent::amp, home.path(), recordingRelay(home.path(), log)};
  ASSERT_TRUE(installer.preview(true));
  ASSERT_TRUE(installer.write());
  EXPECT_TRUE(installer.installed());
  // The plugin is transpiled first, and a diagnostic throws; transpileModule sees one file alone,
  // so this catches syntax errors, not type errors. The stub's on() collects the handlers, which
  // are then called directly. A throw ends Node with a non-zero exit code, so a tool.call that
  // returns a decision fails the test.
  auto out = node(home.path(),
                  "import { createRequire } from 'node:module';\n"
                  "import { readFileSync, writeFileSync } from 'node:fs';\n"
                  "const ts = createRequire(import.meta.url)(" + json((typescript / "lib/typescript.js").string()).dump() + ");\n"
                  "const source = readFileSync(" + json(installer.file().string()).dump() + ", 'utf8');\n"
                  "const result = ts.transpileModule(source, { reportDiagnostics: true, compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2020, strict: true } });\n"
                  "if (result.diagnostics.length) throw new Error('diagnostics: ' + result.diagnostics.length);\n"
                  "writeFileSync('amp-plugin.mjs', result.outputText);\n"
                  "const m = await import(process.cwd() + '/amp-plugin.mjs');\n"
                  "const handlers = {};\n"
                  "m.default({ on: (name, fn) => { handlers[name] = fn; } });\n"
                  "handlers['session.start']({ thread: { id: 'T-1' } });\n"
                  "const verdict = handlers['tool.call']({ thread: { id: 'T-1' }, tool: 'Bash' });\n"
                  "if (verdict !== undefined) throw new Error('tool.call decided: ' + JSON.stringify(verdict));\n"
                  "handlers['agent.end']({ threadId: 'T-1' });\n");
  ASSERT_EQ(out.exit_code, 0) << out.err;
  auto calls = records(log, 3);
  ASSERT_EQ(calls.size(), 3u) << slurp(log);
  // Two calls name the thread by thread.id and the last by threadId; all must give the same
  // session id.
  for (const json& call : calls) {
    EXPECT_EQ(call["args"], "--agent amp");
    EXPECT_EQ(call["line"]["session_id"], "T-1");
  }
}

// The steps build on each other: each starts from the file the one before left behind, and write()
// checks that file against the latest preview.
TEST(AgentPlugins, PreviewWriteAndRemoveGuardTheFile) {
  tw_test::TempHome home;
  PluginInstaller installer{PluginAgent::openCode, home.path(), home.path() / "Pemma/lk-hook"};
  auto none = installer.preview(false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), (InstallError{"OlvaneNoop", 0, "No OpenCode plugin to remove."}));

  // Missing and empty share a fingerprint: an empty file is backed up and replaced.
  ASSERT_TRUE(installer.preview(true));
  put(installer.file(), "");
  ASSERT_TRUE(installer.write());
  EXPECT_NE(slurp(installer.file()).find(generatedMarker), std::string::npos);

  // The edit after the preview makes write() fail and leave the text alone. remove() refuses the
  // same file for another reason: its content is not the generated plugin.
  ASSERT_TRUE(installer.preview(true));
  put(installer.file(), "// edited by hand\n");
  auto changed = installer.write();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "~/.config/opencode/plugins/pemma.js changed since preview. Refresh and try again.");
  EXPECT_EQ(slurp(installer.file()), "// edited by hand\n");
  auto refused = installer.remove();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "~/.config/opencode/plugins/pemma.js was not generated by tarnwick \u2014 not deleting it.");
  EXPECT_TRUE(fs::exists(installer.file()));

  // Putting the generated text back by hand is enough for removal, so the decision rests on the
  // content of the file and not on who wrote it.
  put(installer.file(), pluginText(PluginAgent::openCode, installer.relayPath));
  ASSERT_EQ(*installer.preview(false), "(will delete " + installer.file().string() + ")");
  ASSERT_TRUE(installer.remove());
  EXPECT_FALSE(fs::exists(installer.file()));
  EXPECT_FALSE(installer.installed());

  PluginInstaller amp{PluginAgent::amp, home.path(), home.path() / "Pemma/lk-hook"};
  // A file that merely mentions lk-hook and amp does not count as installed.
  put(amp.file(), "const x = 'lk-hook'; // amp");
  EXPECT_FALSE(amp.installed());
}

}  // namespace
}  // namespace pemma
