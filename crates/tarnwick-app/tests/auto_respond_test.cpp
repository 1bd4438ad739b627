// Automatic answers end to end: a real tmux pane showing Claude Code's
// permission dialog and recording the key it gets, a fake `claude` on the
// PATH, a real git worktree for the backups; and the headless runner's
// time limit, cancellation and failures on fake programs.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "temp_home.hpp"
#include <tarnwick_app/supervision/auto_respond.hpp>
#include <tarnwick_app/supervision/summarizer.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/checkpoint/snapshot.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/safety/danger.hpp>
#include <tarnwick_core/supervision/auto_answer.hpp>
#include <platform/lang.hpp>

namespace tarnwick::auto_respond {
namespace {

namespace fs = std::filesystem;
namespace tmux = tarnwick_core::tmux;
using tarnwick_core::model::Agent;
using namespace std::chrono_literals;

// Truncating lets a test replace a script between two jobs. The temporary stream closes at the end
// of its statement, so the text is complete before the file is made executable and run.
void write(const fs::path& p, const std::string& text, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// True while the process exists and is not a zombie waiting for its reaper.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No readable stat line means the process is gone.
  if (!std::getline(stat, line)) return false;
  // The program name stands in parentheses and may itself hold spaces or a `)`, so the last one is
  // looked for. The state letter comes two characters later: in "1234 (sleep) S 1" the parenthesis
  // is at 11 and the S at 13.
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Gives each test its own home, tmux socket folder, runtime folder and git repository with one
// commit. The environment belongs to the process, so SetUp sets it anew before the first git or
// tmux call. TearDown runs before `tmp_` is destroyed, so the tmux server is stopped while its
// socket folder still exists.
class AutoRespond : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", tmp_.path().c_str(), 1);
    // Puts the tmux socket below the temporary folder, so the server started and killed here is
    // not the one the user works in.
    setenv("TMUX_TMPDIR", tmp_.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp_.path() / "run").c_str(), 1);
    fs::create_directories(tmp_.path() / "run");
    fs::permissions(tmp_.path() / "run", fs::perms::owner_all);
    // Keeps the machine's git settings out of the test, as the new HOME does for the user's
    // `~/.gitconfig`.
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // When the tests are started inside tmux, this variable would point tmux at the surrounding
    // server.
    unsetenv("TMUX");
    saved_path_ = getenv("PATH") ? getenv("PATH") : "";
    // The fakes come first and hide an installed `claude` or `codex`. The old PATH stays behind
    // them because git, tmux and sh are the real ones.
    setenv("PATH", ((bin() / "").string() + ":" + saved_path_).c_str(), 1);
    fs::create_directories(work());
    git({"init", "-q", "-b", "main"});
    // The commit below needs an identity, and the fresh home has none to offer.
    git({"config", "user.email", "t@example.invalid"});
    git({"config", "user.name", "t"});
    write(work() / "a.txt", "a\n");
    git({"add", "a.txt"});
    git({"commit", "-qm", "one"});
  }
  // Killing the server also ends the panes that would sleep on for 60 s. Its result is ignored
  // because some tests never start a server.
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    (void)tmux::run(tmux::TmuxServer::Own, {"kill-server"});
  }
  fs::path bin() const { return tmp_.path() / "bin"; }
  fs::path work() const { return tmp_.path() / "work"; }
  void git(const std::vector<std::string>& args) { ASSERT_TRUE(tarnwick_core::git::git_in(work(), args)) << args[0]; }
  // The script reads the whole prompt before it does anything else, so the writer does not meet a
  // closed pipe. What `body` prints is the model's answer, and another call replaces it for the
  // next job.
  void fake_claude(const std::string& body) { write(bin() / "claude", "#!/bin/sh\ncat > /dev/null\n" + body, true); }
  // A pane that draws Claude Code's permission dialog for `command` and
  // writes the first key it gets into keys.txt.
  void dialog_pane(const std::string& name, const std::string& command) {
    const std::string rule = "\u2500\u2500\u2500\u2500\u2500\u2500";
    const std::string dash = "\u254C\u254C\u254C\u254C\u254C\u254C";
    // Follows the layout the dialog parser has to recognise: a solid rule, the title, the command
    // between dashed lines, the question and the numbered options with the cursor on the first.
    write(bin() / "screen.txt", rule + "\n Bash command\n\n" + dash + "\n   " + command + "\n" + dash +
                                    "\n Do you want to proceed?\n \u276F 1. Yes\n   2. Yes, and don't ask again\n   3. No\n\n"
                                    " Esc to cancel \u00B7 Tab to amend\n");
    // Raw mode delivers a key without Enter, and without echo it leaves the screen as it was. `dd`
    // takes exactly one byte. The final sleep keeps the dialog on the screen after the key, which
    // the check for a repeated dialog needs.
    write(bin() / "pane.sh",
          "cat '" + (bin() / "screen.txt").string() + "'\nstty raw -echo\nkey=$(dd bs=1 count=1 2>/dev/null)\n"
          "printf %s \"$key\" > '" + (tmp_.path() / "keys.txt").string() + "'\nsleep 60\n",
          true);
    ASSERT_TRUE(tmux::run_ok(tmux::TmuxServer::Own, {"new-session", "-d", "-x", "100", "-y", "30", "-s", name, "-c",
                                                      work().string(), "sh " + (bin() / "pane.sh").string()}));
    // Waits for the last words the script prints, so a match means that the whole dialog is there.
    // Gives up after 250 × 20 ms, about 5 s.
    for (int i = 0; i < 250; ++i) {
      auto pane = tmux::capture_pane(name);
      if (pane && pane->find("Tab to amend") != std::string::npos) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the dialog never showed";
  }
  SessionIo io(const std::string& name) {
    SessionIo io;
    io.tmux_name = name;
    io.session_id = "s1";
    io.worktree = work();
    io.agent = Agent::ClaudeCode;
    return io;
  }
  // The shell creates keys.txt before it writes the key, so the file must also have content before
  // the wait ends. After about 5 s without a key the result is an empty string.
  std::string key_received() {
    for (int i = 0; i < 250; ++i) {
      if (fs::exists(tmp_.path() / "keys.txt") && !read(tmp_.path() / "keys.txt").empty()) break;
      std::this_thread::sleep_for(20ms);
    }
    return read(tmp_.path() / "keys.txt");
  }
  tw_test::TempHome tmp_;
  std::string saved_path_;
};

