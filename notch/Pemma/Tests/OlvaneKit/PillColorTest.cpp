// A pill's colour chosen in the settings: stored normalised under the pill
// id, cleared by the pill's own colour or a text that is no colour, and
// taken at once by the catalogue's pills on the island.

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace pemma {
namespace {

TEST(PillColor, TheOverrideIsStoredNormalisedAndTheDefaultClearsIt) {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  state.tasks = {state.integrationTask(*PillCatalog::definition("agent_codex")), {.id = "session_x", .color = "#123456"}};
  struct Case {
    std::string id;
    std::optional<std::string> color;
    std::optional<std::string> stored;  ///< "agent_codex"'s stored colour after the call
  };
  const Case cases[] = {
      {"agent_codex", "  #34d399 ", "#34D399"},
      {"agent_codex", "#2dd4bf", std::nullopt},  // its own default colour
      {"agent_codex", "#F472B6", "#F472B6"},
      {"agent_codex", "pink", std::nullopt},  // not six hex digits
      {"agent_codex", "#60A5FA", "#60A5FA"},
      {"agent_codex", std::nullopt, std::nullopt},
      {"agent_codex", "#A78BFA", "#A78BFA"},
      {"no_such_pill", "#FFFFFF", "#A78BFA"},  // no catalogue entry: nothing changes
  };
  for (const Case& c : cases) {
    state.setPillColor(c.id, c.color);
    const auto stored = PillColors::stored(defaults);
    const auto it = stored.find("agent_codex");
    EXPECT_EQ(it == stored.end() ? std::nullopt : std::optional(it->second), c.stored) << c.color.value_or("none");
    EXPECT_EQ(state.tasks[0].color, c.stored.value_or("#2DD4BF")) << "the pill takes its colour at once";
  }
  EXPECT_EQ(state.tasks[1].color, "#123456") << "a pill without a catalogue entry keeps its colour";
  EXPECT_FALSE(PillColors::stored(defaults).count("no_such_pill"));
}

}  // namespace
}  // namespace pemma
