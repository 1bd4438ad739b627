// The agent command-line relay: each command line's argument list, prompt
// and reader, and real runs of fake command lines that print the real
// tools' output shapes and record their argv, standard input, environment
// and folder (a slow one, one that ignores SIGTERM, one killed by a signal,
// one that writes too much, one cancelled).

#include <OlvaneKit/Agents/CLIRelay.hpp>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using enum SubscriptionCLI;
using Kind = CLIFailure::Kind;

std::vector<std::string> argsOf(SubscriptionCLI cli, CLIRequest r) { return CLIRelay::arguments(cli, r); }

// "Q" and "S" are the prompt and system text that the expected argument lists below are written
// against, so a change to either default must be carried into those lists. Fields not set here,
// such as the model, web and thinking, keep what CLIRequest starts with.
CLIRequest request(std::string prompt = "Q", std::string system = "S") {
  CLIRequest r;
  r.system = std::move(system);
  r.prompt = std::move(prompt);
  return r;
}

TEST(CLIRelay, ArgumentListsPerCommandLine) {
  using V = std::vector<std::string>;
  // Command lines that get no system prompt flag receive the instructions and the prompt as this
  // one text. Here antigravity, cursor and copilot carry it after -p, while codex and gemini carry
  // no such text in their lists. The claude rows pass "S" through --system-prompt instead.
  const std::string full = "<instructions>\nS\n</instructions>\n\nQ";
  // The lists are compared as whole vectors, so order and count matter as much as content. Both
  // codex rows share this run of arguments, and moving one flag in arguments() fails both.
  const V codexTail{"exec", "--json", "--skip-git-repo-check", "--ephemeral", "--ignore-user-config", "--ignore-rules",
                    "--sandbox", "read-only", "--color", "never", "--disable", "shell_tool", "--disable", "unified_exec",
                    "--disable", "apps", "--disable", "plugins", "--disable", "hooks"};
  // The helpers take the request by value and return the changed copy, so they can be nested, as
  // in withModel(web(request()), "opus"), without touching a request that another row uses.
  auto withModel = [](CLIRequest r, std::string m) {
    r.model = std::move(m);
    return r;
  };
  auto web = [](CLIRequest r) {
    r.web = true;
    return r;
  };
  // Reading a folder wins over web access: this request has both set, yet its expected list names
  // Read as the sole tool and leaves out WebSearch and WebFetch.
  CLIRequest reading = web(request());
  reading.readDir = "/tmp/olvane-relay-X";
  // The path is just text for the argument list here; no file is made at it. The copy with web
  // turned on still holds the path, which shows that web access, and not a missing path, keeps
  // --policy out of the list.
  CLIRequest policy = request();
  policy.noWebPolicy = "/w/gemini-no-web.toml";
  CLIRequest policyWeb = web(policy);
  struct Case {
    const char* what;
    SubscriptionCLI cli;
    CLIRequest r;
    V args;
  };
  // Where the codex options stand is part of the rule: --search comes before the exec subcommand,
  // --model comes after the shared flags, and the "-" that stands for standard input comes last.
  V codexPlain = codexTail;
  codexPlain.push_back("-");
  V codexWeb{"--search"};
  codexWeb.insert(codexWeb.end(), codexTail.begin(), codexTail.end());
  codexWeb.insert(codexWeb.end(), {"--model", "gpt-5", "-"});
  // An empty string in these lists is an argument of its own: --tools followed by "" names no
  // tools, and dropping the "" would make --tools swallow the next flag. An empty model is treated
  // as no model, so the "claude, an empty model" row expects the same list as the first row.
  const Case cases[] = {
      {"claude, no tools", claude, request(),
       {"-p", "--output-format", "json", "--system-prompt", "S", "--tools", "", "--setting-sources", "", "--strict-mcp-config",
        "--no-session-persistence", "--disable-slash-commands"}},
      {"claude, web and a model", claude, withModel(web(request()), "opus"),
       {"-p", "--output-format", "json", "--model", "opus", "--system-prompt", "S", "--tools", "WebSearch,WebFetch",
        "--allowedTools", "WebSearch,WebFetch", "--setting-sources", "", "--strict-mcp-config", "--no-session-persistence",
        "--disable-slash-commands"}},
      {"claude reading a folder, web on", claude, reading,
       {"-p", "--output-format", "json", "--system-prompt", "S", "--tools", "Read", "--allowedTools", "Read", "--add-dir",
        "/tmp/olvane-relay-X", "--setting-sources", "", "--strict-mcp-config", "--no-session-persistence",
        "--disable-slash-commands"}},
      {"claude, an empty model", claude, withModel(request(), ""),
       {"-p", "--output-format", "json", "--system-prompt", "S", "--tools", "", "--setting-sources", "", "--strict-mcp-config",
        "--no-session-persistence", "--disable-slash-commands"}},
      {"antigravity", antigravity, withModel(request(), "g"),
       {"-p", full, "--output-format", "json", "--mode", "plan", "--disable-slash-commands", "--model", "g"}},
      {"gemini without web", gemini, policy,
       {"-p", "(The request is above.)", "--output-format", "json", "--approval-mode", "plan", "--skip-trust", "--extensions", "none",
        "--allowed-mcp-server-names", "olvane-none", "--policy", "/w/gemini-no-web.toml"}},
      {"gemini with web never gets the policy", gemini, policyWeb,
       {"-p", "(The request is above.)", "--output-format", "json", "--approval-mode", "plan", "--skip-trust", "--extensions", "none",
        "--allowed-mcp-server-names", "olvane-none"}},
      {"codex", codex, request(), codexPlain},
      {"codex with web and a model", codex, withModel(web(request()), "gpt-5"), codexWeb},
      {"cursor", cursor, request(), {"-p", full, "--output-format", "json", "--mode", "ask", "--trust"}},
      {"copilot without web", copilot, request(),
       {"-p", full, "--silent", "--no-custom-instructions", "--disable-builtin-mcps", "--no-ask-user", "--no-auto-update",
        "--no-color", "--available-tools", "view"}},
      {"copilot with web", copilot, withModel(web(request()), "gpt-5"),
       {"-p", full, "--silent", "--no-custom-instructions", "--disable-builtin-mcps", "--no-ask-user", "--no-auto-update",
        "--no-color", "--available-tools", "web_fetch", "--allow-all-urls", "--model", "gpt-5"}},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run shows each row that
  // differs.
  for (const Case& c : cases) EXPECT_EQ(argsOf(c.cli, c.r), c.args) << c.what;
  // For claude the prompt stays bare, without the instructions wrapper, because the system text
  // already travels in its own argument.
  EXPECT_EQ(CLIRelay::fullPrompt(claude, request()), "Q");
  // With thinking off, claude gets a token budget of zero through its environment. With thinking
  // on the list of additions is empty, and codex gets no addition here.
  EXPECT_EQ(CLIRelay::environment(claude, request()), (std::vector<std::pair<std::string, std::string>>{{"MAX_THINKING_TOKENS", "0"}}));
  CLIRequest thinking = request();
  thinking.thinking = true;
  EXPECT_TRUE(CLIRelay::environment(claude, thinking).empty());
  EXPECT_TRUE(CLIRelay::environment(codex, request()).empty());
}

TEST(CLIRelay, ReadersTurnEachOutputIntoAnAnswerOrAFailure) {
  // The wanted result is either the answer or the exact error text, held in the same kind of type
  // that parse() returns, so one table can cover both outcomes.
  struct Case {
    const char* what;
    SubscriptionCLI cli;
    std::string out, err;
    int exit;
    std::expected<std::string, std::string> result;
  };
  const std::string signIn = "Claude Code is not signed in. Sign in once in Terminal: claude";
  // The rows fix how noise is handled. Broken JSON before the claude result is skipped, and "
  // Paris " is trimmed to "Paris". For codex the last agent message wins, so "first" gives way to
  // "second". Copilot prints plain text, so its exit code decides: "partial" with exit 1 is no
  // answer. The last line of standard error is quoted in brackets when there is one, unless it
  // asks for a sign-in, which gets its own text.
  const Case cases[] = {
      {"claude after progress lines", claude,
       "Loading…\n{\"partial\": \n{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"  Paris \",\"session_id\":\"s\"}\n",
       "", 0, "Paris"},
      {"claude is_error without text", claude, R"({"type":"result","is_error":true,"result":""})", "", 1,
       std::unexpected(std::string("Claude Code could not answer."))},
      {"claude is_error with text", claude, R"({"type":"result","is_error":true,"result":"Prompt is too long"})", "", 1,
       std::unexpected(std::string("Prompt is too long"))},
      {"claude invalid key", claude, R"({"type":"result","is_error":true,"result":"Invalid API key · Please run /login"})", "", 1,
       std::unexpected(signIn)},
      {"claude nothing", claude, "", "", 0, std::unexpected(std::string("Claude Code gave no answer."))},
      {"cursor result", cursor, R"({"type":"result","subtype":"success","is_error":false,"result":"Done."})", "", 0, "Done."},
      {"gemini response", gemini, R"({"response":"Hi!","stats":{}})", "", 0, "Hi!"},
      {"gemini error on stderr", gemini, "", "Loaded cached credentials.\n{\"error\":{\"type\":\"Error\",\"message\":\"Quota exceeded\",\"code\":429}}", 1,
       std::unexpected(std::string("Quota exceeded"))},
      {"antigravity error string", antigravity, R"({"response":"","error":"model overloaded"})", "", 1,
       std::unexpected(std::string("model overloaded"))},
      {"codex two messages", codex,
       "{\"type\":\"thread.started\",\"thread_id\":\"t\"}\n{\"type\":\"turn.started\"}\n"
       "{\"type\":\"item.completed\",\"item\":{\"id\":\"i0\",\"type\":\"agent_message\",\"text\":\"first\"}}\n"
       "not json\n"
       "{\"type\":\"item.completed\",\"item\":{\"id\":\"i1\",\"type\":\"agent_message\",\"text\":\" second \"}}\n"
       "{\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":1,\"output_tokens\":2}}\n",
       "", 0, "second"},
      {"codex turn failed", codex, "{\"type\":\"turn.failed\",\"error\":{\"message\":\"stream disconnected\"}}\n", "", 1,
       std::unexpected(std::string("stream disconnected"))},
      {"codex error event", codex, "{\"type\":\"error\",\"message\":\"You've hit your usage limit.\"}\n", "", 1,
       std::unexpected(std::string("You've hit your usage limit."))},
      {"copilot text", copilot, "  The answer.\n", "", 0, "The answer."},
      {"copilot signed out", copilot, "", "Error: No authentication information found.\nPlease log in with copilot\n", 1,
       std::unexpected(std::string("Copilot CLI is not signed in. Sign in once in Terminal: copilot"))},
      {"copilot unrelated tail", copilot, "", "Error: model not available\n", 1,
       std::unexpected(std::string("Copilot CLI gave no answer. (Error: model not available)"))},
      {"copilot silent", copilot, "", "", 1, std::unexpected(std::string("Copilot CLI gave no answer."))},
      {"copilot text but a failed exit", copilot, "partial", "", 1, std::unexpected(std::string("Copilot CLI gave no answer."))},
  };
  for (const Case& c : cases) {
    // The reader gets both streams and the exit code as plain values, so these rows need no fake
    // command line.
    const auto got = CLIRelay::parse(c.cli, c.out, c.err, c.exit);
    if (c.result) {
      // The ASSERT must come before the dereference below, as reading the value of an expected
      // that holds an error is undefined. The streamed error text is evaluated just when the check
      // fails, so it is not read from a successful result.
      ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().text();
      EXPECT_EQ(*got, *c.result) << c.what;
    } else {
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error().text(), c.result.error()) << c.what;
    }
  }
}

