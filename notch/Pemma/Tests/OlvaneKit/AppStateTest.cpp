// The central state over a real defaults file: what start-up takes, what
// every assignment writes, what the desktop-fed reload changes, the focus
// and grid rules, and the catalogue's pills (main pill, integrations,
// order, removal).

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder and queue. The tests open Defaults and AppState themselves, often
// several times over the same file, because a second pair built on it stands for a restart of the
// app.
struct AppStateTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  fs::path file() const { return home.path() / "defaults.json"; }
  void write(const std::string& text) { std::ofstream(file()) << text; }
  /// A stored empty pill set: none of the default service pills on.
  void startWithoutIntegrations() {
    // The empty set has to be stored explicitly, since an absent key turns the four default
    // services on. setData takes the array as JSON text, the same form storedIntegrations() parses
    // back.
    Defaults d(file(), queue);
    d.setData("activeIntegrations", "[]");
  }
};

/// The ids of the pills, in display order.
std::vector<std::string> ids(const AppState& s) {
  std::vector<std::string> out;
  for (const AgentTask& t : s.tasks) out.push_back(t.id);
  return out;
}

/// The stored "activeIntegrations", decoded.
std::set<std::string> storedIntegrations(const Defaults& d) {
  auto data = d.dataValue("activeIntegrations");
  // No real pill has this id, so a missing key cannot be mistaken for a stored empty set.
  if (!data) return {"<absent>"};
  return nlohmann::json::parse(*data).get<std::set<std::string>>();
}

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

TEST_F(AppStateTest, TheFirstStartWritesTheOutfitAndLeavesTheOtherKeysAbsent) {
  {
    // The inner scope destroys the state and the defaults before the file is read, so the check
    // sees what a finished run leaves behind.
    Defaults d(file(), queue);
    AppState s(d);
    s.loadIntegrationTasks();
    EXPECT_EQ(s.tuffetOutfitSelection(), Outfit::automatic);
  }
  std::ifstream in(file());
  // With exceptions switched off, a broken file gives a discarded value, and the is_object check
  // below reports it as an ordinary test failure.
  const auto stored = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(stored.is_object());
  std::set<std::string> keys;
  for (const auto& item : stored.items()) keys.insert(item.key());
  // The outfit's write runs at every start; the integrations are written by
  // the first build of the pills; every other field keeps its default unwritten.
  EXPECT_EQ(keys, (std::set<std::string>{"activeIntegrations", "tuffetOutfit"}));
  EXPECT_EQ(stored["tuffetOutfit"], "auto");
}

TEST_F(AppStateTest, TheStoredOutfitIsTakenAndAnUnknownOneBecomesAuto) {
  // The match is exact, so "Crown" is as unknown as "cape". The replacement is also written back,
  // which is why the file's value is checked next to the state's.
  struct Case {
    std::string stored;
    Outfit outfit;
    std::string written;
  } cases[] = {
      {R"("crown")", Outfit::crown, "crown"},
      {R"("bunnyEars")", Outfit::bunnyEars, "bunnyEars"},
      {R"("none")", Outfit::none, "none"},
      {R"("Crown")", Outfit::automatic, "auto"},
      {R"("cape")", Outfit::automatic, "auto"},
      {"3", Outfit::automatic, "auto"},
  };
  for (const Case& c : cases) {
    // Opening the stream truncates the file, so nothing from the previous case remains.
    write(R"({"tuffetOutfit": )" + c.stored + "}");
    Defaults d(file(), queue);
    AppState s(d);
    EXPECT_EQ(s.tuffetOutfitSelection(), c.outfit) << c.stored;
    EXPECT_EQ(d.stringValue("tuffetOutfit"), c.written) << c.stored;
  }
}

