/*
 * Checks what happens before the window opens: adopting the login shell's PATH, wording the
 * notices, taking the single-instance lock and reading the saved language and window. The first
 * tests call these steps directly with small shell scripts and files in a temporary home. Later
 * ones start the real window program, with its home, state and tmux folders pointed at a temporary
 * one, and judge it by its exit status, its log, its socket and the tmux sessions left behind.
 * Environment variables, the language and the held lock belong to the whole process, so tests that
 * change them must put them back.
 */
#include <tarnwick_app/shell/startup.hpp>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <platform/process.hpp>
#include <platform/desktop/single_instance.hpp>
#include <fmt/format.h>

#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/host/tmux_owner.hpp>
#include <tarnwick_core/store/store.hpp>
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "workspace_fixture.hpp"
#include <platform/lang.hpp>

using namespace tarnwick;
using namespace tarnwick::startup;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using login_path::ReadError;

namespace {

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the mode changes and before anyone runs the script. Linux refuses to execute a file that is
// still open for writing. With exec set, the mode becomes owner-only read, write and execute.
void write_file(const fs::path& p, const std::string& text, bool exec = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (exec) fs::permissions(p, fs::perms::owner_all);
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// search in the test and not as a crash.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Restores PATH and the language after a test that changes them.
class StartupEnv : public ::testing::Test {
 protected:
  // Copied into a string when the fixture is built, because a later setenv can invalidate the
  // pointer that getenv returned.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    platform::lang::set_spanish(false);
  }
  tw_test::TempHome dir;
};

// Half of a shell command: the caller appends the quoted value that %s prints between the two
// markers. The markers let the reader find the PATH among other text a shell may print at its
// start.
constexpr const char* PRINT_PATH = "printf '__TARNWICK_PATH_START__%s__TARNWICK_PATH_END__' ";

}  // namespace

TEST(Startup, ShellDefaultsToBash) {
  EXPECT_EQ(login_shell(nullptr), "/bin/bash");
  EXPECT_EQ(login_shell(""), "/bin/bash");
  EXPECT_EQ(login_shell("/usr/bin/zsh"), "/usr/bin/zsh");
}

TEST(Startup, RequiredTools) {
  EXPECT_EQ(required_tools(false), (std::vector<std::string>{"tmux", "git", "claude", "codex"}));
  EXPECT_EQ(required_tools(true), (std::vector<std::string>{"git", "claude", "codex"}));
}

TEST_F(StartupEnv, ExtraFoldersAreAppendedOnceWhenTheyExist) {
  const std::string a = (dir.path() / "brew").string(), b = (dir.path() / "local").string();
  fs::create_directories(a);
  fs::create_directories(b);
  const std::string gone = (dir.path() / "missing").string();
  struct Case {
    std::string path;
    std::vector<std::string> dirs;
    std::string want;
  };
  // An empty PATH must not gain a leading colon, since an empty entry means the current folder.
  // Entries are compared as text, so a folder already listed with a trailing slash does not count
  // as present and is appended again. A folder that does not exist is left out, and the given
  // order is kept.
  const Case cases[] = {
      {"", {a, b}, a + ":" + b},
      {"/usr/bin", {a, b}, "/usr/bin:" + a + ":" + b},
      {a + ":/usr/bin", {a, b}, a + ":/usr/bin:" + b},
      {a + "/:/usr/bin", {a}, a + "/:/usr/bin:" + a},
      {"/usr/bin", {gone, b}, "/usr/bin:" + b},
  };
  for (const auto& c : cases) EXPECT_EQ(append_extra_dirs(c.path, c.dirs), c.want) << c.path;
}

TEST_F(StartupEnv, InteractiveFailureFallsBackToTheLoginShell) {
  fs::path tools = dir.path() / "tools";
  write_file(tools / "git", "#!/bin/sh\n", true);
  fs::path shell = dir.path() / "shell";
  // The script fails only when its first argument is -i, so the interactive run breaks and the
  // plain login run after it succeeds. The word bad on stderr is where the 3 bytes in the report
  // come from.
  write_file(shell,
             "#!/bin/sh\nif [ \"$1\" = -i ]; then printf bad >&2; exit 1; fi\n" + std::string(PRINT_PATH) + "'" +
                 tools.string() + "'\n",
             true);
  auto step = adopt_login_path(shell.string(), "/own", {"git", "claude"});
  EXPECT_EQ(step.report.interactive_failure, ReadError::failed(3));
  EXPECT_EQ(step.report.login_failure, std::nullopt);
  EXPECT_EQ(step.report.missing, (std::vector<std::string>{"claude"}));
  // Only the start of the path is compared, because extra folders that exist on the machine may be
  // appended after it.
  EXPECT_TRUE(step.path.starts_with(tools.string())) << step.path;
  // The step changes this process's own PATH as well as returning it, so programs started later
  // are looked up there. The fixture restores the old value.
  EXPECT_EQ(std::getenv("PATH"), step.path);
  EXPECT_EQ(path_notice(step.report),
            "The interactive login shell failed (the login shell failed (stderr of 3 bytes)). tarnwick used the PATH "
            "of the login shell without ~/.zshrc: an agent installed from ~/.zshrc can be missing.\n"
            "Not in the PATH: claude");
}

