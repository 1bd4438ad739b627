// The documents confirm step's choice, kept for the next run: the agent the
// step starts with, and the agent and OpenCode model stored before a run
// (with the settings put back when the state cannot be written).

#include <tarnwick_app/workspace/kb_host.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/store/store.hpp>

#include "temp_home.hpp"

namespace tarnwick::app::kb_host {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;

TEST(KbReaderChoice, TheStepStartsWithAStoredReader) {
  const std::pair<std::optional<Agent>, std::optional<Agent>> cases[] = {
      {std::nullopt, std::nullopt},         {Agent::ClaudeCode, Agent::ClaudeCode}, {Agent::Codex, Agent::Codex},
      {Agent::Cursor, Agent::Cursor},       {Agent::OpenCode, Agent::OpenCode},     {Agent::Grok, Agent::Grok},
      {Agent::Antigravity, Agent::Antigravity}, {Agent::Shell, std::nullopt},       {Agent::Gemini, std::nullopt},
  };
  for (const auto& [stored, shown] : cases) EXPECT_EQ(reader_agent(stored), shown);
}

class KbReaderStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store.path = tmp.path() / "state" / "state.json";
    fs::create_directories(store.path.parent_path());
    tarnwick_core::model::Project p;
    p.id = "p1";
    p.name = "app";
    p.path = tmp.path();
    store.state.projects.push_back(p);
    ASSERT_TRUE(store.write_state(false));
  }
  // The state as a fresh program reads it.
  tarnwick_core::store::State reread() {
    auto loaded = tarnwick_core::store::Store::load_from(store.path);
    EXPECT_TRUE(loaded.has_value());
    return loaded ? loaded->state : tarnwick_core::store::State{};
  }
  tw_test::TempHome tmp;
  tarnwick_core::store::Store store;
};

TEST_F(KbReaderStore, TheAgentAndTheModelAreStored) {
  EXPECT_EQ(save_reader_choice(store, "p1", Agent::Codex, std::nullopt), std::nullopt);
  EXPECT_EQ(reread().projects[0].kb_docs_agent, Agent::Codex);
  EXPECT_EQ(reread().settings.kb_opencode_model, std::nullopt);
  EXPECT_EQ(save_reader_choice(store, "p1", Agent::OpenCode, "qwen3"), std::nullopt);
  EXPECT_EQ(reread().projects[0].kb_docs_agent, Agent::OpenCode);
  EXPECT_EQ(reread().settings.kb_opencode_model, "qwen3");
}

TEST_F(KbReaderStore, FailuresSayWhatWasNotSaved) {
  tarnwick_core::lang::OverrideGuard en(tarnwick_core::lang::Lang::En);
  auto unknown = save_reader_choice(store, "nope", Agent::Codex, std::nullopt);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(unknown->starts_with("Could not save the agent choice: ")) << *unknown;
  // The state cannot be written (its folder is a file now): the agent is
  // not stored and the settings stay as they were.
  fs::remove_all(store.path.parent_path());
  std::ofstream(store.path.parent_path()) << "not a folder";
  auto refused = save_reader_choice(store, "p1", Agent::OpenCode, "qwen3");
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->starts_with("Could not save the agent choice: ")) << *refused;
  EXPECT_EQ(store.state.settings.kb_opencode_model, std::nullopt);
  EXPECT_EQ(store.state.projects[0].kb_docs_agent, std::nullopt);
}

}  // namespace
}  // namespace tarnwick::app::kb_host
