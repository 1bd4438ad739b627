// The pill catalogue, the part of it this program offers, and the user's
// stored colours.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "temp_home.hpp"

namespace pemma {
namespace {

// A pop-out's id is its base id with "#" and a number. The lookup drops that part and then needs
// an exact match, so agent_codex#2 finds agent_codex, but agent_gemini2 finds nothing.
TEST(PillCatalog, FindsAnEntryByItsIdOrAPopOutsBase) {
  ASSERT_NE(PillCatalog::definition("agent_gemini"), nullptr);
  EXPECT_EQ(PillCatalog::definition("agent_gemini")->name, "Gemini CLI");
  // Compares pointers: both ids must lead to the same entry, not to an equal copy.
  EXPECT_EQ(PillCatalog::definition("agent_codex#2"), PillCatalog::definition("agent_codex"));
  EXPECT_EQ(PillCatalog::definition("integration_claude")->source, AgentSource::claudeCode);
  EXPECT_EQ(PillCatalog::definition("agent_unknown"), nullptr);
  EXPECT_EQ(PillCatalog::definition("agent_gemini2"), nullptr);
  EXPECT_EQ(PillCatalog::definition(""), nullptr);
  // Default colours must already be in normal form, with a "#" and upper-case digits, since
  // colorOf returns them next to normalised user colours.
  for (const PillDefinition& d : PillCatalog::all())
    EXPECT_EQ(PillColors::normalized(d.defaultColor), std::string(d.defaultColor)) << d.id;
  ASSERT_NE(PillCatalog::definition("integration_github"), nullptr) << "known, though not offered";
  EXPECT_EQ(PillCatalog::definition("integration_github")->name, "GitHub");
  EXPECT_EQ(PillCatalog::definition("integration_music")->name, "Apple Music");
  EXPECT_EQ(PillCatalog::definition("ai_ollama#1")->category, PillCategory::ai);
}

// A full copy of the catalogue as a table. Adding, removing or moving an entry has to be repeated
// here, in the same position.
TEST(PillCatalog, TheWholeCatalogueInItsOrder) {
  struct Row {
    const char* id;
    const char* name;
    PillCategory category;
    AgentSource source;
  } rows[] = {
      {"integration_claude", "Claude Code", PillCategory::workspace, AgentSource::claudeCode},
      {"agent_cursor", "Cursor", PillCategory::workspace, AgentSource::agent},
      {"agent_antigravity", "Antigravity", PillCategory::workspace, AgentSource::agent},
      {"agent_codex", "Codex", PillCategory::workspace, AgentSource::agent},
      {"agent_gemini", "Gemini CLI", PillCategory::agent, AgentSource::agent},
      {"agent_copilot", "Copilot CLI", PillCategory::agent, AgentSource::agent},
      {"agent_muse", "Muse Code", PillCategory::agent, AgentSource::agent},
      {"agent_opencode", "OpenCode", PillCategory::agent, AgentSource::agent},
      {"agent_amp", "Amp", PillCategory::agent, AgentSource::agent},
      {"agent_hermes", "Hermes", PillCategory::agent, AgentSource::agent},
      {"agent_claude-desktop", "Claude Desktop", PillCategory::agent, AgentSource::agent},
      {"ai_anthropic", "Anthropic", PillCategory::ai, AgentSource::n8n},
      {"ai_google", "Google AI", PillCategory::ai, AgentSource::n8n},
      {"ai_openai", "OpenAI", PillCategory::ai, AgentSource::n8n},
      {"ai_ollama", "Ollama", PillCategory::ai, AgentSource::n8n},
      {"ai_lmstudio", "LM Studio", PillCategory::ai, AgentSource::n8n},
      {"integration_resend", "Resend", PillCategory::service, AgentSource::n8n},
      {"integration_n8n", "n8n", PillCategory::service, AgentSource::n8n},
      {"integration_vercel", "Vercel", PillCategory::service, AgentSource::n8n},
      {"integration_github", "GitHub", PillCategory::service, AgentSource::n8n},
      {"integration_notion", "Notion", PillCategory::service, AgentSource::n8n},
      {"integration_calcom", "Cal.com", PillCategory::service, AgentSource::n8n},
      {"integration_stripe", "Stripe", PillCategory::service, AgentSource::n8n},
      {"integration_music", "Apple Music", PillCategory::service, AgentSource::n8n},
      {"integration_spotify", "Spotify", PillCategory::service, AgentSource::n8n},
      {"integration_mail", "Mail", PillCategory::service, AgentSource::n8n},
      {"integration_whatsapp", "WhatsApp", PillCategory::service, AgentSource::n8n},
      {"integration_crypto", "Crypto", PillCategory::service, AgentSource::n8n},
      {"integration_raruridida", "Raruridida", PillCategory::service, AgentSource::n8n},
      {"integration_portfolio", "Portfolio", PillCategory::service, AgentSource::n8n},
  };
  const auto all = PillCatalog::all();
  // Stops the test on a different length, because the loop below indexes rows by positions in the
  // catalogue.
  ASSERT_EQ(all.size(), std::size(rows));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].id, rows[i].id) << i;
    EXPECT_EQ(all[i].name, rows[i].name) << rows[i].id;
    EXPECT_EQ(all[i].category, rows[i].category) << rows[i].id;
    EXPECT_EQ(all[i].source, rows[i].source) << rows[i].id;
    EXPECT_FALSE(all[i].comingSoon) << rows[i].id;
  }
  // Fields outside the table are only sampled, with one entry for each value of interest.
  EXPECT_EQ(PillCatalog::definition("agent_codex")->defaultColor, "#2DD4BF");
  EXPECT_TRUE(PillCatalog::definition("agent_codex")->githubOnly);
  EXPECT_FALSE(PillCatalog::definition("agent_cursor")->githubOnly);
  EXPECT_EQ(PillCatalog::definition("agent_gemini")->subtitle, "Agent");
  EXPECT_EQ(PillCatalog::definition("ai_openai")->subtitle, "Chat");
}