TEST_F(AutoRespond, ASafePermissionIsBackedUpAnsweredWithItsOneTimeKeyAndNotAgain) {
  fake_claude("echo 1\n");
  dialog_pane("tarnwick-s1", "ls -la");
  SessionIo session = io("tarnwick-s1");
  Done done = run_job(session, Agent::ClaudeCode, work(), {});
  EXPECT_EQ(done.outcome, Outcome(Sent{DialogKind::Permission, "1"}));
  // Read from what the pane itself received, not from what the job reports.
  EXPECT_EQ(key_received(), "1");
  auto backups = tarnwick_core::snapshot::list(work(), "s1");
  ASSERT_TRUE(backups);
  EXPECT_EQ(backups->size(), 1u);  // the backup came before the key
  // The same dialog again is left alone.
  auto dialog = tarnwick_core::pane_dialog::parse(Agent::ClaudeCode, *session.capture());
  // The job is now given the dialog it has already dealt with. The pane still shows it, so the job
  // must recognise it and end without another answer.
  Done same = run_job(session, Agent::ClaudeCode, work(), {dialog, std::nullopt, false});
  EXPECT_EQ(same.outcome, Outcome(Same{}));
}

TEST_F(AutoRespond, ADangerousCommandGoesToTheUserWithABackupAndNoKey) {
  // The model would approve, so the refusal has to come from the rules about dangerous commands.
  fake_claude("echo 1\n");
  dialog_pane("tarnwick-s1", "rm -rf /tmp/x");
  SessionIo session = io("tarnwick-s1");
  Done done = run_job(session, Agent::ClaudeCode, work(), {});
  ASSERT_TRUE(std::holds_alternative<Refused>(done.outcome));
  EXPECT_EQ(std::get<Refused>(done.outcome).reason, "file deletion");
  EXPECT_EQ(tarnwick_core::snapshot::list(work(), "s1")->size(), 1u);
  // A key sent by mistake needs a moment to reach the file; without the wait its absence would
  // prove nothing.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(tmp_.path() / "keys.txt"));
}

