// Starting Claude Code in a terminal: the recent folders, the dropped-file
// text, the script's exact bytes and what dash and bash make of them with a
// fake `claude`, the terminal choice, and writing and starting a launch.

#include <OlvaneKit/Agents/LaunchScript.hpp>
#include <OlvaneKit/Pills/SessionBoard.hpp>

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream closes at the end of its statement, so the text is on disk before the
// permissions change. They are set outright, whatever the umask; a file to be executed needs
// owner_all instead of the default.
void writeFile(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Trailing slashes go before the comparisons, so "/home/me/" is still home and "/a/b///" finds the
// "/a/b" already listed and moves it to the front. With ten entries, "/new" pushes out the last
// one, "/p9", while "/p9" itself only moves and nothing is lost.
TEST(LaunchScript, RememberKeepsTenWithoutDuplicatesHomeOrRoot) {
  struct Case {
    std::string folder;
    Strings current;
    Strings out;
  };
  Strings ten;
  for (int i = 0; i < 10; ++i) ten.push_back("/p" + std::to_string(i));
  Strings shifted{"/new"};
  shifted.insert(shifted.end(), ten.begin(), ten.end() - 1);
  const Case cases[] = {
      {"/a/b///", {"/x", "/a/b", "/y"}, {"/a/b", "/x", "/y"}},
      {"/", {"/x"}, {"/x"}},
      {"", {"/x"}, {"/x"}},
      {"/home/me", {"/x"}, {"/x"}},
      {"/home/me/", {"/x"}, {"/x"}},
      {"/new", ten, shifted},
      {"/p9", ten, Strings{"/p9", "/p0", "/p1", "/p2", "/p3", "/p4", "/p5", "/p6", "/p7", "/p8"}},
  };
  for (const auto& c : cases) EXPECT_EQ(LaunchScript::remember(c.folder, c.current, "/home/me", 10), c.out) << c.folder;
}

// Each path is followed by a space so that typing can go on after it, and no paths at all still
// give one space. Ordinary special characters get a backslash each; a control character switches
// the whole name to the $'…' form, where byte 1 is written as \x01.
TEST(LaunchScript, DropTextEscapesShellCharactersAndQuotesControls) {
  struct Case {
    Strings paths;
    std::string text;
  };
  const Case cases[] = {
      {{}, " "},
      {{"/a/plain-file_1.txt"}, "/a/plain-file_1.txt "},
      {{"/a/my (copy) it's $5.pdf"}, "/a/my\\ \\(copy\\)\\ it\\'s\\ \\$5.pdf "},
      {{"/x", "/y z"}, "/x /y\\ z "},
      {{"/a\"\\&;|<>*?[]{}`!#~"}, "/a\\\"\\\\\\&\\;\\|\\<\\>\\*\\?\\[\\]\\{\\}\\`\\!\\#\\~ "},
      // A line feed would submit the line: the name goes in $'…'.
      {{"/tmp/evil\nrm -rf ~"}, "$'/tmp/evil\\nrm -rf ~' "},
      {{"/t/a'b\\c\x01\td"}, "$'/t/a\\'b\\\\c\\x01\\td' "},
  };
  for (const auto& c : cases) EXPECT_EQ(LaunchScript::dropText(c.paths), c.text);
}

// The prompt is trimmed, and a single quote inside it closes the quoting, adds an escaped quote
// and opens it again. The prompt travels in OLVANE_PROMPT, so the command given to -lic is the
// same for every prompt that is not blank; a blank one calls claude with no argument, not an empty
// one. The rm stands before the cd, whose failure ends the script, so the file is deleted either
// way.
TEST(LaunchScript, TheScriptsBytes) {
  EXPECT_EQ(LaunchScript::script("  fix it's tests \n", "/home/me/o'brien app"),
            "#!/bin/sh\n"
            "rm -f \"$0\"\n"
            "cd '/home/me/o'\\''brien app' || exit 1\n"
            "export OLVANE_PROMPT='fix it'\\''s tests'\n"
            "exec \"${SHELL:-/bin/bash}\" -lic 'claude \"$OLVANE_PROMPT\"; exec \"${SHELL:-/bin/bash}\" -l'\n");
  EXPECT_EQ(LaunchScript::script(" \n\t", "/p"),
            "#!/bin/sh\n"
            "rm -f \"$0\"\n"
            "cd '/p' || exit 1\n"
            "export OLVANE_PROMPT=''\n"
            "exec \"${SHELL:-/bin/bash}\" -lic 'claude; exec \"${SHELL:-/bin/bash}\" -l'\n");
}

/// The script run by `shell` with a fake claude and a SHELL that runs its
/// command without profiles, so nothing else changes PATH.
struct ScriptRun {
  // The argument count on the first line, then each argument in brackets: a prompt split into two
  // words would read "2", then "[a][b]".
  std::string argv;
  std::string prompt;
  std::string pwd;
  bool deleted = false;
};

ScriptRun runScript(const std::string& shell, const std::string& prompt, const std::string& folderName) {
  tw_test::TempHome home;
  const fs::path bin = home.path() / "bin";
  const fs::path out = home.path() / "out";
  const fs::path folder = home.path() / folderName;
  fs::create_directories(bin);
  fs::create_directories(out);
  fs::create_directories(folder);
  writeFile(bin / "claude",
            "#!/bin/sh\n"
            "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]' \"$a\"; done; } > \"$OUT/argv\"\n"
            "printf '%s' \"$OLVANE_PROMPT\" > \"$OUT/prompt\"\n"
            "pwd > \"$OUT/pwd\"\n",
            fs::perms::owner_all);
  // Given -lic, it runs the command in a bash without start-up files. The script's closing call
  // passes only -l and reaches the exit, so the run ends there instead of waiting in an
  // interactive shell.
  writeFile(bin / "loginshell",
            "#!/bin/sh\n"
            "if [ \"$1\" = -lic ]; then exec /bin/bash --noprofile --norc -c \"$2\"; fi\n"
            "exit 0\n",
            fs::perms::owner_all);
  // The spaces in the name check that the script quotes "$0" when it deletes itself.
  const fs::path path = home.path() / "Claude Code 1234ABCD.command";
  writeFile(path, LaunchScript::script(prompt, folder.string()), fs::perms::owner_all);
  platform::process::Command command;
  command.argv = {shell, path.string()};
  // The stub folder comes first in PATH, so claude resolves to the stub even on a machine that has
  // the real one.
  command.env_set = {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"SHELL", (bin / "loginshell").string()}, {"OUT", out.string()}};
  command.timeout = std::chrono::seconds(30);
  auto result = platform::process::run(command);
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_TRUE(result && result->ok()) << (result ? result->err : result.error().text());
  return {readFile(out / "argv"), readFile(out / "prompt"), readFile(out / "pwd"), !fs::exists(path)};
}

