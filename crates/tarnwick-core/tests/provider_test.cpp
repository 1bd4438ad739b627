/*
 * Checks how an agent and a model provider are turned into launch data: environment variables,
 * ready-quoted codex arguments and the name of the variable that takes the key. provider_launch
 * either fills these from the settings or returns an error telling an unsupported pair from a
 * missing or invalid setting. The text check for single settings is tested at its length and
 * character limits. The last test covers a separate question, whether Gemini uses a Google login,
 * by rewriting settings files under a temporary home.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <tarnwick_core/agent/gemini_auth.hpp>
#include <tarnwick_core/provider/provider.hpp>

namespace provider = tarnwick_core::provider;
using provider::Provider;
using provider::ProviderLaunch;
using provider::ProviderSetting;
using provider::ProviderSettings;
using tarnwick_core::agent::AgentErrorKind;
using tarnwick_core::model::Agent;

namespace {

// Holds what Bedrock and Vertex need, but no Bedrock profile, so the launch test can see what
// adding that optional value changes.
ProviderSettings full() {
  ProviderSettings s;
  s.bedrock.region = "us-east-1";
  s.vertex.project = "my-proj";
  s.vertex.region = "europe-west4";
  return s;
}

}  // namespace

TEST(Provider, CodexConfigForm) {
  EXPECT_EQ(provider::codex_config("model_provider", "openrouter"), "-c 'model_provider=\"openrouter\"'");
  // The argument is shell text in single quotes. A quote inside it has to close the string, add an
  // escaped quote and open it again, so a'b becomes a'\''b.
  EXPECT_EQ(provider::codex_config("k", "a'b"), "-c 'k=\"a'\\''b\"'");
}

TEST(Provider, LaunchTable) {
  auto s = full();
  auto cr = provider::provider_launch(Agent::ClaudeCode, Provider::OpenRouter, s).value();
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(cr.env, (decltype(cr.env){{"ANTHROPIC_BASE_URL", "https://openrouter.ai/api"}, {"ANTHROPIC_API_KEY", ""}}));
  EXPECT_TRUE(cr.codex_args.empty());
  EXPECT_EQ(cr.key_var, "ANTHROPIC_AUTH_TOKEN");

  auto co = provider::provider_launch(Agent::Codex, Provider::OpenRouter, s).value();
  EXPECT_TRUE(co.env.empty());
  // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
  // list.
  ASSERT_EQ(co.codex_args.size(), 5u);
  EXPECT_EQ(co.codex_args[2], "-c 'model_providers.openrouter.base_url=\"https://openrouter.ai/api/v1\"'");
  EXPECT_EQ(co.codex_args[4], "-c 'model_providers.openrouter.wire_api=\"responses\"'");
  EXPECT_EQ(co.key_var, "OPENROUTER_API_KEY");

  auto cb = provider::provider_launch(Agent::Codex, Provider::Bedrock, s).value();
  EXPECT_EQ(cb.codex_args.size(), 2u);
  // The profile is optional: without it codex gets two arguments, with it a third. s keeps the
  // value, so the Claude launch below has AWS_PROFILE as well.
  s.bedrock.profile = "dev";
  cb = provider::provider_launch(Agent::Codex, Provider::Bedrock, s).value();
  ASSERT_EQ(cb.codex_args.size(), 3u);
  EXPECT_EQ(cb.codex_args[2], "-c 'model_providers.amazon-bedrock.aws.profile=\"dev\"'");
  // Bedrock takes no key variable here, unlike both OpenRouter launches above.
  EXPECT_FALSE(cb.key_var);

  auto clb = provider::provider_launch(Agent::ClaudeCode, Provider::Bedrock, s).value();
  EXPECT_EQ(clb.env, (decltype(clb.env){{"CLAUDE_CODE_USE_BEDROCK", "1"}, {"AWS_REGION", "us-east-1"}, {"AWS_PROFILE", "dev"}}));
  auto clv = provider::provider_launch(Agent::ClaudeCode, Provider::Vertex, s).value();
  EXPECT_EQ(clv.env, (decltype(clv.env){{"CLAUDE_CODE_USE_VERTEX", "1"}, {"ANTHROPIC_VERTEX_PROJECT_ID", "my-proj"},
                                        {"CLOUD_ML_REGION", "europe-west4"}}));
  auto oor = provider::provider_launch(Agent::OpenCode, Provider::OpenRouter, s).value();
  // OpenCode needs neither environment nor arguments for OpenRouter, just the name of the key
  // variable.
  EXPECT_EQ(oor, (ProviderLaunch{{}, {}, "OPENROUTER_API_KEY"}));
  auto ov = provider::provider_launch(Agent::OpenCode, Provider::Vertex, s).value();
  EXPECT_EQ(ov.env, (decltype(ov.env){{"GOOGLE_VERTEX_PROJECT", "my-proj"}, {"GOOGLE_VERTEX_LOCATION", "europe-west4"}}));
  auto cv = provider::provider_launch(Agent::Codex, Provider::Vertex, s).value();
  // Codex knows Vertex under the provider name "gcp", not "vertex".
  EXPECT_EQ(cv.codex_args[0], "-c 'model_provider=\"gcp\"'");

  // The settings are complete, so the refusal comes from the agent and not from a missing value.
  for (Agent a : {Agent::Shell, Agent::Cursor, Agent::Gemini, Agent::Grok, Agent::Antigravity, Agent::Custom}) {
    auto r = provider::provider_launch(a, Provider::OpenRouter, s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, AgentErrorKind::ProviderUnsupported);
  }
  EXPECT_EQ(provider::provider_launch(Agent::Gemini, Provider::OpenRouter, s).error().text(),
            "Gemini does not work with OpenRouter");
}

TEST(Provider, MissingAndInvalidSettings) {
  ProviderSettings s;
  auto e = provider::provider_launch(Agent::ClaudeCode, Provider::Bedrock, s).error();
  EXPECT_EQ(e.kind, AgentErrorKind::ProviderNotConfigured);
  EXPECT_EQ(e.text(), "Providers: bedrock.region is missing in Settings");
  // A region that is set but fails the text check gives a different error kind from one that was
  // never set.
  s.bedrock.region = "";
  EXPECT_EQ(provider::provider_launch(Agent::ClaudeCode, Provider::Bedrock, s).error().kind,
            AgentErrorKind::ProviderSettingInvalid);
  // Project and region are both missing; the project is the one reported.
  EXPECT_EQ(provider::vertex(ProviderSettings{}).error().setting, ProviderSetting::VertexProject);
  // Unset values pass validation, although a launch that needs them fails.
  EXPECT_TRUE(provider::validate_provider_settings(ProviderSettings{}).has_value());

  struct Case {
    ProviderSetting setting;
    std::string text;
    bool ok;
  };
  // Lengths come in pairs around the limit: 40 passes and 41 fails for a region, 64 and 65 for a
  // project. Text is judged as given, so the trailing space in "ab " is refused, not trimmed.
  for (const auto& c : {Case{ProviderSetting::BedrockRegion, std::string(40, 'a'), true},
                        Case{ProviderSetting::BedrockRegion, std::string(41, 'a'), false},
                        Case{ProviderSetting::VertexProject, std::string(64, 'a'), true},
                        Case{ProviderSetting::VertexProject, std::string(65, 'a'), false},
                        Case{ProviderSetting::BedrockProfile, "a.b_c-9", true},
                        Case{ProviderSetting::BedrockProfile, "a b", false},
                        Case{ProviderSetting::BedrockProfile, "ab ", false},
                        Case{ProviderSetting::BedrockProfile, "é", false},
                        Case{ProviderSetting::BedrockProfile, "a'b", false}}) {
    EXPECT_EQ(provider::check_text(c.setting, c.text).has_value(), c.ok) << c.text;
  }
  EXPECT_EQ(provider::check_text(ProviderSetting::VertexRegion, "a b").error().text(),
            "Providers: vertex.region is not valid. Use letters, digits, '.', '_' and '-'.");
}

TEST(GeminiAuth, ProjectFileDecidesThenHome) {
  // An array and not a pointer to a literal, since mkdtemp writes the final name into it.
  char tmpl[] = "/tmp/tw-gemini-XXXXXX";
  std::filesystem::path root = ::mkdtemp(tmpl);
  auto home = root / "home", project = root / "proj";
  std::filesystem::create_directories(home / ".gemini");
  std::filesystem::create_directories(project / ".gemini");
  // Copied into a string because the pointer from getenv may not survive the setenv below. HOME
  // belongs to the whole process, so it is put back at the end for later tests.
  const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  auto write = [](const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; };
  // With no settings file in either place the answer is a Google login, and a project file that
  // names no type does not change that.
  EXPECT_TRUE(tarnwick_core::gemini_auth::uses_google_login(project));
  write(project / ".gemini/settings.json", R"({"theme":"x"})");
  EXPECT_TRUE(tarnwick_core::gemini_auth::uses_google_login(project));
  write(home / ".gemini/settings.json", R"({"security":{"auth":{"selectedType":"oauth-personal"}}})");
  write(project / ".gemini/settings.json", R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})");
  // The two files disagree here, and the project's API key setting beats the login chosen in home.
  EXPECT_FALSE(tarnwick_core::gemini_auth::uses_google_login(project));
  write(project / ".gemini/settings.json", "{not json");
  // An unreadable project file counts as naming no type, so the home file decides.
  EXPECT_TRUE(tarnwick_core::gemini_auth::uses_google_login(project));
  write(home / ".gemini/settings.json", R"({"security":{"auth":{"selectedType":"vertex-ai"}}})");
  // The project file is still broken; changing only home flips the answer, which proves the
  // fallback reads it.
  EXPECT_FALSE(tarnwick_core::gemini_auth::uses_google_login(project));
  // A value of the wrong shape yields no type instead of an exception.
  EXPECT_EQ(tarnwick_core::gemini_auth::read_type(R"({"security":[1]})"), std::nullopt);
  ::setenv("HOME", saved.c_str(), 1);
  std::filesystem::remove_all(root);
}
