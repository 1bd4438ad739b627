// A Fly.io machine made for real against the local Machines API server and
// a real sshd standing for the machine: user "tarnwick" on port 22 of a
// 127.x address, its authorized key the creation's secret, its host key what
// the exec call prints. Then the cloud status poller reads a session there.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <tarnwick_app/fly/fly_create.hpp>
#include <tarnwick_app/workspace/status_workers.hpp>
#include <tarnwick_core/host/remote.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/session/cloud_move.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/store/store.hpp>

#include "fly_host.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace fc = tarnwick::fly_create;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* TOKEN = "FlyV1 fm2_testtoken_partone,fm2_testtoken_parttwo";

class FlyMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::lang::OVERRIDE = platform::lang::Lang::En;
    if (auto missing = tw_test::FlyHost::why_not()) GTEST_SKIP() << *missing;
    host_.same_path_as(local_.path() / "work");
    ASSERT_TRUE(host_.start());
    setenv("TARNWICK_FLY_HOST", server_.host().c_str(), 1);
    setenv("TARNWICK_FLY_CA_FILE", server_.cert().c_str(), 1);
    root_ = host_.root();
    address_ = host_.address();
    auto paths = fc::Paths::for_cloud_dir(local_.path() / "cloud");
    ASSERT_TRUE(paths);
    in_ = {*paths, "test-org", "tarnwick-a1b2c3", "iad", "2026-12-28T08:00:00Z", "registry.example/owner/tarnwick-cloud:1"};
  }
  void TearDown() override {
    if (!created_.ssh_host.empty()) fc::end_shared_connection(created_, in_.paths.ssh);
    host_.stop();
    unsetenv("TARNWICK_FLY_HOST");
    unsetenv("TARNWICK_FLY_CA_FILE");
    platform::lang::OVERRIDE.reset();
  }
  bool sh(const std::string& script) { return tw_test::fly_host_detail::sh(script); }

  tw_test::FlyHost host_{TOKEN};
  tw_test::FlyServer& server_ = host_.server();
  tw_test::TempHome local_;
  fs::path root_;
  std::string address_;
  fc::CreateInputs in_;
  fc::CloudHost created_;
};

}  // namespace

TEST_F(FlyMachine, ACreationReachesTheMachineOverSshWithItsKeyPinned) {
  fc::System system;
  std::vector<fc::FlyStep> steps;
  auto outcome = fc::create_with(system, system, in_, TOKEN, [&](fc::FlyStep s) { steps.push_back(s); });
  ASSERT_TRUE(std::holds_alternative<fc::CloudHost>(outcome)) << std::get<fc::Failed>(outcome).message;
  created_ = std::get<fc::CloudHost>(outcome);
  EXPECT_EQ(steps.size(), 10u);
  EXPECT_EQ(created_.ssh_host, address_);
  EXPECT_EQ(created_.ssh_user, "tarnwick");
  EXPECT_EQ(created_.ssh_port, 22);
  // The pin is the machine's own host key, and ssh used it (no other line was added).
  std::ifstream pinned(in_.paths.known_hosts());
  const std::string known((std::istreambuf_iterator<char>(pinned)), {});
  std::ifstream hostkey(root_ / "hostkey.pub");
  std::string type, body;
  hostkey >> type >> body;
  EXPECT_EQ(known, fmt::format("{} {} {}\n", address_, type, body));
  // Every request carried the token in its header, and only there.
  const auto requests = server_.requests();
  std::vector<std::string> asked;
  for (const auto& r : requests) {
    asked.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    EXPECT_EQ(r["authorization"], std::string("Bearer ") + TOKEN);
    if (r["method"] == "POST") {
      EXPECT_EQ(r["content_type"], "application/json");
    }
  }
  EXPECT_EQ(asked.front(), "GET /v1/tokens/current");
  EXPECT_EQ(asked[1], "POST /v1/apps");
  EXPECT_EQ(asked.back(), "POST /v1/apps/tarnwick-a1b2c3/machines/" + created_.fly->machine_id + "/exec");
  EXPECT_EQ(server_.world()["apps"].size(), 1u);
}

