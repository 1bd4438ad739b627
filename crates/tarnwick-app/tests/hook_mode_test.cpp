// `tarnwick hook pre-tool` and `tarnwick danger-hook` as real processes, fed
// hook input JSON on standard input the way Claude Code sends it, with no
// display in their environment.

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include <tarnwick_modes/danger_hook.hpp>
#include <tarnwick_modes/hook.hpp>
#include <tarnwick_modes/modes.hpp>
#include <platform/process.hpp>
#include "temp_home.hpp"

namespace fs = std::filesystem;

namespace {

struct Ran {
  // Stays -1 when the process could not be run, a value that matches none of the exit codes
  // expected below.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built program once and waits for it, at most 30 seconds. Each call is a new process, so
// anything that carries over from one call to the next must lie in files under the home folder or
// in the input.
Ran run_tarnwick(std::vector<std::string> args, const std::string& input, const fs::path& home,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::process::Command cmd;
  cmd.argv = {TW_TARNWICK_EXE};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.stdin_data = input;
  // TARNWICK_WORKTREE inherited from the shell that runs the tests would move the boundary for
  // deletions. A test that wants it passes it in env, which has to win over this removal.
  cmd.env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "TARNWICK_WORKTREE"};
  // A home of the test's own gives "~" a known path.
  cmd.env_set = {{"HOME", home.string()}};
  cmd.env_set.insert(cmd.env_set.end(), env.begin(), env.end());
  cmd.timeout = std::chrono::seconds(30);
  auto out = platform::process::run(cmd);
  // ASSERT_TRUE returns without a value and so cannot stand in a function that returns one; the
  // early return below does its work.
  EXPECT_TRUE(out.has_value());
  if (!out) return {};
  return {out->exit_code, out->out, out->err};
}

/// A PreToolUse hook input as Claude Code writes it.
std::string claude_input(const std::string& tool, nlohmann::json tool_input, const std::string& cwd) {
  // The ordered kind keeps the keys as they are set here, where the plain one would sort them by
  // name. The same arguments give the same bytes, since the session id is fixed too.
  nlohmann::ordered_json j;
  j["session_id"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
  j["transcript_path"] = "/home/u/.claude/projects/-w/0f8fad5b-d9cb-469f-a165-70867728950e.jsonl";
  j["cwd"] = cwd;
  j["permission_mode"] = "default";
  j["hook_event_name"] = "PreToolUse";
  j["tool_name"] = tool;
  j["tool_input"] = std::move(tool_input);
  return j.dump();
}

// Nothing here creates "/w": it serves as a path to compare with, not as a folder to enter.
std::string bash(const std::string& command, const std::string& cwd = "/w") {
  return claude_input("Bash", {{"command", command}, {"description", "run it"}}, cwd);
}

// A missing file reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole standard error of a refusal, newline included, so a comparison with it also fails on
// any extra output.
std::string blocked(const std::string& reason) {
  return "tarnwick safety floor: blocked: " + reason + ". Ask the user to run it.\n";
}

TEST(HookMode, BlocksAndAllows) {
  tw_test::TempHome home;
  struct Case {
    std::string input;
    std::optional<std::string> reason;
  };
  std::string h = home.path().string();
  // "rm -rf ~" is reported with the home path filled in. In "cd /tmp && rm -rf x" the cd is
  // followed: x means /tmp/x, outside /w, while build under /w passes. What cannot be judged, such
  // as an open quote, a relative cwd or a missing command, is refused even where the command
  // itself would be harmless.
  for (const Case& c : std::vector<Case>{
           {bash("ls -la"), std::nullopt},
           {bash("rm -rf build"), std::nullopt},
           {bash("rm -rf /"), "rm -rf /: the root directory"},
           {bash("rm -rf ~"), "rm -rf " + h + ": the home directory"},
           {bash("cd /tmp && rm -rf x"), "rm -rf x: a path outside the worktree"},
           {bash("sudo ls"), "sudo"},
           {bash("git reset --hard"), "git reset --hard"},
           {bash("git push origin +x"), "git push +x (force)"},
           {bash("echo drop database"), "DROP DATABASE"},
           {bash("echo 'x"), "the command has an unclosed ' quote"},
           {bash("ls", "rel"), "the hook cwd is not absolute: rel"},
           {claude_input("Read", {{"file_path", "/etc/passwd"}}, "/w"), std::nullopt},
           {R"({"tool_name":"Bash","tool_input":{},"cwd":"/w"})", "the hook input has no tool_input.command"},
       }) {
    Ran r = run_tarnwick({"hook", "pre-tool"}, c.input, home.path());
    // Claude Code takes exit code 2 from a PreToolUse hook as a block and hands standard error to
    // the model, so the code and the text have to agree.
    EXPECT_EQ(r.status, c.reason ? 2 : 0) << c.input;
    EXPECT_EQ(r.err, c.reason ? blocked(*c.reason) : "") << c.input;
    EXPECT_EQ(r.out, "");
  }
}

TEST(HookMode, CountsIdenticalCalls) {
  tw_test::TempHome home;
  fs::path calls = home.path() / "s1.calls";
  std::string a = bash("cargo test"), b = bash("cargo build");
  // The file holds one line: 64 characters of hash, a space, the count and a newline. The count
  // therefore starts at index 65 and is returned with its newline, as in "2\n".
  auto count = [&]() {
    std::string line = read(calls);
    EXPECT_EQ(line.substr(64, 1), " ") << line;
    return line.size() > 65 ? line.substr(65) : std::string();
  };
  for (const char* expected : {"1\n", "2\n", "3\n"}) {
    EXPECT_EQ(run_tarnwick({"hook", "pre-tool", calls.string()}, a, home.path()).status, 0);
    EXPECT_EQ(count(), expected);
  }
  // Another call takes the place of the first one's hash and starts at 1: the file remembers the
  // last call only.
  run_tarnwick({"hook", "pre-tool", calls.string()}, b, home.path());
  EXPECT_EQ(count(), "1\n");
  // The hash of b, the call recorded last. The lines written by hand below carry it, so the next
  // run of b finds its own hash there.
  std::string hash = read(calls).substr(0, 64);
  // The largest unsigned 32-bit number: one more identical call leaves the count there instead of
  // wrapping round to 0.
  std::ofstream(calls) << hash << " 4294967295\n";
  run_tarnwick({"hook", "pre-tool", calls.string()}, b, home.path());
  EXPECT_EQ(count(), "4294967295\n");
  // The hash matches but no count follows it, so the call counts as the first.
  std::ofstream(calls) << hash << "\n";
  run_tarnwick({"hook", "pre-tool", calls.string()}, b, home.path());
  EXPECT_EQ(count(), "1\n");
  // Only the calls file is in the folder, so no temporary file stayed behind after all these runs.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), {}), 1);
  // Without a path nothing is recorded.
  fs::remove(calls);
  EXPECT_EQ(run_tarnwick({"hook", "pre-tool"}, a, home.path()).status, 0);
  EXPECT_FALSE(fs::exists(calls));
}

// The calls line goes through "<calls>.<pid>": whatever already has that
// name, a link planted there included, is replaced, never written through.
TEST(HookMode, ThePlantedTemporaryNameIsNotFollowed) {
  tw_test::TempHome home;
  fs::path calls = home.path() / "s1.calls", victim = home.path() / "victim";
  fs::path tmp = calls;
  // pre_tool is called directly and not through run_tarnwick, because the pid of a child could not
  // be known in time to occupy the name.
  tmp += "." + std::to_string(::getpid());  // the process that runs pre_tool: this one
  tarnwick_core::policy_floor::FloorEnv env;
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "a stale file");
    // Written anew in each round, before the link exists. A write through the link would replace
    // this text with the calls line.
    std::ofstream(victim) << "keep me\n";
    if (link) fs::create_symlink(victim, tmp);
    else std::ofstream(tmp) << "left by an earlier process\n";
    auto out = tarnwick::hook_cli::pre_tool(bash("ls"), calls, env);
    EXPECT_EQ(out, tarnwick::hook_cli::Outcome{});
    EXPECT_EQ(read(victim), "keep me\n");
    // symlink_status looks at the link itself and not at its target, so a link left behind would
    // be seen even if it led nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    // 64 characters of hash, a space, "1" and the newline make 67.
    EXPECT_EQ(read(calls).size(), 67u) << read(calls);
    // The second round has to start without a calls file, as the first did.
    fs::remove(calls);
  }
}

