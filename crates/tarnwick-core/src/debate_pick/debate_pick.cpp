/*
 * Decides who may review a debate and which model text each reviewer accepts. The data is fixed
 * tables: an agent maps to a provider family and to a list of known models, and an agent without a
 * list takes no chosen model. The model check reads those lists, while the suggestion walks a
 * fixed order and uses the families to keep author and reviewers apart. Nothing here holds mutable
 * state, so calls can come in any order.
 */
#include <tarnwick_core/debate_pick/debate_pick.hpp>

#include <algorithm>

#include <platform/text.hpp>

namespace tarnwick_core::debate_pick {
namespace {

constexpr std::array<std::string_view, 5> CLAUDE = {"haiku", "sonnet", "opus", "fable", "claude-fable-5-2"};
constexpr std::array<std::string_view, 2> CODEX = {"gpt-5.6-luna", "gpt-5.6-terra"};
constexpr std::array<std::string_view, 2> OPENCODE = {"opencode/deepseek-v4.1-flash-free", "opencode/claude-haiku-5-5"};
constexpr std::array<std::string_view, 2> GROK = {"grok-4.6", "grok-4.7-build-fast"};
constexpr std::array<std::string_view, 2> ANTIGRAVITY = {"gemini-3.8-flash-low", "claude-sonnet-4-6"};

/// The order in which reviewers are suggested.
constexpr std::array<Agent, 7> SUGGESTION_ORDER = {Agent::Codex,    Agent::Grok,   Agent::ClaudeCode, Agent::Antigravity,
                                                   Agent::OpenCode, Agent::Gemini, Agent::Cursor};

// Spelled out as ASCII ranges so the result does not depend on the locale; a space, a quote or a
// byte of a multi-byte character is refused.
bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '/' ||
         c == ':' || c == '-';
}

}  // namespace

bool is_reviewer(Agent agent) {
  return std::find(REVIEWER_AGENTS.begin(), REVIEWER_AGENTS.end(), agent) != REVIEWER_AGENTS.end();
}

std::optional<Provider> provider_of(Agent agent) {
  switch (agent) {
    case Agent::ClaudeCode: return Provider::Anthropic;
    case Agent::Codex: return Provider::OpenAi;
    case Agent::Cursor: return Provider::Cursor;
    case Agent::OpenCode: return Provider::OpenCode;
    case Agent::Grok: return Provider::Xai;
    case Agent::Gemini:
    case Agent::Antigravity: return Provider::Google;
    default: return std::nullopt;
  }
}

// The spans view constants with static lifetime, so a caller may keep them.
std::span<const std::string_view> listed_models(Agent agent) {
  switch (agent) {
    case Agent::ClaudeCode: return CLAUDE;
    case Agent::Codex: return CODEX;
    case Agent::OpenCode: return OPENCODE;
    case Agent::Grok: return GROK;
    case Agent::Antigravity: return ANTIGRAVITY;
    default: return {};
  }
}

// The order of the tests matters: blank text is accepted even for an agent without a list, and a
// listed model skips the character test. For Claude Code, " opus " gives Listed "opus", "opus-x"
// gives Typed and "opus x" gives BadCharacters; for Cursor, "x" gives NoChoice.
std::expected<ModelPick, ModelProblem> check_model(Agent agent, std::string_view text) {
  const std::string_view model = platform::text::trim(text);
  if (model.empty()) return ModelPick{};
  const std::span<const std::string_view> models = listed_models(agent);
  if (models.empty()) return std::unexpected(ModelProblem::NoChoice);
  if (std::find(models.begin(), models.end(), model) != models.end()) {
    return ModelPick{ModelPick::Kind::Listed, std::string(model)};
  }
  if (!std::all_of(model.begin(), model.end(), allowed)) return std::unexpected(ModelProblem::BadCharacters);
  return ModelPick{ModelPick::Kind::Typed, std::string(model)};
}

std::vector<ReviewerSpec> suggested_reviewers(Agent author, std::span<const Agent> installed) {
  std::vector<Provider> taken;
  // The author's family counts as taken from the start; an author without a family blocks nobody.
  if (auto family = provider_of(author)) taken.push_back(*family);
  std::vector<ReviewerSpec> out;
  for (Agent candidate : SUGGESTION_ORDER) {
    if (out.size() == 2) break;
    if (std::find(installed.begin(), installed.end(), candidate) == installed.end() || !is_reviewer(candidate)) continue;
    const auto family = provider_of(candidate);
    if (!family || std::find(taken.begin(), taken.end(), *family) != taken.end()) continue;
    taken.push_back(*family);
    out.push_back(ReviewerSpec{candidate, std::nullopt});
  }
  return out;
}

}  // namespace tarnwick_core::debate_pick