TEST_F(FlyMachine, ARefusedSshProbeUndoesTheWholeMachine) {
  // A different key in the secret than the one the machine accepts: ssh is refused.
  std::ofstream(server_.authorized_keys()) << "";
  server_.fault("POST /v1/apps/tarnwick-a1b2c3/secrets", {{"status", 200}, {"body", R"({"version":1})"}});
  fc::System http;
  struct NoPause : fc::Local {
    fc::System real;
    std::expected<std::string, std::string> keygen(const fs::path& k, std::string_view c) override { return real.keygen(k, c); }
    std::expected<void, std::string> ssh_probe(const fc::CloudHost& h, const fs::path& d) override { return real.ssh_probe(h, d); }
    void pause(std::chrono::nanoseconds) override {}
  } local;
  auto outcome = fc::create_with(http, local, in_, TOKEN, nullptr);
  ASSERT_TRUE(std::holds_alternative<fc::Failed>(outcome));
  const auto& failed = std::get<fc::Failed>(outcome);
  EXPECT_EQ(failed.step, fc::FlyStep::Ssh);
  EXPECT_TRUE(failed.message.starts_with("ssh ended with code 255: ")) << failed.message;
  EXPECT_TRUE(failed.undone);
  EXPECT_TRUE(server_.world()["apps"].empty());
  EXPECT_FALSE(fs::exists(in_.paths.keys / in_.app));
  std::ifstream pinned(in_.paths.known_hosts());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(pinned)), {}), "");
}

TEST_F(FlyMachine, ThePollerReadsASessionOnTheNewMachine) {
  fc::System system;
  auto outcome = fc::create_with(system, system, in_, TOKEN, nullptr);
  ASSERT_TRUE(std::holds_alternative<fc::CloudHost>(outcome)) << std::get<fc::Failed>(outcome).message;
  created_ = std::get<fc::CloudHost>(outcome);
  tarnwick_core::store::Store store;
  store.path = root_ / "state/state.json";
  store.state.settings.cloud_hosts.push_back(created_);
  auto session = [&](std::string id, std::string tmux) {
    tarnwick_core::model::Session s;
    s.id = std::move(id);
    s.name = "on the machine";
    s.tmux_name = tmux;
    s.cwd = local_.path() / "work";
    s.remote = tarnwick_core::model::Remote{created_.id, "/work", tmux};
    return s;
  };
  const std::string running = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d", stopped = "1b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
  store.state.sessions = {session(running, "tarnwick-0b1c2d3e"), session(stopped, "tarnwick-1b1c2d3e")};
  ASSERT_TRUE(sh(fmt::format("TMUX_TMPDIR={} tmux -L tarnwick new-session -d -s tarnwick-0b1c2d3e", (root_ / "rt").string())));
  fs::create_directories(root_ / "home/.tarnwick/agent-state");
  std::ofstream(root_ / "home/.tarnwick/agent-state" / running) << "permission";
  std::ofstream(root_ / "home/.tarnwick/agent-state" / stopped) << "busy";
  tarnwick_core::session::SessionEnv env;
  env.cloud_dir = local_.path() / "cloud";
  auto reply = tarnwick::app::cloud_pass({store, env, {running, stopped, "missing"}});
  ASSERT_TRUE(reply.at(running)) << reply.at(running).error();
  EXPECT_EQ(reply.at(running)->status, tarnwick::app::Status::Active);
  EXPECT_EQ(reply.at(running)->agent_state, tarnwick_core::agent_state::AgentState::Permission);
  EXPECT_EQ(reply.at(running)->text, "no context to resume");
  ASSERT_TRUE(reply.at(stopped));
  EXPECT_EQ(reply.at(stopped)->status, tarnwick::app::Status::Stopped);  // no agent session id to resume
  EXPECT_FALSE(reply.at(stopped)->agent_state);  // "busy" with its terminal gone is not shown
  EXPECT_FALSE(reply.at("missing"));
  // The machine goes silent: each of its sessions shows the failure.
  host_.stop();
  fc::end_shared_connection(created_, in_.paths.ssh);
  auto silent = tarnwick::app::cloud_pass({store, env, {running}});
  ASSERT_FALSE(silent.at(running));
  EXPECT_FALSE(silent.at(running).error().empty());
}

