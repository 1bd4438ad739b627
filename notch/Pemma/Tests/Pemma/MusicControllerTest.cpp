// The music pill's now-playing state: title and artist shortening, what a
// player's news change while the pill is on or off, and a real MPRIS player
// of the test's own on a private session bus, driven by the controller's
// play/pause and next-track commands, and the voice actions' searches and
// playlists reaching a player that has a library.

#include <Pemma/Music/MusicController.hpp>

#include <Pemma/Music/LiveVoiceControls.hpp>

#include <OlvaneKit/Pills/PillCatalog.hpp>
#include <OlvaneKit/Voice/VoiceActionRunner.hpp>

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

// The cases fix the cutting rules. The first " - " ends the title, so "A - B - C" gives "A", and
// closing bracket groups fall away one after another, so "Song (Live) [Bonus]" gives "Song". A
// title that is nothing but a bracket group stays whole, a bracket without its partner is left
// alone, and outer blanks are trimmed.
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

// The marker is found in either letter case, and the text before it is kept. When nothing but
// blanks stands before it the artist comes back untouched, leading space included, so a cut can't
// leave an empty name.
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

// The members depend on one another in order: the defaults take the queue, the state takes the
// defaults, and the observer needs both the bus and the counter. Reordering them would hand out
// members that are not built yet.
struct MusicState : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  int reveals = 0;
  int revealToken = bus.observe(lumkin::musicReveal, [this](const BusObject&) { ++reveals; });

  // The signal is what tells an existing controller about the pill; pushing the task alone goes
  // unnoticed. Tests may call this before or after they build the controller.
  void addPill() {
    state.tasks.push_back(AgentTask{.id = std::string(MUSIC_PILL_ID), .name = "Apple Music", .color = "#FA2D48"});
    state.signalChange();
  }
  // Needs at least one task, and reads the pill's name because the pill is the last one added.
  const std::string& pillName() const { return state.tasks.back().name; }
  // Null arguments leave the name or artist unset, as for a player that sends no such metadata.
  static PlayerInfo info(const char* status, const char* name, const char* artist = nullptr) {
    PlayerInfo p{.busName = "org.mpris.MediaPlayer2.test", .playerState = status};
    if (name) p.name = name;
    if (artist) p.artist = artist;
    return p;
  }
};

// Another integration's task is present, to show that the controller looks for its own pill and
// doesn't rename whatever task it finds. The player itself is still noted, so isMusicRunning
// answers true although no title or playing flag was taken over.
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

// A reveal belongs to the change from not playing to playing. Paused news sets the title and the
// pill's name without one, the first "Playing" counts one, and a new track while playing adds
// none.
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
  // This news has no artist, and the old one must go with the old track instead of staying beside
  // the new title.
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

// News about a present player is ignored while the pill is off, but a player's departure is not:
// the empty news has to clear the state in either case.
TEST_F(MusicState, APlayerLeavingClearsEvenWithThePillOff) {
  addPill();
  MusicController music(state, bus, queue, false);
  music.handlePlayerInfo(info("Playing", "Song"));
  ASSERT_TRUE(state.musicPlaying);
  // Cleared without a signal, so the controller gets no chance to tidy up first and the clearing
  // below can come just from the departure.
  state.tasks.clear();
  state.musicPlaying = true;  // as a stale flag would be
  music.handlePlayerInfo(std::nullopt);
  EXPECT_FALSE(state.musicPlaying);
  EXPECT_FALSE(music.trackTitle);
  EXPECT_FALSE(music.isMusicRunning());
}

// News that comes while the pill is off is held back, not lost. Adding the pill applies it at
// once, reveal included, with no new word from the player; removing the pill and signalling clears
// title and flag again.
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

// With no player known, commands must return quietly and must not flip the playing flag ahead of
// any answer.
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

/// The same player with a library: the root interface's schemes, OpenUri,
/// and the playlists interface.
constexpr const char* LIBRARY_XML = R"xml(<node>
 <interface name="org.mpris.MediaPlayer2">
  <property name="SupportedUriSchemes" type="as" access="read"/>
 </interface>
 <interface name="org.mpris.MediaPlayer2.Player">
  <method name="PlayPause"/>
  <method name="Next"/>
  <method name="OpenUri"><arg type="s" direction="in"/></method>
  <property name="PlaybackStatus" type="s" access="read"/>
  <property name="Metadata" type="a{sv}" access="read"/>
 </interface>
 <interface name="org.mpris.MediaPlayer2.Playlists">
  <method name="ActivatePlaylist"><arg type="o" direction="in"/></method>
  <method name="GetPlaylists">
   <arg type="u" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="b" direction="in"/><arg type="a(oss)" direction="out"/>
  </method>
  <property name="PlaylistCount" type="u" access="read"/>
  <property name="Orderings" type="as" access="read"/>
 </interface>