TEST(CLIRelay, TheLastLineDropsColoursAndBlankLines) {
  // Blank lines at the end are passed over, the colour codes are cut out, and the spaces left
  // around the word are trimmed, which turns the second line into "two".
  EXPECT_EQ(CLIRelay::lastLine("one\r\n\x1b[31m  two  \x1b[0m\n\n \t\n"), "two");
  // The multi-byte sequences after "a" and after "b" count as line ends too, so "a" is dropped.
  // The literal is split before "b" because a hex escape takes in as many hex digits as follow,
  // and "b" is one.
  EXPECT_EQ(CLIRelay::lastLine("a\xE2\x80\xA8" "b\xC2\x85"), "b");
  EXPECT_EQ(CLIRelay::lastLine(""), "");
  // Matching ignores case, and a 401 in the text is enough on its own. A match makes parse() swap
  // the tool's message for the sign-in hint, so an ordinary failure such as a rate limit must not
  // match.
  EXPECT_TRUE(CLIRelay::needsSignIn("Please LOG IN first"));
  EXPECT_TRUE(CLIRelay::needsSignIn("HTTP 401"));
  EXPECT_FALSE(CLIRelay::needsSignIn("rate limited"));
}

TEST(CLIRelay, TheChatPromptPutsTheContextRightBeforeTheQuery) {
  // Without earlier turns there are no headings: the query goes out alone, or after the context
  // and a blank line. With turns, the context still stands outside the conversation block, as part
  // of the new message.
  EXPECT_EQ(CLIRelay::chatPrompt({}, std::nullopt, "q"), "q");
  EXPECT_EQ(CLIRelay::chatPrompt({}, std::string("ctx"), "q"), "ctx\n\nq");
  EXPECT_EQ(CLIRelay::chatPrompt({{"u1", "a1"}}, std::string("ctx"), "q"),
            "The conversation so far:\n<conversation>\n<user>\nu1\n</user>\n<assistant>\na1\n</assistant>\n</conversation>\n\n"
            "The user's new message:\nctx\n\nq");
}

