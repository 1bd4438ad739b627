// The settings record with its nested records, and the custom agent check.

#include <tarnwick_core/settings/settings.hpp>

#include <gtest/gtest.h>

#include <sstream>

#include "fixtures.hpp"
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/lang/lang.hpp>

using namespace tarnwick_core;
using settings::CustomAgent;
using settings::CustomAgentProblem;
using test::compact;
using test::read_one;
using test::write_one;

namespace {

std::string settings_error(std::string_view text) {
  auto s = read_one(text, settings::read_settings);
  return s ? "" : s.error();
}

CustomAgent agent(std::string name, std::string command, std::optional<std::string> flag) {
  return CustomAgent{"id", std::move(name), std::move(command), std::move(flag), {}};
}

}  // namespace

TEST(Settings, EmptyObjectIsTheDefaultRecord) {
  auto s = read_one("{}", settings::read_settings);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, settings::Settings::default_settings());
  auto text = write_one(settings::write_settings, *s);
  std::vector<std::string> keys;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("  \"")) keys.push_back(line.substr(3, line.find('"', 3) - 3));
  const std::vector<std::string> expected = {
      "default_agent",  "default_worktree",  "terminal_font_size", "show_tmux_status",      "file_explorer",
      "zoom_percent",   "context_windows",   "notifications",      "notification_sound",    "voice_enabled",
      "voice_locale",   "voice_auto_send",   "voice_id",           "voice_model",           "voice_auto_read",
      "voice_auto_read_limit", "voice_read_mode", "voice_engine",  "voice_mac_voice",       "cloud_hosts",
      "fly_pending",    "telemetry",         "turn_status",        "office_world",          "onboarding",
      "app_mode",       "language",          "debate_auto",        "debate_reviewers",      "knowledge_base",
      "writing_rule",   "kb_opencode_model", "ui_theme",           "notch",                 "notch_settings",
      "custom_agents",  "providers",         "plugins_trust"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(s->zoom_factor(), 1.0f);
  EXPECT_EQ(s->font_size(), 13);
  EXPECT_EQ(s->theme(), settings::UiTheme::Solar);
}

TEST(Settings, ReaderRules) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"zoom_percent": null})", "invalid type: null, expected u16"},
      {R"({"cloud_hosts": null})", "invalid type: null, expected a sequence"},
      {R"({"notch_settings": null})", "invalid type: null, expected struct NotchSettings"},
      {R"({"voice_id": null, "language": null, "ui_theme": null})", ""},
      {R"({"ui_theme": "dark"})", "unknown variant `dark`, expected one of `mono`, `glass`, `solar`"},
      {R"({"zoom_percent": 70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"zoom_percent": 1.0})", "invalid type: floating point `1.0`, expected u16"},
      {R"({"notch_settings": {"volume_percent": 300}})", "invalid value: integer `300`, expected u8"},
      {R"({"notch_settings": {"sound": null}})", "invalid type: null, expected a boolean"},
      {R"({"language": "fr"})", "unknown variant `fr`, expected `en` or `es`"},
      {R"({"language": {"fr": null}})", "unknown variant `fr`, expected `en` or `es`"},
      {R"({"telemetry": true, "telemetry": true})", "duplicate field `telemetry`"},
      {R"({"cloud_hosts": [{"id": "h", "name": "n", "ssh_host": "x", "ssh_user": "u"}]})",
       "missing field `ssh_port`"},
      {R"({"custom_agents": [{"id": "a", "name": "n", "command": "c"}]})", "missing field `look`"},
      // A look without `style` is skipped with a warning (office_test.cpp).
      {R"({"custom_agents": [{"id": "a", "name": "n", "command": "c", "look": {"skin": 1, "hair": 2}}]})", ""},
      {R"({"providers": {"bedrock": {"region": "x", "region": "y"}}})", "duplicate field `region`"},
      {R"({"onboarding": null})", "invalid type: null, expected struct OnboardingState"},
      {R"({"onboarding": {"steps": {"signup": "done"}}})",
       "unknown variant `signup`, expected one of `install`, `login`, `auto_mode`, `first_project`"},
      {R"({"onboarding": {"steps": {"login": "failed"}}})", "invalid type: unit variant, expected struct variant"},
      {R"({"onboarding": {"steps": {"login": "skipped"}}})",
       "unknown variant `skipped`, expected one of `pending`, `done`, `failed`"},
      {R"({"onboarding": {"steps": {"login": {"failed": {}}}}})", "missing field `error`"},
      {R"({"fly_pending": [{"app": "a", "region": "r"}]})", "missing field `started_at`"},
      {R"({"context_windows": {"m": -1}})", "invalid value: integer `-1`, expected u64"},
      {"\"settings\"", "invalid type: string \"settings\", expected struct Settings"},
      {R"({"claude_installer": null})", ""},  // no such setting: skipped as any unknown key
  };
  for (const auto& c : cases) EXPECT_EQ(settings_error(c.text), c.error) << c.text;
}