TEST_F(StartupEnv, BothShellRunsFailingKeepOurOwnPath) {
  fs::path shell = dir.path() / "shell";
  // The script exits with success but prints no markers. Success alone is therefore not enough,
  // and the report gives the length of the text, 10 bytes for "no markers".
  write_file(shell, "#!/bin/sh\nprintf 'no markers'\n", true);
  fs::path own = dir.path() / "own";
  write_file(own / "tmux", "#!/bin/sh\n", true);
  auto step = adopt_login_path(shell.string(), own.string(), {"tmux"});
  EXPECT_EQ(step.report.interactive_failure, ReadError::unexpected(10));
  EXPECT_EQ(step.report.login_failure, ReadError::unexpected(10));
  EXPECT_TRUE(step.path.starts_with(own.string())) << step.path;
  // tmux is found in the folder of our own PATH, which shows that the search for tools uses the
  // path finally adopted. It is also why the notice below has no line about missing tools.
  EXPECT_TRUE(step.report.missing.empty());
  platform::lang::set_spanish(true);
  EXPECT_EQ(path_notice(step.report),
            "El shell de login interactivo falló (el shell de login devolvió texto inesperado (10 bytes)). tarnwick "
            "usó el PATH del shell de login sin ~/.zshrc: puede faltar un agente instalado desde ~/.zshrc.\n"
            "No se pudo leer el PATH del shell de login: el shell de login devolvió texto inesperado (10 bytes)");
}

TEST_F(StartupEnv, AHangingShellIsGivenUpAfterTheLimit) {
  fs::path shell = dir.path() / "shell";
  write_file(shell, "#!/bin/sh\nsleep 30\n", true);
  // The limit holds for each run separately, so the call takes about 600 ms and not the 30 s of
  // the sleep. The report counts whole seconds, and 300 ms appears as 1, not 0.
  auto step = adopt_login_path(shell.string(), "/own", {}, 300ms);
  EXPECT_EQ(step.report.interactive_failure, ReadError::timed_out(1));
  EXPECT_EQ(step.report.login_failure, ReadError::timed_out(1));
  EXPECT_TRUE(step.path.starts_with("/own")) << step.path;
}

TEST(Startup, NoticeParts) {
  EXPECT_EQ(path_notice({}), std::nullopt);
  login_path::PathReport missing;
  missing.missing = {"tmux", "codex"};
  EXPECT_EQ(path_notice(missing), "Not in the PATH: tmux, codex");
  EXPECT_EQ(join_notice({std::nullopt, std::nullopt}), std::nullopt);
  // Absent parts leave no blank line behind, and a line break inside a part is kept as it is.
  EXPECT_EQ(join_notice({"a", std::nullopt, "b\nc"}), "a\nb\nc");
}

TEST(Startup, BusyLine) {
  // The exact wording matters beyond this test: the tests that start a second copy build the same
  // line with busy_line and search the program's log for it.
  EXPECT_EQ(busy_line(4711, true), "Another tarnwick is open (pid Some(4711), brought to front: true); this copy exits");
  EXPECT_EQ(busy_line(std::nullopt, false), "Another tarnwick is open (pid None, brought to front: false); this copy exits");
  EXPECT_EQ(lock_path_for("/a/b/state.json"), fs::path("/a/b/instance.lock"));
}

