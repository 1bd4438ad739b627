/*
 * Runs the Hermes installer against temporary home folders, from editing the configuration text to
 * loading the generated plug-in in python3. Configuration and plug-in changes both go through a
 * preview that holds the new text and a write that applies it, so a write depends on the preview
 * before it. Small shell scripts at .local/bin/hermes act as the Hermes command line and show what
 * it was asked and whether anyone waited for it. The presenter test connects the plug-in to a
 * running hook server through the relay. The tests need python3, and the last one also needs
 * /proc.
 */
#include <OlvaneKit/HookServer/HermesInstaller.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "HookTestSupport.hpp"

namespace pemma::test {
namespace {

using nlohmann::json;

// Puts an executable script where the installer looks for Hermes inside the given home. The
// execute permission matters: without it the script could not be started as a command. A second
// call for the same home replaces the first script.
void fakeHermes(const fs::path& home, const std::string& body) {
  fs::path hermes = home / ".local/bin/hermes";
  put(hermes, "#!/bin/sh\n" + body + "\n");
  fs::permissions(hermes, fs::perms::owner_all);
}

// Polls 250 times at 20 ms, about 5 s in all, and returns an empty text if nothing came, so the
// caller's comparison fails instead of hanging. It returns at the first non-empty read, so it
// suits files written in one go.
std::string waitFor(const fs::path& file) {
  for (int i = 0; i < 250; ++i) {
    std::string text = slurp(file);
    if (!text.empty()) return text;
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

TEST(HermesConfig, MergesTheEntriesLineByLine) {
  // The texts are compared exactly, because the merge must leave the user's other lines, comments
  // and indentation alone. New lines take the indentation already in the file: a file indented by
  // four spaces gets a four-space plugins block. A flow list gets pemma at its end, a block list
  // at its start, and an empty flow list becomes a block list.
  struct Case {
    std::string before;
    // With true both transport lines are added, and a transport of the user's own is replaced in
    // place. With false they are removed if present, while the approval key above them stays.
    bool approvals;
    std::string after;
  } cases[] = {
      {"", true,
       "\nplugins:\n  enabled:\n    - pemma\n\nsecurity:\n  approval:\n    transport: pemma\n    transport_fallback: builtin"},
      {"model:\n    name: x\n", false, "model:\n    name: x\n\nplugins:\n    enabled:\n        - pemma"},
      {"plugins:\n  enabled: [other]\n", false, "plugins:\n  enabled: [other, pemma]\n"},
      {"plugins:\n  enabled: [a] # not ] this\n", false, "plugins:\n  enabled: [a, pemma] # not ] this\n"},
      {"plugins:\n    enabled: []\n", false, "plugins:\n    enabled:\n        - pemma\n"},
      {"plugins:\n  enabled: [pemma]\n", false, "plugins:\n  enabled: [pemma]\n"},
      {"plugins:\n  enabled:\n    - other\nx: 1", false, "plugins:\n  enabled:\n    - pemma\n    - other\nx: 1"},
      {"plugins:\n  enabled:\n    - pemma\n", false, "plugins:\n  enabled:\n    - pemma\n"},
      {"plugins:\n  dir: p\n", false, "plugins:\n  enabled:\n    - pemma\n  dir: p\n"},
      {"plugins:\n  enabled: [pemma]\nsecurity:\n  approval:\n    transport: mine\n    mode: ask\n", true,
       "plugins:\n  enabled: [pemma]\nsecurity:\n  approval:\n    transport_fallback: builtin\n    transport: pemma\n    mode: ask\n"},
      {"plugins:\n  enabled: [pemma]\nsecurity:\n  approval:\n    transport: pemma\n    transport_fallback: builtin\n", false,
       "plugins:\n  enabled: [pemma]\nsecurity:\n  approval:\n"},
      {"plugins:\n  enabled: [pemma]\nsecurity:\n  level: high\n", true,
       "plugins:\n  enabled: [pemma]\nsecurity:\n  approval:\n    transport: pemma\n    transport_fallback: builtin\n  level: high\n"},
  };
  // Some inputs already hold the entry and must come back unchanged, which lets an install be
  // repeated without piling up duplicates. The input is printed on failure to tell the cases
  // apart.
  for (const Case& c : cases) EXPECT_EQ(mergedHermesConfig(c.before, c.approvals), c.after) << c.before;
  // Texts the line edit cannot merge soundly: a flow list or value in place
  // of the mapping it edits, text that is no YAML, and the forms it never
  // edits. Each is read as YAML before and after; none is written.
  for (const char* refused : {"a: {b: 1}", "name: \"{x}\"", "base: &b\n  x: 1", "a: 1\n---\nb: 2", "plugins: [other]\n",
                              "plugins: other\n", "security: [a]\n", "plugins:\n  enabled: other\n", "a: [unclosed\n",
                              "plugins:\n\tenabled: []\n"})
    EXPECT_EQ(mergedHermesConfig(refused, true), std::nullopt) << refused;
}

TEST(HermesConfig, PreviewAndWriteGuardTheFile) {
  tw_test::TempHome home;
  HermesInstaller installer{home.path(), home.path() / "Pemma/lk-hook"};
  put(installer.configFile(), "model: x\n");
  // The second argument says whether this Hermes supports an approval transport. Approvals are
  // asked for here but not supported, so the preview holds the plug-in entry without any transport
  // line.
  ASSERT_TRUE(installer.previewConfig(true, false));
  EXPECT_EQ(installer.pendingConfig->find("transport"), std::string::npos);  // no transport without support
  // Changes the file between preview and write. The pending text was made from model: x, and
  // writing it now would undo the change to model: y, so the write must refuse.
  put(installer.configFile(), "model: y\n");
  auto changed = installer.writeConfig();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "~/.hermes/config.yaml changed since preview. Refresh and try again.");
  // Only a new preview picks up the changed file, after which the write goes through.
  ASSERT_TRUE(installer.previewConfig(true, true));
  ASSERT_TRUE(installer.writeConfig());
  EXPECT_NE(slurp(installer.configFile()).find("    transport: pemma"), std::string::npos);
  put(installer.configFile(), "a: {b: 1}\n");
  // The flow mapping cannot be merged line by line. The preview reports code 4 and puts the lines
  // to add by hand into the message.
  auto refused = installer.previewConfig(true, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 4);
  EXPECT_NE(refused.error().message.find("Edit it manually and add:\n  security:"), std::string::npos);
}

TEST(HermesPlugin, WritesEnablesAndRemovesOnlyItsOwnFiles) {
  tw_test::TempHome home;
  fs::path log = home.path() / "hermes.log";
  // Appends its arguments to the log, one line for each run, so the test sees exactly which
  // command the installer gave.
  fakeHermes(home.path(), "echo \"$*\" >> '" + log.string() + "'");
  // The relay path holds a quote, a backslash and a space, the characters that break a Python
  // string literal when they are not escaped.
  HermesInstaller installer{home.path(), home.path() / "it's \\ odd/Pemma/lk-hook"};
  EXPECT_EQ(installer.previewPlugin(false).error().message, "No Hermes plugin to remove.");
  ASSERT_TRUE(installer.previewPlugin(true));
  ASSERT_TRUE(installer.writePlugin());
  // writePlugin returns without waiting for the command line, so its trace in the log has to be
  // waited for.
  EXPECT_EQ(waitFor(log), "plugins enable pemma\n");
  EXPECT_TRUE(installer.pluginInstalled());
  EXPECT_EQ(slurp(installer.pluginFolder() / "plugin.yaml"), hermesPluginYaml);
  // The HOOK constant evaluates to the exact path.
  platform::process::Command python;
  // Finds the line that starts with HOOK = Path( and cuts off that beginning and the closing
  // bracket, then lets ast.literal_eval read the string as Python would. This checks the escaping
  // without running the plug-in.
  python.argv = {"python3", "-I", "-c", "import ast,sys; src=open(sys.argv[1]).read(); "
                 "line=[l for l in src.splitlines() if l.startswith('HOOK = Path(')][0]; "
                 "print(ast.literal_eval(line[len('HOOK = Path('):-1]), end='')", installer.pluginFile().string()};
  auto hook = platform::process::run(python);
  ASSERT_TRUE(hook && hook->ok());
  EXPECT_EQ(hook->out, installer.relayPath.string());

  // A second install keeps a copy of the first; a hand-written file is never removed.
  ASSERT_TRUE(installer.previewPlugin(true));
  ASSERT_TRUE(installer.writePlugin());
  // A file the installer did not write, placed in its own folder. Removal must take out its two
  // files one by one and not the whole folder.
  put(installer.pluginFolder() / "notes.txt", "mine");
  ASSERT_TRUE(installer.previewPlugin(false));
  ASSERT_TRUE(installer.writePlugin());  // a previewed removal writes nothing
  ASSERT_TRUE(installer.removePlugin());
  EXPECT_FALSE(fs::exists(installer.pluginFile()));
  EXPECT_FALSE(fs::exists(installer.pluginFolder() / "plugin.yaml"));
  EXPECT_EQ(slurp(installer.pluginFolder() / "notes.txt"), "mine");
  // The second install saved the file it replaced as __init__.py.bak- with an ending. Those copies
  // stay after the removal.
  int copies = 0;
  for (const auto& e : fs::directory_iterator(installer.pluginFolder()))
    if (e.path().filename().string().rfind("__init__.py.bak-", 0) == 0) ++copies;
  EXPECT_GE(copies, 1);
  // The plug-in file now has content the installer did not generate, so removePlugin fails with
  // code 3 and leaves it in place.
  put(installer.pluginFile(), "print('mine')\n");
  EXPECT_EQ(installer.removePlugin().error().code, 3);
  EXPECT_TRUE(fs::exists(installer.pluginFile()));
}

TEST(HermesPlugin, AHangingHermesIsStoppedAtTheTimeLimit) {
  tw_test::TempHome home;
  fakeHermes(home.path(), "sleep 60");
  HermesInstaller installer{home.path(), home.path() / "Pemma/lk-hook"};
  // The script sleeps for 60 s and the limit is half a second. The bound of 30 s below leaves room
  // for a slow machine and still proves that the run was cut short.
  installer.cliLimit = 500ms;
  auto started = std::chrono::steady_clock::now();
  auto out = installer.runHermesCli({"plugins", "enable", "pemma"});
  EXPECT_FALSE(out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // far from the 60 s it would sleep
  // Writing the plug-in does not wait for Hermes at all.
  installer.cliLimit = 60s;
  ASSERT_TRUE(installer.previewPlugin(true));
  started = std::chrono::steady_clock::now();
  // The limit is now 60 s, so a write that waited for the sleeping script would take longer than
  // the 30 s allowed here.
  ASSERT_TRUE(installer.writePlugin());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(HermesPlugin, ProbesTheTransportWithHermessOwnInterpreter) {
  tw_test::TempHome home;
  HermesInstaller installer{home.path(), home.path() / "Pemma/lk-hook"};
  installer.probeLimit = 60s;  // python3 starting on a loaded machine
  // No Hermes exists in this home yet, and the answer is a plain false.
  EXPECT_FALSE(installer.supportsApprovalTransport());
  fs::path lib = home.path() / "lib";
  put(lib / "hermes_cli/__init__.py", "");
  put(lib / "hermes_cli/approval_transport.py", "class ApprovalRequest: pass\n");
  fakeHermes(home.path(), "");
  fs::path hermes = home.path() / ".local/bin/hermes";
  fs::path python = home.path() / "bin/hermes-python";
  // Wraps python3 so that the module folder above is on its import path. A probe that used any
  // other interpreter would not find hermes_cli and would answer false.
  put(python, "#!/bin/sh\nPYTHONPATH='" + lib.string() + "' exec python3 \"$@\"\n");
  fs::permissions(python, fs::perms::owner_all);
  // Replaces the script with one whose first line names the wrapper, since that line is where the
  // installer learns which interpreter Hermes runs on.
  put(hermes, "#!" + python.string() + "\n");
  fs::permissions(hermes, fs::perms::owner_all);
  EXPECT_EQ(interpreterFromShebang(hermes), python);
  EXPECT_TRUE(installer.supportsApprovalTransport());
  // The same installer must now answer false, so an earlier true may not be remembered.
  fs::remove(lib / "hermes_cli/approval_transport.py");
  EXPECT_FALSE(installer.supportsApprovalTransport());
}

// python3 imports the generated plug-in with a stand-in for Hermes's plug-in
// context; its presenter asks the real server through the relay.
TEST(HermesPlugin, ThePresenterAsksTheNotchThroughTheRelay) {
  RelayRig rig;
  std::vector<json> seen;
  // The handler reads this text by reference when a request comes in, so assigning to it later
  // changes the reply for the next run.
  std::string answer = std::string(HookWire::allowReply);
  HookHandlers h;
  h.permissionRequest = [&](HookClientRef c, json p) {
    seen.push_back(p);
    c->reply(answer);
  };
  h.event = [&](std::string, json p) { seen.push_back(std::move(p)); };
  rig.startServer(std::move(h));
  HermesInstaller installer{rig.home.path(), rig.relay()};
  ASSERT_TRUE(installer.previewPlugin(true));
  ASSERT_TRUE(installer.writePlugin());
  // The script loads the plug-in from its file and hands it a Context that only records what is
  // registered. It then starts a session and calls the presenter itself. An exception from the
  // presenter means that Hermes should ask in its own way, which the script prints as fallback.
  const std::string script =
      "import importlib.util, sys, time\n"
      "found = importlib.util.spec_from_file_location('pemma', sys.argv[1])\n"
      "plugin = importlib.util.module_from_spec(found); found.loader.exec_module(plugin)\n"
      "class Context:\n"
      "    def __init__(self): self.hooks = {}; self.transports = {}\n"
      "    def register_hook(self, name, fn): self.hooks[name] = fn\n"
      "    def register_approval_transport(self, name, fn): self.transports[name] = fn\n"
      "ctx = Context(); plugin.register(ctx)\n"
      "assert sorted(ctx.hooks) == ['on_session_end', 'on_session_start', 'post_llm_call', 'post_tool_call', 'pre_tool_call'], ctx.hooks\n"
      "ctx.hooks['on_session_start'](session_id='h1', model='m')\n"
      "try:\n"
      "    print(ctx.transports['pemma']({'session_id': 'h1', 'command': 'rm -rf build', 'timeout_seconds': 20}))\n"
      "except Exception as error:\n"
      "    print('fallback', error)\n"
      "time.sleep(1)\n";
  // The script blocks until its request is answered, and the answer is given by a handler on this
  // thread's queue. The process therefore runs on another thread while this one keeps draining; a
  // direct call here would leave the request unanswered.
  auto run = [&] {
    platform::process::Command cmd;
    cmd.argv = {"python3", "-I", "-c", script, installer.pluginFile().string()};
    cmd.timeout = 60s;
    auto out = std::async(std::launch::async, [cmd] { return platform::process::run(cmd); });
    while (out.wait_for(10ms) != std::future_status::ready) rig.queue.drain();
    // Takes in events that were posted between the last drain in the loop and the end of the
    // process.
    rig.queue.drain();
    return out.get();
  };
  auto allowed = run();
  ASSERT_TRUE(allowed && allowed->ok()) << (allowed ? allowed->err : allowed.error().text());
  // The relay's allow reaches Hermes as once, a permission for this single command.
  EXPECT_EQ(allowed->out, "once\n");
  json request;
  // Several events arrive besides the request, so the loop picks out the permission request by its
  // name; with more than one, the last would win.
  for (const json& p : seen)
    if (p.value("hook_event_name", "") == "PermissionRequest") request = p;
  EXPECT_EQ(request["olvane_has_transport"], true);
  EXPECT_EQ(request["tool_input"]["command"], "rm -rf build");
  EXPECT_EQ(request["olvane_agent"], "hermes");
  EXPECT_EQ(request["bundle_id"], "com.nousresearch.hermes");

  answer = std::string(HookWire::askReply);
  auto asked = run();
  ASSERT_TRUE(asked && asked->ok());
  EXPECT_EQ(asked->out.rfind("fallback", 0), 0u) << asked->out;
  // With the server gone the relay gets no decision, and the presenter must raise again instead of
  // returning an approval.
  rig.stopServer();
  auto closed = run();
  ASSERT_TRUE(closed && closed->ok());
  EXPECT_EQ(closed->out.rfind("fallback", 0), 0u) << closed->out;
}

// Hermes's command line hangs while Pemma quits: the program ends at once,
// and the hanging run ends with it rather than living on as an orphan.
TEST(HermesPlugin, AHangingCommandLineEndsWithTheProgram) {
  // The test runs its own program a second time. The variable marks that second run and holds the
  // home folder to use; without it the code below the branch runs.
  const char* child = std::getenv("PEMMA_HERMES_QUITS");
  if (child) {
    HermesInstaller installer{child, fs::path(child) / "Pemma/lk-hook"};
    ASSERT_TRUE(installer.previewPlugin(true));
    ASSERT_TRUE(installer.writePlugin());
    // The child may end only once Hermes has really started. Ending sooner would pass without any
    // hanging run to stop.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(fs::path(child) / "hermes.pid") && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(fs::path(child) / "hermes.pid")) << "hermes never started";
    return;  // the process ends here, its run under way
  }
  tw_test::TempHome home;
  const fs::path pidFile = home.path() / "hermes.pid";
  // The number is written to a second file and then renamed, so the pid file is complete as soon
  // as it exists. exec lets sleep take over the shell's process, so the number stays that of the
  // process that hangs.
  fakeHermes(home.path(), "echo $$ > '" + pidFile.string() + ".new' && mv '" + pidFile.string() + ".new' '" +
                              pidFile.string() + "'\nexec sleep 300");
  const auto started = std::chrono::steady_clock::now();
  // /proc/self/exe leads to this test program, and the filter keeps the second run to this one
  // test.
  auto quit = platform::process::run(
      {.argv = {fs::read_symlink("/proc/self/exe").string(),
                "--gtest_filter=HermesPlugin.AHangingCommandLineEndsWithTheProgram"},
       .env_set = {{"PEMMA_HERMES_QUITS", home.path().string()}},
       .timeout = std::chrono::seconds(120)});
  ASSERT_TRUE(quit && quit->ok()) << (quit ? quit->out : quit.error().text());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(100)) << "quitting waited for Hermes";
  // The child ended only after the pid file appeared, so a number is there to read.
  const pid_t hermes = std::stoi(slurp(pidFile));
  bool gone = false;
  // Signal 0 sends nothing and only asks whether the process exists. Up to 3000 tries at 20 ms
  // give it about 60 s, since the end of a process may become visible a little after its parent's.
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = ::kill(hermes, 0) != 0;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "hermes " << hermes << " still runs after the program ended";
  // Stops the leftover process after a failure, so it does not sleep on for the rest of its 300 s.
  if (!gone) platform::process::kill_group(hermes);
}

}  // namespace
}  // namespace pemma::test
