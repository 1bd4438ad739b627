// Computer control and plug-ins at launch, on real files: control files
// written with the marker and kept out of git, a user's own file never
// touched, links refused, the browser package installed once by a fake npm,
// and plug-ins passed only while their approval matches.

#include <tarnwick_core/session/control.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/session/launch_inputs.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/session/open.hpp>
#include <tarnwick_core/control/control.hpp>
#include <tarnwick_core/agent/agent_exe.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/plugin/plugin.hpp>
#include "fake_agents.hpp"
#include "session_fixture.hpp"
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace {

using namespace tarnwick_core;
using namespace tarnwick_core::session;
using namespace session_test;
using K = SessionErrorKind;
using model::Agent;

// Stands in for npm through PATH and the NPM_* variables. It logs its arguments before doing
// anything else, so a run that then fails is counted too. The install folder is read from $3: in
// `install --prefix /p pkg` that is /p. Planting a file comes before the failure exit and the
// package write, and the lock file repeats integrity values that a test can replace for
// playwright-core.
constexpr const char* FAKE_NPM = R"SH(#!/bin/sh
echo "$@" >> "$NPM_LOG"
if [ -n "$NPM_PLANT" ]; then mkdir -p "$(dirname "$NPM_PLANT")"; echo '{}' > "$NPM_PLANT"; fi
if [ -n "$NPM_FAIL" ]; then echo "  no network here  " >&2; exit 7; fi
d="$3/node_modules/@playwright/mcp"
mkdir -p "$d"
printf '{"name":"@playwright/mcp","version":"%s"}' "${NPM_VERSION:-0.0.85}" > "$d/package.json"
echo "// cli" > "$d/cli.js"
i1=sha512-bSfECMbLXhJdWkGhLzNMxTZuazG+9IDJ679gflji3yyD94e7ARnGdqmJmG6lTPB+gYX+OiFLmX5myBl62+wZEw==
i2=sha512-raaHhtTYsm9ydMdGa11MEIwI8KM9RP4CuyvAb/lbd6e3bYhsBHXPMVGvyYJWldQxwUgMYnngY2VY5vCpimB2Dg==
i3=${NPM_CORE_INTEGRITY:-sha512-HZVc/E3nqrasH7PPvJNwc7aCNsKXKjvtViZBpeFfopGOeB0zr3r5q4TKfqzkrdIcCKWCulyLVVGtla/LYbmxUQ==}
printf '{"packages":{"":{},"node_modules/@playwright/mcp":{"integrity":"%s"},"node_modules/playwright":{"integrity":"%s"},"node_modules/playwright-core":{"integrity":"%s"}}}' "$i1" "$i2" "$i3" > "$3/package-lock.json"
)SH";

const std::string MARK = std::string(control::MARKER);
// The PATH the tests started with; tests that hide npm put it back.
const std::string START_PATH = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

// Gives each test its own home, state folder, repository and store, and a Cursor session "s1" in
// project "p1". The paths are built from tmp in their initialisers, so tmp has to stay declared
// before them. Tests change s and call launch_control again to act out successive launches of one
// session.
class LaunchControl : public ::testing::Test {
 protected:
  TempDir tmp;
  Repo repo;
  fs::path home = tmp.path / "home";
  fs::path state = tmp.path / "state";
  fs::path bin = tmp.path / "bin";
  fs::path npm_log = tmp.path / "npm.log";
  store::Store store;
  model::Session s;

