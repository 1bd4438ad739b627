// The music pill's now-playing state: title and artist shortening, what a
// player's news change while the pill is on or off, and a real MPRIS player
// of the test's own on a private session bus, driven by the controller's
// play/pause and next-track commands.

#include <Pemma/Music/MusicController.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <platform/process.hpp>

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "BusPeer.hpp"
#include "MpvTracks.hpp"
#include "StandInPlayer.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

TEST(MusicTitles, ShortTitleKeepsTheSongAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"Song - Remastered 2011", "Song"},
      {"A - B - C", "A"},
      {"Song (Live) [Bonus]", "Song"},
      {"(Intro)", "(Intro)"},
      {"Song )", "Song )"},
      {"  Padded\t", "Padded"},
      {"Open (paren", "Open (paren"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(shortTitle(in), want) << in;
}

TEST(MusicTitles, CleanArtistDropsFeaturedGuests) {
  const std::pair<const char*, const char*> cases[] = {
      {"Band feat. Singer", "Band"},
      {"A FT. B", "A"},
      {"X ft. Y", "X"},
      {"Feat. X", "Feat. X"},
      {" feat. Guest", " feat. Guest"},
      {"Plain", "Plain"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanArtist(in), want) << in;
}

struct MusicState : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  int reveals = 0;
  int revealToken = bus.observe(lumkin::musicReveal, [this](const BusObject&) { ++reveals; });

  void addPill() {
    state.tasks.push_back(AgentTask{.id = std::string(MUSIC_PILL_ID), .name = "Apple Music", .color = "#FA2D48"});
    state.signalChange();
  }
  const std::string& pillName() const { return state.tasks.back().name; }
  static PlayerInfo info(const char* status, const char* name, const char* artist = nullptr) {
    PlayerInfo p{.busName = "org.mpris.MediaPlayer2.test", .playerState = status};
    if (name) p.name = name;
    if (artist) p.artist = artist;
    return p;
  }
};

TEST_F(MusicState, WithThePillOffNewsChangeNothing) {
  state.tasks.push_back(AgentTask{.id = "integration_claude", .name = "Claude Code"});
  MusicController music(state, bus, queue, false);
  music.handlePlayerInfo(info("Playing", "Song"));
  EXPECT_FALSE(music.trackTitle);
  EXPECT_FALSE(state.musicPlaying);
  EXPECT_EQ(reveals, 0);
  EXPECT_EQ(state.tasks[0].name, "Claude Code");
  EXPECT_TRUE(music.isMusicRunning());
}

TEST_F(MusicState, PlayingStartsRevealOnceAndTheNameFollowsTheTitle) {
  addPill();
  MusicController music(state, bus, queue, false);
  music.handlePlayerInfo(info("Paused", "Song - Remastered", "Band feat. Singer"));
  EXPECT_EQ(music.trackTitle, "Song");
  EXPECT_EQ(music.artist, "Band");
  EXPECT_EQ(pillName(), "Song");
  EXPECT_EQ(reveals, 0);
  music.handlePlayerInfo(info("Playing", "Song - Remastered", "Band feat. Singer"));
  EXPECT_TRUE(state.musicPlaying);
  EXPECT_EQ(reveals, 1);
  music.handlePlayerInfo(info("Playing", "Next One"));
  EXPECT_EQ(reveals, 1) << "still playing: no second reveal";
  EXPECT_EQ(pillName(), "Next One");
  EXPECT_FALSE(music.artist);
  // A stopped player has no track, whatever metadata it keeps.
  music.handlePlayerInfo(info("Stopped", "Next One"));
  EXPECT_FALSE(music.trackTitle);
  EXPECT_FALSE(state.musicPlaying);
  EXPECT_EQ(pillName(), "Apple Music");
}

TEST_F(MusicState, APlayerLeavingClearsEvenWithThePillOff) {
  addPill();
  MusicController music(state, bus, queue, false);
  music.handlePlayerInfo(info("Playing", "Song"));
  ASSERT_TRUE(state.musicPlaying);
  state.tasks.clear();
  state.musicPlaying = true;  // as a stale flag would be
  music.handlePlayerInfo(std::nullopt);
  EXPECT_FALSE(state.musicPlaying);
  EXPECT_FALSE(music.trackTitle);
  EXPECT_FALSE(music.isMusicRunning());
}