TEST_F(AutoRespond, TheModelsDoubtOrFailureLeavesTheDialog) {
  // One pane serves all three jobs because none of them may press a key. Each starts with an empty
  // state, so the unchanged dialog is not passed over as already seen.
  dialog_pane("tarnwick-s1", "ls");
  SessionIo session = io("tarnwick-s1");
  fake_claude("echo HUMAN\n");
  Done human = run_job(session, Agent::ClaudeCode, work(), {});
  ASSERT_TRUE(std::holds_alternative<Failed>(human.outcome));
  EXPECT_EQ(std::get<Failed>(human.outcome).reason, "the model asked for the user");
  fake_claude("echo 1\necho 2\n");
  Done two = run_job(session, Agent::ClaudeCode, work(), {});
  EXPECT_EQ(std::get<Failed>(two.outcome).reason, "answer has several lines");
  // A non-zero exit status counts as failure, whatever was or was not printed.
  fake_claude("exit 3\n");
  Done failed = run_job(session, Agent::ClaudeCode, work(), {});
  EXPECT_EQ(std::get<Failed>(failed.outcome).reason, "the agent CLI failed or timed out");
  EXPECT_FALSE(fs::exists(tmp_.path() / "keys.txt"));
}

// A session whose dialog goes away while the model thinks.
struct Vanishing : Io {
  std::string first;
  int captures = 0;
  bool sent = false;
  // The increment comes after the comparison: the first call returns `first`, and each later one a
  // screen without a dialog. The job therefore finds a dialog, gets its answer, and sees it gone
  // when it looks again before sending.
  std::expected<std::string, std::string> capture() override { return captures++ == 0 ? first : std::string("done\n"); }
  std::expected<std::string, std::string> tree() override { return std::string("tree"); }
  std::expected<void, std::string> backup() override { return {}; }
  std::expected<void, std::string> send_key(const std::string&) override {
    sent = true;
    return {};
  }
  std::expected<std::string, std::string> ask(const std::string&) override { return std::string("1"); }
};

TEST_F(AutoRespond, ADialogThatChangedGetsNoKeyAndAPaneWithoutOneGivesTheTurnTree) {
  dialog_pane("tarnwick-s1", "ls");
  Vanishing v;
  // Uses the text of a real pane, so the parser sees what tmux really returns.
  v.first = *tmux::capture_pane("tarnwick-s1");
  EXPECT_EQ(run_job(v, Agent::ClaudeCode, work(), {}).outcome, Outcome(Changed{}));
  EXPECT_FALSE(v.sent);
  Vanishing empty;
  // Without a dialog in the first capture the job ends with NoDialog, and the text from `tree()`
  // comes back in its result.
  empty.first = "nothing here\n";
  EXPECT_EQ(run_job(empty, Agent::ClaudeCode, work(), {std::nullopt, std::nullopt, true}),
            (Done{std::string("tree"), NoDialog{}}));
  EXPECT_EQ(reason_text("file deletion"), "file deletion");
}