  // The environment belongs to the whole process, so values left by an earlier test, such as
  // NPM_PLANT or NPM_VERSION, must be cleared here. The fake's folder goes in front of the
  // starting PATH: npm resolves to the script while sh, git and mkdir are still found.
  void SetUp() override {
    // Desktop control is the control that needs no package: these tests
    // deliver it as a build that has the control mode would.
    agent_exe::set_built_for_tests(agent_exe::Mode::Control, true);
    fs::create_directories(home);
    fs::create_directories(state);
    write_file(bin / "npm", FAKE_NPM);
    fs::permissions(bin / "npm", fs::perms::owner_all);
    setenv("HOME", home.c_str(), 1);
    setenv("PATH", (bin.string() + ":" + START_PATH).c_str(), 1);
    setenv("NPM_LOG", npm_log.c_str(), 1);
    unsetenv("NPM_FAIL");
    unsetenv("NPM_VERSION");
    unsetenv("NPM_CORE_INTEGRITY");
    unsetenv("NPM_PLANT");
    store.path = state / "state.json";
    model::Project p;
    p.id = "p1";
    p.name = "App";
    p.path = repo.work;
    store.state.projects.push_back(p);
    s.id = "s1";
    s.project_id = "p1";
    s.cwd = repo.work;
    s.agent = Agent::Cursor;
  }
  // A test may end with PATH pointing at an empty folder, which would hide git from the next
  // fixture's Repo, built before SetUp runs. The mode override is dropped for the same reason: it
  // is process-wide.
  void TearDown() override {
    setenv("PATH", START_PATH.c_str(), 1);
    agent_exe::set_built_for_tests(agent_exe::Mode::Control, std::nullopt);
  }
  // The fake appends one line per run, so newlines count runs, including failed ones. Without a
  // log, read_file yields an empty string and the count is 0.
  int npm_runs() {
    std::string log = read_file(npm_log);
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  // Git's per-repository ignore list, which is not itself committed, so an entry here hides a file
  // without changing the user's .gitignore.
  std::string exclude() { return read_file(repo.work / ".git" / "info" / "exclude"); }
  // Counts direct children, hidden ones included, so a leftover temporary file beside the expected
  // one would raise the result.
  size_t entries(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
  }
};

// Three files cover the three cases: marked for s1 is removed, marked for s2 stays, unmarked
// stays. Removal therefore depends on both the marker and the session id in it, and it reaches
// files of agents other than the session's own.
TEST_F(LaunchControl, ControlOffRemovesOnlyThisSessionsMarkedFiles) {
  write_file(repo.work / ".cursor/mcp.json", "// " + MARK + " Session: s1\n{}\n");
  write_file(repo.work / ".gemini/settings.json", "// " + MARK + " Session: s2\n{}\n");
  write_file(repo.work / ".grok/config.toml", "# my own settings\n");
  s.control.real_chrome = true;  // alone it is no control
  auto d = launch_control(store, s);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(*d, control::ControlDelivery{});
  EXPECT_FALSE(fs::exists(repo.work / ".cursor/mcp.json"));
  EXPECT_TRUE(fs::exists(repo.work / ".gemini/settings.json"));
  EXPECT_EQ(read_file(repo.work / ".grok/config.toml"), "# my own settings\n");
}

// Follows one project file through its life: written, excluded from git, rewritten by a second
// launch, then deleted by a launch with control off.
TEST_F(LaunchControl, WritesMarkedProjectFileExcludesItAndRemovesItWhenControlEnds) {
  s.control.desktop = true;
  auto d = launch_control(store, s);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->args, std::vector<std::string>{"--approve-mcps"});
  fs::path f = repo.work / ".cursor/mcp.json";
  std::string content = read_file(f);
  EXPECT_EQ(control::marked_session(*control::mark_text(content)), "s1");
  // The quotes around both parts check that the flag and the folder are two separate strings in
  // the file's argument list.
  EXPECT_NE(content.find("\"--state-dir\",\"" + state.string() + "\""), std::string::npos);
  EXPECT_NE(exclude().find("/.cursor/mcp.json\n"), std::string::npos);
  EXPECT_EQ(entries(repo.work / ".cursor"), 1u);  // no temporary file left
  // Without the exclude line, porcelain status would list .cursor/ as untracked. Empty output
  // shows that git really honours the entry.
  EXPECT_EQ(session_test::git(repo.work, {"status", "--porcelain"}), "");
  // A second launch overwrites our own file and adds no second exclude line.
  ASSERT_TRUE(launch_control(store, s));
  // First and last occurrence coincide when there is a single one. The earlier check already
  // proved that the line is present, so two "not found" results cannot pass here.
  EXPECT_EQ(exclude().find("/.cursor/mcp.json"), exclude().rfind("/.cursor/mcp.json"));
  s.control = {};
  ASSERT_TRUE(launch_control(store, s));
  EXPECT_FALSE(fs::exists(f));
}

