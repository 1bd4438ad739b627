// The active-pills pane's rules: the warnings beside the switches, the
// slots (four, the main pill not counted) that disable the other switches,
// and the relay check against the agents' real files.

#include <Pemma/Settings/ActivePillsPane.hpp>
#include <Pemma/Settings/AgentsPane.hpp>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/HookServer/AgentHookInstallers.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include "ScreenFrames.hpp"
#include "drawn_text.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

// Checks which warning a pill shows, when its switch is disabled and how its colour is reset. The
// warning functions get their facts through callbacks, one telling whether a key is stored and one
// whether a relay is installed, so the tables can set both freely; the last test builds the relay
// callback over real files instead. The slot and palette tests share one AppState over stored
// defaults. pill dereferences what the catalogue returns without a check, so it must be given an
// id that the catalogue holds.
const PillDefinition& pill(std::string_view id) { return *PillCatalog::definition(id); }

// A chat pill asks for its own provider's key: DeepSeek's pill is ready
// with DeepSeek's key, not OpenAI's; a local server needs its address.
TEST(ActivePills, AChatPillChecksItsOwnProvidersKey) {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  // These two definitions are made here and handed over directly, with no lookup through pill.
  const PillDefinition deepseek{"ai_deepseek", "DeepSeek", "#5B8FF9", PillCategory::ai};
  const PillDefinition cursor{"ai_cursor", "Cursor", "#A1A1AA", PillCategory::ai};
  struct Case {
    const char* what;
    const PillDefinition* pill;
    std::set<std::string> keys;
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {"anthropic without its key", &pill("ai_anthropic"), {}, "Key not configured"},
      {"anthropic with its key", &pill("ai_anthropic"), {"anthropic-api-key"}, std::nullopt},
      {"google with openai's key", &pill("ai_google"), {"openai-api-key"}, "Key not configured"},
      {"deepseek with openai's key", &deepseek, {"openai-api-key"}, "Key not configured"},
      {"deepseek with its own", &deepseek, {"deepseek-api-key"}, std::nullopt},
      {"a provider without keys", &cursor, {}, std::nullopt},
      {"ollama without an address", &pill("ai_ollama"), {}, "Not connected"},
      {"not a chat pill", &pill("agent_codex"), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Answers from the row's own set of account names, so a key stored for another provider does
    // not count: DeepSeek with just "openai-api-key" still gets its warning.
    auto has = [&](const std::string& account) { return c.keys.contains(account); };
    EXPECT_EQ(aiPillWarning(*c.pill, defaults, has), c.warning) << c.what;
  }
  // Set after the table has run, because its Ollama row needs the address to be missing. The
  // address belongs to Ollama alone, so LM Studio still reports "Not connected".
  defaults.setString("ollamaServerURL", "http://127.0.0.1:11434");
  EXPECT_EQ(aiPillWarning(pill("ai_ollama"), defaults, [](const std::string&) { return false; }), std::nullopt);
  EXPECT_EQ(aiPillWarning(pill("ai_lmstudio"), defaults, [](const std::string&) { return false; }), "Not connected");
}

TEST(ActivePills, WarningsNameWhatIsMissing) {
  // The table keeps pointers to these two, so they have to be named variables that outlive it.
  const RelayInstalled none = [](std::string_view) { return false; };
  const RelayInstalled all = [](std::string_view) { return true; };
  struct Case {
    std::string_view id;
    bool isMain;
    const RelayInstalled* installed;
    std::optional<std::string> warning;
  };
  // Agents reached through hooks and agents reached through a plug-in get different words for the
  // same missing relay. Hermes and the Claude integration get no warning even when the callback
  // says no.
  const Case cases[] = {
      {"agent_codex", false, &none, "Hooks not installed"},
      {"agent_codex", false, &all, std::nullopt},
      {"agent_codex", true, &none, std::nullopt},  // the main pill shows no warning
      {"agent_gemini", false, &none, "Hooks not installed"},
      {"agent_antigravity", false, &none, "Hooks not installed"},
      {"agent_copilot", false, &none, "Hooks not installed"},
      {"agent_muse", false, &none, "Hooks not installed"},
      {"agent_opencode", false, &none, "Plugin not installed"},
      {"agent_amp", false, &none, "Plugin not installed"},
      {"agent_hermes", false, &none, std::nullopt},
      {"integration_claude", false, &none, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pillWarning(pill(c.id), c.isMain, *c.installed), c.warning) << c.id;
  // A copy, since pill returns a reference to the catalogue's own const entry. With no relay
  // installed Codex would also have its hooks warning, so this shows that "Coming soon" comes
  // first.
  PillDefinition soon = pill("agent_codex");
  soon.comingSoon = true;
  EXPECT_EQ(pillWarning(soon, false, none), "Coming soon");
}

// The order of the members matters: defaults needs home and queue, and state needs defaults. They
// are built from top to bottom and destroyed in reverse.
struct Slots : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
};

TEST_F(Slots, FourActivePillsDisableTheOtherSwitches) {
  state.setActiveIntegrations({"agent_cursor", "agent_codex", "agent_gemini"});
  state.setMainPill("integration_claude");
  // Three pills are active and the main pill takes no slot, so one of the four is still free and
  // no line is disabled.
  for (const PillDefinition& p : PillCatalog::available()) EXPECT_FALSE(pillLineDisabled(state, p.id)) << p.id;
  // Hermes was off, so the toggle adds it and fills the fourth slot.
  state.toggleIntegration("agent_hermes");
  ASSERT_EQ(state.activeIntegrations().size(), 4u);
  EXPECT_FALSE(pillLineDisabled(state, "agent_codex")) << "an active pill can still be switched off";
  EXPECT_FALSE(pillLineDisabled(state, "integration_claude")) << "the main pill is never disabled";
  EXPECT_TRUE(pillLineDisabled(state, "agent_amp"));
  // Making an active pill the main pill frees its slot.
  state.setMainPill("agent_codex");
  // Codex leaves the active set when it becomes the main pill, which takes four down to three. The
  // former main pill does not move into the freed slot.
  EXPECT_EQ(state.activeIntegrations().size(), 3u);
  EXPECT_FALSE(pillLineDisabled(state, "agent_amp"));
}

// A pill wearing a colour of its own is offered "Default" in its palette,
// which gives it back its own colour (Resend's green is none of the seven);
// a pill in its own colour is offered no "Default".
TEST_F(Slots, DefaultInThePaletteRemovesThePillsOwnColour) {
  state.setPillColor("integration_resend", "#F472B6");
  pemma_test::ScreenFrames frames;
  ImGui::GetIO().DisplaySize = {640, 1400};
  auto draw = [&] {
    drawActivePillsPane(state, defaults, [](std::string_view) { return true; });
    return true;
  };
  auto openPalette = [&] {
    // A word's position can be read only after the pane has been drawn, and the palette that the
    // click opens shows in the frames that follow.
    for (int i = 0; i < 3; ++i) frames.frame(draw);
    const auto name = tw_test::drawn_words("Resend");
    // A failed assertion in a lambda leaves just the lambda, not the test. The check for "Default"
    // after the first call is what stops the test if the palette did not open.
    ASSERT_TRUE(name) << tw_test::drawn_text();
    // The palette opens from a spot 13 pixels left of the pill's name, at the middle of the text's
    // height. Moving the name or the swatch in the pane's layout means changing this offset.
    frames.click(name->box.Min.x - 13, (name->box.Min.y + name->box.Max.y) / 2, draw);
    for (int i = 0; i < 3; ++i) frames.frame(draw);
  };
  openPalette();
  const auto reset = tw_test::drawn_words("Default");
  ASSERT_TRUE(reset) << tw_test::drawn_text();
  frames.click(reset->centre().x, reset->centre().y, draw);
  // Removing the last stored colour removes the whole key, instead of leaving an empty table
  // behind.
  EXPECT_FALSE(defaults.value("pillColors")) << "the only colour of its own is gone";
  EXPECT_EQ(PillColors::stored(defaults).count("integration_resend"), 0u);
  frames.frame(draw);
  EXPECT_FALSE(tw_test::drawn_words("Default")) << "the palette closed";
  openPalette();
  EXPECT_FALSE(tw_test::drawn_words("Default")) << "in its own colour: nothing to go back to";
}

TEST_F(Slots, TheRelayCheckReadsTheAgentsFiles) {
  const AgentPaths paths{home.path(), home.path() / ".local/share/Pemma/lk-hook"};
  // The same callback says no before the hooks are written and yes afterwards, so it has to look
  // at the files when called and not when made.
  const RelayInstalled installed = relayInstalledIn(paths);
  EXPECT_FALSE(installed("agent_codex"));
  EXPECT_FALSE(installed("agent_opencode"));
  EXPECT_TRUE(installed("agent_hermes")) << "no relay to check";
  AgentHookInstaller codex{.hookFile = codexHookFile(), .home = paths.home, .relayPath = paths.relay};
  // The preview comes first because it prepares the change that write then puts on disk.
  ASSERT_TRUE(codex.preview(true));
  ASSERT_TRUE(codex.write());
  EXPECT_TRUE(installed("agent_codex"));
}

}  // namespace
}  // namespace pemma