TEST(Settings, PresentValuesReplaceDefaults) {
  auto s = read_one(
      R"({"debate_reviewers": [], "zoom_percent": 20, "terminal_font_size": 40, "future_key": {"a": [1]},)"
      R"( "cloud_hosts": [{"id": "h", "name": "n", "ssh_host": "x", "ssh_user": "u", "ssh_port": 0}],)"
      R"( "custom_agents": [{"id": "a", "name": "", "command": "c", "look": {"skin": 7, "hair": 9, "style": 5}}],)"
      R"( "notch_settings": {"display": "somewhere"},)"
      R"( "onboarding": {"steps": {"login": {"failed": {"error": "no", "extra": 1}}, "install": {"done": null},)"
      R"( "install": "pending"}}})",
      settings::read_settings);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->debate_reviewers.empty());
  EXPECT_EQ(s->zoom_factor(), 0.5f);
  EXPECT_EQ(s->font_size(), 40);
  EXPECT_EQ(s->cloud_hosts[0].ssh_port, 0);
  EXPECT_FALSE(s->cloud_hosts[0].identity_file);
  EXPECT_FALSE(s->cloud_hosts[0].fly);
  EXPECT_EQ(s->custom_agents[0].look, (office::Look{3, 4, 2}));
  EXPECT_EQ(s->notch_settings.display, "somewhere");
  EXPECT_EQ(s->onboarding.steps.at(onboarding::Step::Install).kind, onboarding::StepStatus::Kind::Pending);
  EXPECT_EQ(s->onboarding.steps.at(onboarding::Step::Login).error, "no");
  auto text = compact(write_one(settings::write_settings, *s));
  EXPECT_EQ(text.find("future_key"), std::string::npos);
  EXPECT_NE(text.find(R"("onboarding": {"steps": {"install": "pending", "login": {"failed": {"error": "no"}}}, )"),
            std::string::npos);
  EXPECT_NE(text.find(R"("debate_reviewers": [], )"), std::string::npos);
}

// Settings written by a build that stored the installer's address read as
// they are and are written back in the stored form, without that key.
TEST(Settings, AnInstallerAddressOfAnEarlierBuildIsNotWrittenBack) {
  auto s = read_one(R"({"plugins_trust": {"lint": "abc"}, "claude_installer": "https://mirror.example/install.sh"})",
                    settings::read_settings);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->plugins_trust.at("lint"), "abc");
  const std::string text = write_one(settings::write_settings, *s);
  EXPECT_EQ(text.find("installer"), std::string::npos) << text;
  EXPECT_EQ(text, write_one(settings::write_settings, [] {
              auto plain = settings::Settings::default_settings();
              plain.plugins_trust = {{"lint", "abc"}};
              return plain;
            }()));
}