// Control stays on while the agent changes from Cursor to Grok, so the stale file has to be
// removed by a launch that also writes a new one.
TEST_F(LaunchControl, ChangingTheKindRemovesTheOldKindsFile) {
  s.control.desktop = true;
  ASSERT_TRUE(launch_control(store, s));
  s.agent = Agent::Grok;
  ASSERT_TRUE(launch_control(store, s));
  EXPECT_FALSE(fs::exists(repo.work / ".cursor/mcp.json"));
  EXPECT_TRUE(fs::exists(repo.work / ".grok/config.toml"));
}

// Ownership is decided by the marker, not by the path. The unmarked JSON stops the launch with its
// path in the error and its bytes intact. The same path with a marker line, here naming no
// session, is overwritten and then carries s1.
TEST_F(LaunchControl, AUsersOwnFileStopsTheLaunchAndStaysUntouched) {
  s.control.desktop = true;
  fs::path f = repo.work / ".cursor/mcp.json";
  write_file(f, "{\"mcpServers\":{}}\n");
  auto d = launch_control(store, s);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, K::ControlFileExists);
  EXPECT_EQ(d.error().path, f);
  EXPECT_EQ(read_file(f), "{\"mcpServers\":{}}\n");
  // Another session's marked file may be taken over.
  write_file(f, "// " + MARK + "\n{}\n");
  ASSERT_TRUE(launch_control(store, s));
  EXPECT_EQ(control::marked_session(*control::mark_text(read_file(f))), "s1");
}

// Covers a link at either level of .cursor/mcp.json: the folder, then the file. Writing through
// the first would create a file in outside, and through the second would replace mine.json, so
// both targets are checked as well as the error.
TEST_F(LaunchControl, LinksBelowTheSessionFolderAreRefused) {
  s.control.desktop = true;
  fs::path outside = tmp.path / "outside";
  fs::create_directories(outside);
  fs::create_symlink(outside, repo.work / ".cursor");
  auto d = launch_control(store, s);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, K::ControlSymlink);
  EXPECT_TRUE(fs::is_empty(outside));
  // A link in place of the file itself is refused too; its target stays.
  fs::remove(repo.work / ".cursor");
  // fs::remove took away the link and not its target, so a real folder can now take its place and
  // the next refusal can come from the file link alone.
  fs::create_directories(repo.work / ".cursor");
  write_file(outside / "mine.json", "keep");
  fs::create_symlink(outside / "mine.json", repo.work / ".cursor/mcp.json");
  d = launch_control(store, s);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, K::ControlSymlink);
  EXPECT_EQ(read_file(outside / "mine.json"), "keep");
}

// The session folder lies two levels below home, so the folders above it include home/work, home
// itself and tmp. An env file in home's own .gemini is accepted, while one between home and the
// session or one above home stops the launch.
TEST_F(LaunchControl, GeminiRefusesAnEnvFileAboveButNotTheHomesOwn) {
  s.agent = Agent::Gemini;
  s.control.desktop = true;
  s.cwd = home / "work" / "app";
  fs::create_directories(s.cwd);
  write_file(home / ".gemini/.env", "KEY=home\n");
  setenv("HOME", (home.string() + "/").c_str(), 1);  // a trailing separator names the same folder
  auto d = launch_control(store, s);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->env, (std::vector<std::pair<std::string, std::string>>{{"GEMINI_CLI_TRUST_WORKSPACE", "true"}}));
  // Gemini also gets a policy file, kept in the state folder under the session's id rather than in
  // the project.
  EXPECT_TRUE(fs::exists(state / "control/s1.mcp.policy.toml"));
  for (fs::path above : {home / "work" / ".gemini/.env", tmp.path / ".gemini/.env"}) {
    write_file(above, "KEY=secret\n");
    d = launch_control(store, s);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, K::GeminiEnvFile);
    EXPECT_EQ(d.error().path, above);
    // Removing the file keeps the second pass honest: its error must name the second path, which
    // it could not do reliably if the first file still stood there.
    fs::remove(above);
  }
}