TEST(HookMode, BadInputAndArguments) {
  tw_test::TempHome home;
  fs::path calls = home.path() / "s1.calls";
  // Input that cannot be parsed gives two reports: first that the call was not recorded, then the
  // refusal, which alone decides the exit code.
  Ran r = run_tarnwick({"hook", "pre-tool", calls.string()}, "{not json", home.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("tarnwick hook: could not record the call in " + calls.string() +
                                ": the hook input is not valid JSON: "))
      << r.err;
  // The newline in front shows that the refusal starts a line of its own. The text is compared
  // only up to the colon, since the parser's own words follow.
  EXPECT_NE(r.err.find("\ntarnwick safety floor: blocked: the hook input is not valid JSON: "), std::string::npos);
  EXPECT_FALSE(fs::exists(calls));
  // The folder of the calls file does not exist. The failed record is reported, and the command is
  // still judged and blocked.
  r = run_tarnwick({"hook", "pre-tool", (home.path() / "missing" / "c").string()}, bash("sudo x"), home.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("tarnwick hook: could not record the call in ")) << r.err;
  EXPECT_TRUE(r.err.ends_with(blocked("sudo"))) << r.err;
  // A folder in the calls file's place is reported and left where it is.
  fs::create_directory(home.path() / "d.calls");
  r = run_tarnwick({"hook", "pre-tool", (home.path() / "d.calls").string()}, bash("ls"), home.path());
  // A failed record alone does not block: ls still passes with 0, and the report is only a
  // message.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.starts_with("tarnwick hook: could not record the call in ")) << r.err;
  EXPECT_TRUE(fs::is_directory(home.path() / "d.calls"));
  // The only entry is the d.calls folder: no temporary file remains, and the runs above made no
  // s1.calls.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), {}), 1);
  const std::string usage = "usage: tarnwick hook pre-tool [<calls file>] < <hook input JSON>\n";
  r = run_tarnwick({"hook", "pre-tool", "a", "b"}, bash("ls"), home.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tarnwick hook: unknown arguments [\"pre-tool\", \"a\", \"b\"]\n" + usage);
  r = run_tarnwick({"hook"}, bash("ls"), home.path());
  EXPECT_EQ(r.err, "tarnwick hook: unknown arguments []\n" + usage);
  // The byte 0xFF never occurs in UTF-8. The argument is refused, and the message prints the byte
  // as an escape so that it stays readable.
  r = run_tarnwick({"hook", "pre-tool", "c\xff"}, bash("ls"), home.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tarnwick hook: the argument \"c\\xFF\" is not UTF-8\n");
  // The same byte on standard input fails while reading, before any JSON is parsed, so the message
  // is about stdin and not about the safety floor. The exit code is still 2, which blocks the
  // call.
  r = run_tarnwick({"hook", "pre-tool"}, "{\"tool_name\":\"B\xff\"}", home.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tarnwick hook: could not read stdin: stream did not contain valid UTF-8\n");
}

TEST(HookMode, WorktreeBoundaryDoesNotDriftWithCd) {
  tw_test::TempHome home;
  // An earlier call ran "cd /": the input's cwd is now "/".
  Ran r = run_tarnwick({"hook", "pre-tool"}, bash("rm -rf usr/x", "/"), home.path(), {{"TARNWICK_WORKTREE", "/w"}});
  EXPECT_EQ(r.status, 2);
  // From "/" the path is /usr/x, outside /w. Were the input's cwd the boundary, everything would
  // lie inside "/" and the deletion would pass.
  EXPECT_EQ(r.err, blocked("rm -rf usr/x: a path outside the worktree"));
  r = run_tarnwick({"hook", "pre-tool"}, bash("rm -rf build", "/w/sub"), home.path(), {{"TARNWICK_WORKTREE", "/w"}});
  // /w/sub/build lies inside /w, so a cwd below the worktree does not narrow the boundary to
  // itself.
  EXPECT_EQ(r.status, 0);
}

TEST(HookMode, PushOfTheCurrentBranchReadsGit) {
  tw_test::TempHome home;
  fs::path repo = home.path() / "repo";
  fs::create_directories(repo);
  auto git = [&](std::vector<std::string> args) {
    platform::process::Command cmd;
    cmd.argv = {"git", "-C", repo.string()};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    // Keeps the user's and the system's git settings out of the repository's behaviour. No
    // identity is configured as a result, so the commit below brings its own.
    cmd.env_set = {{"HOME", home.path().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    auto out = platform::process::run(cmd);
    ASSERT_TRUE(out && out->ok()) << (out ? out->err : "");
  };
  git({"init", "-q", "-b", "main"});
  // The later switch to a detached HEAD needs a commit to stand on; an empty one is enough.
  git({"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "x"});
  // "git push" names no branch, so the answer depends on what is checked out in the input's cwd.
  // The same command is blocked on main and passes on feature.
  Ran r = run_tarnwick({"hook", "pre-tool"}, bash("git push", repo.string()), home.path());
  EXPECT_EQ(r.err, blocked("git push to main"));
  git({"switch", "-q", "-c", "feature"});
  EXPECT_EQ(run_tarnwick({"hook", "pre-tool"}, bash("git push", repo.string()), home.path()).status, 0);
  // A detached HEAD has no branch name to compare, and a push that cannot be judged is refused.
  git({"switch", "-q", "--detach"});
  r = run_tarnwick({"hook", "pre-tool"}, bash("git push origin", repo.string()), home.path());
  EXPECT_EQ(r.err, blocked("git push of the current branch, which cannot be read"));
}

// Puts the reason into the JSON as it is, so it suits only reasons without quotes or backslashes.
// The test of the escaping below writes its expected text out in full for that reason.
std::string ask(const std::string& reason) {
  return R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"ask","permissionDecisionReason":"Tarnwick: )" +
         reason + "\"}}";
}

// `tarnwick help`, `--help` and `-h` print the modes and their arguments and end;
// they never open the window (here a window program that would fail).
TEST(HelpMode, PrintsTheModesAndOpensNoWindow) {
  tw_test::TempHome home;
  for (const char* flag : {"help", "--help", "-h"}) {
    // /bin/false exits with 1, so a status of 0 shows that the window program was not started. The
    // "--helpx" run at the end gets that 1 and so proves that the replacement is in force.
    Ran r = run_tarnwick({flag}, "", home.path(), {{"TARNWICK_WINDOW_EXE", "/bin/false"}});
    EXPECT_EQ(r.status, 0) << flag << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, tarnwick::modes::help_text());
    // The comparison above uses the program's own text on both sides and would still hold if a
    // mode were dropped from it; these literal lines would not.
    for (const char* line : {"usage: tarnwick ", "tarnwick hook pre-tool [<calls file>] < <hook input JSON>",
                             "tarnwick danger-hook <worktree>", "tarnwick control mcp [--state-dir <dir>]",
                             "tarnwick kb summary <project_id>", "tarnwick kb remember [--global] <project_id> <text>",
                             "TARNWICK_HOME"})
      EXPECT_NE(r.out.find(line), std::string::npos) << flag << ": " << line << "\n" << r.out;
  }
  // Anything else still goes to the window program.
  EXPECT_EQ(run_tarnwick({"--helpx"}, "", home.path(), {{"TARNWICK_WINDOW_EXE", "/bin/false"}}).status, 1);
}

TEST(DangerHookMode, Answers) {
  tw_test::TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  };
  // Only the first case gives no output, which means there is nothing to ask. A missing or empty
  // worktree, a tool_input of the wrong type, empty input and invalid UTF-8 all lead to a question
  // instead of silence.
  for (const Case& c : std::vector<Case>{
           {{"danger-hook", "/w"}, R"({"tool_input":{"command":"ls"}})", ""},
           {{"danger-hook", "/w"}, R"({"tool_input":{"command":"rm -rf build"}})", ask("file deletion")},
           {{"danger-hook", "/w"}, R"({"tool_input":{"command":"cargo test"}})", ask("runs project code")},
           {{"danger-hook", "/w"}, bash("git push origin main"), ask("git push")},
           {{"danger-hook"}, R"({"tool_input":{"command":"ls"}})", ask("unreadable hook input")},
           {{"danger-hook", ""}, R"({"tool_input":{"command":"ls"}})", ask("unreadable hook input")},
           {{"danger-hook", "/w"}, R"({"tool_input":"ls"})", ask("unreadable hook input")},
           {{"danger-hook", "/w"}, "[]", ask("unreadable hook input")},
           {{"danger-hook", "/w"}, "", ask("unreadable hook input")},
           {{"danger-hook", "/w"}, "{\"tool_input\":{\"command\":\"l\xffs\"}}", ask("unreadable hook input")},
       }) {
    Ran r = run_tarnwick(c.args, c.input, home.path());
    // The answer is carried by standard output alone: the exit code is 0 even for unreadable
    // input, unlike the pre-tool mode with its 2 and its text on standard error.
    EXPECT_EQ(r.status, 0) << c.input;
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_EQ(r.err, "");
  }
}

TEST(DangerHookMode, InputLimit) {
  tw_test::TempHome home;
  std::string input = R"({"tool_input":{"command":"ls"}})";
  // JSON allows spaces after the value, so the padded input still means ls. At exactly INPUT_LIMIT
  // bytes it is read and gives no question.
  input.resize(tarnwick::danger_hook::INPUT_LIMIT, ' ');
  EXPECT_EQ(run_tarnwick({"danger-hook", "/w"}, input, home.path()).out, "");
  // One more space changes nothing but the length, so the question that follows can come only from
  // the limit.
  input += ' ';
  EXPECT_EQ(run_tarnwick({"danger-hook", "/w"}, input, home.path()).out, ask("unreadable hook input"));
}

TEST(DangerHookMode, ReasonIsEscaped) {
  // Called directly with a quote and a backslash in the reason. In the raw string below they
  // appear as \" and \\, as they must inside a JSON string.
  EXPECT_EQ(tarnwick::danger_hook::ask("a \"b\" \\ c"),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"ask","permissionDecisionReason":"Tarnwick: a \"b\" \\ c"}})");
}

}  // namespace