TEST_F(StartupEnv, ALockThatCannotBeCheckedStopsStartUpAndSaysWhy) {
  write_file(dir.path() / "file", "x");
  // A regular file stands where a folder is needed, so the state folder cannot be created. This
  // fails for every user, root included, which a folder without write permission would not.
  auto step = check_single_instance(dir.path() / "file" / "state" / "state.json", getpid());
  EXPECT_TRUE(step.exit_now);
  // Status 1 marks a check that failed. A copy that merely finds another one open leaves with
  // status 0, as the next test shows.
  EXPECT_EQ(step.status, 1);
  EXPECT_EQ(step.failure, "Could not check whether tarnwick is already open: Not a directory");
  // No state path at all stops start-up the same way.
  step = check_single_instance(std::unexpected(std::string("no home")), getpid());
  EXPECT_TRUE(step.exit_now);
  EXPECT_EQ(step.status, 1);
  EXPECT_EQ(step.failure, "Could not check whether tarnwick is already open: no home");
}

// Two state folders whose state.json links to one file would both write it,
// each losing the other's changes: the lock is taken beside that one file,
// so the second start finds it held.
TEST_F(StartupEnv, StateFilesLinkedToOneFileShareOneLock) {
  const fs::path shared = dir.path() / "shared";
  fs::create_directories(shared);
  write_file(shared / "state.json", "{}");
  for (const char* name : {"a", "b"}) {
    fs::create_directories(dir.path() / name);
    fs::create_symlink(shared / "state.json", dir.path() / name / "state.json");
  }
  fs::create_directories(dir.path() / "c");
  fs::create_symlink("../a/state.json", dir.path() / "c" / "state.json");  // a link to a link, relative
  // The links are followed to the final file before the folder is chosen: c leads to a, and a
  // leads to shared. The lock's place thus depends on the file that is written, not on the path
  // given.
  EXPECT_EQ(lock_path_for(dir.path() / "a" / "state.json"), shared / "instance.lock");
  EXPECT_EQ(lock_path_for(dir.path() / "c" / "state.json"), shared / "instance.lock");
  // This check takes the lock and the process goes on holding it, so the two checks in the loop
  // must be turned away even though they come from the same pid.
  auto first = check_single_instance(dir.path() / "a" / "state.json", getpid());
  ASSERT_FALSE(first.exit_now) << first.failure.value_or("");
  for (const char* name : {"b", "c"}) {
    auto second = check_single_instance(dir.path() / name / "state.json", getpid());
    EXPECT_TRUE(second.exit_now) << name;
    EXPECT_EQ(second.status, 0) << name;
  }
  // Release returns the path of the lock that was held, which proves where it was taken, and it
  // frees the lock for later tests in this process.
  EXPECT_EQ(platform::desktop::single_instance::release(), shared / "instance.lock");
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "instance.lock"));
}

TEST_F(StartupEnv, SavedLanguageAndWindowAreRead) {
  setenv("TARNWICK_HOME", dir.path().c_str(), 1);
  // The language has three outcomes: Spanish, not Spanish, and no choice made. An empty value must
  // stay distinct from false, so that a missing file does not count as a choice.
  EXPECT_FALSE(load_saved_state().spanish.has_value()) << "no file yet: defaults, no choice";
  auto store = tarnwick_core::store::Store::load();
  ASSERT_TRUE(store.has_value());
  store->state.settings.language = tarnwick_core::lang::Lang::Es;
  store->state.layout.window = std::array<uint16_t, 2>{800, 500};
  // Positions are signed, unlike sizes, because a window can stand partly to the left of or above
  // the screen's origin. The -10 must survive the trip through the file.
  store->state.ui.window_position = std::array<int32_t, 2>{-10, 20};
  ASSERT_TRUE(store->write_state(false).has_value());
  auto saved = load_saved_state();
  EXPECT_TRUE(saved.loaded);
  EXPECT_EQ(saved.spanish, true);
  EXPECT_EQ(saved.window, (std::array<uint16_t, 2>{800, 500}));
  EXPECT_EQ(saved.position, (std::array<int32_t, 2>{-10, 20}));
  // Broken JSON gives the same empty language as a missing file, but loaded turns false, so a
  // caller can tell that the file was not read.
  write_file(dir.path() / "state.json", "{ not json");
  saved = load_saved_state();
  EXPECT_FALSE(saved.loaded);
  EXPECT_FALSE(saved.spanish.has_value());
  // The fixture restores only PATH and the language, so this variable has to be cleared here or
  // later tests would use a folder that is gone.
  unsetenv("TARNWICK_HOME");
}