// The catalogue's 30 entries split into 5 left out and 25 offered. An entry that is left out can
// still be looked up by its id, so code that finds a definition must not take that as proof that
// it is offered.
TEST(PillCatalog, OffersWhereTheUserCodesTheAgentsAndTheServedServices) {
  const auto left = PillCatalog::notInTarnwick();
  EXPECT_EQ(left.size(), 5u);
  for (std::string_view id : left) {
    // An assertion rather than an expectation, as the next check dereferences the result.
    ASSERT_NE(PillCatalog::definition(id), nullptr) << id;
    EXPECT_TRUE(PillCatalog::definition(id)->category == PillCategory::ai ||
                PillCatalog::definition(id)->category == PillCategory::service)
        << id;
    EXPECT_FALSE(PillCatalog::isAvailable(id)) << id;
  }
  std::vector<std::string_view> offered;
  for (const PillDefinition& d : PillCatalog::available()) offered.push_back(d.id);
  // Compared as a list, so the offered entries must also keep the catalogue's order. The five ai_
  // entries are the ones absent.
  EXPECT_EQ(offered, (std::vector<std::string_view>{"integration_claude", "agent_cursor", "agent_antigravity",
                                                    "agent_codex", "agent_gemini", "agent_copilot", "agent_muse",
                                                    "agent_opencode", "agent_amp", "agent_hermes",
                                                    "agent_claude-desktop", "integration_resend", "integration_n8n",
                                                    "integration_vercel", "integration_github", "integration_notion",
                                                    "integration_calcom", "integration_stripe", "integration_music",
                                                    "integration_spotify", "integration_mail", "integration_whatsapp",
                                                    "integration_crypto", "integration_raruridida",
                                                    "integration_portfolio"}));
  EXPECT_TRUE(PillCatalog::isAvailable("agent_hermes"));
  // Unlike definition(), this doesn't drop a pop-out's number, so a caller holding such an id has
  // to pass the base id.
  EXPECT_FALSE(PillCatalog::isAvailable("agent_hermes#2")) << "an offered id is a whole id";
}

// Just the four workspace entries qualify. A pop-out's id is refused even though its base,
// agent_codex, is accepted, and an empty id is refused as well.
TEST(PillCatalog, OnlyAnOfferedPillOfWhereTheUserCodesMayBeMain) {
  struct Case {
    const char* id;
    bool main;
  } cases[] = {
      {"integration_claude", true}, {"agent_cursor", true},       {"agent_antigravity", true},
      {"agent_codex", true},        {"agent_gemini", false},      {"agent_claude-desktop", false},
      {"agent_codex#2", false},     {"integration_github", false}, {"integration_music", false},
      {"ai_anthropic", false},      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PillCatalog::canBeMain(c.id), c.main) << c.id;
}