TEST_F(AppStateTest, StoredValuesOfTheRightKindAreTaken) {
  // Each field is judged by itself, so the four bad ones (a key code out of range, negative flags,
  // a display without an id and a text where a switch belongs) do not stop the good ones from
  // being taken.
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
  // Start-up also hands the placement to a value outside the state that the whole process shares.
  EXPECT_EQ(currentPlacement(), IslandPlacement::topLeft);
  EXPECT_EQ(s.islandDisplay(), IslandDisplayChoice{});
  EXPECT_FALSE(s.openOnHover());
  // The shared placement outlives this test, so it is put back for the tests that run after it.
  setCurrentPlacement(IslandPlacement::notch);
}

TEST_F(AppStateTest, AnUnknownProviderKeepsTheDefaultAndTheKey) {
  write(R"({"chatProvider": "LMStudio"})");
  Defaults d(file(), queue);
  AppState s(d);
  EXPECT_EQ(s.chatProvider(), ChatProvider::anthropic);
  // Unlike an unknown outfit, an unknown provider is not overwritten: the state uses the default
  // while the file keeps what it had.
  EXPECT_EQ(d.stringValue("chatProvider"), "LMStudio");
}

TEST_F(AppStateTest, EveryAssignmentWritesAndSignalsEvenAnEqualValue) {
  Defaults d(file(), queue);
  AppState s(d);
  int changes = 0;
  s.onChange([&] { ++changes; });
  // Sound is already on by default, so even the first call assigns an equal value, and both calls
  // must still signal.
  s.setSoundEnabled(true);
  s.setSoundEnabled(true);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(d.boolValue("soundEnabled"), true);
  s.setIslandDisplay(IslandDisplayChoice::fromStorage("display:ABC-1"));
  EXPECT_EQ(d.stringValue("islandDisplay"), "display:ABC-1");
  s.setIslandPlacement(IslandPlacement::bottomRight);
  EXPECT_EQ(d.stringValue("islandPlacement"), "bottomRight");
  // setIslandPlacement changed the process-wide placement too, so it is restored here.
  setCurrentPlacement(IslandPlacement::notch);
}

TEST_F(AppStateTest, TheReloadTakesOnlyChangedValuesAndStopsItsOwnChain) {
  Defaults d(file(), queue);
  AppState s(d);
  // Start-up itself writes the outfit, which can leave a notice waiting. It is run off before the
  // counting starts.
  queue.runReady();
  int changes = 0;
  s.onChange([&] { ++changes; });
  // The write goes to the defaults, past the state's setters, so the state can learn of it only
  // through the notice on the queue.
  d.setBool("openOnHover", true);         // as the desktop link writes it
  d.setString("islandPlacement", "nowhere");
  queue.runReady();                       // the notice: one reload
  EXPECT_TRUE(s.openOnHover());
  EXPECT_EQ(s.islandPlacement(), IslandPlacement::notch);
  EXPECT_EQ(changes, 1);
  // A reload that takes a value writes it back, and that write posts a notice of its own. The next
  // reload finds nothing different and so ends the chain; if it took equal values too, it would go
  // round for ever.
  queue.runReady();                       // the write-back's notice changes nothing
  queue.runReady();
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(queue.hasPosted());
}

TEST_F(AppStateTest, TheReloadCarriesTheVolumeToTheSoundsAndTheAlertSwitch) {
  Defaults d(file(), queue);
  AppState s(d);
  // The engine is one shared object for the whole process, so this also relies on earlier tests
  // having left it at the default volume.
  EXPECT_FLOAT_EQ(SoundEngine::shared().volume(), 0.12f) << "the engine starts at the state's volume";
  int changes = 0;
  s.onChange([&] { ++changes; });
  d.setDouble("soundVolume", 0.4);  // the desktop link changes only the volume
  queue.runReady();
  EXPECT_DOUBLE_EQ(s.soundVolume(), 0.4);
  EXPECT_FLOAT_EQ(SoundEngine::shared().volume(), 0.4f) << "the interface sounds follow at once";
  EXPECT_EQ(changes, 1);
  d.setBool("alertsFromAllPills", true);
  queue.runReady();
  EXPECT_TRUE(s.alertsFromAllPills());
  EXPECT_EQ(changes, 2);
  queue.runReady();
  queue.runReady();
  EXPECT_EQ(changes, 2) << "the write-backs change nothing";
  // Both the state and the shared engine go back to 0.12, because the engine outlives this test.
  s.setSoundVolume(0.12);
  SoundEngine::shared().setVolume(0.12f);
}