// The real program at start ends the tmux sessions made for its state
// folder that no stored session names, from its one read of the state file:
// the stored sessions' own, another folder's and the unmarked ones live on.
TEST(Startup, EndsOnlyTheSessionsMarkedForItsFolderThatNoStoredSessionNames) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
  // Declared before the scoped environment and so destroyed after it: the variables are put back
  // first, and then the folder they named is removed.
  tw_test::TempHome home;
  const fs::path state = home.path() / "tarnwick";
  tw_test::ScopedEnv env;
  // TMUX_TMPDIR puts the tmux socket inside the temporary home, so the sessions made, listed and
  // ended here are never those of the person running the tests.
  env.set({{"HOME", home.path().string()},
           {"TARNWICK_HOME", state.string()},
           {"TMUX_TMPDIR", home.path().string()},
           {"XDG_RUNTIME_DIR", home.path().string()},
           {"SHELL", "/bin/sh"},  // the tmux sessions' shell, which stays
           {"TARNWICK_UPDATE_HOST", "127.0.0.1:9"}});
  tarnwick_core::store::Store store;
  store.path = state / "state.json";
  fs::create_directories(state);
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  store.state.settings.telemetry = false;
  const auto& p = app::frame_test::add_project(store.state, "p0", "project", home.path());
  // Adds three stored sessions, with ids starting 10000000, 10000001 and 10000002. Only the second
  // gets a tmux session below; the other two show that a stored session without one does no harm.
  for (int i = 0; i < 3; ++i)
    app::frame_test::add_session(store.state, fmt::format("{:08x}-0000-4000-8000-000000000000", 0x10000000 + i), p.id,
                            fmt::format("session {}", i), home.path());
  ASSERT_TRUE(store.write_state(false));
  namespace tmux = tarnwick_core::tmux;
  const std::string stored = store.state.sessions[1].tmux_name;
  // Four sessions cover the cases: one that is stored, one marked for this folder but stored
  // nowhere, one marked for another folder, and one with no mark. Only the second of them may be
  // ended.
  ASSERT_TRUE(tmux::new_session_for(stored, home.path(), state));
  ASSERT_TRUE(tmux::new_session_for("tarnwick-orphan", home.path(), state));
  ASSERT_TRUE(tmux::new_session_for("tarnwick-theirs", home.path(), home.path() / "other-state"));
  ASSERT_TRUE(tmux::new_session("tarnwick-unmarked", home.path()));
  platform::process::Command window;
  window.argv = {TW_WINDOW_EXE};
  window.env_unset = {"TMUX"};
  window.env_set = {{"TARNWICK_BENCH_FRAMES", "3"}};  // a few frames, then it closes
  window.timeout = std::chrono::seconds(120);
  // Waits for the program to exit, so the list read afterwards is the state it left behind and not
  // one it is still changing.
  auto ran = platform::process::run(window);
  ASSERT_TRUE(ran && ran->ok()) << (ran ? ran->err : ran.error().text());
  auto left = tmux::list_sessions(tmux::TmuxServer::Own);
  ASSERT_TRUE(left) << left.error().text();
  const std::set<std::string> names(left->begin(), left->end());
  EXPECT_EQ(names, (std::set<std::string>{stored, "tarnwick-theirs", "tarnwick-unmarked"}));
  platform::process::Command end;
  // A tmux server outlives the programs that started it, so it is ended explicitly. This must
  // happen while TMUX_TMPDIR still points at the temporary home, because -L only names a socket
  // under that folder.
  end.argv = {"tmux", "-L", "tarnwick", "kill-server"};
  end.env_unset = {"TMUX"};
  end.timeout = std::chrono::seconds(10);
  (void)platform::process::run(end);
}

// The window program takes its own libraries (SQLite, libsodium, OpenSSL's
// hashes, PCRE2, utf8proc, xxHash, libyaml) from their archives, so the
// loader maps and relocates none of their shared copies at its start, and
// the GL driver's symbols are looked up through fewer objects.
TEST(Startup, TheWindowProgramLoadsNoSharedCopyOfTheLibrariesItLinksFromArchives) {
  platform::process::Command c;
  c.argv = {TW_WINDOW_EXE};
  c.env_set = {{"LD_TRACE_LOADED_OBJECTS", "1"}};  // the loader lists what it maps and stops
  c.timeout = std::chrono::seconds(60);
  auto listed = platform::process::run(c);
  ASSERT_TRUE(listed && listed->ok()) << (listed ? listed->err : listed.error().text());
  // Proves that the listing is real before the loop looks for absences: an empty output would
  // otherwise pass every check below. GLFW is the library expected to be loaded as a shared copy.
  ASSERT_NE(listed->out.find("libglfw.so"), std::string::npos) << listed->out;
  for (const char* library : {"libsqlite3.so", "libsodium.so", "libcrypto.so", "libpcre2-8.so", "libpcre2-32.so",
                              "libutf8proc.so", "libxxhash.so", "libyaml-0.so"})
    EXPECT_EQ(listed->out.find(library), std::string::npos) << library << " in\n" << listed->out;
}