TEST_F(AutoRespond, TheHeadlessRunKillsItsWholeGroupOnTimeOutAndCancel) {
  const fs::path child_pid = tmp_.path() / "child.pid";
  // The script starts a sleeper in the background, notes its process id and waits. Killing only
  // the script would leave the sleeper behind, which is what the test looks for.
  write(bin() / "slow", "#!/bin/sh\nsleep 61 &\necho $! > '" + child_pid.string() + "'\nwait\n", true);
  std::atomic<bool> cancel{false};
  auto started = std::chrono::steady_clock::now();
  auto timed = summarizer::run({{"slow"}, std::nullopt}, "prompt", cancel, 300ms);
  // The message counts whole seconds, so a limit of 300 ms reads as 0 s.
  EXPECT_EQ(timed, std::unexpected(std::string("slow did not finish the summary in 0 s.")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // far from the 61 s sleep
  const pid_t sleeper = std::stoi(read(child_pid));
  // Gives the killed sleeper time to go; a zombie already counts as not running.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(running(sleeper));  // the grandchild went with the group
  // `run` blocks this thread, so a second one sets the flag after 200 ms. The limit of 10 s is far
  // off, so the error must come from the cancellation.
  std::thread stop([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  auto cancelled = summarizer::run({{"slow"}, std::nullopt}, "prompt", cancel, 10s);
  // The thread holds a reference to `cancel` and must have ended before that goes out of scope.
  stop.join();
  EXPECT_EQ(cancelled, std::unexpected(std::string("The summary was stopped.")));
  // A fresh flag, because `cancel` stays true and would stop the runs that follow.
  std::atomic<bool> go{false};
  write(bin() / "echoer", "#!/bin/sh\ntr a-z A-Z\n", true);
  // Shows both directions: the prompt arrives on standard input, and standard output comes back
  // with its inner line break kept.
  EXPECT_EQ(summarizer::run({{"echoer"}, std::nullopt}, "two\nlines", go), std::string("TWO\nLINES"));
  EXPECT_TRUE(summarizer::run({{"no-such-program-here"}, std::nullopt}, "x", go).error().starts_with(
      "Could not run no-such-program-here: "));
  EXPECT_FALSE(summarizer::summary_command(Agent::Gemini, "/x"));
  EXPECT_EQ(summarizer::summary_command(Agent::ClaudeCode, "/x")->argv,
            (std::vector<std::string>{"claude", "-p", "--model", "haiku", "--tools", "", "--no-session-persistence",
                                      "--strict-mcp-config"}));
}

TEST_F(AutoRespond, CodexRepliesThroughAFreshPrivateReplyFileThatIsRemoved) {
  // Walks through the arguments until it finds the value after `-o` and writes the reply there
  // without a line break. It prints nothing, so the "2" can only come from the reply file.
  write(bin() / "codex",
        "#!/bin/sh\ncat > /dev/null\nwhile [ $# -gt 1 ]; do [ \"$1\" = -o ] && out=$2; shift; done\nprintf 2 > \"$out\"\n"
        "echo \"$out\" > '" + (tmp_.path() / "out.txt").string() + "'\n",
        true);
  std::atomic<bool> go{false};
  EXPECT_EQ(summarizer::summarize(Agent::Codex, "prompt", go), std::string("2"));
  const std::string used = read(tmp_.path() / "out.txt");
  EXPECT_TRUE(used.starts_with((tmp_.path() / "run" / "tarnwick" / "codex-").string())) << used;
  // `echo` ended the noted path with a line break, which is cut off here. Otherwise the check
  // would ask for a name that never existed.
  EXPECT_FALSE(fs::exists(used.substr(0, used.size() - 1)));
}

TEST_F(AutoRespond, AFinishedRunTakesItsGroupAlongAndAnUnwrittenReplyIsEmpty) {
  // The sleeper's output goes to /dev/null, so it does not hold the run's output pipe open after
  // the leader has ended.
  const fs::path child_pid = tmp_.path() / "child.pid";
  // The leader ends at once and leaves a sleeper in its group.
  write(bin() / "leaver", "#!/bin/sh\ncat > /dev/null\nsleep 61 > /dev/null 2>&1 &\necho $! > '" + child_pid.string() + "'\n",
        true);
  std::atomic<bool> go{false};
  const fs::path reply = tmp_.path() / "reply.json";
  // With a reply path the result is that file's content. The script never writes it, so the answer
  // is an empty string and not an error.
  EXPECT_EQ(summarizer::run({{"leaver"}, reply}, "prompt", go), std::string());
  const pid_t sleeper = std::stoi(read(child_pid));
  // Waits for up to 10 s, well short of the 61 s sleep, so a sleeper that ends in this time was
  // killed and did not just finish.
  for (int i = 0; i < 500 && running(sleeper); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(running(sleeper));
  // The script did not make this file, so the run did, readable and writable by its owner alone.
  EXPECT_EQ(fs::status(reply).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A reply file that is already there belongs to somebody else: never read back.
  write(reply, "not ours");
  EXPECT_TRUE(summarizer::run({{"leaver"}, reply}, "prompt", go).error().starts_with("Could not use " + reply.string() + ": "));
}

// Every reason a refusal can carry reaches a Spanish user in Spanish: the
// job's own, the answer check's and each one the safety rules give, taken
// from the rules themselves rather than written out.
TEST(ReasonText, EveryRefusalReasonHasItsSpanishText) {
  namespace dg = tarnwick_core::danger;
  namespace pd = tarnwick_core::pane_dialog;
  const fs::path root = "/work/tree";
  // The English reason is both the key for the translation and the text an English user sees.
  struct Case {
    std::string reason, spanish;
  };
  // These come from the job itself and are written out. The others are collected below from the
  // code that produces them, so rewording a rule without its translation makes the test fail.
  std::vector<Case> cases = {
      {"the pane could not be read", "no se pudo leer el panel"},
      {"the pane could not be read again", "no se pudo volver a leer el panel"},
      {"the backup failed", "falló la copia de seguridad"},
      {"runs code changed in this turn", "ejecuta código cambiado en este turno"},
      {"the agent CLI failed or timed out", "la CLI del agente falló o agotó el tiempo"},
      {"the key could not be sent", "no se pudo enviar la tecla"},
  };
  // Runs one sample command through the rules and pairs the reason it gives with the expected
  // Spanish. A sample that is no longer refused fails here, with the command in the message.
  auto from_command = [&](const std::string& command, const std::string& spanish) {
    const auto verdict = dg::classify_command(command, root);
    EXPECT_EQ(verdict.kind, dg::DangerVerdict::Kind::Reason) << command;
    cases.push_back({verdict.reason, spanish});
  };
  from_command("echo $(whoami)", "sustitución de comandos");
  from_command("echo \"abc", "comillas sin cerrar");
  from_command(";;", "comando vacío");
  from_command("cd ..", "ruta fuera del worktree");
  from_command("*.sh", "comodín como programa");
  from_command("find . -delete", "find con -delete o -exec");
  from_command("sh -c 'ls'", "shell, intérprete o eval");
  from_command("rm x", "borrado de archivos");
  from_command("sudo ls", "comando con privilegios");
  from_command("docker ps", "CLI de infraestructura");
  from_command("chmod +x a", "cambio de procesos o permisos");
  from_command("git -c a=b status", "cambio de configuración de git");
  from_command("git reset --hard", "descarta trabajo sin confirmar");
  from_command("git gc", "git destructivo");
  from_command("echo $HOME", "expansión de variables");
  from_command("tmux new -d x", "ejecuta un comando más tarde o en otro sitio");
  from_command("npx prettier", "ejecuta un paquete descargado");
  // Quotes nested four deep: single, double, then double escaped once and twice.
  from_command("echo 'a \"b \\\"c \\\\\\\"d e\\\\\\\"\\\"\"'", "comando no reconocido");
  from_command("git push", "subida al remoto con git push");
  from_command("echo drop", "instrucción SQL DROP o TRUNCATE");
  from_command("npm publish", "publicar o iniciar sesión");
  from_command("./run.sh", "ejecución de un script");
  from_command("curl -s x", "transferencia por red");
  from_command("cat .env", "menciona secretos o dinero");
  from_command("cat .git/config", "directorio de control");
  auto from_dialog = [&](pd::Dialog dialog, const std::string& spanish) {
    const auto verdict = dg::classify(dialog, root);
    EXPECT_EQ(verdict.kind, dg::DangerVerdict::Kind::Reason) << dialog.question;
    cases.push_back({verdict.reason, spanish});
  };
  // The plain dialog that the variants start from. Each is a copy with one thing changed, so the
  // reason it gives can be put down to that change.
  pd::Dialog permission{pd::DialogKind::Permission, "Bash command", std::string("ls"), std::nullopt,
                        {{"1", "Yes", true}, {"2", "No", false}}};
  pd::Dialog hooked = permission;
  hooked.question = "Hook PreToolUse:Bash requires confirmation";
  from_dialog(hooked, "el hook de seguridad pidió tu decisión");
  pd::Dialog no_once = permission;
  no_once.options[0].one_time = false;
  from_dialog(no_once, "no hay opción de una sola vez");
  pd::Dialog blank = permission;
  blank.command.reset();
  from_dialog(blank, "diálogo no reconocido");
  auto from_reply = [&](const std::string& reply, const std::string& spanish) {
    // The error may only be read when there is no key, hence the fatal check before it. With this
    // dialog "1" is the one-time approval; "2" is a real option but no approval, and "yes" is a
    // label and not a key.
    const auto key = tarnwick_core::auto_answer::decide(permission, reply);
    ASSERT_FALSE(key) << reply;
    cases.push_back({key.error(), spanish});
  };
  from_reply("", "respuesta vacía");
  from_reply("1\n2", "la respuesta tiene varias líneas");
  from_reply("HUMAN", "el modelo pidió tu decisión");
  from_reply("2", "la opción no es una aprobación de una sola vez");
  from_reply("yes", "la respuesta no es una tecla de opción");
  for (const Case& c : cases) {
    // The guards nest: the English one takes over from the Spanish one for the second check, and
    // both are undone in reverse order at the end of each round.
    platform::lang::OverrideGuard spanish(platform::lang::Lang::Es);
    EXPECT_EQ(reason_text(c.reason), c.spanish) << c.reason;
    platform::lang::OverrideGuard english(platform::lang::Lang::En);
    EXPECT_EQ(reason_text(c.reason), c.reason);
  }
  platform::lang::OverrideGuard spanish(platform::lang::Lang::Es);
  // A reason without a translation comes back unchanged, even in Spanish, so the user still sees a
  // text.
  EXPECT_EQ(reason_text("a reason of nobody's"), "a reason of nobody's");
}

}  // namespace
}  // namespace tarnwick::auto_respond