// Checks that a missing tool or an unsupported agent is reported as an error, and that neither
// route starts npm.
TEST_F(LaunchControl, PreconditionsAndUnsupportedKinds) {
  s.control.mobile = true;
  auto d = launch_control(store, s);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, K::MaestroNotFound);
  EXPECT_EQ(d.error().path, home / ".maestro/bin/maestro");
  // An empty file without an execute bit is enough for the launch to succeed, so this precondition
  // is about the file being present and not about running it.
  write_file(home / ".maestro/bin/maestro", "");
  EXPECT_TRUE(launch_control(store, s));
  s.agent = Agent::OpenCode;
  s.control = {true, false, false, false};
  d = launch_control(store, s);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, K::Control);
  EXPECT_EQ(d.error().text(), "computer control is not available for OpenCode yet");
  EXPECT_EQ(npm_runs(), 0);
}

// In a git pattern, [1] is a character class: an unescaped /web[1]/ would match a folder web1 and
// miss web[1]. The line is also anchored at the repository root although the session starts in a
// subfolder.
TEST_F(LaunchControl, ExcludeLineEscapesPatternCharacters) {
  fs::path sub = repo.work / "web[1]";
  fs::create_directories(sub);
  s.cwd = sub;
  s.control.desktop = true;
  ASSERT_TRUE(launch_control(store, s));
  EXPECT_NE(exclude().find("/web\\[1\\]/.cursor/mcp.json\n"), std::string::npos) << exclude();
}

// Claude Code receives its config by argument from the state folder, so no project file is
// involved. The log is compared as a whole, which pins the version, the prefix and
// --ignore-scripts, and also proves a single run. The second launch finds version 0.0.85 and adds
// no run.
TEST_F(LaunchControl, BrowserInstallsThePinnedPackageOnce) {
  s.agent = Agent::ClaudeCode;
  s.control.browser = true;
  auto d = launch_control(store, s);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(npm_runs(), 1);
  fs::path pw = state / "control/playwright";
  EXPECT_EQ(read_file(npm_log), "install --prefix " + pw.string() + " @playwright/mcp@0.0.85 --ignore-scripts\n");
  EXPECT_EQ(d->args, (std::vector<std::string>{"--mcp-config", (state / "control/s1.mcp.json").string()}));
  EXPECT_NE(read_file(state / "control/s1.mcp.json").find(control::playwright_cli(pw).string()), std::string::npos);
  ASSERT_TRUE(launch_control(store, s));
  EXPECT_EQ(npm_runs(), 1);
  // Another version counts as missing and is installed over.
  write_file(control::playwright_package_json(pw), R"({"name":"@playwright/mcp","version":"0.0.84"})");
  ASSERT_TRUE(launch_control(store, s));
  EXPECT_EQ(npm_runs(), 2);
}

// The fake plants the file while npm runs, after any check made before the installation. The
// launch must therefore look again before writing. Expecting exactly the planted `{}` shows that
// it was not replaced.
TEST_F(LaunchControl, AFileMadeDuringTheInstallationIsNotReplaced) {
  s.control.browser = true;  // a Cursor session: the project file waits for the package
  fs::path f = repo.work / ".cursor/mcp.json";
  setenv("NPM_PLANT", f.c_str(), 1);
  auto d = launch_control(store, s);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, K::ControlFileExists);
  EXPECT_EQ(read_file(f), "{}\n");
}