TEST(LaunchScript, DashAndBashRunClaudeWithThePromptInTheFolder) {
  // Every piece here would change if a shell parsed it again: quotes, a variable, two command
  // substitutions, a tilde and a star. The \\n is a backslash and an n, which must not turn into a
  // line feed.
  const std::string prompt = "it's \"$HOME\" `id` $(id) \\n 100% ~ *";
  for (const std::string shell : {"/bin/dash", "/bin/bash"}) {
    if (!fs::exists(shell)) continue;
    const ScriptRun run = runScript(shell, "  " + prompt + "\n", "o'brien (app) $x");
    EXPECT_EQ(run.argv, "1\n[" + prompt + "]") << shell;
    EXPECT_EQ(run.prompt, prompt) << shell;
    // Only the end is compared, as the temporary home in front differs; the line feed comes from
    // pwd.
    EXPECT_TRUE(run.pwd.ends_with("/o'brien (app) $x\n")) << shell << " " << run.pwd;
    EXPECT_TRUE(run.deleted) << shell;
    const ScriptRun bare = runScript(shell, "   ", "plain");
    EXPECT_EQ(bare.argv, "0\n") << shell;
    EXPECT_EQ(bare.prompt, "") << shell;
  }
}

TEST(LaunchScript, WaysAndTheTerminalChoice) {
  EXPECT_EQ(LaunchScript::way("com.apple.Terminal"), (LaunchScript::Way{true, {}}));
  EXPECT_EQ(LaunchScript::way("com.googlecode.iterm2"), (LaunchScript::Way{true, {}}));
  EXPECT_EQ(LaunchScript::way("com.mitchellh.ghostty"), (LaunchScript::Way{false, {"-e", "%s"}}));
  EXPECT_EQ(LaunchScript::way("org.alacritty"), (LaunchScript::Way{false, {"-e", "%s"}}));
  EXPECT_EQ(LaunchScript::way("net.kovidgoyal.kitty"), (LaunchScript::Way{false, {"%s"}}));
  EXPECT_EQ(LaunchScript::way("com.github.wez.wezterm"), (LaunchScript::Way{false, {"start", "--", "%s"}}));
  EXPECT_EQ(LaunchScript::way("com.apple.terminal"), std::nullopt);

  // The last used terminal wins if it is known, even when it is not running. An unknown or empty
  // one gives way to a running terminal, with Terminal taken over kitty and Ghostty over
  // Alacritty, and Terminal is the answer when nothing runs.
  struct Case {
    std::optional<std::string> last;
    std::set<std::string> running;
    std::string chosen;
  };
  const Case cases[] = {
      {"org.alacritty", {}, "org.alacritty"},
      {"com.example.unknown", {"net.kovidgoyal.kitty"}, "net.kovidgoyal.kitty"},
      {std::nullopt, {"net.kovidgoyal.kitty", "com.apple.Terminal"}, "com.apple.Terminal"},
      {std::nullopt, {"org.alacritty", "com.mitchellh.ghostty"}, "com.mitchellh.ghostty"},
      {std::nullopt, {}, "com.apple.Terminal"},
      {"", {"com.github.wez.wezterm"}, "com.github.wez.wezterm"},
  };
  for (const auto& c : cases) EXPECT_EQ(LaunchScript::terminal(c.last, c.running), c.chosen);
}