// A folder of fake command lines, each a shell script.
struct FakeCLIs {
  // This must stay the first member. Members are initialised in the order they are declared, and
  // the three paths below are built from it.
  tw_test::TempHome dir;
  fs::path bin = dir.path() / "bin";
  // The constructor makes the other two folders but not this one. The runs hand the path to ask()
  // and then expect the child to have worked in it.
  fs::path work = dir.path() / "work";
  fs::path record = dir.path() / "record";
  FakeCLIs() {
    fs::create_directories(bin);
    fs::create_directories(record);
  }
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path p = bin / name;
    // Each script first records its arguments one to a line, then its folder, its environment and
    // its standard input, and only then runs the body. The cat returns when its input ends, so the
    // body waits until the relay has closed the pipe. A second run overwrites the records. The
    // stream is a temporary and is closed at the end of the statement, which matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(p) << "#!/bin/bash\n"
                     << "R='" << record.string() << "'\n"
                     << "printf '%s\\n' \"$@\" > \"$R/argv\"\n"
                     << "pwd > \"$R/cwd\"\n"
                     << "env > \"$R/env\"\n"
                     << "cat > \"$R/stdin\"\n"
                     << body;
    ::chmod(p.c_str(), 0755);
    return p;
  }
  // A record that was not written reads as an empty string, the same as an empty one.
  std::string recorded(const std::string& what) const {
    std::ifstream in(record / what);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST(CLIRelay, ARunGivesThePromptOnStandardInputAndAFixedEnvironment) {
  FakeCLIs f;
  // The plain line before the JSON stands for progress output, which the reader has to skip in a
  // real run as well.
  const auto exe = f.script("claude",
                            "echo 'Thinking…'\n"
                            "echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"Forty-two\"}'\n");
  ::setenv("CLAUDECODE", "1", 1);
  ::setenv("MAX_THINKING_TOKENS", "9000", 1);
  ::setenv("RUST_BACKTRACE", "1", 1);
  // The three variables are set in the test's own process beforehand, so the child would inherit
  // them as they are unless the relay builds its environment with care.
  auto answer = CLIRelay::ask(claude, request("What is the answer?"), exe, f.work);
  ::unsetenv("CLAUDECODE");
  ::unsetenv("RUST_BACKTRACE");
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(*answer, "Forty-two");
  // The match is exact: the prompt arrives without an added newline.
  EXPECT_EQ(f.recorded("stdin"), "What is the answer?");
  EXPECT_EQ(f.recorded("argv").find("What is the answer?"), std::string::npos);
  EXPECT_EQ(f.recorded("cwd"), f.work.string() + "\n");
  const std::string env = f.recorded("env");
  // The leading newline ties the match to the start of a line, so a longer variable name with the
  // same ending cannot satisfy it. The checks for absence below leave it out and so are stricter.
  EXPECT_NE(env.find("\nNO_COLOR=1\n"), std::string::npos);
  EXPECT_EQ(env.find("CLAUDECODE="), std::string::npos);
  EXPECT_EQ(env.find("RUST_BACKTRACE="), std::string::npos);
  // The inherited 9000 is replaced by the relay's own 0, as this request has thinking off.
  EXPECT_NE(env.find("\nMAX_THINKING_TOKENS=0\n"), std::string::npos);
  // The executable's own folder leads the PATH, ahead of the fixed ones, so a tool can find
  // helpers installed beside it.
  EXPECT_NE(env.find("\nPATH=" + f.bin.string() + ":/opt/homebrew/bin:/usr/local/bin:"), std::string::npos);

  // With thinking on, the inherited value reaches Claude Code.
  CLIRequest thinking = request("again");
  // The variable is still 9000 in this process, as it is unset after this run. environment() adds
  // nothing when thinking is on, so nothing replaces it.
  thinking.thinking = true;
  ASSERT_TRUE(CLIRelay::ask(claude, thinking, exe, f.work).has_value());
  EXPECT_NE(f.recorded("env").find("\nMAX_THINKING_TOKENS=9000\n"), std::string::npos);
  ::unsetenv("MAX_THINKING_TOKENS");
}

TEST(CLIRelay, CodexReadsInstructionsAndPromptFromStandardInput) {
  FakeCLIs f;
  const auto exe = f.script("codex",
                            "echo '{\"type\":\"thread.started\",\"thread_id\":\"x\"}'\n"
                            "echo '{\"type\":\"item.completed\",\"item\":{\"id\":\"i\",\"type\":\"agent_message\",\"text\":\"ok\"}}'\n");
  auto answer = CLIRelay::ask(codex, request("P", "Be brief."), exe, f.work);
  ASSERT_TRUE(answer.has_value());
  // The whole input is compared, which also shows that no newline is added after the prompt.
  EXPECT_EQ(f.recorded("stdin"), "<instructions>\nBe brief.\n</instructions>\n\nP");
  // The script writes one argument to a line, so this ending means that the last argument is
  // exactly "-".
  EXPECT_TRUE(f.recorded("argv").ends_with("\n-\n"));
}

TEST(CLIRelay, GeminiWithoutWebGetsThePolicyFile) {
  FakeCLIs f;
  const auto exe = f.script("gemini", "echo '{\"response\":\"hello\"}'\n");
  // The request names no policy file itself. The run writes one into the work folder and adds its
  // path to the arguments.
  ASSERT_TRUE(CLIRelay::ask(gemini, request(), exe, f.work).has_value());
  const fs::path policy = f.work / "gemini-no-web.toml";
  std::ifstream in(policy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), CLIRelay::NO_WEB_POLICY_TOML);
  // The two lines in a row show that the path directly follows its flag as a separate argument.
  EXPECT_NE(f.recorded("argv").find("--policy\n" + policy.string() + "\n"), std::string::npos);
  // Its prompt comes on standard input, never in the argument list.
  EXPECT_EQ(f.recorded("stdin"), "<instructions>\nS\n</instructions>\n\nQ");
  EXPECT_EQ(f.recorded("argv").find("</instructions>"), std::string::npos);
  // The first run's file has to go, or the check after the second run could not tell whether the
  // run with web access wrote one.
  fs::remove(policy);
  CLIRequest web = request();
  web.web = true;
  ASSERT_TRUE(CLIRelay::ask(gemini, web, exe, f.work).has_value());
  EXPECT_FALSE(fs::exists(policy));
}

