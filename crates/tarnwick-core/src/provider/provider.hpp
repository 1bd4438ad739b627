#pragma once
// Model providers for Claude Code, Codex and OpenCode (OpenRouter, Amazon
// Bedrock, Google Vertex AI): checks of the provider settings and what one
// agent start needs from them. Pure: no files, no processes, never the key.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_core/provider/agent_error.hpp>
#include <tarnwick_core/provider/settings.hpp>

namespace tarnwick_core::provider {

using agent::AgentError;

/// The checked Bedrock values.
struct Bedrock {
  std::string region;
  std::optional<std::string> profile;
  bool operator==(const Bedrock&) const = default;
};

/// What an agent start needs for its provider.
struct ProviderLaunch {
  std::vector<std::pair<std::string, std::string>> env;  ///< variables for the agent, in order
  std::vector<std::string> codex_args;                   ///< complete "-c '<key>=\"<value>\"'" texts
  std::optional<std::string> key_var;                    ///< the variable that must carry the OpenRouter key
  bool operator==(const ProviderLaunch&) const = default;
};

/// OpenRouter's API address for Claude Code (Anthropic-style interface).
inline constexpr std::string_view OPENROUTER_ANTHROPIC_URL = "https://openrouter.ai/api";
/// OpenRouter's API address for Codex ("responses" wire protocol).
inline constexpr std::string_view OPENROUTER_V1_URL = "https://openrouter.ai/api/v1";

/// 1 to the setting's longest count of characters, each an ASCII letter,
/// digit, ".", "_" or "-"; else `ProviderSettingInvalid`. Not trimmed.
std::expected<void, AgentError> check_text(ProviderSetting setting, std::string_view text);

/// Checks every present text in setting order; absent texts are fine.
std::expected<void, AgentError> validate_provider_settings(const ProviderSettings& settings);

/// The region is required, then checked; then the profile when present.
std::expected<Bedrock, AgentError> bedrock(const ProviderSettings& settings);

/// (project, region): both required and checked, project first.
std::expected<std::pair<std::string, std::string>, AgentError> vertex(const ProviderSettings& settings);

/// The pairs as an owned list, in order.
std::vector<std::pair<std::string, std::string>> env(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

/// ("AWS_REGION", region) and, with a profile, ("AWS_PROFILE", profile).
std::vector<std::pair<std::string, std::string>> aws_env(const Bedrock& b);

/// "-c '" key "=\"" value "\"'", single quotes inside written as '\''.
std::string codex_config(std::string_view key, std::string_view value);

/// Environment, Codex overrides and key variable for an agent kind with a
/// provider; `ProviderUnsupported` for kinds other than Claude Code, Codex
/// and OpenCode, or the settings' check failure.
std::expected<ProviderLaunch, AgentError> provider_launch(model::Agent agent, Provider provider,
                                                          const ProviderSettings& settings);

}  // namespace tarnwick_core::provider