// Both results start as success, since a default std::expected<void> holds a value, and each
// thread writes its own one. The joins must precede the reads. One logged run with two successes
// means that one caller used the other's installation.
TEST_F(LaunchControl, TwoLaunchesAtOnceRunNpmOnce) {
  fs::path pw = state / "control/playwright";
  std::expected<void, SessionError> a, b;
  std::thread t1([&] { a = ensure_playwright(pw); });
  std::thread t2([&] { b = ensure_playwright(pw); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a && b);
  EXPECT_EQ(npm_runs(), 1);
}

// Walks through the failures in turn: npm exits with an error, installs a package with another
// integrity value, installs another version, or cannot be found. Each setting is undone or
// overridden before the next step so that it cannot cause the later result.
TEST_F(LaunchControl, FailedInstallationsNameTheCommand) {
  fs::path pw = state / "control/playwright";
  std::string cmd = "npm install --prefix " + pw.string() + " @playwright/mcp@0.0.85 --ignore-scripts";
  setenv("NPM_FAIL", "1", 1);
  auto r = ensure_playwright(pw);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::PlaywrightInstall);
  EXPECT_EQ(r.error().warmup.kind, WarmupFailure::Kind::Exit);
  EXPECT_EQ(r.error().warmup.code, 7);
  // The fake prints this text with two spaces on either side, so the stored output has been
  // trimmed.
  EXPECT_EQ(r.error().warmup.output, "no network here");
  EXPECT_NE(r.error().text().find("`" + cmd + "`"), std::string::npos) << r.error().text();
  unsetenv("NPM_FAIL");
  // An archive other than the reviewed one is not kept.
  setenv("NPM_CORE_INTEGRITY", "sha512-other", 1);
  r = ensure_playwright(pw);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().warmup.kind, WarmupFailure::Kind::NotInstalled);
  // npm itself exited with 0 here, so the rejection comes from checking the lock file afterwards,
  // and the installed tree has to be deleted.
  EXPECT_FALSE(fs::exists(pw / "node_modules"));
  unsetenv("NPM_CORE_INTEGRITY");
  setenv("NPM_VERSION", "1.0.0", 1);
  r = ensure_playwright(pw);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().warmup.kind, WarmupFailure::Kind::NotInstalled);
  fs::create_directories(tmp.path / "empty");
  // PATH now holds nothing but an empty folder, so no npm can be resolved, neither the fake nor a
  // real one.
  setenv("PATH", (tmp.path / "empty").c_str(), 1);
  r = ensure_playwright(pw);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().warmup.kind, WarmupFailure::Kind::NotFound);
  EXPECT_EQ(playwright_installed(pw), false);
}

// exec turns the shell into sleep, so the process that gets killed is the one that waits and no
// child is left behind. The 200 ms limit is far below the 30 s sleep. Rewriting the script keeps
// the execute bit from SetUp.
TEST_F(LaunchControl, HungNpmIsKilledAtTheLimit) {
  write_file(bin / "npm", "#!/bin/sh\nexec sleep 30\n");
  auto r = ensure_playwright_within(state / "control/playwright", std::chrono::milliseconds(200));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().warmup.kind, WarmupFailure::Kind::TimedOut);
}

// Plug-ins at launch.

class LaunchPlugins : public LaunchControl {
 protected:
  fs::path log_file = tmp.path / "tarnwick.log";
  // The base set-up must run first because it assigns Cursor, which the next line replaces with
  // Claude Code.
  void SetUp() override {
    LaunchControl::SetUp();
    s.agent = Agent::ClaudeCode;
  }
  // Creates a minimal plug-in of a manifest and one command. The canonical path is returned so
  // that comparisons use the resolved folder.
  fs::path add(const fs::path& plugins, const std::string& dir, const std::string& manifest) {
    write_file(plugins / dir / ".claude-plugin/plugin.json", manifest);
    write_file(plugins / dir / "commands/hello.md", "Say hello.\n");
    return fs::canonical(plugins / dir);
  }
  // Computes the hash as approval would record it. Callers must ask again after editing a file,
  // because the hash covers the plug-in's contents.
  std::string hash_of(const fs::path& folder) {
    auto p = plugin::load(folder, false);
    EXPECT_TRUE(p);
    return p ? p->hash : "";
  }
};

