/*
 * Checks provider settings and turns them into the environment variables, Codex arguments and key
 * variable name for starting one agent. `provider_launch` first refuses unsupported agents, then
 * has the chosen provider's settings checked, and builds the result only from values that passed.
 * Each failure returns at once with the setting concerned, so the order of the checks decides
 * which problem the user sees first. The settings are only read, and the results own copies of
 * their strings.
 */
#include <tarnwick_core/provider/provider.hpp>

#include <tarnwick_core/lang/agent_text.hpp>
#include <platform/shell.hpp>

namespace tarnwick_core::provider {

using agent::AgentErrorKind;
using model::Agent;

// The allowed characters include no quote, backslash or space, which `codex_config` relies on when
// it puts a value between double quotes.
std::expected<void, AgentError> check_text(ProviderSetting setting, std::string_view text) {
  const auto invalid = std::unexpected(AgentError::for_setting(AgentErrorKind::ProviderSettingInvalid, setting));
  const size_t count = agent_text::code_points(text);
  // Empty text is invalid rather than absent. A region of 40 characters passes and one of 41
  // fails.
  if (count == 0 || count > setting_max(setting)) return invalid;
  // Going byte by byte is enough: the bytes of a non-ASCII UTF-8 character match none of these
  // ranges, so such text is refused.
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return invalid;
  }
  return {};
}

std::expected<void, AgentError> validate_provider_settings(const ProviderSettings& s) {
  // Pointers into `s`, so the texts are not copied; the array's order decides which of several bad
  // settings is reported.
  const std::pair<ProviderSetting, const std::optional<std::string>*> fields[] = {
      {ProviderSetting::BedrockProfile, &s.bedrock.profile},
      {ProviderSetting::BedrockRegion, &s.bedrock.region},
      {ProviderSetting::VertexProject, &s.vertex.project},
      {ProviderSetting::VertexRegion, &s.vertex.region},
  };
  for (const auto& [setting, value] : fields)
    if (*value)
      if (auto ok = check_text(setting, **value); !ok) return ok;
  return {};
}

namespace {

// An unset value gives ProviderNotConfigured, while one set to an empty string gives
// ProviderSettingInvalid from the check.
std::expected<std::string, AgentError> required(ProviderSetting setting, const std::optional<std::string>& value) {
  if (!value) return std::unexpected(AgentError::for_setting(AgentErrorKind::ProviderNotConfigured, setting));
  if (auto ok = check_text(setting, *value); !ok) return std::unexpected(ok.error());
  return *value;
}

}  // namespace

// Checks the values itself, so a launch does not depend on `validate_provider_settings` having
// run. With no region and a bad profile, the region is reported.
std::expected<Bedrock, AgentError> bedrock(const ProviderSettings& s) {
  auto region = required(ProviderSetting::BedrockRegion, s.bedrock.region);
  if (!region) return std::unexpected(region.error());
  if (s.bedrock.profile)
    if (auto ok = check_text(ProviderSetting::BedrockProfile, *s.bedrock.profile); !ok)
      return std::unexpected(ok.error());
  return Bedrock{*region, s.bedrock.profile};
}

// Unlike the Bedrock profile, neither value may be left out.
std::expected<std::pair<std::string, std::string>, AgentError> vertex(const ProviderSettings& s) {
  auto project = required(ProviderSetting::VertexProject, s.vertex.project);
  if (!project) return std::unexpected(project.error());
  auto region = required(ProviderSetting::VertexRegion, s.vertex.region);
  if (!region) return std::unexpected(region.error());
  return std::pair{*project, *region};
}

std::vector<std::pair<std::string, std::string>> env(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  // Builds owned strings, so the views passed in need to live only during the call.
  for (const auto& [k, v] : pairs) out.emplace_back(k, v);
  return out;
}

std::vector<std::pair<std::string, std::string>> aws_env(const Bedrock& b) {
  std::vector<std::pair<std::string, std::string>> out = {{"AWS_REGION", b.region}};
  // Without a profile the variable is left out of the list, not set to an empty value.
  if (b.profile) out.emplace_back("AWS_PROFILE", *b.profile);
  return out;
}