// The result has a leading "#" and upper-case digits whether or not the input had them. Short
// forms such as #FFF are refused, not expanded.
TEST(PillColors, NormalisesSixHexDigitsOnly) {
  struct Case {
    const char* given;
    // Empty when the text can't be read as a colour.
    std::optional<std::string> expected;
  } cases[] = {
      {"#34d399", "#34D399"}, {"34D399", "#34D399"}, {"#FFF", std::nullopt},  {"#34D3991", std::nullopt},
      {"#34D39G", std::nullopt}, {"", std::nullopt},  {"##34D399", std::nullopt},
      // Read as the user wrote it: white space and line ends around it go.
      {" #34d399 ", "#34D399"}, {"\t34d399\n", "#34D399"}, {"\r\n#34D399", "#34D399"}, {" \n ", std::nullopt},
      {"#34 D399", std::nullopt}, {"# 34D399", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PillColors::normalized(c.given), c.expected) << c.given;
}

// The stored value is used only if it is a string under this pill's own id that reads as a colour.
// A wrong word, a number, another pill's entry or a stored value that isn't an object all fall
// back to the default, without an error.
TEST(PillColors, TheUsersValidColourWinsOverTheDefault) {
  const PillDefinition& gemini = *PillCatalog::definition("agent_gemini");
  EXPECT_EQ(PillColors::colorOf(gemini, nlohmann::json::object()), "#8AB4F8");
  // Stored text is normalised when it is read, so a colour saved without "#" or in lower case
  // still works.
  EXPECT_EQ(PillColors::colorOf(gemini, {{"agent_gemini", "f472b6"}}), "#F472B6");
  EXPECT_EQ(PillColors::colorOf(gemini, {{"agent_gemini", "pink"}}), "#8AB4F8");
  EXPECT_EQ(PillColors::colorOf(gemini, {{"agent_gemini", 7}}), "#8AB4F8");
  EXPECT_EQ(PillColors::colorOf(gemini, {{"agent_amp", "#F472B6"}}), "#8AB4F8");
  EXPECT_EQ(PillColors::colorOf(gemini, nlohmann::json::array()), "#8AB4F8");
}

// The subtitle of a session isn't the catalogue's subtitle field: ai_openai has "Chat" there but
// "Agent" here. Five pills show their own name, and the others tested get "Agent", among them
// agent_antigravity, although it is a workspace entry like agent_cursor.
TEST(PillCatalog, SessionSubtitlesAndCategoryTitles) {
  struct Case {
    const char* id;
    const char* subtitle;
  };
  const Case cases[] = {{"integration_claude", "Claude Code"}, {"agent_cursor", "Cursor"},
                        {"agent_codex", "Codex"},              {"agent_hermes", "Hermes"},
                        {"agent_claude-desktop", "Claude Desktop"}, {"agent_antigravity", "Agent"},
                        {"agent_gemini", "Agent"},             {"ai_openai", "Agent"},
                        {"integration_github", "Agent"}};
  for (const Case& c : cases) EXPECT_EQ(sessionSubtitle(*PillCatalog::definition(c.id)), c.subtitle) << c.id;
  std::vector<std::string_view> titles;
  // Listed by hand, so a category added to the enum has to be added here to be checked.
  for (PillCategory category : {PillCategory::workspace, PillCategory::agent, PillCategory::ai, PillCategory::service})
    titles.push_back(title(category));
  EXPECT_EQ(titles, (std::vector<std::string_view>{"Where you code", "Agents", "AI for the chat", "Services"}));
}

// Compared in order, so moving a colour within the palette fails the test just as changing one
// does.
TEST(PillColors, ThePaletteOfferedByTheSettings) {
  const auto palette = PillColors::palette();
  EXPECT_EQ(std::vector<std::string_view>(palette.begin(), palette.end()),
            (std::vector<std::string_view>{"#D97706", "#F87171", "#FBBF24", "#34D399", "#60A5FA", "#A78BFA", "#F472B6"}));
}

// Anything but an object gives an empty map, and within an object one bad entry is dropped without
// losing the good ones.
TEST(PillColors, ParsedKeepsOnlyReadableEntries) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(PillColors::parsed(std::nullopt), Map{});
  EXPECT_EQ(PillColors::parsed(nlohmann::json::array({"#FFFFFF"})), Map{});
  EXPECT_EQ(PillColors::parsed(nlohmann::json("#FFFFFF")), Map{});
  // Two of the five survive: agent_gemini, trimmed and put in upper case, and agent_muse as it
  // stands. The number, the word pink and the entry with an empty id are dropped, the last one
  // despite its valid colour.
  const nlohmann::json stored = {{"agent_gemini", " f472b6\n"}, {"agent_amp", 7},       {"", "#FFFFFF"},
                                 {"agent_codex", "pink"},        {"agent_muse", "#38BDF8"}};
  EXPECT_EQ(PillColors::parsed(stored), (Map{{"agent_gemini", "#F472B6"}, {"agent_muse", "#38BDF8"}}));
}

// Goes through a defaults file in a temporary home, so the user's own settings are not touched.
TEST(PillColors, StoredColoursRoundTripAndAnEmptyMapRemovesTheKey) {
  tw_test::TempHome home;
  // Declared before the defaults that are given it, so it is destroyed after them.
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  EXPECT_TRUE(PillColors::stored(defaults).empty());
  PillColors::setStored(defaults, {{"agent_gemini", "#F472B6"}});
  EXPECT_EQ(PillColors::stored(defaults), (std::map<std::string, std::string>{{"agent_gemini", "#F472B6"}}));
  // Checks the raw value as well, because the key name and the plain id-to-colour object are what
  // later runs have to read back.
  EXPECT_EQ(defaults.value("pillColors"), (nlohmann::json{{"agent_gemini", "#F472B6"}}));
  PillColors::setStored(defaults, {});
  // Clearing the colours removes the key instead of leaving an empty object, so the state is the
  // same as before any colour was chosen.
  EXPECT_FALSE(defaults.value("pillColors"));
  EXPECT_TRUE(PillColors::stored(defaults).empty());
  // Written past setStored on purpose, to put a value there that setStored itself would not
  // produce.
  defaults.setValue("pillColors", nlohmann::json::array());
  EXPECT_TRUE(PillColors::stored(defaults).empty()) << "a value of another kind reads as no colours";
}

}  // namespace
}  // namespace pemma