// Sets up an approved, an unapproved, a changed and an invalid plug-in in the user's folder, plus
// an approved one in the project. Approval is a name-to-hash pair, held in the settings for user
// plug-ins and in the project entry for project ones.
TEST_F(LaunchPlugins, ApprovedPassUnapprovedChangedAndBrokenAreSkipped) {
  fs::path user = state / "plugins";
  fs::path good = add(user, "a-good", R"({"name":"good"})");
  add(user, "b-new", R"({"name":"new"})");
  fs::path changed = add(user, "c-changed", R"({"name":"changed"})");
  add(user, "d-broken", R"({"name":"Broken"})");
  fs::path proj = add(repo.work / ".tarnwick/plugins", "own", R"({"name":"own"})");
  store.state.settings.plugins_trust = {{"good", hash_of(good)}, {"changed", hash_of(changed)}};
  store.state.projects[0].plugins_trust = {{"own", hash_of(proj)}};
  // Adding a file after the hash was stored makes the current hash differ from the approved one,
  // while the name still matches.
  write_file(changed / "commands/extra.md", "More.\n");
  control::ControlDelivery d;
  d.args = {"--x"};
  auto r = with_plugins(store, s, d);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->delivery.args, d.args);
  fs::path cache = state / "plugin-cache";
  // Cache folders are named by content hash, so the path handed to the agent identifies the
  // approved bytes.
  fs::path good_copy = cache / hash_of(good), proj_copy = cache / hash_of(proj);
  // raw_args hold text already quoted for a shell, unlike args, which pass through unchanged. The
  // user's plug-in comes before the project's.
  EXPECT_EQ(r->delivery.raw_args, (std::vector<std::string>{"--plugin-dir", "'" + good_copy.string() + "'", "--plugin-dir",
                                                            "'" + proj_copy.string() + "'"}));
  EXPECT_EQ(read_file(good_copy / "commands/hello.md"), "Say hello.\n");
  struct stat st;
  ASSERT_EQ(::stat((good_copy / "commands/hello.md").c_str(), &st), 0);
  // write_file made the source writable by its owner, so 0444 shows that the copy had its write
  // bits removed.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  // Only the changed plug-in reaches the user's notice. The unapproved and invalid ones are
  // recorded in the log alone.
  EXPECT_EQ(r->notice, "Plugin changed since its approval, not loaded in this session: changed. Review it and approve it again.");
  // The process-wide log is installed once per process, so the launch is
  // logged in a child: the test process never installs it, and each test
  // that reads it starts from an empty one.
  const pid_t pid = ::fork();
  if (pid == 0) {
    applog::init(applog::Logger{log_file});
    ::_exit(with_plugins(store, s, d) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The child reports through its exit status, 0 for a successful call, because its memory is
  // separate from the parent's. Waiting first also guarantees that the log is complete when it is
  // read.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string log = read_file(log_file);
  EXPECT_NE(log.find("INFO plugin new skipped: not approved"), std::string::npos) << log;
  EXPECT_NE(log.find("WARN plugin changed skipped: changed since its approval"), std::string::npos);
  EXPECT_NE(log.find("WARN plugin " + (user / "d-broken").string() + " skipped: the name \"Broken\" must be non-empty"),
            std::string::npos);
}

TEST_F(LaunchPlugins, TheAgentGetsACopyThatLaterChangesDoNotReach) {
  fs::path good = add(state / "plugins", "good", R"({"name":"good"})");
  std::string hash = hash_of(good);
  store.state.settings.plugins_trust = {{"good", hash}};
  write_file(good / "run.sh", "echo reviewed\n");
  fs::permissions(good / "run.sh", fs::perms::owner_all);
  // run.sh was added after the first hash, so approval must be renewed or the plug-in would be
  // skipped as changed.
  hash = hash_of(good);
  store.state.settings.plugins_trust = {{"good", hash}};
  ASSERT_TRUE(with_plugins(store, s, {}));
  fs::path copy = state / "plugin-cache" / hash;
  struct stat st;
  ASSERT_EQ(::stat((copy / "run.sh").c_str(), &st), 0);
  // The source had mode 0700. The copy keeps it executable and drops writing, giving 0555 where a
  // plain file gets 0444.
  EXPECT_EQ(st.st_mode & 0777, 0555u);
  // The original changes after the launch: the copy keeps the approved bytes.
  write_file(good / "run.sh", "echo changed\n");
  EXPECT_EQ(read_file(copy / "run.sh"), "echo reviewed\n");
  // A tampered copy is replaced by the approved bytes at the next launch.
  write_file(good / "run.sh", "echo reviewed\n");
  // The copy is read-only, so the owner's write bit is needed before its bytes can be altered. The
  // original was restored just above, so its hash matches the approval again.
  fs::permissions(copy / "run.sh", fs::perms::owner_write, fs::perm_options::add);
  write_file(copy / "run.sh", "echo tampered\n");
  auto r = with_plugins(store, s, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->delivery.raw_args, (std::vector<std::string>{"--plugin-dir", "'" + copy.string() + "'"}));
  // The cache path alone did not count as proof: the folder existed under the right hash, yet its
  // altered content was replaced.
  EXPECT_EQ(read_file(copy / "run.sh"), "echo reviewed\n");
}

// Clearing the projects turns any project lookup into an error. Success for these kinds and for a
// remote session shows that they return before the lookup, and the last call, local Claude Code,
// proves that the lookup does fail.
TEST_F(LaunchPlugins, OtherKindsAndRemoteSessionsLookAtNothing) {
  store.state.projects.clear();
  for (Agent a : {Agent::Shell, Agent::Gemini, Agent::OpenCode, Agent::Grok, Agent::Antigravity, Agent::Custom}) {
    s.agent = a;
    auto r = with_plugins(store, s, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, WithPlugins{});
  }
  s.agent = Agent::ClaudeCode;
  s.remote = model::Remote{};
  EXPECT_TRUE(with_plugins(store, s, {}));
  s.remote.reset();
  auto missing = with_plugins(store, s, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "project with id p1 does not exist");
}

// Codex takes -c overrides instead of a plug-in folder. Server srv of plug-in lint becomes
// lint_srv, and the root placeholder becomes the cached copy's path. The exact list shows that
// "bad name" and the url server add nothing. Env keys come out sorted, and the quote in it's is
// written '\'' inside the shell's single quotes.
TEST_F(LaunchPlugins, CodexGetsServerOverrides) {
  fs::path good = add(state / "plugins", "lint",
                      R"({"name":"lint","mcpServers":{"srv":{"command":"${CLAUDE_PLUGIN_ROOT}/bin-x","args":[],"env":{"B":"2","A":"it's"}},)"
                      R"("bad name":{"command":"x"},"web":{"url":"https://example.invalid"}}})");
  store.state.settings.plugins_trust = {{"lint", hash_of(good)}};
  s.agent = Agent::Codex;
  auto r = with_plugins(store, s, {});
  ASSERT_TRUE(r) << r.error().text();
  fs::path copy = state / "plugin-cache" / hash_of(good);
  EXPECT_EQ(r->delivery.raw_args,
            (std::vector<std::string>{"-c", "'mcp_servers.lint_srv.command=\"" + copy.string() + "/bin-x\"'", "-c",
                                      "'mcp_servers.lint_srv.args=[]'", "-c",
                                      "'mcp_servers.lint_srv.env={\"A\" = \"it'\\''s\", \"B\" = \"2\"}'"}));
}

// End to end: a creation and a reopening start the agent in real tmux with
// the control arguments and the approved plug-ins.

class LaunchEndToEnd : public ::testing::Test {
 protected:
  // Runs creation and reopening against a private tmux server with a fake claude that records its
  // arguments. world must be declared first, since bin, log and env are built from its folder.
  TmuxWorld world;
  Repo repo;
  fs::path bin = world.tmp.path / "bin";
  fs::path log = world.tmp.path / "log";
  store::Store store;
  SessionEnv env{world.tmp.path / "worktrees", {}, {}, {}, {}, {}};

  void SetUp() override {
    agent_exe::set_built_for_tests(agent_exe::Mode::Control, true);  // as in LaunchControl
    install_fake_agents(bin, log, world.home, {"claude"}, START_PATH);
    use_empty_hook_settings();
    store.path = world.state / "state.json";
    model::Project p;
    p.id = "p1";
    p.name = "App";
    p.path = repo.work;
    p.default_branch = "main";
    store.state.projects.push_back(p);
  }
  // Undoes the process-wide settings, the hook writer, PATH and the mode override, so that later
  // tests don't inherit them.
  void TearDown() override {
    set_hook_writer({});
    setenv("PATH", START_PATH.c_str(), 1);
    agent_exe::set_built_for_tests(agent_exe::Mode::Control, std::nullopt);
  }
  CreateParams request() {
    CreateParams r;
    r.project_id = "p1";
    r.name = "Try";
    r.agent = Agent::ClaudeCode;
    r.control.desktop = true;
    return r;
  }
  // Waits for the agent's record, then deletes it. Without the deletion, a second call after a
  // relaunch would return at once with the first launch's arguments.
  std::string agent_args() {
    fs::path f = log / "claude.args";
    EXPECT_TRUE(wait_for_file(f)) << "the agent did not start";
    std::string text = read_file(f);
    fs::remove(f);
    return text;
  }
  fs::path plugin(const std::string& name) {
    fs::path dir = repo.work / ".tarnwick/plugins" / name;
    write_file(dir / ".claude-plugin/plugin.json", "{\"name\":\"" + name + "\"}");
    return fs::canonical(dir);
  }
};

TEST_F(LaunchEndToEnd, CreationAndReopeningPassControlAndApprovedPlugins) {
  fs::path good = plugin("good");
  fs::path changed = plugin("changed");
  // "0" is not the plug-in's real hash, so this entry acts as an approval that no longer matches.
  store.state.projects[0].plugins_trust = {{"good", plugin::load(good, true)->hash}, {"changed", "0"}};
  auto created = create(store, env, request(), std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  const auto& s = created->session;
  EXPECT_EQ(created->warning,
            "Plugin changed since its approval, not loaded in this session: changed. Review it and approve it again.");
  std::string args = agent_args();
  fs::path mcp = world.state / "control" / (s.id + ".mcp.json");
  fs::path good_copy = world.state / "plugin-cache" / plugin::load(good, true)->hash;
  // The record has one argument per line, so the newline in the search text checks that the path
  // directly follows its flag.
  EXPECT_NE(args.find("--mcp-config\n" + mcp.string() + "\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--plugin-dir\n" + good_copy.string() + "\n"), std::string::npos) << args;
  EXPECT_EQ(args.find(changed.string()), std::string::npos);
  EXPECT_NE(read_file(mcp).find("tarnwick-control"), std::string::npos);
  // The agent ends; opening relaunches it with the same parts.
  ASSERT_TRUE(tmux::kill_session(s.tmux_name));
  auto opened = open(store, s.id, std::nullopt);
  ASSERT_TRUE(opened) << opened.error().text();
  args = agent_args();
  EXPECT_NE(args.find("--resume\n" + s.id), std::string::npos) << args;
  EXPECT_NE(args.find("--plugin-dir\n" + good_copy.string() + "\n"), std::string::npos) << args;
}

// An unmarked Grok config makes the control step fail inside create. Afterwards no session remains
// in memory, no state file has been saved and the user's file is unchanged.
TEST_F(LaunchEndToEnd, AControlRefusalUndoesTheCreation) {
  auto r = request();
  r.agent = Agent::Grok;
  write_file(repo.work / ".grok/config.toml", "# mine\n");
  auto created = create(store, env, r, std::nullopt);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, K::ControlFileExists);
  EXPECT_TRUE(store.state.sessions.empty());
  EXPECT_EQ(read_file(repo.work / ".grok/config.toml"), "# mine\n");
  EXPECT_FALSE(fs::exists(world.state / "state.json"));
}

}  // namespace
