// The music pill's now-playing state: title and artist shortening, what a
// player's news change while the pill is on or off, and a real MPRIS player
// of the test's own on a private session bus, driven by the controller's
// play/pause and next-track commands.

#include <Pemma/MusicController.hpp>

#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/Bus.hpp>
#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/MainQueue.hpp>

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "BusPeer.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"

namespace pemma {
namespace {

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

}  // namespace
}  // namespace pemma