TEST_F(AppStateTest, FocusFallsBackToTheFirstPillAndTheGridLeavesItOut) {
  Defaults d(file(), queue);
  AppState s(d);
  EXPECT_EQ(s.focusTask(), nullptr);
  for (auto id : {"a", "b", "c", "d", "e", "f"}) s.tasks.push_back({.id = id});
  EXPECT_EQ(s.focusTask()->id, "a");
  s.setFocus("nope");
  // An id without a pill leaves the focus unset and is not stored for later.
  EXPECT_FALSE(s.focusId.has_value());
  // The field is set directly because setFocus would refuse the id. It stands for a pill that went
  // away while it had the focus.
  s.focusId = "gone";
  EXPECT_EQ(s.focusTask()->id, "a") << "a removed pill falls back to the first";
  s.setFocus("c");
  // With "c" focused, a, b, d, e and f remain. The first three get a slot each, and the other two
  // share the fourth as the waiting stack.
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
  // The first pair is gone by now, so the choice can only come from the file.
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
  // The stored value is judged when the state is built, before any pills are loaded, by the same
  // rule that setMainPill applies.
  for (const Case& c : cases) {
    write(std::string(R"({"mainPill": )") + c.stored + "}");
    Defaults d(file(), queue);
    AppState s(d);
    EXPECT_EQ(s.mainPillId, c.taken) << c.stored;
  }
}

TEST_F(AppStateTest, AStoredSetOfIntegrationsIsTakenOnlyAsAnArrayOfStrings) {
  // These four stand in whenever the stored set cannot be used. An empty array can be used: it
  // means the user switched everything off, and it must not bring the defaults back.
  const std::set<std::string> defaults{"integration_resend", "integration_n8n", "integration_vercel", "integration_github"};
  struct Case {
    const char* stored;
    std::set<std::string> taken;
  } cases[] = {
      {R"(["agent_gemini","integration_github"])", {"agent_gemini", "integration_github"}},
      {"[]", {}},
      {R"(["agent_gemini",3])", defaults},
      {R"({"agent_gemini":true})", defaults},
      {"not json", defaults},
  };
  for (const Case& c : cases) {
    // The file is removed so that a case cannot pass on a value left by the one before.
    fs::remove(file());
    {
      Defaults d(file(), queue);
      d.setData("activeIntegrations", c.stored);
    }
    Defaults d(file(), queue);
    AppState s(d);
    EXPECT_EQ(s.activeIntegrations(), c.taken) << c.stored;
    EXPECT_TRUE(s.tasks.empty()) << "the pills come with loadIntegrationTasks";
  }
}