TEST(CLIRelay, RunsThatDoNotEndWellTimeOut) {
  struct Case {
    const char* what;
    std::string body;
    double timeout;
    std::string text;
  };
  // The slow row ends on its own only after a minute. The second ignores SIGTERM, as do its
  // sleeps, which inherit that, so a stronger signal is needed to end its loop of 600 steps of 0.1
  // seconds. A death by signal gives the timeout text though its limit is 60, and its half answer
  // is dropped. The last writes 5,000,000 bytes, past the 4 MiB limit of 4,194,304.
  const Case cases[] = {
      {"slow", "sleep 60\n", 1, "Claude Code took too long to answer."},
      {"ignores SIGTERM", "trap '' TERM\nfor i in $(seq 600); do sleep 0.1; done\n", 1, "Claude Code took too long to answer."},
      {"dies by a signal", "echo '{\"result\":\"half\"}'\nkill -SEGV $$\n", 60, "Claude Code took too long to answer."},
      {"writes too much", "head -c 5000000 /dev/zero | tr '\\0' 'x'\n", 60, "Claude Code wrote more than 4 MiB; its answer was dropped."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new set of folders for each row keeps a pid recorded by one row from being read by the
    // next.
    FakeCLIs f;
    // $$ is the process id of the script's own shell, the relay's direct child. It is recorded
    // before the body can hang or die.
    const auto exe = f.script("claude", "echo $$ > \"$R/pid\"\n" + c.body);
    CLIRequest r = request();
    r.timeout = c.timeout;
    auto answer = CLIRelay::ask(claude, r, exe, f.work);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text(), c.text);
    // The child and its group are gone once the run has answered.
    const pid_t pid = std::stoi(f.recorded("pid"));
    // Signal 0 sends nothing and just asks whether the process exists. A child that has ended but
    // was not waited for would still count as existing, so this also proves that the relay reaped
    // it.
    EXPECT_NE(::kill(pid, 0), 0);
  }
}