TEST(Onboarding, CurrentStepAndChecks) {
  onboarding::OnboardingState s;
  EXPECT_EQ(s.current(), onboarding::Step::Install);
  s.steps[onboarding::Step::Login] = {onboarding::StepStatus::Kind::Failed, "offline"};
  s.record_check(onboarding::Step::Login, true);
  EXPECT_EQ(s.steps[onboarding::Step::Login].error, "offline");
  for (auto step : {onboarding::Step::Install, onboarding::Step::Login, onboarding::Step::AutoMode,
                    onboarding::Step::FirstProject})
    s.record_check(step, false);
  EXPECT_FALSE(s.current());
  EXPECT_TRUE(s.finished);
  s.record_check(onboarding::Step::Install, true);
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.current(), onboarding::Step::Install);
}

TEST(CustomAgentCheck, NameCommandAndFlag) {
  struct Case {
    CustomAgent agent;
    std::optional<CustomAgentProblem> problem;
  } cases[] = {
      {agent(std::string(40, 'a'), "run", std::nullopt), std::nullopt},
      {agent(std::string(41, 'a'), "run", std::nullopt), CustomAgentProblem::Name},
      {agent([] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "é";
         return s;
       }(),
             "run", std::nullopt),
       std::nullopt},
      {agent("", "run", std::nullopt), CustomAgentProblem::Name},
      {agent("   ", "run", std::nullopt), std::nullopt},
      {agent("a", "   ", std::nullopt), CustomAgentProblem::Command},
      {agent("a", "run\tfast", std::nullopt), CustomAgentProblem::Command},
      {agent("a\tb", "", std::nullopt), CustomAgentProblem::Name},
      {agent("a", "run", "-p"), std::nullopt},
      {agent("a", "run", "--prompt"), std::nullopt},
      {agent("a", "run", "--prompt-text"), std::nullopt},
      {agent("a", "run", "-1"), std::nullopt},
      {agent("a", "run", "p"), CustomAgentProblem::PromptFlag},
      {agent("a", "run", "-"), CustomAgentProblem::PromptFlag},
      {agent("a", "run", "--"), CustomAgentProblem::PromptFlag},
      {agent("a", "run", "---p"), CustomAgentProblem::PromptFlag},
      {agent("a", "run", "--pro mpt"), CustomAgentProblem::PromptFlag},
      {agent("a", "run", "-ñ"), CustomAgentProblem::PromptFlag},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::validate_custom_agent(c.agent), c.problem) << c.agent.name;
}

TEST(CustomAgentCheck, TextsFollowTheLanguage) {
  lang::OverrideGuard en(lang::Lang::En);
  EXPECT_EQ(settings::problem_text(CustomAgentProblem::Name),
            "The name needs 1 to 40 characters and no control characters.");
  lang::OverrideGuard es(lang::Lang::Es);
  EXPECT_EQ(settings::problem_text(CustomAgentProblem::Command),
            "El comando no puede estar vacío ni tener caracteres de control.");
}

TEST(Settings, AnEngineOrReadModeOutsideTheSetReadsAsUnsetInsteadOfRefusingTheFile) {
  auto s = read_one(R"({"voice_engine": "say", "voice_read_mode": "brief", "voice_enabled": true})", settings::read_settings);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->voice_engine, std::nullopt);
  EXPECT_EQ(s->voice_read_mode, std::nullopt);
  EXPECT_EQ(s->voice_enabled, true);
  auto known = read_one(R"({"voice_engine": "elevenlabs", "voice_read_mode": null})", settings::read_settings);
  ASSERT_TRUE(known);
  EXPECT_EQ(known->voice_engine, settings::VoiceEngine::Elevenlabs);
  EXPECT_EQ(known->voice_read_mode, std::nullopt);
  EXPECT_NE(settings_error(R"({"voice_engine": 3})"), "");
  EXPECT_EQ(read_one(write_one(settings::write_settings, *known), settings::read_settings), known);
}
