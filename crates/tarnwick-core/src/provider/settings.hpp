#pragma once
// The model provider chosen for a session's agent and the provider settings
// held in the user's settings under "providers".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::provider {

/// Model provider of a Claude Code or Codex session.
enum class Provider : std::uint8_t { OpenRouter, Bedrock, Vertex };
inline constexpr std::array<std::string_view, 3> PROVIDER_NAMES = {"OpenRouter", "Bedrock", "Vertex"};
auto provider_name(Provider p) -> std::string_view;

/// Amazon Bedrock settings.
struct BedrockSettings {
  std::optional<std::string> profile;
  std::optional<std::string> region;
  bool operator==(const BedrockSettings&) const = default;
};
/// Google Vertex settings.
struct VertexSettings {
  std::optional<std::string> project;
  std::optional<std::string> region;
  bool operator==(const VertexSettings&) const = default;
};
/// {"bedrock": {"profile", "region"}, "vertex": {"project", "region"}}.
struct ProviderSettings {
  BedrockSettings bedrock;
  VertexSettings vertex;
  bool operator==(const ProviderSettings&) const = default;
};

void write_provider(json::Writer& w, Provider p);
auto read_provider(json::Reader& r) -> Provider;
void write_provider_settings(json::Writer& w, const ProviderSettings& s);
auto read_provider_settings(json::Reader& r) -> ProviderSettings;

}  // namespace tarnwick_core::provider