TEST(LaunchScript, RunningTerminalsAreReadFromProc) {
  tw_test::TempHome proc;
  const auto process = [&](const std::string& pid, const std::string& comm) {
    fs::create_directories(proc.path() / pid);
    writeFile(proc.path() / pid / "comm", comm + "\n");
  };
  process("101", "kitty");
  process("102", "bash");
  // A folder whose name is not a process number is passed over, so this alacritty must not appear
  // in the result.
  process("self", "alacritty");
  process("103", "wezterm-gui");
  process("104", "wezterm");
  EXPECT_EQ(runningTerminals(proc.path()), (std::set<std::string>{"net.kovidgoyal.kitty", "com.github.wez.wezterm"}));
  EXPECT_TRUE(runningTerminals(proc.path() / "missing").empty());
}

class Launch : public ::testing::Test {
 protected:
  tw_test::TempHome home;
  SessionLauncher launcher;
  LaunchSystem system;
  // Looked up at each call, so a test can change what is installed after SetUp has run.
  std::set<std::string> installed{"kitty", "x-terminal-emulator"};
  std::vector<platform::process::Command> started;

  void SetUp() override {
    system.find = [this](const std::string& program) -> std::optional<fs::path> {
      if (installed.contains(program)) return fs::path("/usr/bin") / program;
      return std::nullopt;
    };
    system.start = [this](const platform::process::Command& c) {
      started.push_back(c);
      return true;
    };
    system.running = [] { return std::set<std::string>{"net.kovidgoyal.kitty"}; };
    system.folder = [this]() -> std::expected<fs::path, std::string> { return home.path(); };
    launcher.selectedFolder = "/srv/project";
  }
};

TEST_F(Launch, WritesAPrivateScriptAndStartsTheRunningTerminal) {
  auto path = launchSession(launcher, "hello there", system);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->parent_path(), home.path());
  const std::string name = path->filename().string();
  // The sum is 12 characters for "Claude Code " with its space, 8 that vary and 8 for ".command".
  EXPECT_TRUE(name.starts_with("Claude Code ") && name.ends_with(".command") && name.size() == 12 + 8 + 8) << name;
  EXPECT_EQ(readFile(*path), LaunchScript::script("hello there", "/srv/project"));
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // The script contains the prompt, so only the owner may read it, and the owner must be able to
  // execute it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].argv, (Strings{"kitty", path->string()}));
  EXPECT_TRUE(started[0].new_session);
}

TEST_F(Launch, FallsBackToTheDefaultTerminalAndFailsWithout) {
  // Kitty is still reported as running but can no longer be found, so the launch moves on to the
  // default terminal, which takes the script after -e.
  installed = {"x-terminal-emulator"};
  auto path = launchSession(launcher, "", system);
  ASSERT_TRUE(path);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].argv, (Strings{"x-terminal-emulator", "-e", path->string()}));
  installed.clear();
  EXPECT_EQ(launchSession(launcher, "", system).error(), "no terminal found");
  // No terminal is installed at this point either, so the error also shows that the folder is
  // checked before the terminal.
  launcher.selectedFolder.reset();
  EXPECT_EQ(launchSession(launcher, "", system).error(), "no project folder chosen");
  launcher.selectedFolder = "relative/dir";
  EXPECT_FALSE(launchSession(launcher, "", system));
  EXPECT_EQ(started.size(), 1u);
}

TEST_F(Launch, AFailedStartLeavesNoScriptBehind) {
  // The script is written before the start is tried, so a failed start has to delete it again.
  system.start = [](const platform::process::Command&) { return false; };
  EXPECT_EQ(launchSession(launcher, "x", system).error(), "the terminal did not start");
  EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST(ChooseFolder, ThePickedFolderIsChosenAndRemembered) {
  SessionLauncher launcher;
  std::vector<std::string> saved;
  launcher.save = [&](std::string_view key, const nlohmann::json&) { saved.emplace_back(key); };
  chooseFolder(launcher, "/srv/a/", "/home/me");
  EXPECT_EQ(launcher.selectedFolder, "/srv/a");
  EXPECT_EQ(launcher.recentProjects, Strings{"/srv/a"});
  // Home can be chosen but is not remembered; the list stays as it was, which is why saved holds a
  // single entry further down.
  chooseFolder(launcher, "/home/me", "/home/me");
  EXPECT_EQ(launcher.selectedFolder, "/home/me");
  EXPECT_EQ(launcher.recentProjects, Strings{"/srv/a"});
  EXPECT_EQ(saved, Strings{"launcher.recentProjects"});
  // A path that is not absolute is ignored and the earlier choice stands.
  chooseFolder(launcher, "not/absolute", "/home/me");
  EXPECT_EQ(launcher.selectedFolder, "/home/me");
}

}  // namespace
}  // namespace pemma