// The real window program, started a second time, finds the lock taken.
class SecondCopy : public ::testing::Test {
 protected:
  tw_test::TempHome dir;
  // The members depend on each other in the order they are declared: state is built from dir, and
  // lock from state. Reordering them would read a path before it exists.
  fs::path state = dir.path() / "state";
  fs::path lock = state / "instance.lock";

  /// The window program in this home, with a login shell that only prints PATH.
  platform::process::Command window_command() {
    // The script ignores its arguments and prints the PATH it was given, so the program under test
    // adopts the path it already had and the developer's own shell files are not run.
    fs::path shell = dir.path() / "shell";
    write_file(shell, std::string("#!/bin/sh\n") + PRINT_PATH + "\"$PATH\"\n", true);
    platform::process::Command c;
    c.argv = {TW_WINDOW_EXE};
    // The log folder set here is the one that log() reads from, and the state folder is the one
    // that holds lock. Both must change together with those members.
    c.env_set = {{"HOME", dir.path().string()},
                 {"TARNWICK_HOME", state.string()},
                 {"XDG_STATE_HOME", (dir.path() / "logs").string()},
                 {"XDG_DATA_HOME", (dir.path() / "data").string()},
                 {"TMUX_TMPDIR", dir.path().string()},
                 {"SHELL", shell.string()}};
    return c;
  }

  platform::process::Output run_window() {
    platform::process::Command c = window_command();
    c.timeout = 30s;
    auto out = platform::process::run(c);
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a result that holds a value. The function then returns an empty Output, which lets the
    // caller go on to its own checks.
    EXPECT_TRUE(out.has_value()) << out.error().text();
    return out ? *out : platform::process::Output{};
  }
  std::string log() { return read_file(dir.path() / "logs" / "tarnwick" / "tarnwick.log"); }
};

TEST_F(SecondCopy, BringsTheFirstForwardAndExitsZero) {
  // This test process plays the first copy. It takes the lock, keeps the file open through hold so
  // that the lock lasts, and listens and serves before the second copy starts, since that copy
  // needs someone to answer it. The take_activation call before the run clears any earlier
  // request, so a true result afterwards can only come from the second copy.
  auto first = platform::desktop::single_instance::acquire(lock, getpid());
  ASSERT_TRUE(first && std::holds_alternative<platform::desktop::single_instance::Acquired>(*first));
  platform::desktop::single_instance::hold(lock, std::move(std::get<platform::desktop::single_instance::Acquired>(*first).file));
  ASSERT_TRUE(platform::desktop::single_instance::listen(lock).has_value());
  platform::desktop::single_instance::serve();
  (void)platform::desktop::single_instance::take_activation();
  auto out = run_window();
  platform::desktop::single_instance::release();
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_TRUE(platform::desktop::single_instance::take_activation());
  // The log line carries this process's pid, which shows that the second copy learned who holds
  // the lock, and true, which shows that its request was answered.
  EXPECT_NE(log().find(busy_line(getpid(), true)), std::string::npos) << log();
  EXPECT_NE(log().find(" INFO tarnwick "), std::string::npos) << log();
}

TEST_F(SecondCopy, ALockHeldByAnotherProgramStillEndsTheCopy) {
  // The content is not a number, so the copy has no pid to report and must log None.
  write_file(lock, "abc");
  platform::process::Command holder_cmd;
  holder_cmd.argv = {"flock", lock.string(), "sleep", "30"};
  auto holder = platform::process::spawn_detached(holder_cmd);
  ASSERT_TRUE(holder.has_value());
  // The holder is started without waiting, so this polls for up to 5 s (250 times 20 ms) until a
  // non-blocking attempt fails, which means that the holder has the lock. If the attempt succeeds
  // instead, closing the descriptor gives the lock back at once.
  for (int i = 0; i < 250; ++i) {
    int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    if (taken) break;
    std::this_thread::sleep_for(20ms);
  }
  auto out = run_window();
  // The whole group is ended because sleep inherits the locked descriptor from flock: ending flock
  // alone would leave the lock held until the sleep is over.
  platform::process::kill_group(*holder);
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_NE(log().find(busy_line(std::nullopt, false)), std::string::npos) << log();
}