TEST_F(MusicState, SwitchingThePillOnAppliesTheLastNewsAndOffClears) {
  MusicController music(state, bus, queue, false);
  music.handlePlayerInfo(info("Playing", "Song"));
  EXPECT_FALSE(state.musicPlaying);
  addPill();
  EXPECT_TRUE(state.musicPlaying);
  EXPECT_EQ(pillName(), "Song");
  EXPECT_EQ(reveals, 1);
  state.tasks.clear();
  state.signalChange();
  EXPECT_FALSE(state.musicPlaying);
  EXPECT_FALSE(music.trackTitle);
}

TEST_F(MusicState, CommandsWithoutAPlayerDoNothing) {
  addPill();
  MusicController music(state, bus, queue, false);
  music.playPause();
  music.nextTrack();
  EXPECT_FALSE(music.isMusicRunning());
  EXPECT_FALSE(state.musicPlaying);
}

// ---------------------------------------------------------------------------
// A real player on a private session bus.

constexpr const char* PLAYER_XML = R"xml(<node>
 <interface name="org.mpris.MediaPlayer2.Player">
  <method name="PlayPause"/>
  <method name="Next"/>
  <property name="PlaybackStatus" type="s" access="read"/>
  <property name="Metadata" type="a{sv}" access="read"/>
 </interface>
</node>)xml";

/// A small MPRIS player on a connection of its own: two tracks, play/pause.
struct TestPlayer {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint owner = 0;
  bool playing = false;
  int track = 0;
  const char* titles[2] = {"Song One - Remastered 2011", "Second Song (Live)"};

  GVariant* metadata() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(titles[track]));
    const gchar* artists[] = {"Band feat. Singer", nullptr};
    g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artists, -1));
    g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string("Album"));
    return g_variant_builder_end(&b);
  }
  GVariant* status() const { return g_variant_new_string(playing ? "Playing" : "Paused"); }

  void announce(const char* name, GVariant* value) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&changed, "{sv}", name, value);
    g_dbus_connection_emit_signal(bus, nullptr, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}@as)", "org.mpris.MediaPlayer2.Player", &changed,
                                                g_variant_new_strv(nullptr, 0)),
                                  nullptr);
  }

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                     GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<TestPlayer*>(data);
    if (std::string_view(method) == "PlayPause") {
      self->playing = !self->playing;
      self->announce("PlaybackStatus", self->status());
    } else {
      self->track = (self->track + 1) % 2;
      self->announce("Metadata", self->metadata());
    }
    g_dbus_method_invocation_return_value(call, nullptr);
  }

  static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                         gpointer data) {
    auto* self = static_cast<TestPlayer*>(data);
    return std::string_view(property) == "PlaybackStatus" ? self->status() : self->metadata();
  }

  bool start() {
    bus = pemma_test::ownSessionConnection();
    if (!bus) return false;
    node = g_dbus_node_info_new_for_xml(PLAYER_XML, nullptr);
    static const GDBusInterfaceVTable vtable{onCall, onGet, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/mpris/MediaPlayer2", node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    owner = g_bus_own_name_on_connection(bus, "org.mpris.MediaPlayer2.tarnwicktest", G_BUS_NAME_OWNER_FLAGS_NONE,
                                         nullptr, nullptr, nullptr, nullptr);
    return true;
  }

  /// The player quits: its name goes.
  void stop() {
    if (owner) g_bus_unown_name(owner);
    owner = 0;
    if (bus) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    bus = nullptr;
    if (node) g_dbus_node_info_unref(node);
    node = nullptr;
  }
  ~TestPlayer() { stop(); }
};

