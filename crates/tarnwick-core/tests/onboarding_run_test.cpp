/*
 * Checks the setup wizard that finds, installs and signs in to a command-line tool, first as plain
 * functions and state changes, then with real shell children. A run pairs a kind with a step;
 * script turns it into shell text, tick drives it, and finish turns its exit into a step status
 * and perhaps a follow-up run in the queue. Nothing advances between ticks, so the later tests
 * tick in a loop until the queue is empty and nothing runs. The last tests drive the process
 * wrapper directly, for its events and for what happens to its process group.
 */
#include <tarnwick_core/settings/onboarding_run.hpp>

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "session_fixture.hpp"

namespace {

namespace ob = tarnwick_core::onboarding;
namespace run = tarnwick_core::onboarding_run;
namespace fs = std::filesystem;
using ob::Step;
using WRun = run::Run;
using StepKind = ob::StepStatus::Kind;

// Checks and the sign-in put ~/.local/bin first in PATH, so a tool installed there is found even
// if the profile does not add it. The installer is saved to a file and started behind &&, so a
// download that curl reports as failed never reaches bash; a pipe would run whatever part had
// arrived.
TEST(OnboardingScript, ChecksActionsAndTheInstallerNeverPiped) {
  // The quote in the path is deliberate: inside single quotes it must be written as '\'' (close,
  // escaped quote, reopen), or the shell would split the command there.
  run::Installer installer{"https://example.test/install.sh", "/run/u/tarnwick/it's.sh"};
  EXPECT_EQ(run::script({WRun::Kind::SilentCheck, Step::Install}, installer),
            "PATH=\"$HOME/.local/bin:$PATH\"; command -v claude");
  EXPECT_EQ(run::script({WRun::Kind::AfterCheck, Step::Login}, installer),
            "PATH=\"$HOME/.local/bin:$PATH\"; claude auth status");
  EXPECT_EQ(run::script({WRun::Kind::SignIn, Step::Login}, installer), "PATH=\"$HOME/.local/bin:$PATH\"; claude auth login");
  EXPECT_EQ(run::script({WRun::Kind::Install, Step::Install}, installer),
            "set -o pipefail; curl --proto '=https' --proto-redir '=https' -fsSL -o '/run/u/tarnwick/it'\\''s.sh' "
            "'https://example.test/install.sh' && bash '/run/u/tarnwick/it'\\''s.sh'");
}

TEST(OnboardingCleanLine, EscapesAndControlsGo) {
  // Carriage returns are dropped, not acted on, so progress texts run together as 50%75%100%. An
  // escape sequence cut off by the end of the line goes entirely, and a two-byte control character
  // is removed whole while the é beside it survives.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x1b[32mInstalled\x1b[0m\n", "Installed"},
      {"50%\r75%\r100%\r\n", "50%75%100%"},
      {"\ttabbed\x7f", "tabbed"},
      {"\n", ""},
      {"cut \x1b[12", "cut "},
      {"caf\xc3\xa9 \xc2\x85ok", "caf\xc3\xa9 ok"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(run::clean_line(raw), shown) << raw;
}

// Lines are trimmed before the test, and one that is not an absolute path, such as a bare name, is
// skipped instead of ending the search.
TEST(OnboardingPathLine, FirstAbsolutePathOutsideMnt) {
  EXPECT_EQ(run::path_line("/mnt/c/claude\n  /home/u/.local/bin/claude  \n"), "/home/u/.local/bin/claude");
  EXPECT_EQ(run::path_line("/mnt/c/claude\n"), std::nullopt);
  EXPECT_EQ(run::path_line(""), std::nullopt);
  EXPECT_EQ(run::path_line("claude\n/usr/bin/claude"), "/usr/bin/claude");
}

// The end of each kind of run, as a table: the step it leaves and the queue.
TEST(OnboardingFinish, EachRunAndResult) {
  // An exit holds the output, the code if there is one, and an error text if the run itself broke.
  // The queued field counts the runs that finish adds.
  struct Case {
    WRun run;
    run::Exit exit;
    StepKind kind;
    std::string error;
    std::size_t queued;
  };
  // Checks are judged by their output and not by their code: loggedIn true counts as done even
  // with exit code 1, and an empty search fails an after-check even with code 0. The same empty
  // result leaves a silent check pending, since the user has not tried anything yet. Installing
  // and signing in are judged by the code, shown as "-" when there is none.
  const std::vector<Case> cases = {
      {{WRun::Kind::SilentCheck, Step::Install}, {"", 1, {}}, StepKind::Pending, "", 0},
      {{WRun::Kind::SilentCheck, Step::Install}, {"/usr/bin/claude\n", 0, {}}, StepKind::Done, "", 1},
      {{WRun::Kind::AfterCheck, Step::Install}, {"", 0, {}}, StepKind::Failed,
       "The installation ended, but Tarnwick cannot find Claude Code.", 0},
      {{WRun::Kind::Install, Step::Install}, {"", 0, {}}, StepKind::Pending, "", 1},
      {{WRun::Kind::Install, Step::Install}, {"", 22, {}}, StepKind::Failed,
       "The installation ended with an error (exit code 22). Read the lines above.", 0},
      {{WRun::Kind::SignIn, Step::Login}, {"", std::nullopt, {}}, StepKind::Failed,
       "The sign-in ended with an error (exit code -). Read the lines above.", 0},
      {{WRun::Kind::SilentCheck, Step::Login}, {R"({"loggedIn": true})", 1, {}}, StepKind::Done, "", 0},
      {{WRun::Kind::SilentCheck, Step::Login}, {R"({"loggedIn": false})", 1, {}}, StepKind::Pending, "", 0},
      {{WRun::Kind::AfterCheck, Step::Login}, {R"({"loggedIn": false})", 0, {}}, StepKind::Failed,
       "The sign-in ended, but Claude Code has no session.", 0},
      {{WRun::Kind::SilentCheck, Step::Login}, {"", {}, std::string("boom")}, StepKind::Failed, "boom", 0},
  };
  for (const auto& c : cases) {
    run::Wizard w;
    // A new wizard starts with both silent checks queued; they would distort the count.
    w.queue.clear();
    w.running = c.run;
    w.finish(c.exit);
    // Installing and signing in each belong to one fixed step, whatever step the run carries.
    const Step step = c.run.kind == WRun::Kind::Install ? Step::Install
                      : c.run.kind == WRun::Kind::SignIn ? Step::Login
                                                        : c.run.step;
    // A step without an entry is read as a default status, and find, unlike operator[], does not
    // create one.
    const auto found = w.progress.steps.find(step);
    const ob::StepStatus status = found == w.progress.steps.end() ? ob::StepStatus{} : found->second;
    EXPECT_EQ(status.kind, c.kind) << c.exit.out;
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(w.queue.size(), c.queued) << c.exit.out;
    EXPECT_FALSE(w.running);
  }
}

TEST(OnboardingFinish, AfterChecksGoFirstAndLoginIsQueuedOnce) {
  run::Wizard w;  // both silent checks queued
  // Takes out the install check that the next line sets as running, as if it had been started from
  // the queue.
  w.queue.pop_front();
  w.running = WRun{WRun::Kind::SilentCheck, Step::Install};
  w.finish({"/usr/bin/claude\n", 0, {}});
  EXPECT_EQ(w.queue.size(), 1u);  // the queued login check is not doubled
  EXPECT_EQ(w.found_path, "/usr/bin/claude");
  w.queue.push_back({WRun::Kind::Install, Step::Install});
  w.running = WRun{WRun::Kind::SignIn, Step::Login};
  w.finish({"", 0, {}});
  // The after-check goes ahead of the waiting login check and installation, so the result of an
  // action is known before anything else starts.
  EXPECT_EQ(w.queue.front(), (WRun{WRun::Kind::AfterCheck, Step::Login}));
}

TEST(OnboardingRequest, ActionsOnlyWhenIdleAndNotDone) {
  run::Wizard w;
  EXPECT_TRUE(w.checking());
  EXPECT_FALSE(w.request(WRun::Kind::Install));  // checks still queued
  w.queue.clear();
  EXPECT_FALSE(w.checking());
  w.progress.steps[Step::Install] = {StepKind::Done, ""};
  EXPECT_FALSE(w.request(WRun::Kind::Install));
  EXPECT_TRUE(w.request(WRun::Kind::SignIn));
  EXPECT_EQ(w.queue.back(), (WRun{WRun::Kind::SignIn, Step::Login}));
  // A code of blanks is refused. No process runs here, so the true below does not show that one
  // has read the code.
  EXPECT_FALSE(w.submit_code("   "));
  EXPECT_TRUE(w.submit_code("  abc  "));
}

// Real bash children: a profile on an empty home, stand-in claude programs.
class OnboardingWizard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory must exist before claude() writes its program there.
    fs::create_directories(home.path / ".local/bin");
    session_test::write_file(home.path / ".profile", "");
  }
  // Installs a shell script as the tool. It has to be executable, because command -v passes over
  // files that are not.
  void claude(const std::string& body) {
    session_test::write_file(home.path / ".local/bin/claude", "#!/bin/sh\n" + body + "\n");
    fs::permissions(home.path / ".local/bin/claude", fs::perms::owner_all);
  }
  // `script` in a login shell of the private home, with a bare PATH.
  platform::process::Command shell(const std::string& script) {
    // The environment is emptied so that the developer's own home and settings cannot decide the
    // result. The bare PATH still reaches curl, sleep and the like.
    auto c = ob::login_shell(script);
    c.clear_env = true;
    c.env_set = {{"HOME", home.path.string()}, {"PATH", "/usr/bin:/bin"}};
    return c;
  }
  platform::process::Command command_for(const WRun& r) {
    // The download points at a loopback port where no server is expected, so an installation fails
    // quickly and without a network.
    return shell(run::script(r, {"https://127.0.0.1:9/none", home.path / "installer.sh"}));
  }
  // Ticks like the frame until nothing runs or waits.
  void settle(run::Wizard& w) {
    // Also goes on while nothing runs but the queue holds something, because a finished run may
    // add another. The cap of 3000 ticks of 10 ms, about 30 seconds, lets a stuck child fail the
    // checks instead of hanging the suite.
    for (int i = 0; i < 3000 && (w.running || !w.queue.empty()); ++i) {
      w.tick([&](const WRun& r) { return command_for(r); }, {});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  session_test::TempDir home;
};

TEST_F(OnboardingWizard, InstalledAndSignedInMovesOnToAutoMode) {
  // Answers only "auth status"; the install check merely needs the file to exist.
  claude("[ \"$1 $2\" = 'auth status' ] && echo '{\"loggedIn\": true}'");
  run::Wizard w;
  settle(w);
  EXPECT_EQ(w.progress.current(), Step::AutoMode);
  EXPECT_EQ(w.found_path, (home.path / ".local/bin/claude").string());
}

TEST_F(OnboardingWizard, NothingInstalledLeavesBothStepsPending) {
  run::Wizard w;
  settle(w);
  EXPECT_EQ(w.progress.current(), Step::Install);
  // A silent check that finds nothing is no failure, so there must be no error text to show.
  EXPECT_TRUE(w.progress.steps[Step::Install].error.empty());
  EXPECT_FALSE(w.found_path);
}

TEST_F(OnboardingWizard, ASignInShowsItsOutputAndTakesTheCode) {
  // The login branch prints two lines, then blocks in read until a code arrives, and only then
  // writes the status file. The first login check therefore finds no session and the one after the
  // sign-in does.
  claude("if [ \"$2\" = login ]; then printf '\\033[1mOpen\\033[0m\\r\\nhttps://claude.ai/x\\n'; read code; "
         "echo \"got $code\" > \"$HOME/code\"; echo '{\"loggedIn\": true}' > \"$HOME/status\"; exit 0; fi; "
         "cat \"$HOME/status\" 2>/dev/null");
  run::Wizard w;
  settle(w);
  ASSERT_EQ(w.progress.current(), Step::Login);
  ASSERT_TRUE(w.request(WRun::Kind::SignIn));
  // Waits for the two lines and not with settle, which would run to its cap while the child waits
  // for the code.
  for (int i = 0; i < 3000 && w.output_lines.size() < 2; ++i) {
    w.tick([&](const WRun& r) { return command_for(r); }, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(std::vector<std::string>(w.output_lines.begin(), w.output_lines.end()),
            (std::vector<std::string>{"Open", "https://claude.ai/x"}));
  EXPECT_TRUE(w.submit_code(" 1234 "));
  settle(w);
  EXPECT_EQ(w.progress.current(), Step::AutoMode);
  std::ifstream in(home.path / "code");
  std::string got;
  std::getline(in, got);
  EXPECT_EQ(got, "got 1234");
}

TEST_F(OnboardingWizard, OnlyTheLinesShownAreKept) {
  // Exit code 1 fails the sign-in, so no after-check follows. Of 450 lines the last 400 remain, 51
  // to 450.
  claude("if [ \"$2\" = login ]; then i=1; while [ $i -le 450 ]; do echo \"line $i\"; i=$((i+1)); done; exit 1; fi");
  run::Wizard w;
  settle(w);
  ASSERT_TRUE(w.request(WRun::Kind::SignIn));
  settle(w);
  ASSERT_EQ(w.output_lines.size(), run::SHOWN_LINES);
  EXPECT_EQ(w.output_lines.front(), "line 51");
  EXPECT_EQ(w.output_lines.back(), "line 450");
}

TEST_F(OnboardingWizard, AFailedDownloadRunsNothing) {
  run::Wizard w;
  settle(w);
  ASSERT_TRUE(w.request(WRun::Kind::Install));
  settle(w);
  const auto& install = w.progress.steps[Step::Install];
  EXPECT_EQ(install.kind, StepKind::Failed);
  // 7 is curl's code for a failed connection. It comes through unchanged because && skips bash.
  EXPECT_TRUE(install.error.starts_with("The installation ended with an error (exit code 7)")) << install.error;
  EXPECT_FALSE(w.output_lines.empty());  // curl says why
}

// Every process a group holds (only those running `name` when one is given), from /proc.
std::vector<int> members(int pgid, const std::string& name = "") {
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // Process directories are the ones with purely numeric names.
    if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself hold spaces or brackets, so the fields
    // are counted from the last ")": state, parent, group. A process that vanished meanwhile gives
    // an empty line and is skipped.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0, group = 0;
    rest >> state >> ppid >> group;
    std::ifstream comm(entry.path() / "comm");
    std::string program;
    std::getline(comm, program);
    // Zombies do not count: a killed process that nobody has reaped yet would otherwise keep the
    // group looking alive.
    if (group == pgid && state != "Z" && (name.empty() || program == name)) pids.push_back(std::stoi(entry.path().filename().string()));
  }
  return pids;
}

TEST_F(OnboardingWizard, ClosingMidRunLeavesNoProcessOfItsGroup) {
  // The echo at the end keeps bash from replacing itself with the second sleep, so the group holds
  // the shell and two children. The shell leads its own group, hence its pid serves as the group
  // id.
  auto proc = run::Proc::start(shell("sleep 600 & sleep 600; echo never"), {});
  ASSERT_TRUE(proc) << proc.error();
  const int pgid = proc->pid();
  ASSERT_TRUE(session_test::wait_for_file("/proc/" + std::to_string(pgid)));
  // A child bears the name sleep only once it has started that program, so closing earlier could
  // miss the case meant here.
  for (int i = 0; i < 500 && members(pgid, "sleep").size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(members(pgid, "sleep").size(), 2u);
  { run::Proc closing = std::move(*proc); }  // the wizard closed
  // The inner block above destroyed the process object at its brace. The processes may take a
  // moment to disappear, so this polls for up to 10 seconds.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = members(pgid).empty();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
}

// A run that ends by itself leaves what it started running: a browser
// that a sign-in opened is the user's, not the wizard's.
TEST_F(OnboardingWizard, ARunThatEndsByItselfLeavesWhatItStartedAlone) {
  // The redirection keeps the background sleep from holding the shell's output streams open after
  // the shell has ended.
  auto proc = run::Proc::start(shell("sleep 600 >/dev/null 2>&1 & echo started"), {});
  ASSERT_TRUE(proc) << proc.error();
  const int pgid = proc->pid();
  bool ended = false;
  for (int i = 0; i < 3000 && !ended; ++i) {
    for (auto& e : proc->take()) ended |= std::holds_alternative<run::End>(e);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ended);
  // Gives a wrongly sent kill time to take effect before counting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The kill below uses the negative id to reach the whole group; without it the sleep would
  // outlive the test by up to ten minutes.
  EXPECT_EQ(members(pgid, "sleep").size(), 1u);
  ::kill(-pgid, SIGKILL);
}

TEST_F(OnboardingWizard, LinesOfBothStreamsThenTheExitCode) {
  // The last text has no line end and must still arrive, ahead of the exit code.
  auto proc = run::Proc::start(shell("echo out; echo err >&2; printf tail; exit 3"), {});
  ASSERT_TRUE(proc) << proc.error();
  std::vector<run::ProcEvent> events;
  for (int i = 0; i < 3000; ++i) {
    for (auto& e : proc->take()) events.push_back(std::move(e));
    // The end has to be the last event, so the loop looks only at the back.
    if (!events.empty() && std::holds_alternative<run::End>(events.back())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(std::holds_alternative<run::End>(events.back()));
  EXPECT_EQ(std::get<run::End>(events.back()).code, 3);
  // The order between the two streams is not fixed, so each is gathered on its own. Lines keep
  // their line ends, which shows "tail" arriving without one.
  std::string out, err;
  for (const auto& e : events) {
    if (const auto* line = std::get_if<run::Line>(&e)) (line->out ? out : err) += line->text;
  }
  EXPECT_EQ(out, "out\ntail");
  EXPECT_EQ(err, "err\n");
}

}  // namespace