TEST_F(AppStateTest, TheCardFiltersAreStoredSetsAndTheLanguageIsTheFirstChosen) {
  struct Case {
    const char* stored;
    // One entry of the wrong kind discards the whole set here too, but a filter falls back to the
    // empty set and not to a list of defaults.
    std::set<std::string> taken;
  } cases[] = {
      {R"(["my-app","docs"])", {"docs", "my-app"}},
      {"[]", {}},
      {R"(["my-app",3])", {}},
      {R"({"my-app":true})", {}},
      {"not json", {}},
  };
  for (const Case& c : cases) {
    fs::remove(file());
    {
      Defaults d(file(), queue);
      d.setData("vercelProjectFilter", c.stored);
      d.setData("n8nWorkflowFilter", c.stored);
    }
    Defaults d(file(), queue);
    AppState s(d);
    EXPECT_EQ(s.vercelProjectFilter(), c.taken) << c.stored;
    EXPECT_EQ(s.n8nWorkflowFilter(), c.taken) << c.stored;
  }
  fs::remove(file());
  {
    Defaults d(file(), queue);
    AppState s(d);
    EXPECT_TRUE(s.vercelProjectFilter().empty());
    EXPECT_FALSE(d.dataValue("vercelProjectFilter")) << "nothing is written before a choice";
    EXPECT_EQ(s.appLanguage(), "");
    int signals = 0;
    s.onChange([&] { ++signals; });
    s.setVercelProjectFilter({"web"});
    s.setN8nWorkflowFilter({"Notify", "Sync"});
    // One signal for each setter.
    EXPECT_EQ(signals, 2);
    // The languages are stored as a plain JSON array through setValue, not as JSON text like the
    // filters. The state built in the next block reads them at its start.
    d.setValue("AppleLanguages", nlohmann::json::array({"es", "en"}));
  }
  {
    Defaults d(file(), queue);
    AppState s(d);
    EXPECT_EQ(s.vercelProjectFilter(), (std::set<std::string>{"web"}));
    EXPECT_EQ(s.n8nWorkflowFilter(), (std::set<std::string>{"Notify", "Sync"}));
    EXPECT_EQ(nlohmann::json::parse(*d.dataValue("n8nWorkflowFilter")), nlohmann::json::array({"Notify", "Sync"}));
    EXPECT_EQ(s.appLanguage(), "es");
  }
  // An empty array, a bare text and an array whose first entry is not a text all give no language.
  // In the last one the "es" further on is not looked for.
  for (const nlohmann::json& odd : {nlohmann::json::array(), nlohmann::json("es"), nlohmann::json::array({1, "es"})}) {
    {
      Defaults d(file(), queue);
      d.setValue("AppleLanguages", odd);
    }
    Defaults d(file(), queue);
    AppState s(d);
    EXPECT_EQ(s.appLanguage(), "") << odd.dump();
  }
}

TEST_F(AppStateTest, TheFirstLoadKeepsOfferedPillsOnlyAndShowsTheMainPill) {
  // The colour is stored in lower case and without "#"; the pill shows it as "#34D399".
  write(R"({"pillColors": {"integration_claude": "34d399"}})");
  Defaults d(file(), queue);
  AppState s(d);
  EXPECT_EQ(s.activeIntegrations().size(), 4u);
  s.loadIntegrationTasks();
  const std::set<std::string> services{"integration_github", "integration_n8n", "integration_resend", "integration_vercel"};
  EXPECT_EQ(s.activeIntegrations(), services) << "the default services are offered";
  // The main pill leads. The services follow in the catalogue's order, which is not the
  // alphabetical order of the set above.
  ASSERT_EQ(ids(s), (std::vector<std::string>{"integration_claude", "integration_resend", "integration_n8n",
                                               "integration_vercel", "integration_github"}));
  const AgentTask& main = s.tasks.front();
  EXPECT_EQ(main.name, "Claude Code");
  EXPECT_EQ(main.color, "#34D399") << "the user's colour";
  EXPECT_EQ(main.source, AgentSource::claudeCode);
  EXPECT_TRUE(main.isIntegration);
  EXPECT_EQ(main.state, BotState::idle);
  EXPECT_EQ(s.focusId, "integration_claude");
  EXPECT_EQ(s.mode, IslandMode::compact) << "a pill shows the small island";
  // A second load must find the pills already there and add nothing.
  s.loadIntegrationTasks();
  EXPECT_EQ(ids(s).size(), 5u) << "never twice";
}

TEST_F(AppStateTest, TheLoadPutsAMainPillThatMayNotBeMainBack) {
  startWithoutIntegrations();
  for (const char* wrong : {"agent_gemini", "integration_music", "agent_codex#2", "nope"}) {
    Defaults d(file(), queue);
    AppState s(d);
    // The field is set directly, since setMainPill would refuse these ids. The load is the last
    // place that can repair such a value, and it also saves the repair.
    s.mainPillId = wrong;
    s.loadIntegrationTasks();
    EXPECT_EQ(s.mainPillId, "integration_claude") << wrong;
    EXPECT_EQ(d.stringValue("mainPill"), "integration_claude") << wrong;
    EXPECT_EQ(ids(s), std::vector<std::string>{"integration_claude"}) << wrong;
  }
}