// Runs only inside the private bus (role "player").
TEST_F(MusicState, BusPlayer) {
  if (tw_test::bus_child_role() != "player") GTEST_SKIP() << "runs inside dbus-run-session";
  addPill();
  TestPlayer player;
  ASSERT_TRUE(player.start());
  // The player is on the bus before the controller looks.
  ASSERT_TRUE(pemma_test::serve(queue, [&] { return player.owner != 0; }));
  MusicController music(state, bus, queue);
  auto line = [&](const char* step, bool ok) {
    std::printf("RESULT %s %s title=%s artist=%s playing=%d pill=%s reveals=%d\n", step, ok ? "ok" : "timeout",
                music.trackTitle.value_or("-").c_str(), music.artist.value_or("-").c_str(), int(state.musicPlaying),
                pillName().c_str(), reveals);
  };
  line("found", pemma_test::serve(queue, [&] { return music.trackTitle.has_value(); }));
  music.playPause();
  line("play", pemma_test::serve(queue, [&] { return state.musicPlaying; }));
  music.nextTrack();
  line("next", pemma_test::serve(queue, [&] { return music.trackTitle == "Second Song"; }));
  player.stop();
  line("quit", pemma_test::serve(queue, [&] { return !music.isMusicRunning(); }));
  // A player that starts later is found through its name appearing.
  TestPlayer again;
  ASSERT_TRUE(again.start());
  line("again", pemma_test::serve(queue, [&] { return music.trackTitle.has_value(); }));
  std::fflush(stdout);
}

TEST(MusicBus, FollowsARealPlayerAndSendsItsCommands) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("MusicState.BusPlayer", "player", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{
                         "found ok title=Song One artist=Band playing=0 pill=Song One reveals=0",
                         "play ok title=Song One artist=Band playing=1 pill=Song One reveals=1",
                         "next ok title=Second Song artist=Band playing=1 pill=Second Song reveals=1",
                         "quit ok title=- artist=- playing=0 pill=Apple Music reveals=1",
                         "again ok title=Song One artist=Band playing=0 pill=Song One reveals=1",
                     }));
}


TEST_F(MusicState, WithoutAPlayerTheVolumeIsUnknownAndSearchesAnswerFalse) {
  addPill();
  MusicController music(state, bus, queue, false);
  std::optional<std::optional<int>> volume;
  music.getVolume([&](std::optional<int> v) { volume = v; });
  ASSERT_TRUE(volume.has_value()) << "answered at once";
  EXPECT_FALSE(*volume);
  std::vector<bool> answers;
  music.playSearch("a \"quoted\" \\ query", [&](bool ok) { answers.push_back(ok); });
  music.playPlaylist("Road Trip", [&](bool ok) { answers.push_back(ok); });
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
}

// ---------------------------------------------------------------------------
// mpv, the desktop's own player, with its MPRIS script.

