#pragma once
// Choosing reviewers for a debate: which agents may review, the models each
// one knows, the check of a typed model, and the suggested pair of reviewers
// from families other than the author's.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/debate/debate.hpp>

namespace tarnwick_core::debate_pick {

using debate::ReviewerSpec;
using model::Agent;

/// The agents that passed the reviewer test, in the order lists show them.
inline constexpr std::array<Agent, 5> REVIEWER_AGENTS = {Agent::ClaudeCode, Agent::Codex, Agent::Cursor, Agent::Grok,
                                                         Agent::Antigravity};
/// True for Claude Code, Codex, Cursor, Grok and Antigravity.
bool is_reviewer(Agent agent);

/// The family of an agent; Gemini and Antigravity share one.
enum class Provider : std::uint8_t { Anthropic, OpenAi, Cursor, OpenCode, Xai, Google };
/// The family of an agent; none for a shell or custom agent.
std::optional<Provider> provider_of(Agent agent);

/// The agent's known models, in the order the picker shows them (empty: the
/// agent takes no chosen model).
std::span<const std::string_view> listed_models(Agent agent);

/// An accepted model text.
struct ModelPick {
  enum class Kind : std::uint8_t {
    Default,  ///< blank: the command line's own default
    Listed,   ///< one of the agent's known models
    Typed,    ///< another well-formed model
  };
  Kind kind = Kind::Default;
  std::string text;  ///< Listed and Typed: the trimmed model
  bool operator==(const ModelPick&) const = default;
};

/// A refused model text.
enum class ModelProblem : std::uint8_t {
  NoChoice,       ///< the agent takes no chosen model
  BadCharacters,  ///< only letters, digits and . _ / : - are allowed
};

/// Checks a model text (trimmed first) for the agent.
std::expected<ModelPick, ModelProblem> check_model(Agent agent, std::string_view text);

/// Up to two reviewers of other families than the author's, among the
/// installed agents, tried as Codex, Grok, Claude Code, Antigravity,
/// OpenCode, Gemini, Cursor.
std::vector<ReviewerSpec> suggested_reviewers(Agent author, std::span<const Agent> installed);

}  // namespace tarnwick_core::debate_pick