TEST_F(AppStateTest, TheLoadRebuildsTheCatalogPillsAndLeavesSessionsAlone) {
  {
    Defaults d(file(), queue);
    // The set is stored out of order and holds two ids that must go: agent_codex, which becomes
    // the main pill below, and ai_openai, which is not offered as a switch.
    d.setData("activeIntegrations", R"(["agent_hermes","agent_gemini","ai_openai","agent_codex"])");
    d.setString("mainPill", "agent_codex");
  }
  Defaults d(file(), queue);
  AppState s(d);
  // The list starts with a session's pill, a catalogue pill that is no longer wanted, and a wanted
  // one that has been changed. The load must keep the first, drop the second and leave the third
  // untouched.
  s.tasks.push_back({.id = "agent_zed", .name = "zed"});
  s.tasks.push_back({.id = "integration_claude", .name = "Claude Code"});
  s.tasks.push_back({.id = "agent_gemini", .name = "my gemini", .state = BotState::working});
  s.loadIntegrationTasks();
  EXPECT_EQ(s.activeIntegrations(), (std::set<std::string>{"agent_gemini", "agent_hermes"}))
      << "the main pill and pills not offered leave the set";
  EXPECT_EQ(storedIntegrations(d), (std::set<std::string>{"agent_gemini", "agent_hermes"}));
  EXPECT_EQ(ids(s), (std::vector<std::string>{"agent_zed", "agent_codex", "agent_gemini", "agent_hermes"}))
      << "Claude Code's pill is neither main nor on; sessions come first without it";
  EXPECT_EQ(s.tasks[2].name, "my gemini") << "a wanted pill that is there is left as it is";
  EXPECT_EQ(s.tasks[2].state, BotState::working);
  EXPECT_EQ(s.focusId, "agent_codex");
}

TEST_F(AppStateTest, SessionPillsSitRightAfterClaudeCodesPill) {
  struct Case {
    const char* main;
    std::vector<std::string> on;
    std::vector<std::string> expected;
  } cases[] = {
      {"integration_claude", {"agent_cursor", "agent_amp"},
       {"integration_claude", "agent_zed", "agent_codex#2", "agent_cursor", "agent_amp"}},
      {"agent_cursor", {"agent_amp"}, {"agent_zed", "agent_codex#2", "agent_cursor", "agent_amp"}},
      {"agent_cursor", {"integration_claude", "agent_amp"},
       {"integration_claude", "agent_zed", "agent_codex#2", "agent_cursor", "agent_amp"}},
  };
  for (const Case& c : cases) {
    fs::remove(file());
    startWithoutIntegrations();
    Defaults d(file(), queue);
    AppState s(d);
    s.setMainPill(c.main);
    for (const std::string& id : c.on) s.toggleIntegration(id);
    // A session pill first, as an older list had it.
    s.tasks.insert(s.tasks.begin(), {.id = "agent_codex#2"});
    // Each insert goes to the very front, so agent_zed ends up before agent_codex#2, and the load
    // must keep that order when it moves them.
    s.tasks.insert(s.tasks.begin(), {.id = "agent_zed"});
    s.loadIntegrationTasks();
    EXPECT_EQ(ids(s), c.expected) << c.main;
  }
}