// Runs inside the private bus (role "mpv").
TEST_F(MusicState, MpvPlayer) {
  if (tw_test::bus_child_role() != "mpv") GTEST_SKIP() << "runs inside dbus-run-session";
  ASSERT_TRUE(pemma_test::makeTrack(home.path() / "one.mp3", "Song One - Remastered 2011", "Band feat. Singer"));
  ASSERT_TRUE(pemma_test::makeTrack(home.path() / "two.mp3", "Second Song (Live)", "Other"));
  // Spotify's client is Spotify's controller's, never this one's player.
  pemma_test::StandInClient spotify(home.path() / "spotify.log", "normal");
  platform::process::Command c;
  c.argv = {"mpv", "--no-config", "--no-video", "--ao=null", "--pause", "--loop-playlist=inf",
            "--script=/usr/lib/mpv-mpris/mpris.so", (home.path() / "one.mp3").string(), (home.path() / "two.mp3").string()};
  auto mpv = platform::process::spawn_detached(c);
  ASSERT_TRUE(mpv);
  addPill();
  MusicController music(state, bus, queue);
  auto wait = [&](const std::function<bool()>& done) { return pemma_test::serve(queue, done); };
  auto line = [&](const char* step, bool ok) {
    std::printf("RESULT %s %s title=%s artist=%s playing=%d pill=%s denied=%d granted=%d\n", step, ok ? "ok" : "timeout",
                music.trackTitle.value_or("-").c_str(), music.artist.value_or("-").c_str(), int(state.musicPlaying),
                pillName().c_str(), int(state.musicAutomationDenied),
                int(defaults.boolValue(MUSIC_GRANTED_KEY).value_or(false)));
  };
  line("found", wait([&] { return music.trackTitle == "Song One" && spotify.saw("owned"); }));
  music.play();
  line("play", wait([&] { return state.musicPlaying; }));
  music.pause();
  line("pause", wait([&] { return !state.musicPlaying; }));
  music.nextTrack();
  line("next", wait([&] { return music.trackTitle == "Second Song"; }));
  music.previousTrack();
  line("previous", wait([&] { return music.trackTitle == "Song One"; }));
  // The volume: absolute, held to 0…100, and relative steps from mpv's own.
  std::optional<int> read;
  auto volume = [&] {
    read.reset();
    bool answered = false;
    music.getVolume([&](std::optional<int> v) { read = v, answered = true; });
    wait([&] { return answered; });
    return read ? std::to_string(*read) : "-";
  };
  music.setVolume(150);
  std::printf("RESULT volume %s mpv=%s\n", volume().c_str(), pemma_test::playerctl({"volume"}).c_str());
  music.setVolume(40);
  music.adjustVolume(-25);
  std::printf("RESULT volume %s\n", volume().c_str());
  music.adjustVolume(-25);
  std::printf("RESULT volume %s mpv=%s\n", volume().c_str(), pemma_test::playerctl({"volume"}).c_str());
  std::printf("RESULT spotify-untouched %d\n", spotify.count("Play") + spotify.count("Set") + spotify.count("Get "));
  platform::process::kill_group(*mpv);
  waitpid(*mpv, nullptr, 0);
  line("quit", wait([&] { return !music.isMusicRunning(); }));
  std::fflush(stdout);
}

TEST(MusicBus, DrivesMpvThroughItsMprisScript) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("MusicState.MpvPlayer", "mpv", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{
                         "found ok title=Song One artist=Band playing=0 pill=Song One denied=0 granted=0",
                         "play ok title=Song One artist=Band playing=1 pill=Song One denied=0 granted=1",
                         "pause ok title=Song One artist=Band playing=0 pill=Song One denied=0 granted=1",
                         "next ok title=Second Song artist=Other playing=0 pill=Second Song denied=0 granted=1",
                         "previous ok title=Song One artist=Band playing=0 pill=Song One denied=0 granted=1",
                         "volume 100 mpv=1.000000",
                         "volume 15",
                         "volume 0 mpv=0.000000",
                         "spotify-untouched 0",
                         "quit ok title=- artist=- playing=0 pill=Apple Music denied=0 granted=1",
                     }));
}

// A player that refuses every call (role "refusing").
TEST_F(MusicState, RefusingPlayer) {
  if (tw_test::bus_child_role() != "refusing") GTEST_SKIP() << "runs inside dbus-run-session";
  pemma_test::StandInClient player(home.path() / "player.log", "deny", "org.mpris.MediaPlayer2.refusing");
  ASSERT_TRUE(pemma_test::serve(queue, [&] { return player.saw("owned"); }));
  addPill();
  MusicController music(state, bus, queue);
  ASSERT_TRUE(pemma_test::serve(queue, [&] { return music.isMusicRunning(); }));
  defaults.setBool(MUSIC_GRANTED_KEY, true);
  music.play();
  const bool ok = pemma_test::serve(queue, [&] { return state.musicAutomationDenied; });
  std::optional<int> volume = 7;
  bool answered = false;
  music.getVolume([&](std::optional<int> v) { volume = v, answered = true; });
  pemma_test::serve(queue, [&] { return answered; });
  std::printf("RESULT %s denied=%d granted=%d volume=%s\n", ok ? "ok" : "timeout", int(state.musicAutomationDenied),
              int(defaults.boolValue(MUSIC_GRANTED_KEY).value_or(true)), volume ? "some" : "none");
  std::fflush(stdout);
}

TEST(MusicBus, ARefusedCallIsRemembered) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("MusicState.RefusingPlayer", "refusing", home.path()),
            std::vector<std::string>{"ok denied=1 granted=0 volume=none"});
}

}  // namespace
}  // namespace pemma
