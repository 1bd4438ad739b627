// Choosing reviewers: the model check of every agent and the suggested pair
// of reviewers from other families than the author's.

#include <gtest/gtest.h>

#include <vector>

#include <tarnwick_core/debate_pick/debate_pick.hpp>

namespace tarnwick_core::debate_pick {
namespace {

TEST(DebatePick, ModelChecks) {
  using P = ModelPick::Kind;
  struct Case {
    Agent agent;
    const char* text;
    std::expected<ModelPick, ModelProblem> want;
  };
  // The text is trimmed first, and a blank one gives the default pick even for agents that offer
  // no choice, such as Cursor. Other text for those agents is NoChoice. For the rest, a space
  // inside or a letter outside ASCII is BadCharacters, a known name is Listed, and any other
  // well-formed name is Typed, so new models can be used without a change to the list.
  const Case cases[] = {
      {Agent::Codex, " gpt-5.6-luna ", ModelPick{P::Listed, "gpt-5.6-luna"}},
      {Agent::ClaudeCode, " opus ", ModelPick{P::Listed, "opus"}},
      {Agent::ClaudeCode, "", ModelPick{}},
      {Agent::ClaudeCode, " \t", ModelPick{}},
      {Agent::ClaudeCode, "claude-opus-4-9", ModelPick{P::Typed, "claude-opus-4-9"}},
      {Agent::OpenCode, "vendor/model:v1.2_x", ModelPick{P::Typed, "vendor/model:v1.2_x"}},
      {Agent::ClaudeCode, "two words", std::unexpected(ModelProblem::BadCharacters)},
      {Agent::Codex, "gpt 5", std::unexpected(ModelProblem::BadCharacters)},
      {Agent::Grok, "grök", std::unexpected(ModelProblem::BadCharacters)},
      {Agent::Cursor, "gpt", std::unexpected(ModelProblem::NoChoice)},
      {Agent::Gemini, "flash", std::unexpected(ModelProblem::NoChoice)},
      {Agent::Shell, "x", std::unexpected(ModelProblem::NoChoice)},
      {Agent::Cursor, "  ", ModelPick{}},
      {Agent::Gemini, "   ", ModelPick{}},
      // Listed names match byte for byte.
      {Agent::Codex, "GPT-5.6-LUNA", ModelPick{P::Typed, "GPT-5.6-LUNA"}},
  };
  for (const Case& c : cases) EXPECT_EQ(check_model(c.agent, c.text), c.want) << c.text;
}

TEST(DebatePick, SuggestedReviewers) {
  const std::vector<Agent> everything(model::ALL_AGENTS.begin(), model::ALL_AGENTS.end());
  // Reduces the suggestions to their agents and checks on the way that none comes with a model.
  auto agents = [](const std::vector<ReviewerSpec>& specs) {
    std::vector<Agent> out;
    for (const ReviewerSpec& s : specs) {
      EXPECT_FALSE(s.model);
      out.push_back(s.agent);
    }
    return out;
  };
  struct Case {
    Agent author;
    std::vector<Agent> installed;
    std::vector<Agent> want;
  };
  // Two reviewers at most come back in these rows. Gemini and Antigravity count as one family, so
  // neither is suggested to the other. In the row before the last nobody suitable is left, and the
  // list stays empty instead of being filled with the author's family.
  const Case cases[] = {
      {Agent::ClaudeCode, everything, {Agent::Codex, Agent::Grok}},
      {Agent::Codex, everything, {Agent::Grok, Agent::ClaudeCode}},
      {Agent::Gemini, everything, {Agent::Codex, Agent::Grok}},
      {Agent::Shell, everything, {Agent::Codex, Agent::Grok}},
      {Agent::Antigravity, {Agent::Gemini, Agent::ClaudeCode, Agent::Cursor}, {Agent::ClaudeCode, Agent::Cursor}},
      {Agent::Gemini, {Agent::Antigravity, Agent::OpenCode}, {}},
      {Agent::ClaudeCode, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(agents(suggested_reviewers(c.author, c.installed)), c.want);
}

}  // namespace
}  // namespace tarnwick_core::debate_pick
