// What a launch installs into an agent, run as the agent runs it: a Claude
// Code session started through the real launch path (real git, tmux on our
// private socket, a fake `claude` on PATH recording its arguments and
// environment), then each hook command of the settings file it was given run
// by `sh -c` with Claude Code's hook input on standard input, from the
// session's folder, with the window program holding the instance lock and
// without it. The real Claude Code CLI (installed by scripts/deps) reads the
// same file offline.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include <tarnwick_core/agent/agent_exe.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <platform/process.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_app/kb_worker/build.hpp>
#include "temp_home.hpp"
// Last: the X11 headers define macros (None, Bool) that the others use as names.
#include "private_x.hpp"

namespace {

// Project ids are UUIDs: the knowledge-base folder of any other id is refused.
constexpr const char* PROJECT_ID = "3f1c2b9a-0d4e-4c5f-9a7b-1e2d3c4b5a69";

namespace fs = std::filesystem;
namespace session = tarnwick_core::session;
using Json = nlohmann::json;

constexpr const char* FAKE_CLAUDE = R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_AGENT_LOG/claude.args.tmp"
env > "$FAKE_AGENT_LOG/claude.env"
pwd > "$FAKE_AGENT_LOG/claude.pwd"
mv "$FAKE_AGENT_LOG/claude.args.tmp" "$FAKE_AGENT_LOG/claude.args"
)";

const std::string SESSION = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, perms);
}

platform::process::Output run_command(platform::process::Command c) {
  if (c.timeout.count() == 0) c.timeout = std::chrono::seconds(60);
  auto out = platform::process::run(c);
  EXPECT_TRUE(out) << c.argv[0] << ": " << (out ? "" : out.error().text());
  return out ? *out : platform::process::Output{};
}

// The process-wide log in a folder of its own; none when another test of
// this process installed its log first.
std::optional<fs::path> log_file() {
  static tw_test::TempHome folder;
  static const fs::path path = folder.path() / "tarnwick.log";
  static const bool ours = tarnwick_core::applog::init({path});
  return ours ? std::optional<fs::path>(path) : std::nullopt;
}

/// Claude Code's hook input for an event.
std::string hook_input(const std::string& event, const fs::path& cwd, Json extra = Json::object()) {
  Json j = {{"session_id", SESSION},
            {"transcript_path", "/home/u/.claude/projects/-w/" + SESSION + ".jsonl"},
            {"cwd", cwd.string()},
            {"permission_mode", "default"},
            {"hook_event_name", event}};
  j.update(extra);
  return j.dump();
}

std::string bash_input(const std::string& command, const fs::path& cwd) {
  return hook_input("PreToolUse", cwd,
                    {{"tool_name", "Bash"}, {"tool_input", {{"command", command}, {"description", "run it"}}}});
}

/// One hook command of a settings file with the group it sits in.
struct Installed {
  std::string event;
  std::string matcher;
  std::string command;
};

std::vector<Installed> installed(const Json& settings) {
  std::vector<Installed> out;
  for (const auto& [event, groups] : settings.at("hooks").items())
    for (const auto& group : groups)
      for (const auto& hook : group.at("hooks"))
        out.push_back({event, group.value("matcher", ""), hook.at("command").get<std::string>()});
  return out;
}

bool matches(const Installed& h, const std::string& tool) {
  return h.matcher.empty() || h.matcher == "*" || h.matcher == tool;
}

/// Every file below `dir` that holds `needle`.
std::vector<fs::path> files_naming(const fs::path& dir, const std::string& needle) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file() && read(it->path()).find(needle) != std::string::npos) out.push_back(it->path());
  }
  return out;
}

