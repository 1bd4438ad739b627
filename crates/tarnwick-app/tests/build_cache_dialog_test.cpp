// The Clean Build Files dialog against real folders and a real store: which
// folders are offered and which are in use, the measured sizes, the checked
// ones deleted, a folder that became active skipped, and size_text's table.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/explorer/build_cache.hpp>
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace frame_test;
namespace bc = build_cache_dialog;
using tarnwick_core::agent_state::AgentState;

TEST(BuildCacheSizeText, DecimalUnits) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  for (const Case& c : {Case{0, "0 B"}, Case{999, "999 B"}, Case{1000, "1 kB"}, Case{999999, "1000 kB"},
                        Case{1000000, "1 MB"}, Case{1260000000, "1.3 GB"}}) {
    EXPECT_EQ(bc::size_text(c.bytes), c.text) << c.bytes;
  }
}

class BuildCacheDialogTest : public WorkspaceFrame {
 protected:
  // A tagged build folder of `bytes` bytes of files in `folder`, with its Cargo.toml.
  static void cargo(const fs::path& folder, std::size_t bytes) {
    fs::create_directories(folder / "target" / "debug");
    std::ofstream(folder / "Cargo.toml") << "[package]\n";
    std::ofstream(folder / "target" / "CACHEDIR.TAG") << tarnwick_core::build_cache::CACHEDIR_SIGNATURE;
    std::ofstream(folder / "target" / "debug" / "lib.rlib") << std::string(bytes, 'x');
  }
  bc::Stage& stage() { return std::get<BuildCacheDialog>(*ws_->dialog).stage; }
  // A session B in a worktree folder of its own.
  fs::path worktree_for_b() {
    const fs::path wt = tmp_.path() / "wt-b";
    for (auto& s : ws_->store.state.sessions) {
      if (s.id == B) s.worktree = tarnwick_core::model::Worktree{wt, "b"};
    }
    return wt;
  }
};

TEST_F(BuildCacheDialogTest, RowsAndTheirInUseState) {
  // A and B share the project folder; the first session not free decides.
  struct Case {
    const char* name;
    std::optional<Status> a_life;
    std::optional<AgentState> a_agent;
    std::optional<Status> b_life;
    std::optional<AgentState> b_agent;
    bc::InUse state;
  };
  const std::vector<Case> cases = {
      {"unknown liveness", std::nullopt, std::nullopt, Status::Stopped, std::nullopt, bc::InUse::Unknown},
      {"both stopped", Status::Stopped, std::nullopt, Status::Resumable, std::nullopt, bc::InUse::None},
      {"waiting, then working", Status::Active, AgentState::Question, Status::Active, AgentState::Busy, bc::InUse::Waiting},
      {"idle, then working", Status::Active, AgentState::Idle, Status::Active, AgentState::Busy, bc::InUse::Working},
      {"running without an agent state", Status::Active, std::nullopt, Status::Stopped, std::nullopt, bc::InUse::Unknown},
      {"error is free", Status::Active, AgentState::Error, Status::Stopped, std::nullopt, bc::InUse::None},
  };
  for (const Case& c : cases) {
    ws_->status.statuses.clear();
    ws_->status.agent_states.clear();
    if (c.a_life) ws_->status.statuses[A] = *c.a_life;
    if (c.a_agent) ws_->status.agent_states[A] = *c.a_agent;
    if (c.b_life) ws_->status.statuses[B] = *c.b_life;
    if (c.b_agent) ws_->status.agent_states[B] = *c.b_agent;
    const auto rows = ws_->build_rows();
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].labels, (std::vector<std::string>{"session a", "session b"})) << c.name;
    EXPECT_EQ(rows[0].state, c.state) << c.name;
  }
  // The same folder written with a trailing or a doubled separator is the
  // same row, busy when either session works.
  ws_->status.statuses[A] = Status::Stopped;
  ws_->status.statuses[B] = Status::Active;
  ws_->status.agent_states[B] = AgentState::Busy;
  const std::string plain = ws_->build_rows().at(0).folder.string();
  for (const std::string& spelled : {plain + "/", plain + "//", plain + "/./"}) {
    for (auto& s : ws_->store.state.sessions)
      if (s.id == B) s.worktree = tarnwick_core::model::Worktree{spelled, "b"};
    const auto rows = ws_->build_rows();
    ASSERT_EQ(rows.size(), 1u) << spelled;
    EXPECT_EQ(rows[0].state, bc::InUse::Working) << spelled;
  }
  // A worktree is a folder of its own; a cloud session has none.
  worktree_for_b();
  EXPECT_EQ(ws_->build_rows().size(), 2u);
  ws_->store.state.sessions[0].remote = tarnwick_core::model::Remote{};
  EXPECT_EQ(ws_->build_rows().size(), 1u);
}

TEST_F(BuildCacheDialogTest, MeasuresDeletesTheCheckedAndSkipsAFolderThatBecameActive) {
  cargo(tmp_.path(), 5000);
  const fs::path wt = worktree_for_b();
  cargo(wt, 2000);
  ws_->status.statuses[A] = Status::Stopped;
  ws_->status.statuses[B] = Status::Stopped;
  ws_->ask_build_cache();
  ASSERT_TRUE(ws_->dialog);
  ASSERT_TRUE(until([&] { return std::holds_alternative<bc::Ready>(stage()); }));
  auto& ready = std::get<bc::Ready>(stage());
  ASSERT_EQ(ready.entries.size(), 2u);
  EXPECT_TRUE(ready.errors.empty());
  const std::uint64_t tag = tarnwick_core::build_cache::CACHEDIR_SIGNATURE.size();
  EXPECT_EQ(ready.entries[0].size, 5000 + tag);
  EXPECT_TRUE(ready.entries[0].checked && ready.entries[1].checked);
  // B starts working before Clean: its folder is skipped.
  ws_->status.statuses[B] = Status::Active;
  ws_->status.agent_states[B] = AgentState::Busy;
  ws_->start_build_clean(std::get<BuildCacheDialog>(*ws_->dialog), ready);
  ASSERT_TRUE(until([&] { return std::holds_alternative<bc::Done>(stage()); }));
  const auto& done = std::get<bc::Done>(stage());
  EXPECT_EQ(done.freed, 5000 + tag);
  EXPECT_EQ(done.skipped, (std::vector<fs::path>{wt}));
  EXPECT_TRUE(done.errors.empty());
  EXPECT_FALSE(fs::exists(tmp_.path() / "target"));
  EXPECT_TRUE(fs::exists(tmp_.path() / "Cargo.toml"));
  EXPECT_TRUE(fs::exists(wt / "target" / "debug" / "lib.rlib"));
}

TEST_F(BuildCacheDialogTest, AnInUseFolderIsListedUncheckedAndAFolderWithoutCacheIsLeftOut) {
  cargo(tmp_.path(), 10);
  worktree_for_b();  // no build folder there
  ws_->status.statuses[A] = Status::Active;
  ws_->status.agent_states[A] = AgentState::Permission;
  ws_->ask_build_cache();
  ASSERT_TRUE(until([&] { return std::holds_alternative<bc::Ready>(stage()); }));
  const auto& ready = std::get<bc::Ready>(stage());
  ASSERT_EQ(ready.entries.size(), 1u);
  EXPECT_FALSE(ready.entries[0].checked);
  EXPECT_EQ(ready.entries[0].row.state, bc::InUse::Waiting);
}

}  // namespace
}  // namespace tarnwick::app
