// The agents' pills in the catalogue and the user's stored colours.

#include <OlvaneKit/PillCatalog.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pemma {
namespace {

TEST(PillCatalog, FindsAnEntryByItsIdOrAPopOutsBase) {
  ASSERT_NE(PillCatalog::definition("agent_gemini"), nullptr);
  EXPECT_EQ(PillCatalog::definition("agent_gemini")->name, "Gemini CLI");
  EXPECT_EQ(PillCatalog::definition("agent_codex#2"), PillCatalog::definition("agent_codex"));
  EXPECT_EQ(PillCatalog::definition("integration_claude")->source, AgentSource::claudeCode);
  EXPECT_EQ(PillCatalog::definition("agent_unknown"), nullptr);
  EXPECT_EQ(PillCatalog::definition("agent_gemini2"), nullptr);
  EXPECT_EQ(PillCatalog::definition(""), nullptr);
  for (const PillDefinition& d : PillCatalog::agents())
    EXPECT_EQ(PillColors::normalized(d.defaultColor), std::string(d.defaultColor)) << d.id;
}

TEST(PillColors, NormalisesSixHexDigitsOnly) {
  struct Case {
    const char* given;
    std::optional<std::string> expected;
  } cases[] = {
      {"#34d399", "#34D399"}, {"34D399", "#34D399"}, {"#FFF", std::nullopt},  {"#34D3991", std::nullopt},
      {"#34D39G", std::nullopt}, {"", std::nullopt},  {"##34D399", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PillColors::normalized(c.given), c.expected) << c.given;
}

TEST(PillColors, TheUsersValidColourWinsOverTheDefault) {
  const PillDefinition& gemini = *PillCatalog::definition("agent_gemini");
  EXPECT_EQ(PillColors::colorOf(gemini, nlohmann::json::object()), "#8AB4F8");
  EXPECT_EQ(PillColors::colorOf(gemini, {{"agent_gemini", "f472b6"}}), "#F472B6");
  EXPECT_EQ(PillColors::colorOf(gemini, {{"agent_gemini", "pink"}}), "#8AB4F8");
  EXPECT_EQ(PillColors::colorOf(gemini, {{"agent_gemini", 7}}), "#8AB4F8");
  EXPECT_EQ(PillColors::colorOf(gemini, {{"agent_amp", "#F472B6"}}), "#8AB4F8");
  EXPECT_EQ(PillColors::colorOf(gemini, nlohmann::json::array()), "#8AB4F8");
}

}  // namespace
}  // namespace pemma