TEST_F(AppStateTest, AtMostFourIntegrationsAreSwitchedOn) {
  startWithoutIntegrations();
  Defaults d(file(), queue);
  AppState s(d);
  s.loadIntegrationTasks();
  // The main pill does not count towards the four, so these fill every place.
  for (const char* id : {"agent_gemini", "agent_copilot", "agent_opencode", "agent_amp"}) s.toggleIntegration(id);
  EXPECT_EQ(s.activeIntegrations().size(), 4u);
  const auto before = ids(s);
  s.toggleIntegration("agent_hermes");
  EXPECT_FALSE(s.activeIntegrations().contains("agent_hermes")) << "a fifth is refused";
  EXPECT_EQ(ids(s), before);
  // Switching one off frees its place, and the id refused above is then accepted.
  s.toggleIntegration("agent_copilot");
  s.toggleIntegration("agent_hermes");
  EXPECT_EQ(s.activeIntegrations(), (std::set<std::string>{"agent_gemini", "agent_opencode", "agent_amp", "agent_hermes"}));
  EXPECT_EQ(storedIntegrations(d), s.activeIntegrations());
  EXPECT_EQ(ids(s), (std::vector<std::string>{"integration_claude", "agent_gemini", "agent_opencode", "agent_amp",
                                              "agent_hermes"}));
  EXPECT_EQ(s.focusId, "integration_claude") << "switching a pill on does not focus it";
}

TEST_F(AppStateTest, TheMusicPillsSwitchOnAndOutliveTheLoad) {
  startWithoutIntegrations();  // the default pills would fill the four places
  {
    Defaults d(file(), queue);
    AppState s(d);
    s.loadIntegrationTasks();
    for (const char* id : {"integration_music", "integration_spotify"}) s.toggleIntegration(id);
    EXPECT_EQ(s.activeIntegrations(), (std::set<std::string>{"integration_music", "integration_spotify"}));
    EXPECT_EQ(ids(s), (std::vector<std::string>{"integration_claude", "integration_music", "integration_spotify"}));
    EXPECT_EQ(s.tasks[2].name, "Spotify");
    EXPECT_EQ(s.tasks[2].color, "#1DB954");
  }
  // A new state over the same file shows that the load does not drop these two as pills that are
  // not offered.
  Defaults d(file(), queue);
  AppState s(d);
  s.loadIntegrationTasks();
  EXPECT_EQ(storedIntegrations(d), (std::set<std::string>{"integration_music", "integration_spotify"}))
      << "a stored set keeps them";
  EXPECT_EQ(ids(s), (std::vector<std::string>{"integration_claude", "integration_music", "integration_spotify"}));
}

TEST_F(AppStateTest, PillsThatCannotBeSwitchedChangeNothing) {
  startWithoutIntegrations();
  Defaults d(file(), queue);
  AppState s(d);
  s.loadIntegrationTasks();
  // In order: the main pill itself, two ids that are not offered, a numbered second pill, an
  // unknown id and an empty one. The calls are ignored and give no error.
  for (const char* id : {"integration_claude", "ai_openai", "ai_ollama", "agent_gemini#2", "nope", ""}) {
    s.toggleIntegration(id);
    EXPECT_TRUE(s.activeIntegrations().empty()) << id;
    EXPECT_EQ(ids(s), std::vector<std::string>{"integration_claude"}) << id;
  }
}

TEST_F(AppStateTest, SwitchingOffTheFocusedIntegrationFocusesTheMainPill) {
  startWithoutIntegrations();
  Defaults d(file(), queue);
  AppState s(d);
  s.loadIntegrationTasks();
  s.toggleIntegration("agent_gemini");
  s.toggleIntegration("agent_amp");
  s.setFocus("agent_gemini");
  // agent_amp was on, so this call switches it off while another pill has the focus.
  s.toggleIntegration("agent_amp");
  EXPECT_EQ(s.focusId, "agent_gemini") << "an unfocused pill leaves the focus";
  s.toggleIntegration("agent_gemini");
  EXPECT_EQ(s.focusId, "integration_claude");
  EXPECT_EQ(ids(s), std::vector<std::string>{"integration_claude"});
}