// A later copy that asks while the first is still starting (it holds the
// lock and listens, but has no window yet) is answered once the window is up:
// its request waited in the socket's queue. The first copy is held between
// the two by a state file that is a pipe, read before the window opens.
TEST_F(SecondCopy, ARequestMadeWhileTheFirstStartsIsAnsweredByIt) {
  tarnwick_core::store::Store store;
  store.path = state / "state.json";
  fs::create_directories(state);
  store.state.settings.telemetry = false;
  ASSERT_TRUE(store.write_state(false));
  // A real store writes the state first, and its bytes are kept to be fed through the pipe later,
  // so the first copy reads a valid file.
  const std::string saved = read_file(store.path);
  fs::remove(store.path);
  // Opening a pipe for reading blocks until someone opens it for writing. The first copy therefore
  // stops at its state file for as long as this test wishes, with no timing to guess.
  ASSERT_EQ(::mkfifo(store.path.c_str(), 0600), 0);

  platform::process::Command c = window_command();
  c.env_set.emplace_back("TARNWICK_BENCH_FRAMES", "3");  // a few frames, then it closes
  auto first = platform::process::spawn_detached(c);
  ASSERT_TRUE(first.has_value()) << first.error().text();

  const fs::path socket = platform::desktop::single_instance::socket_path(lock);
  // Waits up to 60 s (3000 times 20 ms) for the socket file, the sign that the first copy has come
  // as far as its listener.
  for (int i = 0; i < 3000 && !fs::exists(socket); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(socket));
  // The request as a later copy makes it: connect, check who listens, ask.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison is strict because the copy below also takes the terminating zero, and a Unix
  // socket path has a small fixed limit.
  ASSERT_LT(socket.string().size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket.c_str(), socket.string().size() + 1);
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  ASSERT_EQ(::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size), 0);
  // The kernel supplies these credentials, so the pid is that of the process which really listens,
  // whatever the lock file says.
  EXPECT_EQ(peer.pid, *first);
  ASSERT_EQ(::write(client, "activate\n", 9), 9);

  // Now the first copy reads its state and opens its window.
  const int pipe = ::open(store.path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(pipe, 0);
  // The whole state goes out in one write, and closing the pipe afterwards gives the reader its
  // end of file. Without that close the first copy would go on waiting for more.
  ASSERT_EQ(::write(pipe, saved.data(), saved.size()), static_cast<ssize_t>(saved.size()));
  ::close(pipe);

  std::string answer;
  pollfd ready{client, POLLIN, 0};
  // A stream socket may deliver the answer in pieces, so reading goes on until the 3 bytes of "ok"
  // and its line break have arrived. Each wait lasts at most 120 s, and a closed connection or an
  // error ends the loop with whatever was received.
  while (answer.size() < 3 && ::poll(&ready, 1, 120'000) == 1) {
    char buffer[8];
    const ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(client);
  EXPECT_EQ(answer, "ok\n");
  int status = 0;
  // The first copy is a child of this process, so it can be waited for here even though it was
  // started detached. The wait also collects its exit status, which must be a normal exit with 0.
  ASSERT_EQ(::waitpid(*first, &status, 0), *first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log();
}

TEST(StartupBackground, RunsTheStepOnItsNamedThreadAndWaitsForIt) {
  std::string name;
  std::thread::id ran_on;
  // Atomic because both threads use it at the same time. The name and thread id are plain
  // variables, and may be read only after wait() has returned.
  std::atomic<bool> release{false};
  {
    Background step("legacy", [&] {
      char buffer[16] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      name = buffer;
      ran_on = std::this_thread::get_id();
      while (!release) std::this_thread::sleep_for(1ms);
    });
    // Must come before wait(): the step loops until it sees this flag, so the opposite order would
    // never end.
    release = true;
    step.wait();
    // The name is exactly 15 characters, the longest Linux allows for a thread, and with its
    // terminating zero it fills the 16 byte buffer.
    EXPECT_EQ(name, "tarnwick-legacy");
    EXPECT_NE(ran_on, std::this_thread::get_id());
    step.wait();  // a second wait returns at once
  }
  bool ran = false;
  { Background step("a-rather-long-job-name", [&] { ran = true; }); }  // the destructor waits
  // With the prefix this job's name is far over the 15 character limit, and the step must run all
  // the same. Reading the plain bool is sound because the destructor has already waited for the
  // thread.
  EXPECT_TRUE(ran);
}
