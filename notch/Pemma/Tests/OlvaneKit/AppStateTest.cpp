// The central state over a real defaults file: what start-up takes, what
// every assignment writes, what the desktop-fed reload changes, and the
// focus and grid rules.

#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/MainQueue.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

struct AppStateTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  fs::path file() const { return home.path() / "defaults.json"; }
  void write(const std::string& text) { std::ofstream(file()) << text; }
};

TEST_F(AppStateTest, DefaultsWithoutAFile) {
  Defaults d(file(), queue);
  AppState s(d);
  EXPECT_TRUE(s.soundEnabled());
  EXPECT_EQ(s.chatProvider(), ChatProvider::anthropic);
  EXPECT_FALSE(s.openOnHover());
  EXPECT_EQ(s.autoCloseInterval(), 15);
  EXPECT_EQ(s.absenceInterval(), 180);
  EXPECT_FALSE(s.hotkeyEnabled());
  EXPECT_EQ(s.hotkeyCode(), 45);
  EXPECT_EQ(s.hotkeyFlags(), 0x120000u);
  EXPECT_EQ(s.islandPlacement(), IslandPlacement::notch);
  EXPECT_FALSE(d.boolValue("hotkeyEnabled")) << "an absent switch stays absent";
}

TEST_F(AppStateTest, StoredValuesOfTheRightKindAreTaken) {
  write(R"({"chatProvider": "ollama", "hotkeyEnabled": true, "hotkeyCode": 70000, "hotkeyFlags": -1,
            "autoCloseInterval": 20, "islandPlacement": "topLeft", "islandDisplay": "display:",
            "openOnHover": "yes"})");
  Defaults d(file(), queue);
  AppState s(d);
  EXPECT_EQ(s.chatProvider(), ChatProvider::ollama);
  EXPECT_TRUE(s.hotkeyEnabled());
  EXPECT_EQ(s.hotkeyCode(), 45) << "out of range: the default stays";
  EXPECT_EQ(s.hotkeyFlags(), 0x120000u);
  EXPECT_EQ(s.autoCloseInterval(), 20.0) << "an integer counts as seconds";
  EXPECT_EQ(s.islandPlacement(), IslandPlacement::topLeft);
  EXPECT_EQ(currentPlacement(), IslandPlacement::topLeft);
  EXPECT_EQ(s.islandDisplay(), IslandDisplayChoice{});
  EXPECT_FALSE(s.openOnHover());
  setCurrentPlacement(IslandPlacement::notch);
}

TEST_F(AppStateTest, AnUnknownProviderKeepsTheDefaultAndTheKey) {
  write(R"({"chatProvider": "LMStudio"})");
  Defaults d(file(), queue);
  AppState s(d);
  EXPECT_EQ(s.chatProvider(), ChatProvider::anthropic);
  EXPECT_EQ(d.stringValue("chatProvider"), "LMStudio");
}

TEST_F(AppStateTest, EveryAssignmentWritesAndSignalsEvenAnEqualValue) {
  Defaults d(file(), queue);
  AppState s(d);
  int changes = 0;
  s.onChange([&] { ++changes; });
  s.setSoundEnabled(true);
  s.setSoundEnabled(true);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(d.boolValue("soundEnabled"), true);
  s.setIslandDisplay(IslandDisplayChoice::fromStorage("display:ABC-1"));
  EXPECT_EQ(d.stringValue("islandDisplay"), "display:ABC-1");
  s.setIslandPlacement(IslandPlacement::bottomRight);
  EXPECT_EQ(d.stringValue("islandPlacement"), "bottomRight");
  setCurrentPlacement(IslandPlacement::notch);
}

TEST_F(AppStateTest, TheReloadTakesOnlyChangedValuesAndStopsItsOwnChain) {
  Defaults d(file(), queue);
  AppState s(d);
  queue.runReady();
  int changes = 0;
  s.onChange([&] { ++changes; });
  d.setBool("openOnHover", true);         // as the desktop link writes it
  d.setString("islandPlacement", "nowhere");
  queue.runReady();                       // the notice: one reload
  EXPECT_TRUE(s.openOnHover());
  EXPECT_EQ(s.islandPlacement(), IslandPlacement::notch);
  EXPECT_EQ(changes, 1);
  queue.runReady();                       // the write-back's notice changes nothing
  queue.runReady();
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(queue.hasPosted());
}

TEST_F(AppStateTest, FocusFallsBackToTheFirstPillAndTheGridLeavesItOut) {
  Defaults d(file(), queue);
  AppState s(d);
  EXPECT_EQ(s.focusTask(), nullptr);
  for (auto id : {"a", "b", "c", "d", "e", "f"}) s.tasks.push_back({.id = id});
  EXPECT_EQ(s.focusTask()->id, "a");
  s.setFocus("nope");
  EXPECT_FALSE(s.focusId.has_value());
  s.focusId = "gone";
  EXPECT_EQ(s.focusTask()->id, "a") << "a removed pill falls back to the first";
  s.setFocus("c");
  auto slots = s.gridSlots();
  ASSERT_EQ(slots.size(), 4u);
  EXPECT_EQ(slots[0].id(), "a");
  EXPECT_EQ(slots[2].id(), "d");
  EXPECT_EQ(slots[3].id(), "waiting-stack");
  EXPECT_EQ(slots[3].ids, (std::vector<std::string>{"e", "f"}));
}

TEST_F(AppStateTest, TheMainPillIsSavedAndSurvivesARestart) {
  {
    Defaults d(file(), queue);
    AppState s(d);
    EXPECT_EQ(s.mainPillId, "integration_claude");
    s.tasks.push_back({.id = "agent_codex"});
    int changes = 0;
    s.onChange([&] { ++changes; });
    s.setMainPill("agent_codex");
    EXPECT_EQ(s.mainPillId, "agent_codex");
    EXPECT_EQ(s.focusId, "agent_codex") << "the new main pill is focused";
    EXPECT_GT(changes, 0);
    // Pills that may not be main change nothing.
    for (const char* refused : {"agent_gemini", "agent_codex#2", "integration_github", "nope", ""}) {
      s.setMainPill(refused);
      EXPECT_EQ(s.mainPillId, "agent_codex") << refused;
    }
  }
  Defaults again(file(), queue);
  EXPECT_EQ(again.stringValue("mainPill"), "agent_codex");
  AppState restarted(again);
  EXPECT_EQ(restarted.mainPillId, "agent_codex");
}

TEST_F(AppStateTest, AStoredMainPillIsTakenOnlyWhenItMayBeMain) {
  struct Case {
    const char* stored;
    const char* taken;
  } cases[] = {
      {R"("agent_cursor")", "agent_cursor"},
      {R"("agent_antigravity")", "agent_antigravity"},
      {R"("agent_gemini")", "integration_claude"},  // an agent, not where the user codes
      {R"("agent_codex#2")", "integration_claude"},
      {R"("integration_github")", "integration_claude"},
      {R"("")", "integration_claude"},
      {R"(7)", "integration_claude"},
  };
  for (const Case& c : cases) {
    write(std::string(R"({"mainPill": )") + c.stored + "}");
    Defaults d(file(), queue);
    AppState s(d);
    EXPECT_EQ(s.mainPillId, c.taken) << c.stored;
  }
}

}  // namespace
}  // namespace pemma