std::string codex_config(std::string_view key, std::string_view value) {
  // The value is not escaped, so callers pass constants or checked texts. ("model_provider",
  // "openrouter") becomes -c 'model_provider="openrouter"': the shell removes the outer quotes and
  // Codex receives the inner ones.
  std::string inner = std::string(key) + "=\"" + std::string(value) + "\"";
  return "-c " + platform::shell::quote(inner);
}

std::expected<ProviderLaunch, AgentError> provider_launch(Agent agent, Provider provider, const ProviderSettings& s) {
  // This check lets the last `else` of every provider below stand for OpenCode; a further agent
  // kind admitted here needs its own branches.
  if (agent != Agent::ClaudeCode && agent != Agent::Codex && agent != Agent::OpenCode)
    return std::unexpected(AgentError::unsupported_provider(agent, provider));
  ProviderLaunch out;
  switch (provider) {
    // Uses none of the settings, so this provider cannot fail on them.
    case Provider::OpenRouter:
      if (agent == Agent::ClaudeCode) {
        out.env = env({{"ANTHROPIC_BASE_URL", OPENROUTER_ANTHROPIC_URL}, {"ANTHROPIC_API_KEY", ""}});
        // Only the variable's name is returned; whoever starts the agent has to supply the key
        // under it.
        out.key_var = "ANTHROPIC_AUTH_TOKEN";
      } else if (agent == Agent::Codex) {
        out.codex_args = {codex_config("model_provider", "openrouter"),
                          codex_config("model_providers.openrouter.name", "OpenRouter"),
                          codex_config("model_providers.openrouter.base_url", OPENROUTER_V1_URL),
                          codex_config("model_providers.openrouter.env_key", "OPENROUTER_API_KEY"),
                          codex_config("model_providers.openrouter.wire_api", "responses")};
        // Must be the same name as in the env_key override above, since Codex reads the key from
        // the variable named there.
        out.key_var = "OPENROUTER_API_KEY";
      } else {
        out.key_var = "OPENROUTER_API_KEY";
      }
      return out;
    case Provider::Bedrock: {
      auto b = bedrock(s);
      if (!b) return std::unexpected(b.error());
      if (agent == Agent::ClaudeCode) {
        out.env = {{"CLAUDE_CODE_USE_BEDROCK", "1"}};
        // Added after the switch variable, so that one stays first in the list.
        for (auto& kv : aws_env(*b)) out.env.push_back(kv);
      } else if (agent == Agent::Codex) {
        // Codex gets region and profile as configuration overrides; the other two agents get them
        // as AWS variables.
        out.codex_args = {codex_config("model_provider", "amazon-bedrock"),
                          codex_config("model_providers.amazon-bedrock.aws.region", b->region)};
        if (b->profile) out.codex_args.push_back(codex_config("model_providers.amazon-bedrock.aws.profile", *b->profile));
      } else {
        out.env = aws_env(*b);
      }
      return out;
    }
    case Provider::Vertex: {
      auto v = vertex(s);
      if (!v) return std::unexpected(v.error());
      // References into `v`, which stays alive until the return; the builders below copy the
      // strings.
      const auto& [project, region] = *v;
      if (agent == Agent::ClaudeCode)
        out.env = env({{"CLAUDE_CODE_USE_VERTEX", "1"}, {"ANTHROPIC_VERTEX_PROJECT_ID", project}, {"CLOUD_ML_REGION", region}});
      else if (agent == Agent::Codex)
        out.codex_args = {codex_config("model_provider", "gcp"), codex_config("model_providers.gcp.project_id", project),
                          codex_config("model_providers.gcp.location", region)};
      else
        out.env = env({{"GOOGLE_VERTEX_PROJECT", project}, {"GOOGLE_VERTEX_LOCATION", region}});
      return out;
    }
  }
  // Reached only by a provider value without a case above, and then returns an empty launch.
  return out;
}

}  // namespace tarnwick_core::provider
