// The players the listening engine turns down, on a private bus with the
// stand-in Spotify client and a desktop player: what plays is seen, the
// desktop player's volume is read, and both are lowered to 25 and brought
// back over MPRIS.

#include <Pemma/Voice/VoicePlayers.hpp>

#include <Pemma/Music/SpotifyController.hpp>
#include <Pemma/Music/MusicController.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

#include <cstdio>

#include "BusPeer.hpp"
#include "StandInPlayer.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"

namespace pemma {
namespace {

// Runs inside the private bus (role "duck").
TEST(VoicePlayersRig, Duck) {
  if (tw_test::bus_child_role() != "duck") GTEST_SKIP() << "runs inside dbus-run-session";
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  pemma_test::StandInClient spotifyClient(home.path() / "spotify.log", "normal");
  pemma_test::StandInClient desk(home.path() / "desk.log", "normal", "org.mpris.MediaPlayer2.desk");
  auto wait = [&](const std::function<bool()>& done) { return pemma_test::serve(queue, done); };
  ASSERT_TRUE(wait([&] { return spotifyClient.saw("owned") && desk.saw("owned"); }));
  state.setActiveIntegrations({"integration_spotify", "integration_music"});
  // The music pill is shown: the desktop player's state is followed.
  state.tasks.push_back(AgentTask{.id = std::string(MUSIC_PILL_ID), .name = "Apple Music", .color = "#FA2D48"});
  MusicController music(state, bus, queue);
  SpotifyController spotify(state, defaults, bus, queue);
  LiveVoicePlayers players(state, &music, &spotify);
  ASSERT_TRUE(wait([&] { return spotify.isRunning() && spotify.track && music.isMusicRunning(); }));
  const bool silentFirst = !players.spotifyPlaying() && !players.musicPlaying();
  spotify.play();
  music.play();
  ASSERT_TRUE(wait([&] { return players.spotifyPlaying() && players.musicPlaying(); }));
  // What the engine does on a wake, then at the end of the command.
  const int spotifyBefore = players.spotifyVolume();
  std::optional<int> musicBefore;
  bool read = false;
  players.musicVolume([&](std::optional<int> v) { musicBefore = v, read = true; });
  ASSERT_TRUE(wait([&] { return read; }));
  players.setSpotifyVolume(25);
  players.setMusicVolume(25);
  ASSERT_TRUE(wait([&] { return spotifyClient.saw("Set Volume 0.25") && desk.saw("Set Volume 0.25"); }));
  players.setSpotifyVolume(spotifyBefore);
  players.setMusicVolume(musicBefore.value_or(-1));
  const bool back = wait([&] { return spotifyClient.saw("Set Volume 0.5") && desk.saw("Set Volume 0.5"); });
  std::printf("RESULT silent-first=%d spotify=%d music=%d back=%d\n", int(silentFirst), spotifyBefore,
              musicBefore.value_or(-1), int(back));
  std::fflush(stdout);
}

TEST(VoicePlayersOnBus, BothPlayersAreLoweredAndRestored) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("VoicePlayersRig.Duck", "duck", home.path()),
            (std::vector<std::string>{"silent-first=1 spotify=50 music=50 back=1"}));
}

TEST(VoicePlayersOnBus, NoPlayersNothingPlays) {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  state.musicPlaying = true;
  LiveVoicePlayers players(state, nullptr, nullptr);
  EXPECT_FALSE(players.spotifyPlaying());
  EXPECT_FALSE(players.musicPlaying());
  std::optional<int> volume = 7;
  players.musicVolume([&](std::optional<int> v) { volume = v; });
  EXPECT_EQ(volume, std::nullopt);
  players.setSpotifyVolume(25);  // nothing to reach, nothing breaks
  players.setMusicVolume(25);
}

}  // namespace
}  // namespace pemma
