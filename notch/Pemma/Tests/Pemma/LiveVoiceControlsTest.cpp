// The voice actions' live controls: the player each command goes to (the
// desktop's own when one runs, else Spotify's client), on a private bus with
// two stand-in players; the search page's address; launches and their wait;
// the pills and the language switch passed through.

#include <Pemma/Music/LiveVoiceControls.hpp>

#include <Pemma/Music/SpotifyController.hpp>
#include <Pemma/Music/MusicController.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Voice/VoiceBrain.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "BusPeer.hpp"
#include "StandInPlayer.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"

namespace pemma {
namespace {

TEST(MusicSearchURL, EncodesEverythingButTheUnreservedSet) {
  const std::pair<const char*, const char*> cases[] = {
      {"a & b=c+d", "https://music.apple.com/search?term=a%20%26%20b%3Dc%2Bd"},
      {"", "https://music.apple.com/search?term="},
      {"Daft-Punk_1.0~", "https://music.apple.com/search?term=Daft-Punk_1.0~"},
      {"café?#/", "https://music.apple.com/search?term=caf%C3%A9%3F%23%2F"},
      {"\n\t", "https://music.apple.com/search?term=%0A%09"},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(musicSearchURL(query), want) << query;
}

struct LiveRig : ::testing::Test {
  tw_test::TempHome home;
  double clock = 100;
  bool realTime = false;
  MainQueue queue{[this] { return realTime ? steadySeconds() : clock; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  std::vector<std::string> launched;
  std::vector<std::string> opened;
  PlayerLaunch services{
      .launchEntry = [this](const std::filesystem::path& p) { return launched.push_back(p.string()), true; },
      .openURL = [this](const std::string& url) { opened.push_back(url); },
      .defaultPlayer = [] { return std::optional<std::filesystem::path>("/usr/share/applications/player.desktop"); },
  };
};

TEST_F(LiveRig, OpenSearchOpensTheEncodedPage) {
  LiveMusicControl live(nullptr, nullptr, queue, services);
  live.openSearch("a & b=c+d");
  live.openSearch("");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://music.apple.com/search?term=a%20%26%20b%3Dc%2Bd",
                                              "https://music.apple.com/search?term="}));
}

TEST_F(LiveRig, LaunchesWaitForThePlayerAndARunningOneIsNotLaunched) {
  MusicController music(state, bus, queue, false);
  SpotifyController spotify(state, defaults, bus, queue, false);
  LiveMusicControl live(&music, &spotify, queue, services);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (home.path() / "none").c_str(), 1);
  // No Spotify installed: nothing launched, done after the wait.
  bool done = false;
  live.launchSpotify([&] { done = true; });
  queue.runReady();
  EXPECT_FALSE(done);
  clock += 1.49;
  queue.runReady();
  EXPECT_FALSE(done);
  clock += 0.02;
  queue.runReady();
  EXPECT_TRUE(done);
  EXPECT_TRUE(launched.empty());
  // Installed: its entry is launched.
  std::filesystem::create_directories(home.path() / "data/applications");
  std::ofstream(home.path() / "data/applications/spotify.desktop") << "[Desktop Entry]\n";
  live.launchSpotify([] {});
  EXPECT_EQ(launched, std::vector<std::string>{(home.path() / "data/applications/spotify.desktop").string()});
  // The desktop's player: launched through the default entry, unless it runs.
  live.launchAndPlay([] {});
  EXPECT_EQ(launched.back(), "/usr/share/applications/player.desktop");
  music.handlePlayerInfo(PlayerInfo{.busName = "org.mpris.MediaPlayer2.desk", .playerState = "Paused"});
  launched.clear();
  done = false;
  live.launchAndPlay([&] { done = true; });
  EXPECT_TRUE(done) << "at once, without a wait";
  EXPECT_TRUE(launched.empty());
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_DATA_DIRS");
}

TEST_F(LiveRig, PillsAndTheLanguageSwitchPassThrough) {
  VoiceControls controls;
  EXPECT_FALSE(controls.music->isMusicRunning()) << "inert until configured";
  bool answered = true;
  controls.music->playSearch("x", [&](bool ok) { answered = ok; });
  EXPECT_FALSE(answered);
  EXPECT_EQ(controls.pills->activeCount(), 0);
  int resets = 0;
  state.loadIntegrationTasks();
  // The default pills would fill the four places.
  for (const std::string& id : std::set<std::string>(state.activeIntegrations())) state.toggleIntegration(id);
  configureLive(controls, state, defaults, queue, [&] { ++resets; });
  const int before = controls.pills->activeCount();
  controls.pills->toggleIntegration("integration_spotify");
  EXPECT_TRUE(controls.pills->activeIds().contains("integration_spotify"));
  EXPECT_EQ(controls.pills->activeCount(), before + 1);
  controls.pills->setMainPill("agent_cursor");
  EXPECT_EQ(state.mainPillId, "agent_cursor");
  controls.onLanguageSwitch("en");
  EXPECT_EQ(defaults.stringValue("voiceLanguage"), "en");
  EXPECT_EQ(resets, 1);
}

TEST_F(LiveRig, TheProgramsLanguageSwitchDropsTheVoiceBrainsSession) {
  VoiceControls controls;
  configureLive(controls, state, defaults, queue);  // as main configures it
  VoiceBrain& brain = VoiceBrain::shared();
  brain.sessionBox = std::make_shared<SessionContainer>();
  controls.onLanguageSwitch("fr");
  EXPECT_EQ(defaults.stringValue("voiceLanguage"), "fr");
  EXPECT_EQ(brain.sessionBox, nullptr) << "the next turn builds its session in French";
}

// Runs inside the private bus (roles "both" and "spotify").
TEST_F(LiveRig, Players) {
  const std::string role = tw_test::bus_child_role();
  if (role != "both" && role != "spotify") GTEST_SKIP() << "runs inside dbus-run-session";
  realTime = true;
  pemma_test::StandInClient spotifyClient(home.path() / "spotify.log", "normal");
  std::optional<pemma_test::StandInClient> desk;
  if (role == "both") desk.emplace(home.path() / "desk.log", "normal", "org.mpris.MediaPlayer2.desk");
  auto wait = [&](const std::function<bool()>& done) { return pemma_test::serve(queue, done); };
  ASSERT_TRUE(wait([&] { return spotifyClient.saw("owned") && (!desk || desk->saw("owned")); }));
  state.setActiveIntegrations({"integration_spotify"});
  MusicController music(state, bus, queue);
  SpotifyController spotify(state, defaults, bus, queue);
  LiveMusicControl live(&music, &spotify, queue, services);
  ASSERT_TRUE(wait([&] { return spotify.isRunning() && spotify.track && music.isMusicRunning() == bool(desk); }));
  live.play();
  live.pause();
  live.nextTrack();
  live.previousTrack();
  live.volumeDown();  // from Spotify's 50, or the desktop player's own volume
  live.setVolume(150);
  std::optional<bool> found;
  live.playSearch("song", [&](bool ok) { found = ok; });
  auto calls = [](const pemma_test::StandInClient& c) {
    std::string out;
    for (const auto& l : c.lines())
      if (l != "owned" && !l.starts_with("GetAll")) out += (out.empty() ? "" : ",") + l;
    return out;
  };
  const pemma_test::StandInClient& target = desk ? *desk : spotifyClient;
  // A search asks the player what it takes before it answers.
  const bool ok = wait([&] { return found && calls(target).find("Set Volume 1.0") != std::string::npos; });
  std::printf("RESULT %s found=%d running=%d/%d\n", ok ? "ok" : "timeout", int(found.value_or(true)),
              int(live.isMusicRunning()), int(live.isSpotifyRunning()));
  std::printf("RESULT spotify %s\n", calls(spotifyClient).c_str());
  if (desk) std::printf("RESULT desk %s\n", calls(*desk).c_str());
  std::fflush(stdout);
}

TEST(LiveOnBus, EveryCommandGoesToTheChosenPlayer) {
  struct Case {
    const char* role;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"both",
       {"ok found=0 running=1/1", "spotify ",
        // The relative step is read, then written, in one turn.
        "desk Play,Pause,Next,Previous,Get Volume,Set Volume 0.25,Set Volume 1.0"}},
      {"spotify", {"ok found=0 running=0/1", "spotify Play,Pause,Next,Previous,Set Volume 0.25,Set Volume 1.0"}},
  };
  for (const auto& c : cases) {
    tw_test::TempHome home;
    EXPECT_EQ(tw_test::run_in_private_bus("LiveRig.Players", c.role, home.path()), c.want) << c.role;
  }
}

}  // namespace
}  // namespace pemma