TEST(CLIRelay, ACancelKillsTheCommandLinesGroup) {
  FakeCLIs f;
  // The order of the two records matters: the grandchild's id is written before the script's own,
  // so once the pid file exists the other can be read. The wait keeps the script alive until the
  // cancel.
  const auto exe = f.script("copilot", "sleep 120 &\necho $! > \"$R/grandchild\"\necho $$ > \"$R/pid\"\nwait\n");
  // The flag is written here while the relay reads it on the other thread, so it is atomic. It is
  // declared before the thread and outlives it.
  std::atomic<bool> cancel{false};
  // The other thread fills this in, and it is read after join(), which makes the write visible
  // here without a lock.
  std::optional<std::expected<std::string, CLIFailure>> answer;
  std::thread run([&] { answer = CLIRelay::ask(copilot, request(), exe, f.work, CLICancel{&cancel}); });
  // Waits up to 30 seconds (3000 steps of 10 ms) for the script to be running, so that the cancel
  // reaches a live process group and not a run that has yet to start.
  for (int i = 0; i < 3000 && !fs::exists(f.record / "pid"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  cancel = true;
  run.join();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error().text(), "Copilot CLI was stopped.");
  // The sleep is not a child of this process, so the test cannot wait for it and has to watch
  // /proc instead, for up to 5 seconds.
  const pid_t grandchild = std::stoi(f.recorded("grandchild"));
  // Killed with its group (a zombie until its parent's reaper runs at most).
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    // An empty read means that the process has no /proc entry left. Otherwise the state letter
    // follows the command name in brackets, as in "1234 (sleep) Z 1".
    gone = s.empty() || s.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(CLIRelay, ACommandLineTakingItsPromptAsAnArgumentSeesItsInputEndAtOnce) {
  FakeCLIs f;
  const auto exe = f.script("copilot", "echo 'plain answer'\n");
  auto answer = CLIRelay::ask(copilot, request(), exe, f.work);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "plain answer");
  // The script could print its answer only after its cat saw the end of input, so an input left
  // open would have held the run until its timeout.
  EXPECT_EQ(f.recorded("stdin"), "");
}

TEST(CLIRelay, AMissingExecutableFailsToStart) {
  FakeCLIs f;
  // Nothing was written at this path, so the run fails at the start and not through an exit code.
  auto answer = CLIRelay::ask(cursor, request(), f.bin / "cursor-agent", f.work);
  ASSERT_FALSE(answer.has_value());
  // Just the beginning is compared, because the rest gives the reason for the failure.
  EXPECT_TRUE(answer.error().text().starts_with("Could not start Cursor CLI: ")) << answer.error().text();
}

TEST(CLIRelay, IsolatedCopiesArePrivateAndRemovedAfterTheRun) {
  tw_test::TempHome dir;
  const fs::path file = dir.path() / "report.pdf";
  std::ofstream(file) << "pdf";
  // Isolating one file twice must give two folders. That lets both copies keep the original file
  // name without a clash.
  auto a = CLIRelay::isolate(file);
  auto b = CLIRelay::isolate(file);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->filename(), "report.pdf");
  EXPECT_NE(a->parent_path(), b->parent_path());
  EXPECT_TRUE(a->parent_path().filename().string().starts_with("olvane-relay-"));
  // The struct keyword is needed because stat is also the name of the function called below.
  struct stat st {};
  ASSERT_EQ(::stat(a->parent_path().c_str(), &st), 0);
  // The mask removes the file type bits. What remains must be 0700, so no one but the owner can
  // list or enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The argument is the path of the copy, yet the folder around it has to go as well, which the
  // check on parent_path() below confirms.
  CLIRelay::removeIsolated(*a);
  CLIRelay::removeIsolated(*b);
  EXPECT_FALSE(fs::exists(a->parent_path()));
  EXPECT_TRUE(fs::exists(file));
  // A source that does not exist comes back as an error, not as an exception or an empty copy.
  EXPECT_FALSE(CLIRelay::isolate(dir.path() / "missing").has_value());
}

}  // namespace
}  // namespace pemma
