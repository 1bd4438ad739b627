/*
 * Checks how PATH is read from a login shell and how tools are then looked up on it. The fixture
 * points HOME at a temp folder, so a real bash runs a start file the test wrote; where exact
 * output or an exit code matters, a small script takes the shell's place. Either way
 * read_login_path starts the child and returns the text between two markers or a ReadError. The
 * last tests call the error texts, the probe command, the parser and the tool lookup directly,
 * with no login shell.
 */
#include <tarnwick_app/shell/login_path.hpp>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "temp_home.hpp"

using namespace tarnwick::login_path;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = ReadError::Kind;

namespace {

void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is written before the
  // mode changes and before a script is run; Linux refuses to execute a file that is still open
  // for writing.
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

constexpr auto EXEC = fs::perms::owner_all;

// A bash login shell whose start file is `profile`, with HOME in a temp folder.
class LoginShell : public ::testing::Test {
 protected:
  tw_test::TempHome home;
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  void SetUp() override { setenv("HOME", home.path().c_str(), 1); }
  void TearDown() override { setenv("HOME", old_home.c_str(), 1); }
  // bash reads .bash_profile only as a login shell, so a test that relies on this must pass -l.
  void profile(const std::string& text) { write_file(home.path() / ".bash_profile", text); }
};

// A stand-in "shell" that ignores its flags and runs `body` with sh.
fs::path fake_shell(const fs::path& dir, const std::string& body) {
  fs::path p = dir / "fake-shell";
  write_file(p, "#!/bin/sh\n" + body + "\n", EXEC);
  return p;
}

// The command name in a stat line stands in parentheses and may itself contain spaces or ')', so
// the search starts from the last ')' and the state letter is two places on. In "42 (sleep) S 1"
// the ')' is at index 9 and the 'S' at 11. A zombie ('Z') counts as dead: it was killed and only
// waits to be reaped.
bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

}  // namespace

TEST_F(LoginShell, NoiseBeforeAndAfterTheProbeIsIgnored) {
  profile("echo 'Welcome back'\nexport PATH=/tw-first:$PATH\ntrap 'echo bye' EXIT\n");
  auto path = read_login_path("/bin/bash", {"-i", "-l"});
  ASSERT_TRUE(path.has_value()) << path.error().text(false);
  EXPECT_TRUE(path->starts_with("/tw-first:")) << *path;
}

TEST_F(LoginShell, TheLastStartMarkerWins) {
  // The start file prints a complete marker pair of its own before the probe runs, so a parser
  // that took the first start marker would return /fake.
  profile("printf '__TARNWICK_PATH_START__/fake__TARNWICK_PATH_END__\\n'\nexport PATH=/tw-real:/usr/bin\n");
  auto path = read_login_path("/bin/bash", {"-l"});
  ASSERT_TRUE(path.has_value()) << path.error().text(false);
  EXPECT_EQ(*path, "/tw-real:/usr/bin");
}

TEST_F(LoginShell, AHangingShellIsKilledWithItsChildren) {
  fs::path pid_file = home.path() / "child.pid";
  profile("sleep 60 &\necho $! > " + pid_file.string() + "\nsleep 60\n");
  // Long enough for a login shell to reach its start file on a loaded
  // machine, so the child exists before the limit ends it.
  auto path = read_login_path("/bin/bash", {"-l"}, 3s);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().kind, Kind::TimedOut);
  EXPECT_EQ(path.error().text(false), "the login shell did not end in 3 s");
  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  // A missing or unreadable pid file leaves 0 here, and process_alive(0) is false, so without this
  // line the test would pass with no child ever started.
  ASSERT_GT(child, 1);
  for (int i = 0; i < 1000 && process_alive(child); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(process_alive(child)) << "the start file's background child survived";
}

TEST_F(LoginShell, TheLimitIsFiveSeconds) {
  profile("sleep 10\n");
  auto path = read_login_path("/bin/bash", {"-i", "-l"});
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().text(false), "the login shell did not end in 5 s");
  EXPECT_EQ(path.error().text(true), "el shell de login no terminó en 5 s");
}

TEST_F(LoginShell, ShellThatFailsAfterPrintingReportsItsErrorSize) {
  // The markers and the PATH are complete, yet exit status 1 decides the result; the 4 is the
  // length of "oops" on stderr.
  fs::path shell = fake_shell(home.path(), "printf '__TARNWICK_PATH_START__/bin__TARNWICK_PATH_END__'\nprintf oops >&2\nexit 1");
  auto path = read_login_path(shell.string(), {"-i", "-l"});
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error(), ReadError::failed(4));
  EXPECT_EQ(path.error().text(false), "the login shell failed (stderr of 4 bytes)");
}

TEST_F(LoginShell, MissingShellCannotStart) {
  auto path = read_login_path("/nonexistent/zsh", {"-l"});
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().text(false), "could not run /nonexistent/zsh: No such file or directory");
  EXPECT_EQ(path.error().text(true), "no se pudo ejecutar /nonexistent/zsh: No such file or directory");
}