TEST_F(AppStateTest, ANewMainPillLeavesTheIntegrationsAndTheOldOneGoes) {
  startWithoutIntegrations();
  Defaults d(file(), queue);
  AppState s(d);
  s.loadIntegrationTasks();
  s.toggleIntegration("agent_cursor");
  s.toggleIntegration("agent_gemini");
  // agent_cursor is switched on as an integration at this point. Becoming main takes it out of the
  // set, so it is not shown twice and does not use up one of the four places. The former main pill
  // is not in the set, so it leaves the list.
  s.setMainPill("agent_cursor");
  EXPECT_EQ(s.mainPillId, "agent_cursor");
  EXPECT_EQ(d.stringValue("mainPill"), "agent_cursor");
  EXPECT_EQ(s.activeIntegrations(), std::set<std::string>{"agent_gemini"});
  EXPECT_EQ(ids(s), (std::vector<std::string>{"agent_cursor", "agent_gemini"}));
  EXPECT_EQ(s.focusId, "agent_cursor");
}

TEST_F(AppStateTest, RemovingKeepsTheMainPillAndSwitchedOnIntegrationsReset) {
  startWithoutIntegrations();
  Defaults d(file(), queue);
  AppState s(d);
  s.loadIntegrationTasks();
  s.toggleIntegration("agent_gemini");
  s.tasks.push_back({.id = "agent_gemini#2"});
  s.tasks.push_back({.id = "agent_zed"});
  // Every pill gets the marks of a running session, so that the reset of the kept ones can be
  // seen.
  for (AgentTask& t : s.tasks) {
    t.name = "busy";
    t.state = BotState::working;
    t.steps = {"one", "two"};
    t.stepIndex = 1;
    t.pillBadge = PillBadge::approval;
  }
  struct Case {
    const char* id;
    bool kept;
    const char* name;
  } cases[] = {
      {"integration_claude", true, "Claude Code"},
      {"agent_gemini", true, "Gemini CLI"},
      {"agent_gemini#2", false, ""},
      {"agent_zed", false, ""},
  };
  for (const Case& c : cases) {
    // The focus goes to the pill before it is removed, so each case also shows where the focus
    // ends up.
    s.focusId = c.id;
    s.removeTask(c.id);
    auto it = std::find_if(s.tasks.begin(), s.tasks.end(), [&](const AgentTask& t) { return t.id == c.id; });
    // For a kept pill this also makes sure that the iterator points at a pill before it is used
    // below.
    ASSERT_EQ(it != s.tasks.end(), c.kept) << c.id;
    if (c.kept) {
      // The name comes back from the catalogue, which shows that the pill is reset and not merely
      // left in the list.
      EXPECT_EQ(it->name, c.name);
      EXPECT_EQ(it->state, BotState::idle);
      EXPECT_TRUE(it->steps.empty());
      EXPECT_EQ(it->stepIndex, 0);
      EXPECT_FALSE(it->pillBadge);
      EXPECT_EQ(s.focusId, c.id) << "a kept pill keeps the focus";
    } else {
      EXPECT_EQ(s.focusId, "integration_claude") << c.id;
    }
  }
  EXPECT_EQ(ids(s), (std::vector<std::string>{"integration_claude", "agent_gemini"}));
  // Removing an id that has no pill changes nothing.
  s.removeTask("gone");
  EXPECT_EQ(ids(s), (std::vector<std::string>{"integration_claude", "agent_gemini"}));
}

