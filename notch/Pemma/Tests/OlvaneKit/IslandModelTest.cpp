// The island's value types: name tables, the provider table, screen layouts
// and project colours.

#include <OlvaneKit/Island/IslandModel.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

// Pins what the island's lookups return for names, provider ids, views and project names, and how
// agent tasks compare; the tests share no state. The first one casts each index of the name table
// to a view, so the table and the enum must keep the same order.
TEST(IslandModel, NamesRoundTripAndAreCaseSensitive) {
  for (std::size_t i = 0; i < ISLAND_VIEW_NAMES.size(); ++i)
    EXPECT_EQ(fromRawValue<IslandView>(ISLAND_VIEW_NAMES[i], ISLAND_VIEW_NAMES), IslandView(i));
  EXPECT_EQ(rawValue(IslandView::whatsNew), "whatsNew");
  EXPECT_FALSE(fromRawValue<IslandView>("WhatsNew", ISLAND_VIEW_NAMES));
  EXPECT_EQ(fromRawValue<BotEmote>("annoyed", BOT_EMOTE_NAMES), BotEmote::annoyed);
  EXPECT_LT(IslandMode::hidden, IslandMode::compact);
  EXPECT_LT(IslandMode::compact, IslandMode::expanded);
}

// The raw lookup takes the bare name and the pill lookup needs the "ai_" prefix, so "lmstudio" is
// a provider in one and nothing in the other. Both reject a different letter case.
TEST(IslandModel, ProvidersByRawValueAndPillId) {
  struct Case {
    std::string_view text;
    bool pill;
    std::optional<ChatProvider> want;
  };
  const Case cases[] = {
      {"lmstudio", false, ChatProvider::lmstudio}, {"LMStudio", false, std::nullopt},
      {"ai_lmstudio", true, ChatProvider::lmstudio}, {"ai_LMStudio", true, std::nullopt},
      {"copilot", false, ChatProvider::copilot}, {"lmstudio", true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.pill ? chatProviderFromPillId(c.text) : chatProviderFromRaw(c.text), c.want) << c.text;
  for (auto p : {ChatProvider::ollama, ChatProvider::lmstudio, ChatProvider::cursor, ChatProvider::copilot})
    EXPECT_TRUE(info(p).keychainKey.empty());
  EXPECT_EQ(info(ChatProvider::anthropic).accentHex, "#E07950");
}

TEST(IslandModel, LayoutsOfTheOddScreens) {
  EXPECT_EQ(viewLayout(IslandView::greeting).botDiameter, 0);
  EXPECT_EQ(viewLayout(IslandView::greeting).agentMode, AgentLayoutMode::none);
  EXPECT_EQ(viewLayout(IslandView::uploading).botDiameter, 20);
  EXPECT_EQ(viewLayout(IslandView::mail).height, 240);
  EXPECT_EQ(viewLayout(IslandView::overview).agentMode, AgentLayoutMode::pills);
}

TEST(IslandModel, ProjectColours) {
  // Surrounding whitespace and letter case do not count: both spellings come down to "tarnwick".
  EXPECT_EQ(colorForProject("  Tarnwick\t"), colorForProject("tarnwick"));
  EXPECT_EQ(colorForProject("my-frontend-app"), "#38BDF8");
  // Names in no entry get a fallback colour that is the same in every run.
  EXPECT_EQ(colorForProject(""), "#E879F9");
  // The colours are written out, so a change in how the fallback is picked, which would recolour
  // projects, fails here.
  EXPECT_EQ(colorForProject("zzqx"), "#60A5FA");
}

// Equality has to reach into the nested session lines; a comparison of the ids alone would call
// these two tasks the same.
TEST(IslandModel, TasksDifferingInOneRowFlagAreNotEqual) {
  AgentTask a{.id = "agent_codex", .sessionLines = {{.id = "s1", .isShown = true}}};
  AgentTask b = a;
  EXPECT_EQ(a, b);
  b.sessionLines[0].isShown = false;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace pemma
