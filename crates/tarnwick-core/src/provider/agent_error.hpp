#pragma once
// The error of the agent module (command lines, conversation-id detection,
// model providers), with its English and Spanish texts, and the labels of the
// agent kinds used inside texts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/provider/settings.hpp>

namespace tarnwick_core::provider {

/// The four provider setting texts, in checking order.
enum class ProviderSetting : std::uint8_t { BedrockProfile, BedrockRegion, VertexProject, VertexRegion };

/// "bedrock.profile", "bedrock.region", "vertex.project", "vertex.region".
std::string_view setting_label(ProviderSetting s);
/// The longest allowed value in characters: 64 for profile and project, 40 for regions.
std::size_t setting_max(ProviderSetting s);
/// "OpenRouter", "Amazon Bedrock", "Google Vertex AI".
std::string_view display_name(Provider p);

}  // namespace tarnwick_core::provider

namespace tarnwick_core::agent {

using model::Agent;
using model::Effort;

/// The label of an agent kind inside texts (both languages): "Claude Code", "Codex", "terminal", ...
std::string_view agent_label(Agent a);
/// "low", "medium", "high", "xhigh", "max".
std::string_view effort_word(Effort e);

enum class AgentErrorKind : std::uint8_t {
  MissingAgentSessionId,
  InvalidAgentSessionId,
  NotResumable,
  ForkUnsupported,
  CreateChatFailed,
  CreateChatTimedOut,
  CreateChatOutput,
  OpenCodeList,
  OpenCodeListJson,
  AntigravityJson,
  ReviewUnsupported,
  CustomAgentMissing,
  InvalidModel,
  ModelUnsupported,
  EffortUnsupported,
  ProviderUnsupported,
  ProviderNotConfigured,
  ProviderSettingInvalid,
  ProviderKeyMissing,
  InvalidEnvName,
  ReviewerModelUnsupported,
  StartSnapshot,
  Io,
};

/// One failure of the agent module; only the fields of its kind are used.
struct AgentError {
  AgentErrorKind kind = AgentErrorKind::MissingAgentSessionId;
  std::string detail;                 ///< the text field of text-carrying kinds; Io: the system error
  std::string path;                   ///< Io: the path that could not be read
  Agent agent = Agent::ClaudeCode;    ///< ModelUnsupported, EffortUnsupported, ProviderUnsupported, ReviewerModelUnsupported
  Effort effort = Effort::Low;        ///< EffortUnsupported
  provider::Provider provider = provider::Provider::OpenRouter;          ///< ProviderUnsupported
  provider::ProviderSetting setting = provider::ProviderSetting::BedrockProfile;  ///< ProviderNotConfigured/Invalid
  std::uint64_t seconds = 0;          ///< CreateChatTimedOut

  static AgentError of(AgentErrorKind k) {
    AgentError e;
    e.kind = k;
    return e;
  }
  static AgentError with_text(AgentErrorKind k, std::string text);
  static AgentError invalid_id(std::string text) { return with_text(AgentErrorKind::InvalidAgentSessionId, std::move(text)); }
  static AgentError io(std::string path, std::string source);
  static AgentError unsupported_provider(Agent a, provider::Provider p);
  static AgentError for_setting(AgentErrorKind k, provider::ProviderSetting s);

  /// The English or Spanish text, by the interface language at this moment.
  std::string text() const;
  bool operator==(const AgentError&) const = default;
};

}  // namespace tarnwick_core::agent