TEST_F(FlyMachine, ASessionSentToTheNewMachineRunsThereAndThePollerSaysSo) {
  fc::System system;
  auto outcome = fc::create_with(system, system, in_, TOKEN, nullptr);
  ASSERT_TRUE(std::holds_alternative<fc::CloudHost>(outcome)) << std::get<fc::Failed>(outcome).message;
  created_ = std::get<fc::CloudHost>(outcome);
  // The machine's Claude Code is signed in and stays at work once started.
  std::ofstream(root_ / "bin/claude") << "#!/bin/sh\n"
                                              "if [ \"$1\" = auth ] && [ \"$2\" = status ]; then\n"
                                              "  echo '{\"loggedIn\": true, \"authMethod\": \"claude.ai\"}'; exit 0\n"
                                              "fi\n"
                                              "printf '%s\\n' \"$@\" > \"$HOME/claude.args\"\n"
                                              "exec sleep 600\n";
  fs::permissions(root_ / "bin/claude", fs::perms::owner_all);
  // The agent's pane starts a login shell, whose start files set PATH anew.
  std::ofstream(root_ / "home/.profile") << "PATH=" << (root_ / "bin").string() << ":$PATH\n";
  // This side: a repository with an uncommitted edit and the conversation to carry.
  tw_test::ScopedEnv tmux_dir({{"TMUX_TMPDIR", (local_.path() / "lt").string()}});
  fs::create_directories(local_.path() / "lt");
  const fs::path repo = local_.path() / "work/repo";
  fs::create_directories(repo);
  const std::string git = "git -c user.name=t -c user.email=t@example.invalid -c commit.gpgsign=false";
  std::ofstream(repo / "notes.txt") << "one\n";
  ASSERT_TRUE(sh(fmt::format("cd {} && {} init -q -b main . && {} add -A && {} commit -q -m first", repo.string(), git, git, git)));
  std::ofstream(repo / "notes.txt", std::ios::app) << "edited here\n";
  constexpr const char* ID = "2b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
  constexpr const char* CONVERSATION = "6d6e7f80-9a0b-4c1d-8e2f-3a4b5c6d7e8f";
  tarnwick_core::session::SessionEnv env;
  env.cloud_dir = local_.path() / "cloud";
  env.claude_projects = local_.path() / ".claude/projects";
  const fs::path transcript = tarnwick_core::metrics::claude::transcript_path_in(env.claude_projects, repo, CONVERSATION);
  fs::create_directories(transcript.parent_path());
  std::ofstream(transcript) << "{\"type\":\"user\",\"message\":{\"content\":\"hello\"}}\n";
  tarnwick_core::store::Store store;
  store.path = local_.path() / "state/state.json";
  store.state.settings.cloud_hosts.push_back(created_);
  tarnwick_core::model::Session s;
  s.id = ID;
  s.project_id = "p1";
  s.name = "sent to Fly.io";
  s.agent_session_id = CONVERSATION;
  s.cwd = repo;
  s.tmux_name = "tarnwick-2b1c2d3e";
  store.state.sessions.push_back(s);

  std::vector<tarnwick_core::session::cloud::CloudStep> steps;
  auto sent = tarnwick_core::session::cloud::send_to_cloud(store, env, ID, created_.id, std::nullopt,
                                                           [&](auto step) { steps.push_back(step); });
  ASSERT_TRUE(sent.has_value()) << sent.error().debug();
  EXPECT_EQ(steps.back(), tarnwick_core::session::cloud::CloudStep::StartAgent);
  ASSERT_TRUE(sent->remote);
  EXPECT_EQ(sent->remote->host_id, created_.id);
  // The machine holds the work as it was here, and its agent resumed the conversation.
  auto text = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_EQ(text(root_ / "work/repo/notes.txt"), "one\nedited here\n");
  EXPECT_EQ(text(root_ / "home/.claude/projects" / transcript.parent_path().filename() / (std::string(CONVERSATION) + ".jsonl")),
            text(transcript));
  // The agent starts in its tmux session on the machine a moment after the send returns.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (text(root_ / "home/claude.args").find(CONVERSATION) == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(text(root_ / "home/claude.args").find(CONVERSATION), std::string::npos) << text(root_ / "home/claude.args");
  // The key and pin the creation made are the ones the send used: nothing was added to the pin.
  std::ifstream pinned(in_.paths.known_hosts());
  const std::string known((std::istreambuf_iterator<char>(pinned)), {});
  EXPECT_EQ(std::count(known.begin(), known.end(), '\n'), 1) << known;

  // The poller reads the sent session on the machine: it runs there, and its agent waits.
  fs::create_directories(root_ / "home/.tarnwick/agent-state");
  std::ofstream(root_ / "home/.tarnwick/agent-state" / ID) << "idle";
  auto reply = tarnwick::app::cloud_pass({store, env, {ID}});
  ASSERT_TRUE(reply.at(ID)) << reply.at(ID).error();
  EXPECT_EQ(reply.at(ID)->status, tarnwick::app::Status::Active);
  EXPECT_EQ(reply.at(ID)->agent_state, tarnwick_core::agent_state::AgentState::Idle);
}