</node>)xml";

/// A small MPRIS player on a connection of its own: two tracks, play/pause;
/// with `library`, also schemes for OpenUri and playlists, and a log of the
/// library calls it got.
struct TestPlayer {
  // Read by start() to choose the interfaces and the bus name, so it has to be set before that
  // call. The schemes and playlists are read at each request and may change while the player runs.
  bool library = false;
  std::vector<std::string> schemes;
  std::vector<std::pair<std::string, std::string>> playlists;  ///< (object path, name)
  std::vector<std::string> calls;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint owner = 0;
  bool playing = false;
  int track = 0;
  // Both titles carry a suffix, so a result of "Song One" or "Second Song" also shows that the
  // shortening ran.
  const char* titles[2] = {"Song One - Remastered 2011", "Second Song (Live)"};

  // The artist goes out as a list of strings, as MPRIS has it, and the null entry ends the array
  // because the length is given as -1. The returned variant is floating, so whoever packs or
  // returns it takes it over.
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
  static GVariant* texts(const std::vector<std::string>& all) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& one : all) g_variant_builder_add(&b, "s", one.c_str());
    return g_variant_builder_end(&b);
  }

  // Sends the standard properties signal to everyone on the bus, with one changed value and an
  // empty list of invalidated names. The signal names the Player interface, so it suits playback
  // status and metadata, not the playlists' properties. The value's floating reference is taken by
  // the builder.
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

  // Handles the calls for every registered interface, told apart by method name alone. A command
  // changes the player's state first, then announces it, and the empty reply at the end goes out
  // last.
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<TestPlayer*>(data);
    const std::string_view m = method;
    if (m == "PlayPause") {
      self->playing = !self->playing;
      self->announce("PlaybackStatus", self->status());
    } else if (m == "Next") {
      self->track = (self->track + 1) % 2;
      self->announce("Metadata", self->metadata());
    } else if (m == "OpenUri" || m == "ActivatePlaylist") {
      const gchar* what = nullptr;
      // The type string must match the declared argument, a plain string for OpenUri and an object
      // path for ActivatePlaylist. The ampersand borrows the text from the parameters, so it is
      // copied into the log at once.
      g_variant_get_child(params, 0, m == "OpenUri" ? "&s" : "&o", &what);
      self->calls.push_back(std::string(m) + " " + what);
    } else if (m == "GetPlaylists") {
      guint32 index = 0, most = 0;
      const gchar* order = nullptr;
      gboolean reverse = FALSE;
      g_variant_get(params, "(uu&sb)", &index, &most, &order, &reverse);
      // Logs the asked range and order so the test can check them. The reply holds the whole list
      // whatever range was asked.
      self->calls.push_back("GetPlaylists " + std::to_string(index) + " " + std::to_string(most) + " " + order +
                            (reverse ? " reversed" : ""));
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(oss)"));
      for (const auto& [path, name] : self->playlists) g_variant_builder_add(&b, "(oss)", path.c_str(), name.c_str(), "");
      g_dbus_method_invocation_return_value(call, g_variant_new("(a(oss))", &b));
      // This call has had its reply, and an invocation may be answered just once, so the empty
      // reply below must be skipped.
      return;
    }
    g_dbus_method_invocation_return_value(call, nullptr);
  }

  // Answers property reads for all the interfaces. Any name not listed falls through to the
  // metadata, which is enough because the XML declares no others.
  static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                         gpointer data) {
    auto* self = static_cast<TestPlayer*>(data);
    const std::string_view p = property;
    if (p == "SupportedUriSchemes") return texts(self->schemes);
    if (p == "Orderings") return texts({"Alphabetical", "UserDefined"});
    if (p == "PlaylistCount") return g_variant_new_uint32(guint32(self->playlists.size()));
    return p == "PlaybackStatus" ? self->status() : self->metadata();
  }

  // Returns false when no connection could be had, and then nothing is left to undo.
  bool start() {
    bus = pemma_test::ownSessionConnection();
    if (!bus) return false;
    node = g_dbus_node_info_new_for_xml(library ? LIBRARY_XML : PLAYER_XML, nullptr);
    // Static because GLib keeps using the table after this function returns.
    static const GDBusInterfaceVTable vtable{onCall, onGet, nullptr, {}};
    // Registration takes one interface at a time, so the library player is registered three times
    // at the same object path. The user pointer is this object, which must stay in place until
    // stop().
    for (GDBusInterfaceInfo** iface = node->interfaces; *iface; ++iface)
      g_dbus_connection_register_object(bus, "/org/mpris/MediaPlayer2", *iface, &vtable, this, nullptr, nullptr);
    owner = g_bus_own_name_on_connection(bus, library ? "org.mpris.MediaPlayer2.library" : "org.mpris.MediaPlayer2.tarnwicktest",
                                         G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
    return true;
  }

  /// The player quits: its name goes.
  void stop() {
    // The name is given up first and flushed out before the connection closes. Each handle is
    // reset afterwards, so the destructor may run this again after a test has called it.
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
  // In an ordinary run this test skips itself. It does its work in a child process that the
  // MusicBus test below starts with this role, and reports back through printed RESULT lines.
  if (tw_test::bus_child_role() != "player") GTEST_SKIP() << "runs inside dbus-run-session";
  addPill();
  TestPlayer player;
  ASSERT_TRUE(player.start());
  // The player is on the bus before the controller looks.
  ASSERT_TRUE(pemma_test::serve(queue, [&] { return player.owner != 0; }));
  // Without the last argument the controller watches the session bus, which is why this has to run
  // on a private one.
  MusicController music(state, bus, queue);
  // Prints one step with the whole visible state. A wait that runs out is printed as "timeout", so
  // the comparison in the parent shows which step hung and what the state was.
  auto line = [&](const char* step, bool ok) {
    std::printf("RESULT %s %s title=%s artist=%s playing=%d pill=%s reveals=%d\n", step, ok ? "ok" : "timeout",
                music.trackTitle.value_or("-").c_str(), music.artist.value_or("-").c_str(), int(state.musicPlaying),
                pillName().c_str(), reveals);
  };
  line("found", pemma_test::serve(queue, [&] { return music.trackTitle.has_value(); }));
  // The player starts paused, so this toggle means play. The test waits for the state because the
  // change comes back as a signal, not with the call.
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

// The expected lines also pin the reveal count: it rises to 1 on "play", stays there through the
// track change and the player's exit, and doesn't move for the second player, which starts paused.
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


// Runs inside the private bus (role "library"): spoken searches and
// playlists through the voice actions, as the island wires them, to a
// player with a library and then to one without.
TEST_F(MusicState, LibraryPlayer) {
  if (tw_test::bus_child_role() != "library") GTEST_SKIP() << "runs inside dbus-run-session";
  addPill();
  TestPlayer player;
  player.library = true;
  // The capital letter is deliberate input: the search must still find the scheme and use it in
  // lower case, as "spotify:search:".
  player.schemes = {"file", "Spotify"};
  // The longer name comes first, so a search that took the first matching beginning would open the
  // wrong list for "road trip".
  player.playlists = {{"/org/tarnwick/list/1", "Road Trip Mix"},
                      {"/org/tarnwick/list/2", "Road Trip"},
                      {"/org/tarnwick/list/3", "Été 2019"}};
  ASSERT_TRUE(player.start());
  ASSERT_TRUE(pemma_test::serve(queue, [&] { return player.owner != 0; }));
  MusicController music(state, bus, queue);
  std::vector<std::string> opened;
  VoiceControls controls;
  // The launch functions are replaced: no program is started, there is no default player, and an
  // opened address is recorded in place of a browser window.
  controls.music = std::make_shared<LiveMusicControl>(
      &music, nullptr, queue,
      PlayerLaunch{.launchEntry = [](const std::filesystem::path&) { return false; },
                   .openURL = [&](const std::string& url) { opened.push_back(url); },
                   .defaultPlayer = [] { return std::optional<std::filesystem::path>(); }});
  VoiceActionRunner runner(controls);
  ASSERT_TRUE(pemma_test::serve(queue, [&] { return music.trackTitle.has_value(); }));
  // Runs one spoken intent and prints its outcome, the first address opened and the calls the
  // given player received. Both logs are emptied first so that a line holds just its own step.
  // Each call is printed with a space before it, hence "calls= OpenUri" in the expected text.
  auto say = [&](const char* step, const VoiceIntent& intent, TestPlayer& to) {
    to.calls.clear();
    opened.clear();
    std::optional<VoiceActionResult> got;
    runner.run(intent, PillCatalog::all(), "", [&](VoiceActionResult r) { got = r; });
    const bool ok = pemma_test::serve(queue, [&] { return got.has_value(); });
    std::string calls;
    for (const auto& c : to.calls) calls += " " + c;
    std::printf("RESULT %s %s %s opened=%s calls=%s\n", step, ok ? "ok" : "timeout",
                got && got->outcome == VoiceActionResult::Outcome::success ? "success" : "failure",
                opened.empty() ? "-" : opened.front().c_str(), calls.c_str());
  };
  // Quotes, spaces and a backslash must survive the trip into the address: they arrive as %22, %20
  // and %5C.
  say("search", VoiceIntent::musicPlaySearch("a \"quoted\" \\ query"), player);
  say("named", VoiceIntent::musicPlayPlaylist("road trip"), player);
  // Covers three things at once: outer blanks are dropped, accented letters compare without regard
  // to case, and a beginning is enough when no name matches exactly.
  say("begins", VoiceIntent::musicPlayPlaylist(" ÉTÉ "), player);
  say("unknown", VoiceIntent::musicPlayPlaylist("Jazz"), player);
  // The schemes are read at each search: without "spotify" there is none.
  player.schemes = {"file", "http"};
  say("no-scheme", VoiceIntent::musicPlaySearch("Daft Punk"), player);
  player.stop();
  // The first player has to be gone from the controller's view before the next one starts, or the
  // following wait could be met by the old one.
  ASSERT_TRUE(pemma_test::serve(queue, [&] { return !music.isMusicRunning(); }));
  TestPlayer plain;
  ASSERT_TRUE(plain.start());
  ASSERT_TRUE(pemma_test::serve(queue, [&] { return music.isMusicRunning(); }));
  // This player declares no schemes and no playlists. A search still succeeds through the web
  // address, but a playlist has no such way out and fails without opening anything.
  say("plain-search", VoiceIntent::musicPlaySearch("Daft Punk"), plain);
  say("plain-list", VoiceIntent::musicPlayPlaylist("Road Trip"), plain);
  std::fflush(stdout);
}

TEST(MusicBus, VoiceSearchesAndPlaylistsReachAPlayerThatHasThem) {
  tw_test::TempHome home;
  // The logged "GetPlaylists 0 3 UserDefined" shows that the range runs from 0 to the player's own
  // count of 3, and that the user's order is picked although the player lists the alphabetical one
  // first. An unknown name asks for the list but activates nothing.
  EXPECT_EQ(tw_test::run_in_private_bus("MusicState.LibraryPlayer", "library", home.path()),
            (std::vector<std::string>{
                "search ok success opened=- calls= OpenUri spotify:search:a%20%22quoted%22%20%5C%20query",
                // The exact name wins over an earlier one that starts with it.
                "named ok success opened=- calls= GetPlaylists 0 3 UserDefined ActivatePlaylist /org/tarnwick/list/2",
                "begins ok success opened=- calls= GetPlaylists 0 3 UserDefined ActivatePlaylist /org/tarnwick/list/3",
                "unknown ok failure opened=- calls= GetPlaylists 0 3 UserDefined",
                "no-scheme ok success opened=https://music.apple.com/search?term=Daft%20Punk calls=",
                "plain-search ok success opened=https://music.apple.com/search?term=Daft%20Punk calls=",
                "plain-list ok failure opened=- calls=",
            }));
}


TEST_F(MusicState, WithoutAPlayerTheVolumeIsUnknownAndSearchesAnswerFalse) {
  addPill();
  MusicController music(state, bus, queue, false);
  // The outer optional tells whether the callback ran, the inner one what it said. Dereferencing
  // once therefore checks for an unknown volume, not for a volume of zero.
  std::optional<std::optional<int>> volume;
  music.getVolume([&](std::optional<int> v) { volume = v; });
  ASSERT_TRUE(volume.has_value()) << "answered at once";
  EXPECT_FALSE(*volume);
  std::vector<bool> answers;
  music.playSearch("a \"quoted\" \\ query", [&](bool ok) { answers.push_back(ok); });
  music.playPlaylist("Road Trip", [&](bool ok) { answers.push_back(ok); });
  // The queue is not served in between, so both answers must have come during the calls
  // themselves.
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
}

// ---------------------------------------------------------------------------
// mpv, the desktop's own player, with its MPRIS script.

// Runs inside the private bus (role "mpv").
TEST_F(MusicState, MpvPlayer) {
  if (tw_test::bus_child_role() != "mpv") GTEST_SKIP() << "runs inside dbus-run-session";
  // The tags carry a suffix and a featured guest, so the shortening is tested on metadata that mpv
  // read from a real file.
  ASSERT_TRUE(pemma_test::makeTrack(home.path() / "one.mp3", "Song One - Remastered 2011", "Band feat. Singer"));
  ASSERT_TRUE(pemma_test::makeTrack(home.path() / "two.mp3", "Second Song (Live)", "Other"));
  // Spotify's client is Spotify's controller's, never this one's player.
  pemma_test::StandInClient spotify(home.path() / "spotify.log", "normal");
  platform::process::Command c;
  // The user's settings stay out and no sound is made. Starting paused gives the "found" line its
  // playing=0, and looping keeps the two-second tracks from running out during the waits.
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
  // Turns the callback into a plain value by serving the queue until it has answered. An unknown
  // volume prints as "-", and the reset keeps an earlier reading from being reported again.
  auto volume = [&] {
    read.reset();
    bool answered = false;
    music.getVolume([&](std::optional<int> v) { read = v, answered = true; });
    wait([&] { return answered; });
    return read ? std::to_string(*read) : "-";
  };
  // Above the range, so it is held to 100, which mpv reports as 1.000000.
  music.setVolume(150);
  std::printf("RESULT volume %s mpv=%s\n", volume().c_str(), pemma_test::playerctl({"volume"}).c_str());
  music.setVolume(40);
  // A relative step starts from the current volume: 40 - 25 = 15. The second one would reach -10
  // and is held at 0.
  music.adjustVolume(-25);
  std::printf("RESULT volume %s\n", volume().c_str());
  music.adjustVolume(-25);
  std::printf("RESULT volume %s mpv=%s\n", volume().c_str(), pemma_test::playerctl({"volume"}).c_str());
  std::printf("RESULT spotify-untouched %d\n", spotify.count("Play") + spotify.count("Set") + spotify.count("Get "));
  // Ends mpv with its process group, then collects it so no dead child remains. The controller
  // must notice the exit from the bus alone.
  platform::process::kill_group(*mpv);
  waitpid(*mpv, nullptr, 0);
  line("quit", wait([&] { return !music.isMusicRunning(); }));
  std::fflush(stdout);
}

// The granted flag is 0 after the player's metadata was read and turns 1 with the first command
// that went through, so reading alone doesn't count as permission. It stays set after mpv quits,
// while title, artist and playing are cleared.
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
  // Set beforehand so that the refusal has something to take back.
  defaults.setBool(MUSIC_GRANTED_KEY, true);
  music.play();
  const bool ok = pemma_test::serve(queue, [&] { return state.musicAutomationDenied; });
  // Starts with a value, so "none" in the output proves that the callback ran and reported an
  // unknown volume.
  std::optional<int> volume = 7;
  bool answered = false;
  music.getVolume([&](std::optional<int> v) { volume = v, answered = true; });
  pemma_test::serve(queue, [&] { return answered; });
  // The fallback for the granted flag is true here, so granted=0 can come just from a stored
  // false, not from a missing entry.
  std::printf("RESULT %s denied=%d granted=%d volume=%s\n", ok ? "ok" : "timeout", int(state.musicAutomationDenied),
              int(defaults.boolValue(MUSIC_GRANTED_KEY).value_or(true)), volume ? "some" : "none");
  std::fflush(stdout);
}

// One refused play is enough to set the denied flag and withdraw the earlier grant, and the volume
// request still gets an answer instead of waiting forever.
TEST(MusicBus, ARefusedCallIsRemembered) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("MusicState.RefusingPlayer", "refusing", home.path()),
            std::vector<std::string>{"ok denied=1 granted=0 volume=none"});
}

}  // namespace
}  // namespace pemma