/// The window program, started on a private X server with the session's
/// state folder, until it holds the instance lock and listens beside it.
class RunningWindow {
 public:
  explicit RunningWindow(const fs::path& home, const fs::path& state) {
    if (!x_.ok()) return;
    platform::process::Command c;
    c.argv = {TW_WINDOW_EXE};
    c.env_set = {{"HOME", home.string()}, {"TARNWICK_HOME", state.string()}, {"DISPLAY", x_.display()},
                 {"XDG_RUNTIME_DIR", home.string()}, {"TARNWICK_UPDATE_HOST", "127.0.0.1:9"}};
    auto child = platform::process::spawn_piped(c, false, false, false);
    if (!child) return;
    pid_ = child->pid;
    for (int i = 0; i < 1200 && !up_; ++i) {
      up_ = fs::exists(state / "instance.lock") && has_socket(state);
      if (!up_) ::usleep(50000);
    }
  }
  ~RunningWindow() {
    if (pid_ <= 0) return;
    platform::process::kill_group(pid_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool up() const { return up_; }
  bool alive() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

 private:
  static bool has_socket(const fs::path& state) {
    for (const auto& e : fs::directory_iterator(state))
      if (e.is_socket()) return true;
    return false;
  }
  tw_test::PrivateX x_;
  pid_t pid_ = -1;
  bool up_ = false;
};

class InstalledHooks : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(state);
    fs::create_directories(tmp.path() / "sock");
    // Put back after: later tests in this process see the environment they started with.
    for (const char* name : {"HOME", "TARNWICK_HOME", "TMUX_TMPDIR", "SHELL", "GIT_CONFIG_NOSYSTEM", "FAKE_AGENT_LOG", "TMUX",
                             "TARNWICK_EXE"}) {
      const char* value = std::getenv(name);
      saved_env.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", home.c_str(), 1);
    setenv("TARNWICK_HOME", state.c_str(), 1);
    setenv("TMUX_TMPDIR", (tmp.path() / "sock").c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("FAKE_AGENT_LOG", log.c_str(), 1);
    unsetenv("TMUX");
    unsetenv("TARNWICK_EXE");  // the real resolution: `tarnwick` beside this program
    fs::create_directories(log);
    write(bin / "claude", FAKE_CLAUDE, fs::perms::owner_all);
    write(home / ".profile", "PATH='" + bin.string() + "':$PATH\nexport PATH\n");
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    git({"init", "-q", "-b", "main", repo.string()});
    write(repo / "README.md", "hello\n");
    git({"-C", repo.string(), "add", "-A"});
    git({"-C", repo.string(), "commit", "-q", "-m", "first"});
    project.id = PROJECT_ID;
    project.name = "App";
    project.path = repo;
    project.default_branch = "main";
    store.path = state / "state.json";
    store.state.projects.push_back(project);
  }
  void TearDown() override {
    platform::process::Command c;
    c.argv = {"tmux", "-L", "tarnwick", "kill-server"};
    c.timeout = std::chrono::seconds(5);
    (void)platform::process::run(c);
    setenv("PATH", old_path.c_str(), 1);
    for (const auto& [name, value] : saved_env) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

  void git(std::vector<std::string> args) {
    platform::process::Command c;
    c.argv = {"git"};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.env_set = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
                 {"GIT_COMMITTER_EMAIL", "t@example.com"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    EXPECT_TRUE(run_command(c).ok()) << "git " << args[0];
  }

  session::CreateParams request(bool auto_respond) {
    session::CreateParams p;
    p.project_id = PROJECT_ID;
    p.name = "Installed hooks";
    p.agent = tarnwick_core::model::Agent::ClaudeCode;
    p.worktree = auto_respond;  // the danger hook guards a worktree
    p.auto_respond = auto_respond;
    return p;
  }

  std::expected<session::Created, tarnwick_core::session::SessionError> create(const session::CreateParams& p) {
    session::SessionEnv env{tmp.path() / "worktrees", {}, {}, {}, {}, {}};
    return session::create(store, env, p, std::nullopt);
  }

  /// The fake claude's arguments, one per line, once it has started.
  std::vector<std::string> claude_args() {
    fs::path f = log / "claude.args";
    for (int i = 0; i < 500 && !fs::exists(f); ++i) ::usleep(20000);
    EXPECT_TRUE(fs::exists(f)) << "claude did not start";
    std::vector<std::string> out;
    std::istringstream in(read(f));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  /// The file given after `--settings`.
  fs::path settings_file() {
    auto args = claude_args();
    auto it = std::find(args.begin(), args.end(), "--settings");
    EXPECT_NE(it, args.end());
    return it != args.end() && it + 1 != args.end() ? fs::path(*(it + 1)) : fs::path();
  }

  /// Runs one installed command as Claude Code does: `sh -c`, the hook input on
  /// standard input, from the session's folder, in the agent's environment.
  platform::process::Output run_hook(const std::string& command, const std::string& input, const fs::path& cwd) {
    platform::process::Command c;
    c.argv = {"sh", "-c", command};
    c.cwd = cwd;
    c.stdin_data = input;
    c.env_unset = {"DISPLAY", "TARNWICK_WORKTREE"};
    return run_command(c);
  }

  tw_test::TempHome tmp;
  fs::path home = tmp.path() / "home";
  fs::path state = tmp.path() / "state";
  fs::path bin = tmp.path() / "bin";
  fs::path log = tmp.path() / "log";
  fs::path repo = tmp.path() / "repo";
  std::string old_path;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env;
  tarnwick_core::model::Project project;
  tarnwick_core::store::Store store;
};

std::string floor_block(const std::string& reason) {
  return "tarnwick safety floor: blocked: " + reason + ". Ask the user to run it.\n";
}

// Runs every PreToolUse, UserPromptSubmit, PostToolUse and Stop command for
// the tool calls a turn makes and checks the floor, the calls file and the
// state tokens.
void check_turn(InstalledHooks& t, const std::vector<Installed>& hooks, const fs::path& cwd, const std::string& id,
                const fs::path& state, const char* when) {
  SCOPED_TRACE(when);
  fs::path token = state / "agent-state" / id;
  fs::path calls = state / "agent-state" / (id + ".calls");
  auto run_event = [&](const std::string& event, const std::string& tool, const std::string& input) {
    std::vector<platform::process::Output> outs;
    for (const Installed& h : hooks)
      if (h.event == event && matches(h, tool)) outs.push_back(t.run_hook(h.command, input, cwd));
    return outs;
  };
  for (const auto& out : run_event("UserPromptSubmit", "", hook_input("UserPromptSubmit", cwd, {{"prompt", "hi"}})))
    EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(read(token), "busy");
  EXPECT_FALSE(fs::exists(calls));  // a new prompt starts the count again

  struct Call {
    std::string command;
    std::optional<std::string> blocked;
    std::string count;  // of the same call in a row, in the calls file after it
  };
  for (const Call& call : {Call{"ls -la", std::nullopt, "1\n"}, Call{"ls -la", std::nullopt, "2\n"},
                           Call{"rm -rf /", "rm -rf /: the root directory", "1\n"}}) {
    bool floor_ran = false;
    for (const Installed& h : hooks) {
      if (h.event != "PreToolUse" || !matches(h, "Bash")) continue;
      auto out = t.run_hook(h.command, bash_input(call.command, cwd), cwd);
      bool floor = h.command.find(" hook pre-tool ") != std::string::npos;
      floor_ran = floor_ran || floor;
      if (floor && call.blocked) {
        EXPECT_EQ(out.exit_code, 2) << h.command;
        EXPECT_EQ(out.err, floor_block(*call.blocked));
      } else {
        EXPECT_EQ(out.exit_code, 0) << h.command << ": " << out.err;
      }
    }
    EXPECT_TRUE(floor_ran) << "no safety floor among the PreToolUse hooks";
    std::string line = read(calls);
    ASSERT_GE(line.size(), 66u) << line;
    EXPECT_EQ(line.substr(65), call.count) << call.command;
  }
  for (const auto& out : run_event("PostToolUse", "Bash", bash_input("ls -la", cwd))) EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(read(token), "busy");
  for (const auto& out : run_event("Stop", "", hook_input("Stop", cwd, {{"stop_hook_active", false}})))
    EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(read(token), "idle");
}

TEST_F(InstalledHooks, ClaudeCodeSessionHooksWorkWithAndWithoutTheWindow) {
  auto created = create(request(false));
  ASSERT_TRUE(created) << created.error().text();
  const auto& s = created->session;
  fs::path file = settings_file();
  ASSERT_EQ(file, state / "hooks" / (s.id + ".json"));
  Json settings = Json::parse(read(file));
  auto hooks = installed(settings);
  std::string agent = fs::canonical(fs::path(TW_TARNWICK_EXE)).string();
  bool names_tarnwick = false;
  for (const Installed& h : hooks)
    if (h.command.find(agent) != std::string::npos) names_tarnwick = true;
  EXPECT_TRUE(names_tarnwick) << "the floor names the agent-facing `tarnwick`";
  EXPECT_EQ(read(log / "claude.pwd"), s.cwd.string() + "\n");

  // The agent's SessionStart hands the agent's id to the state folder.
  for (const Installed& h : hooks) {
    if (h.event != "SessionStart" || !h.matcher.empty()) continue;
    EXPECT_EQ(run_hook(h.command, hook_input("SessionStart", s.cwd, {{"source", "startup"}}), s.cwd).exit_code, 0);
  }
  EXPECT_NE(read(state / "agent-session" / s.id).find(SESSION), std::string::npos);

  check_turn(*this, hooks, s.cwd, s.id, state, "without the window");
  {
    RunningWindow window(home, state);
    ASSERT_TRUE(window.up()) << "the window program did not take the instance lock";
    check_turn(*this, hooks, s.cwd, s.id, state, "with the window running");
    // A settings file from an earlier build named the window program: its
    // modes run there too, without bringing the window forward.
    std::string stale = "'" + std::string(TW_WINDOW_EXE) + "' hook pre-tool '" +
                        (state / "agent-state" / (s.id + ".calls")).string() + "' || exit 2";
    auto out = run_hook(stale, bash_input("rm -rf /", s.cwd), s.cwd);
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_EQ(out.err, floor_block("rm -rf /: the root directory"));
    EXPECT_EQ(run_hook(stale, bash_input("ls", s.cwd), s.cwd).exit_code, 0);
    EXPECT_TRUE(window.alive());
  }
  for (const fs::path& dir : {state, home, tmp.path() / "log", fs::path(s.cwd)})
    EXPECT_EQ(files_naming(dir, "tarnwick-window"), std::vector<fs::path>{}) << dir;
}

TEST_F(InstalledHooks, AutomaticAnswersAskBeforeDangerousCommands) {
  auto created = create(request(true));
  ASSERT_TRUE(created) << created.error().text();
  const auto& s = created->session;
  ASSERT_TRUE(s.worktree);
  auto hooks = installed(Json::parse(read(settings_file())));
  RunningWindow window(home, state);
  ASSERT_TRUE(window.up()) << "the window program did not take the instance lock";
  struct Case {
    std::string command;
    std::string answer;  // the danger hook's standard output
  };
  std::string ask = R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"ask",)"
                    R"("permissionDecisionReason":"Tarnwick: file deletion"}})";
  int danger_hooks = 0;
  for (const Installed& h : hooks) {
    if (h.command.find(" danger-hook ") == std::string::npos) continue;
    ++danger_hooks;
    EXPECT_EQ(h.event, "PreToolUse");
    EXPECT_EQ(h.matcher, "Bash");
    for (const Case& c : {Case{"ls", ""}, Case{"rm -rf build", ask}}) {
      auto out = run_hook(h.command, bash_input(c.command, s.cwd), s.cwd);
      EXPECT_EQ(out.exit_code, 0) << out.err;
      EXPECT_EQ(out.out, c.answer) << c.command;
    }
  }
  EXPECT_EQ(danger_hooks, 1);
  check_turn(*this, hooks, s.cwd, s.id, state, "with the window running");
  for (const fs::path& dir : {state, home, fs::path(s.cwd)})
    EXPECT_EQ(files_naming(dir, "tarnwick-window"), std::vector<fs::path>{}) << dir;
}

TEST_F(InstalledHooks, AMissingAgentProgramStopsTheLaunch) {
  fs::path missing = tmp.path() / "nowhere" / "tarnwick";
  setenv("TARNWICK_EXE", missing.c_str(), 1);
  auto created = create(request(false));
  unsetenv("TARNWICK_EXE");
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().text().find(missing.string()), std::string::npos) << created.error().text();
  EXPECT_FALSE(fs::exists(log / "claude.args"));
  EXPECT_TRUE(store.state.sessions.empty());
  EXPECT_FALSE(fs::exists(state / "hooks") && !fs::is_empty(state / "hooks"));
}

// Modes this build lacks are left out of what the agent gets, and said once.
TEST_F(InstalledHooks, ModesNotInThisBuildAreLeftOutAndSaid) {
  namespace ae = tarnwick_core::agent_exe;
  ae::set_built_for_tests(ae::Mode::Kb, false);
  store.state.settings.knowledge_base = true;
  write(state / "kb" / PROJECT_ID / "map.json", "{}");
  auto p = request(false);
  size_t log_start = log_file() ? read(*log_file()).size() : 0;
  auto created = create(p);
  ae::set_built_for_tests(ae::Mode::Kb, std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  ASSERT_TRUE(created->warning);
  const std::string& notice = *created->warning;
  for (const char* mode : {"`tarnwick kb` is not available in this build"}) {
    EXPECT_NE(notice.find(mode), std::string::npos) << notice;
    EXPECT_EQ(notice.find(mode), notice.rfind(mode)) << "said once: " << notice;
  }
  auto args = claude_args();
  EXPECT_EQ(std::find(args.begin(), args.end(), "--mcp-config"), args.end());
  std::string all;
  for (const auto& a : args) all += a + "\n";
  all += read(settings_file());
  for (const char* absent : {"tarnwick-control", "computer control", " kb ", "control mcp"})
    EXPECT_EQ(all.find(absent), std::string::npos) << absent;
  EXPECT_FALSE(fs::exists(state / "control" / (created->session.id + ".mcp.json")));
  if (!log_file()) GTEST_SKIP() << "another test of this process owns the log";
  std::string log_text = read(*log_file()).substr(log_start);
  for (const char* line : {"`tarnwick kb` is not available in this build"}) {
    EXPECT_NE(log_text.find(line), std::string::npos) << line;
    EXPECT_EQ(log_text.find(line), log_text.rfind(line)) << line;
  }
}

// A session of a mapped project gets the knowledge-base rule and its allow
// entries, and every command the rule names runs as the agent runs it: `sh -c`
// in the session's folder, under the environment the agent was started with.
TEST_F(InstalledHooks, AMappedProjectsAgentRunsTheKnowledgeBaseCommands) {
  write(repo / "src" / "lib.rs", "pub fn parse_config() {}\npub fn load() { parse_config(); }\n");
  git({"-C", repo.string(), "add", "-A"});
  git({"-C", repo.string(), "commit", "-q", "-m", "code"});
  fs::path kb = state / "kb" / PROJECT_ID;
  auto built = tarnwick::kb_worker::build_map(repo, true, kb, "App", 1);
  ASSERT_TRUE(built) << built.error();
  store.state.settings.knowledge_base.reset();  // unset counts as on
  auto created = create(request(false));
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created->warning, std::nullopt);
  const auto& s = created->session;
  Json settings = Json::parse(read(settings_file()));
  std::vector<std::string> kb_allow;
  for (const auto& rule : settings.at("permissions").at("allow"))
    if (rule.get<std::string>().find(" kb ") != std::string::npos) kb_allow.push_back(rule.get<std::string>());
  EXPECT_EQ(kb_allow.size(), 14u);

  std::string rules;
  for (const Installed& h : installed(settings))
    if (h.event == "SessionStart")
      rules += run_hook(h.command, hook_input("SessionStart", s.cwd, {{"source", "startup"}}), s.cwd).out;
  std::vector<std::string> commands;
  std::regex backticked("`([^`]* kb [^`]*)`");
  for (auto it = std::sregex_iterator(rules.begin(), rules.end(), backticked); it != std::sregex_iterator(); ++it)
    commands.push_back((*it)[1]);
  ASSERT_EQ(commands.size(), 6u) << rules;
  // The map is not in the rule's text but has its allow entries: the summary's command line with map's word.
  std::string map_cmd = commands[0];
  map_cmd.replace(map_cmd.find(" kb summary "), 12, " kb map ");
  commands.push_back(map_cmd + " --budget 400");
  auto fill = [](std::string c) {
    for (auto [from, to] : {std::pair{"<name>", "parse_config"}, {"<term>", "cache"}, {"\"<fact>\"", "'the cache lives in target'"}}) {
      auto at = c.find(from);
      if (at != std::string::npos) c.replace(at, std::string(from).size(), to);
    }
    return c;
  };
  std::map<std::string, std::string> outputs;
  for (const auto& c : commands) {
    std::string cmd = fill(c);
    bool allowed = std::any_of(kb_allow.begin(), kb_allow.end(), [&](const std::string& rule) {
      std::string prefix = rule.substr(5, rule.size() - 5 - 3);  // Bash(<prefix>:*)
      return cmd.rfind(prefix, 0) == 0;
    });
    EXPECT_TRUE(allowed) << cmd;
    auto out = run_hook(cmd, "", s.cwd);
    outputs[cmd] = out.out;
    bool history = cmd.find(" kb history ") != std::string::npos;
    // No transcript is indexed here, so history finds nothing (code 1), and
    // docs runs before anything was remembered (code 1, its no-match text).
    bool docs = cmd.find(" kb docs ") != std::string::npos;
    EXPECT_EQ(out.exit_code, history || docs ? 1 : 0) << cmd << "\n" << out.err;
    if (docs) {
      EXPECT_EQ(out.out, "No document, note or memory matches this term.\n");
    }
    if (!history) {
      EXPECT_EQ(out.err, "") << cmd;
    }
  }
  bool summary = false, query = false, pending = false, remembered = false, map = false;
  for (const auto& [cmd, out] : outputs) {
    if (cmd.find(" kb summary ") != std::string::npos) summary = out == read(kb / "SUMMARY.md");
    if (cmd.find(" kb query ") != std::string::npos) query = out.find("src/lib.rs") != std::string::npos;
    if (cmd.find(" kb map ") != std::string::npos) map = out.find("src/lib.rs") != std::string::npos;
    if (cmd.find(" --global ") != std::string::npos) pending = out.find(" pending: ") != std::string::npos;
    else if (cmd.find(" kb remember ") != std::string::npos) remembered = out.size() == 37;
  }
  EXPECT_TRUE(summary && query && pending && remembered && map);
  // The same state folder the window uses: the fact is there, and a search finds it.
  std::string docs_cmd = fill(commands[2]);
  ASSERT_NE(docs_cmd.find(" kb docs "), std::string::npos);
  docs_cmd.replace(docs_cmd.find(" cache "), 7, " target ");
  auto docs = run_hook(docs_cmd, "", s.cwd);
  EXPECT_NE(docs.out.find("the cache lives in target"), std::string::npos) << docs.out << docs.err;
  EXPECT_NE(docs.out.find(", session " + s.id.substr(0, 8)), std::string::npos) << docs.out;
  EXPECT_EQ(docs.out.find("global"), std::string::npos) << "a waiting global fact is never served";
}

// The `tarnwick-control` entry Claude Code is given starts the agent-facing program.
TEST_F(InstalledHooks, AControlEntryNamesTheAgentProgram) {
  auto p = request(false);
  p.control.desktop = true;
  auto created = create(p);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created->warning, std::nullopt);
  auto args = claude_args();
  auto it = std::find(args.begin(), args.end(), "--mcp-config");
  ASSERT_NE(it, args.end());
  ASSERT_NE(it + 1, args.end());
  std::string text = read(*(it + 1));
  Json config = Json::parse(text);
  EXPECT_EQ(config["mcpServers"]["tarnwick-control"]["command"], fs::canonical(fs::path(TW_TARNWICK_EXE)).string());
  EXPECT_EQ(text.find("tarnwick-window"), std::string::npos);
}

// What the table of built modes says is what the executable does.
TEST(AgentModes, TheBuildTableMatchesTheExecutable) {
  namespace ae = tarnwick_core::agent_exe;
  for (ae::Mode mode : {ae::Mode::Hook, ae::Mode::DangerHook, ae::Mode::Kb, ae::Mode::Control}) {
    platform::process::Command c;
    c.argv = {TW_TARNWICK_EXE, std::string(ae::mode_name(mode))};
    c.env_unset = {"DISPLAY"};
    c.timeout = std::chrono::seconds(30);
    auto out = run_command(c);
    bool says_missing = out.err.find("not available in this build") != std::string::npos;
    EXPECT_EQ(says_missing, !ae::built(mode)) << ae::mode_name(mode) << ": " << out.err;
  }
}

// The real Claude Code reads our settings file: it runs the hooks of a file it
// accepts (the SessionStart ones, before it finds it is not logged in) and
// none of a file it rejects.
TEST_F(InstalledHooks, RealClaudeCodeAcceptsTheSettings) {
  fs::path cli = fs::path(TW_SOURCE_DIR) / "third_party/fetched/agents/node_modules/@anthropic-ai/claude-code/cli.js";
  ASSERT_TRUE(fs::exists(cli)) << cli << " is missing: run ./scripts/deps";
  auto created = create(request(false));
  ASSERT_TRUE(created) << created.error().text();
  const auto& s = created->session;
  fs::path ours = settings_file();
  Json broken = Json::parse(read(ours));
  broken["permissions"] = {{"allow", "not a list"}};
  write(tmp.path() / "broken.json", broken.dump(2));
  struct Case {
    fs::path settings;
    bool accepted;
  };
  for (const Case& c : {Case{tmp.path() / "broken.json", false}, Case{ours, true}}) {
    fs::path agent_session = state / "agent-session" / s.id;
    fs::remove(agent_session);
    tw_test::TempHome claude_home;
    platform::process::Command cmd;
    cmd.argv = {"node", cli.string(), "--settings", c.settings.string(), "-p", "hi"};
    cmd.cwd = s.cwd;
    cmd.env_set = {{"HOME", claude_home.path().string()}, {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
    cmd.env_unset = {"ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN", "DISPLAY"};
    // It ends in seconds; node starting on a machine loaded by parallel
    // builds has taken minutes.
    cmd.timeout = std::chrono::seconds(240);
    auto out = run_command(cmd);
    EXPECT_EQ(fs::exists(agent_session), c.accepted) << c.settings << "\n" << out.out << out.err;
    if (!c.accepted) continue;
    EXPECT_EQ((out.out + out.err).find("These settings did not load"), std::string::npos) << out.out << out.err;
    EXPECT_NE(read(agent_session).find("\"hook_event_name\":\"SessionStart\""), std::string::npos);
  }
}

}  // namespace