TEST_F(LoginShell, OutputCasesFromARealChild) {
  struct Case {
    std::string body;
    ReadError error;
  };
  // With both markers present only the text between them is counted: "/a", a newline and "/b" make
  // 5 bytes, and the newline is what makes it unexpected. Without markers the whole output counts,
  // 10 bytes for "no markers". The octal \377 becomes byte 0xFF, which cannot occur in UTF-8.
  const Case cases[] = {
      {"printf '__TARNWICK_PATH_START____TARNWICK_PATH_END__'", ReadError::empty()},
      {"printf '__TARNWICK_PATH_START__/a\\n/b__TARNWICK_PATH_END__'", ReadError::unexpected(5)},
      {"printf 'no markers'", ReadError::unexpected(10)},
      {"printf '__TARNWICK_PATH_START__/\\377__TARNWICK_PATH_END__'", ReadError::not_utf8()},
  };
  for (const auto& c : cases) {
    fs::path shell = fake_shell(home.path(), c.body);
    auto path = read_login_path(shell.string(), {"-l"});
    ASSERT_FALSE(path.has_value()) << c.body;
    EXPECT_EQ(path.error(), c.error) << c.body;
  }
}

TEST(LoginPathText, EveryErrorInBothLanguages) {
  struct Case {
    ReadError error;
    const char* en;
    const char* es;
  };
  const Case cases[] = {
      {ReadError::not_utf8(), "the PATH is not UTF-8", "el PATH no es UTF-8"},
      {ReadError::empty(), "the login shell returned an empty PATH", "el shell de login devolvió un PATH vacío"},
      {ReadError::unexpected(12), "the login shell returned unexpected text (12 bytes)",
       "el shell de login devolvió texto inesperado (12 bytes)"},
      {ReadError::failed(0), "the login shell failed (stderr of 0 bytes)",
       "el shell de login falló (stderr de 0 bytes)"},
      {ReadError::wsl_check("boom"), "the check of the tools inside WSL failed: boom",
       "falló la revisión de las herramientas dentro de WSL: boom"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(false), c.en);
    EXPECT_EQ(c.error.text(true), c.es);
  }
}

TEST(LoginPathProbe, CommandPrintsMarkersAroundThePath) {
  // PATH is an argument of printf and not part of its format, so a '%' or a backslash in it is
  // printed as it stands; the quotes keep spaces together.
  EXPECT_EQ(probe_command(), "printf '%s%s%s' __TARNWICK_PATH_START__ \"$PATH\" __TARNWICK_PATH_END__");
  EXPECT_EQ(parse_probe_output("x__TARNWICK_PATH_START__/a:/b__TARNWICK_PATH_END__y").value(), "/a:/b");
  // The start marker printed twice: the text after the last one counts.
  EXPECT_EQ(parse_probe_output("__TARNWICK_PATH_START__/x__TARNWICK_PATH_START__ /y __TARNWICK_PATH_END__").value(),
            " /y ");
  // With no end marker the whole output is counted: 23 bytes of start marker plus 2 for "/a".
  EXPECT_EQ(parse_probe_output("__TARNWICK_PATH_START__/a").error(), ReadError::unexpected(25));
}

TEST(LoginPathTools, MissingToolsFollowsTheRules) {
  tw_test::TempHome dir;
  fs::path a = dir.path() / "a", b = dir.path() / "b";
  write_file(a / "git", "#!/bin/sh\n", EXEC);
  write_file(a / "claude", "not executable\n");
  fs::create_directories(b);
  fs::create_symlink(a / "git", b / "codex");
  write_file(b / "tmux-dir" / "x", "");
  // The leading, doubled and trailing colons make empty entries, which must not upset the search.
  // git is found in a and codex through the symlink in b; claude exists without an execute bit, so
  // it is missing, and the result keeps the order asked for.
  std::string path = ":" + a.string() + "::" + b.string() + ":";
  EXPECT_EQ(missing_tools(path, {"tmux", "git", "claude", "codex"}),
            (std::vector<std::string>{"tmux", "claude"}));
  EXPECT_EQ(missing_tools(a.string(), {(a / "git").string(), "tmux-dir"}), (std::vector<std::string>{"tmux-dir"}));
  EXPECT_EQ(missing_tools("", {"git"}), (std::vector<std::string>{"git"}));
  EXPECT_TRUE(is_executable(b / "codex"));
  EXPECT_FALSE(is_executable(a / "claude"));
  // A directory normally has execute bits too, so the mode alone is not enough to make something a
  // tool.
  EXPECT_FALSE(is_executable(b / "tmux-dir"));
  EXPECT_TRUE(on_path("sh"));
  EXPECT_FALSE(on_path("tarnwick-no-such-tool"));
}