TEST_F(AppStateTest, TheSmallIslandFollowsWhetherThereArePills) {
  startWithoutIntegrations();
  Defaults d(file(), queue);
  AppState s(d);
  // Choosing a main pill is enough to show the small island; no load has run here.
  s.setMainPill("agent_cursor");
  EXPECT_EQ(s.mode, IslandMode::compact);
  s.toggleIntegration("agent_gemini");
  s.removeTask("agent_gemini");
  EXPECT_EQ(s.mode, IslandMode::compact) << "a switched-on pill stays";
  s.tasks = {{.id = "agent_zed"}};  // as if only a session's pill were left
  s.removeTask("agent_zed");
  EXPECT_TRUE(s.tasks.empty());
  EXPECT_EQ(s.mode, IslandMode::hidden) << "the last pill gone hides the small island";
  s.toggleIntegration("agent_amp");
  EXPECT_EQ(s.mode, IslandMode::compact) << "a pill switched on shows it again";

  // Mode and view are set by hand, as if the user had opened the island. Losing the last pills may
  // then change only the view, which goes from the overview to the empty one.
  s.mode = IslandMode::expanded;
  s.view = IslandView::overview;
  s.tasks.push_back({.id = "agent_zed"});
  s.toggleIntegration("agent_amp");
  s.removeTask("agent_zed");
  EXPECT_EQ(s.mode, IslandMode::expanded) << "an open island is left open";
  EXPECT_EQ(s.view, IslandView::empty);
}

}  // namespace
}  // namespace pemma

namespace pemma {
namespace {

TEST_F(AppStateTest, TheCodexRefreshKeepsAMinuteBetweenAttemptsAndBetweenReadings) {
  Defaults d(file(), queue);
  AppState s(d);
  std::vector<std::function<void(std::optional<CodexPlanUsage>)>> reads;
  s.readCodexPlan = [&](auto done) { reads.push_back(std::move(done)); };
  int changes = 0;
  s.onChange([&] { ++changes; });
  s.refreshCodexPlanUsage();
  s.refreshCodexPlanUsage();  // one on its way
  ASSERT_EQ(reads.size(), 1u);
  reads[0](std::nullopt);  // a failed read leaves nothing and counts as the attempt
  EXPECT_FALSE(s.codexPlanUsage);
  EXPECT_EQ(changes, 0);
  // The failed read above was moments ago. It counts as an attempt, so a plan that cannot be read
  // is not asked for again on every refresh.
  s.refreshCodexPlanUsage();
  EXPECT_EQ(reads.size(), 1u) << "the last attempt is under a minute old";

  // A reading 30 s old blocks a refresh even without a recent attempt; one
  // 61 s old lets it through.
  const Instant now = std::chrono::system_clock::now();
  struct Case {
    int age;
    std::size_t reads;
  };
  for (const Case c : {Case{30, 0}, Case{61, 1}}) {
    // A new state has made no attempt of its own, so only the age of the reading can block the
    // refresh here. This keeps the two one-minute rules apart.
    AppState fresh(d);
    std::size_t asked = 0;
    fresh.readCodexPlan = [&](auto) { ++asked; };
    fresh.codexPlanUsage = CodexPlanUsage{.updatedAt = now - std::chrono::seconds(c.age)};
    fresh.refreshCodexPlanUsage();
    EXPECT_EQ(asked, c.reads) << c.age;
  }

  // A reading that arrives is kept and signalled; one for a state that is
  // gone is dropped.
  AppState other(d);
  // It is declared outside the states so that a callback can be held after its state has been
  // destroyed.
  std::function<void(std::optional<CodexPlanUsage>)> pending;
  other.readCodexPlan = [&](auto done) { pending = std::move(done); };
  int otherChanges = 0;
  other.onChange([&] { ++otherChanges; });
  other.refreshCodexPlanUsage();
  ASSERT_TRUE(pending);
  pending(CodexPlanUsage{.planType = "pro", .updatedAt = now});
  ASSERT_TRUE(other.codexPlanUsage);
  EXPECT_EQ(other.codexPlanUsage->planType, "pro");
  EXPECT_EQ(otherChanges, 1);
  {
    // The scope ends with the read still on its way, and pending now holds the callback of a state
    // that no longer exists.
    AppState gone(d);
    gone.readCodexPlan = [&](auto done) { pending = std::move(done); };
    gone.refreshCodexPlanUsage();
  }
  // There is nothing left to compare, so the check is that the call returns without a crash. The
  // callback must find out by itself that its state is gone before it stores or signals anything.
  pending(CodexPlanUsage{.updatedAt = now});  // must not touch the state that is gone
}

}  // namespace
}  // namespace pemma
