// The Spotify client's mirror: what its news and query answers change while
// the pill is on or off, the pill's name, the permission bookkeeping, and a
// stand-in client on a private session bus (the client's own bus name and
// shapes) that every command reaches: transport, seeks, shuffle, repeat,
// coalesced volume, a refusing client and one that never answers.

#include <Pemma/Music/SpotifyController.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "BusPeer.hpp"
#include "StandInPlayer.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

// Holds everything a controller needs, with a clock the test moves by hand so positions can be
// checked to the second. The order of the members matters: the queue reads the clock, the defaults
// need the folder and the queue, and the state needs the defaults. Each test builds its controller
// as a local, so it is gone before any of these.
struct SpotifyState : ::testing::Test {
  tw_test::TempHome home;
  double clock = 1000;
  bool realTime = false;  ///< the bus runs follow the process's clock
  // The lambda looks at realTime on each call, so a derived fixture can still switch to the real
  // clock in its constructor, after the queue is built.
  MainQueue queue{[this] { return realTime ? steadySeconds() : clock; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  int reveals = 0;
  int revealToken = bus.observe(lumkin::musicReveal, [this](const BusObject&) { ++reveals; });

  // Edits a copy of the active set, so nothing changes until setActiveIntegrations is called at
  // the end. The task is added before that call and stays when the pill goes off, so its name can
  // still be read.
  void pill(bool on) {
    auto ids = state.activeIntegrations();
    if (on) {
      ids.insert(std::string(SPOTIFY_PILL_ID));
      // Switching on twice must not add a second task, because pillName() reads the first one it
      // finds.
      if (!std::any_of(state.tasks.begin(), state.tasks.end(), [](const AgentTask& t) { return t.id == SPOTIFY_PILL_ID; }))
        state.tasks.push_back(AgentTask{.id = std::string(SPOTIFY_PILL_ID), .name = "Spotify", .color = "#1DB954"});
    } else {
      ids.erase(std::string(SPOTIFY_PILL_ID));
    }
    state.setActiveIntegrations(ids);
  }
  std::string pillName() const {
    for (const auto& t : state.tasks)
      if (t.id == SPOTIFY_PILL_ID) return t.name;
    // A dash tells a missing task apart from one whose name went back to "Spotify".
    return "-";
  }
  // The eleven values in the order applyQuery takes them: state, id, title, artist, album, length
  // in milliseconds, position in seconds, shuffle, repeat, volume and cover address. The title and
  // artist carry extras that the mirror is expected to cut off.
  static std::vector<ScriptValue> answer(const char* st, double positionS = 10, double volume = 30) {
    return {{.text = st},
            {.text = "spotify:track:abc"},
            {.text = "Title (Live)"},
            {.text = "A ft. B"},
            {.text = "Album"},
            {.number = 200000},
            {.number = positionS},
            {.flag = true},
            {.flag = false},
            {.number = volume},
            {.text = "https://i.scdn.co/image/ab67616d0000b2731111111111111111111111111"}};
  }
};

TEST_F(SpotifyState, WithThePillOffNewsAndAnswersChangeNothing) {
  // The fifth argument is false where a test feeds the controller by hand; the tests with a client
  // on the bus leave it at its default.
  SpotifyController spotify(state, defaults, bus, queue, false);
  spotify.handleNotification("Playing", "spotify:track:abc", "Song", "Band", "Album", 240000.0, 5.0);
  spotify.applyQuery(MprisCallStatus::success, answer("playing"));
  EXPECT_FALSE(spotify.track);
  EXPECT_FALSE(spotify.isPlaying());
  EXPECT_EQ(reveals, 0);
}

TEST_F(SpotifyState, NewsBuildTheTrackAnchorAndPillName) {
  pill(true);
  SpotifyController spotify(state, defaults, bus, queue, false);
  struct Case {
    std::optional<double> durationMs;
    std::optional<double> position;
    double wantDuration;
    double wantAnchor;
  };
  // Lengths come in milliseconds and are kept in seconds, so 1500 becomes 1.5 and a missing one
  // becomes 0. The first row sets the anchor to 12, so the zero in the second shows that a
  // negative position resets it and is not merely ignored; NaN must give 0 as well.
  const Case cases[] = {
      {240000.0, 12.0, 240, 12},
      {std::nullopt, -3.0, 0, 0},
      {1500.0, std::nan(""), 1.5, 0},
  };
  for (const auto& c : cases) {
    spotify.handleNotification("Paused", "spotify:track:abc", "Song - Remastered 2011", "A feat. B", std::nullopt,
                               c.durationMs, c.position);
    // The lines below dereference the track, so a missing one has to end the test here.
    ASSERT_TRUE(spotify.track);
    EXPECT_EQ(spotify.track->duration, c.wantDuration);
    EXPECT_EQ(spotify.positionAnchor(), c.wantAnchor);
  }
  // The remaster note and the featured artist are cut, and the absent album reads as an empty
  // string.
  EXPECT_EQ(spotify.track->title, "Song");
  EXPECT_EQ(spotify.track->artist, "A");
  EXPECT_EQ(spotify.track->album, "");
  EXPECT_EQ(pillName(), "Song");
  // No position in the news: the anchor stays.
  spotify.handleNotification("Paused", "spotify:track:abc", "Song", "", "", 240000.0, 30.0);
  spotify.handleNotification("Paused", "spotify:track:abc", "Song", "", "", 240000.0, std::nullopt);
  EXPECT_EQ(spotify.positionAnchor(), 30);
  // The item's id decides here: an advert gives the pill a fixed name, not its title "Buy".
  spotify.handleNotification("Playing", "spotify:ad:1", "Buy", "", "", 30000.0, 0.0);
  EXPECT_EQ(pillName(), "Advertisement");
  // Stopped is enough to clear the track with every other value absent, and the pill gets its own
  // name back.
  spotify.handleNotification("Stopped", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt);
  EXPECT_FALSE(spotify.track);
  EXPECT_FALSE(spotify.isPlaying());
  EXPECT_EQ(pillName(), "Spotify");
}

TEST_F(SpotifyState, PlayingStartsRevealOnceAndThePositionRuns) {
  pill(true);
  SpotifyController spotify(state, defaults, bus, queue, false);
  spotify.handleNotification("Paused", "spotify:track:abc", "Song", "", "", 200000.0, 10.0);
  clock += 50;
  EXPECT_EQ(spotify.positionNow(), 10) << "paused: the position stands";
  // This news has no position, so the anchor stays at 10, but time must count from now. Five
  // seconds later the position is 15; counting from the first news would give 65, with the 50
  // paused seconds included.
  spotify.handleNotification("Playing", "spotify:track:abc", "Song", "", "", 200000.0, std::nullopt);
  EXPECT_EQ(reveals, 1);
  clock += 5;
  EXPECT_EQ(spotify.positionNow(), 15);
  spotify.handleNotification("Playing", "spotify:track:abc", "Song", "", "", 200000.0, std::nullopt);
  EXPECT_EQ(reveals, 1) << "still playing: no second reveal";
  // Without the cap the position would be 15 + 1000 = 1015, far past the 200 second length.
  clock += 1000;
  EXPECT_EQ(spotify.positionNow(), 200) << "capped at the length";
  // An absent state counts as paused, not stopped.
  spotify.handleNotification(std::nullopt, "spotify:track:abc", "Song", "", "", 200000.0, std::nullopt);
  EXPECT_TRUE(spotify.track);
  EXPECT_FALSE(spotify.isPlaying());
}

TEST_F(SpotifyState, QueryAnswersSetEverythingOrClear) {
  pill(true);
  SpotifyController spotify(state, defaults, bus, queue, false);
  // 42.5 checks the rounding of the volume to a whole number, which goes up to 43.
  spotify.applyQuery(MprisCallStatus::success, answer("playing", 12.5, 42.5));
  ASSERT_TRUE(spotify.track);
  EXPECT_EQ(spotify.track->title, "Title");
  EXPECT_EQ(spotify.track->artist, "A");
  EXPECT_EQ(spotify.track->duration, 200);
  EXPECT_EQ(spotify.track->artworkURL, "https://i.scdn.co/image/ab67616d0000b2731111111111111111111111111");
  EXPECT_TRUE(spotify.isPlaying());
  EXPECT_EQ(spotify.positionAnchor(), 12.5);
  EXPECT_TRUE(spotify.shuffling);
  EXPECT_FALSE(spotify.repeating);
  EXPECT_EQ(spotify.volume, 43);
  EXPECT_EQ(defaults.boolValue(SPOTIFY_GRANTED_KEY), true);
  // A news of the same item keeps the query's cover address.
  spotify.handleNotification("Playing", "spotify:track:abc", "Title", "", "", 200000.0, std::nullopt);
  EXPECT_TRUE(spotify.track->artworkURL);
  // An answer one value short is not applied in part: the track is cleared, even though the state
  // and title are there.
  auto ten = answer("playing");
  ten.pop_back();
  spotify.applyQuery(MprisCallStatus::success, ten);
  EXPECT_FALSE(spotify.track) << "ten values clear";
  // Puts a track back first, so that the clearing by the lone "stopped" below can be seen.
  spotify.applyQuery(MprisCallStatus::success, answer("playing"));
  spotify.applyQuery(MprisCallStatus::success, {{.text = "stopped"}});
  EXPECT_FALSE(spotify.track);
  EXPECT_EQ(pillName(), "Spotify");
}

TEST_F(SpotifyState, RefusedCallsAreRememberedUntilOneSucceeds) {
  pill(true);
  SpotifyController spotify(state, defaults, bus, queue, false);
  // Starts from a success, so there is a track to keep and a granted mark for the refusal to take
  // back.
  spotify.applyQuery(MprisCallStatus::success, answer("paused"));
  spotify.applyQuery(MprisCallStatus::denied, {});
  EXPECT_TRUE(spotify.automationDenied);
  EXPECT_EQ(defaults.boolValue(SPOTIFY_GRANTED_KEY), false);
  EXPECT_TRUE(spotify.track) << "a refusal leaves the mirror as it was";
  // A plain error says nothing about permission, so the denied mark and the stored value both stay
  // until a call succeeds.
  spotify.applyQuery(MprisCallStatus::error, {});
  EXPECT_TRUE(spotify.automationDenied) << "another failure changes neither";
  EXPECT_EQ(defaults.boolValue(SPOTIFY_GRANTED_KEY), false);
  spotify.applyQuery(MprisCallStatus::success, answer("paused"));
  EXPECT_FALSE(spotify.automationDenied);
  EXPECT_EQ(defaults.boolValue(SPOTIFY_GRANTED_KEY), true);
}

TEST_F(SpotifyState, SwitchingThePillOffClears) {
  pill(true);
  SpotifyController spotify(state, defaults, bus, queue, false);
  spotify.applyQuery(MprisCallStatus::success, answer("playing"));
  ASSERT_TRUE(spotify.isPlaying());
  // Nothing is called on the controller and the queue is not run, so the clearing must be done by
  // the time the state change returns.
  pill(false);
  EXPECT_FALSE(spotify.track);
  EXPECT_FALSE(spotify.isPlaying());
  EXPECT_EQ(spotify.positionAnchor(), 0);
  EXPECT_TRUE(spotify.shuffling) << "shuffle is not the item's";
}

TEST_F(SpotifyState, CommandsWithoutAClientDoNothing) {
  pill(true);
  SpotifyController spotify(state, defaults, bus, queue, false);
  spotify.applyQuery(MprisCallStatus::success, answer("paused"));
  // With a client, playPause() flips the state at once. Here none is running, so every value must
  // still be the one from the answer: paused, 10 seconds, volume 30, shuffle on.
  spotify.playPause();
  spotify.seek(3);
  spotify.setVolume(80);
  spotify.setShuffling(false);
  EXPECT_FALSE(spotify.isPlaying());
  EXPECT_EQ(spotify.positionAnchor(), 10);
  EXPECT_EQ(spotify.volume, 30);
  EXPECT_TRUE(spotify.shuffling);
}

// ---------------------------------------------------------------------------
// A stand-in client on a private bus.

using pemma_test::StandInClient;

// The same fixture on the real clock, because calls to another process and their time limits take
// real time. wait() serves the queue until the condition holds and returns false if it does not
// come true in time.
struct SpotifyBus : SpotifyState {
  SpotifyBus() { realTime = true; }
  bool wait(const std::function<bool()>& done) { return pemma_test::serve(queue, done); }
};

// Runs inside the private bus (role "client").
TEST_F(SpotifyBus, Client) {
  // In a plain run the role is not set and the body is skipped; the test
  // FollowsTheClientAndReachesItWithEveryCommand starts it again inside a private bus.
  if (tw_test::bus_child_role() != "client") GTEST_SKIP() << "runs inside dbus-run-session";
  StandInClient client(home.path() / "client.log", "slow-volume");
  // The controller is built only once the client owns its name, so this is the case of a client
  // that was there first.
  ASSERT_TRUE(wait([&] { return client.saw("owned"); }));
  pill(true);
  SpotifyController spotify(state, defaults, bus, queue);
  // Prints one line per step for the parent to compare word for word. A step that runs out of time
  // prints "timeout" and the run goes on, so the parent's output shows which step failed.
  auto line = [&](const char* step, bool ok) {
    std::printf("RESULT %s %s title=%s artist=%s playing=%d anchor=%.0f volume=%d pill=%s denied=%d\n", step,
                ok ? "ok" : "timeout", spotify.track ? spotify.track->title.c_str() : "-",
                spotify.track ? spotify.track->artist.c_str() : "-", int(spotify.isPlaying()), spotify.positionAnchor(),
                spotify.volume, pillName().c_str(), int(spotify.automationDenied));
  };
  // Present at start: its state is its first news; nothing is queried
  // before a call was once allowed.
  line("found", wait([&] { return spotify.track.has_value(); }));
  std::printf("RESULT granted-before %d\n", int(defaults.boolValue(SPOTIFY_GRANTED_KEY).value_or(false)));
  spotify.playPause();
  // Read before the queue is served again, so a 1 here is the controller's own flip and not the
  // client's answer.
  std::printf("RESULT flipped-at-once %d\n", int(spotify.isPlaying()));
  // isPlaying() is already true from the flip, so the wait also asks for the logged PlayPause and
  // a second GetAll.
  line("play", wait([&] { return client.saw("PlayPause") && client.count("GetAll") >= 2 && spotify.isPlaying(); }));
  std::printf("RESULT granted-after %d\n", int(defaults.boolValue(SPOTIFY_GRANTED_KEY).value_or(false)));
  spotify.nextTrack();
  line("next", wait([&] { return spotify.track && spotify.track->title == "Second Song" && spotify.positionAnchor() == 0; }));
  // 500 lies beyond the end of the item and is cut to its length, 179 seconds. MPRIS counts in
  // microseconds, hence 179000000 in the client's log.
  spotify.seek(500);
  line("seek", wait([&] {
         return client.saw("SetPosition /com/spotify/track/7GhIk7Il098yCjg4BQjzvb 179000000") &&
                spotify.positionAnchor() == 179;
       }));
  spotify.setShuffling(true);
  spotify.setRepeating(true);
  line("shuffle-repeat", wait([&] { return client.saw("Set Shuffle True") && client.saw("Set LoopStatus Playlist"); }));
  // A drag: the first level goes at once, then only the newest.
  spotify.setVolume(150);
  // 20 and 30 must never reach the client. It gets 1.0, from 150 cut to 100, and then 0.0, from -3
  // raised to 0.
  spotify.setVolume(20);
  spotify.setVolume(30);
  // Taken before the last change: the mirror shows 30 at once, although that level is never sent.
  const int shown = spotify.volume;
  spotify.setVolume(-3);
  line("volume", wait([&] { return client.saw("Set Volume 0.0") && spotify.volume == 0; }));
  int volumeSets = 0;
  // One line per level that reached the client, so the parent checks both their number and their
  // order.
  for (const auto& l : client.lines())
    if (l.starts_with("Set Volume")) std::printf("RESULT sent %s\n", l.c_str()), ++volumeSets;
  std::printf("RESULT shown-at-once %d\n", shown);
  spotify.nextTrack();
  line("advert", wait([&] { return pillName() == "Advertisement" && spotify.positionAnchor() == 0; }));
  // Seeks are counted as a difference, since the earlier seek is already in the log. The second
  // count comes after the next item has arrived, which gives a wrongly sent seek time to show up.
  const int seeksBefore = client.count("SetPosition");
  spotify.seek(10);
  spotify.nextTrack();  // back to the first item
  line("after-advert", wait([&] { return spotify.track && spotify.track->title == "Never Gonna"; }));
  std::printf("RESULT advert-seeks %d\n", client.count("SetPosition") - seeksBefore);
  client.quit();
  line("quit", wait([&] { return !spotify.isRunning() && !spotify.track; }));
  std::fflush(stdout);
}

TEST(SpotifyOnBus, FollowsTheClientAndReachesItWithEveryCommand) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("SpotifyBus.Client", "client", home.path());
  // The whole list must match, so a third "sent" line or a missing step fails too. Volume stays at
  // 0 after the client quits, while the track, the anchor and the pill's name are reset.
  EXPECT_EQ(results, (std::vector<std::string>{
                         "found ok title=Never Gonna artist=Rick playing=0 anchor=42 volume=50 pill=Never Gonna denied=0",
                         "granted-before 0",
                         "flipped-at-once 1",
                         "play ok title=Never Gonna artist=Rick playing=1 anchor=42 volume=50 pill=Never Gonna denied=0",
                         "granted-after 1",
                         "next ok title=Second Song artist=Band playing=1 anchor=0 volume=50 pill=Second Song denied=0",
                         "seek ok title=Second Song artist=Band playing=1 anchor=179 volume=50 pill=Second Song denied=0",
                         "shuffle-repeat ok title=Second Song artist=Band playing=1 anchor=179 volume=50 pill=Second Song denied=0",
                         "volume ok title=Second Song artist=Band playing=1 anchor=179 volume=0 pill=Second Song denied=0",
                         "sent Set Volume 1.0",
                         "sent Set Volume 0.0",
                         "shown-at-once 30",
                         "advert ok title=Buy Things artist=Sponsor playing=1 anchor=0 volume=0 pill=Advertisement denied=0",
                         "after-advert ok title=Never Gonna artist=Rick playing=1 anchor=0 volume=0 pill=Never Gonna denied=0",
                         "advert-seeks 0",
                         "quit ok title=- artist=- playing=0 anchor=0 volume=0 pill=Spotify denied=0",
                     }));
}


// A client that refuses every call, and one that never answers PlayPause
// (roles "deny" and "hang").
TEST_F(SpotifyBus, Unwilling) {
  const std::string role = tw_test::bus_child_role();
  if (role != "deny" && role != "hang") GTEST_SKIP() << "runs inside dbus-run-session";
  StandInClient client(home.path() / "client.log", role == "deny" ? "deny" : "hang-playpause");
  ASSERT_TRUE(wait([&] { return client.saw("owned"); }));
  // Nothing is queried before a call was once allowed, so the grant is set beforehand. It also
  // gives the refusing client something to take back.
  defaults.setBool(SPOTIFY_GRANTED_KEY, true);
  pill(true);
  SpotifyController spotify(state, defaults, bus, queue);
  ASSERT_TRUE(wait([&] { return spotify.isRunning() && client.count("GetAll") > 0; }));
  spotify.playPause();
  // Sent while PlayPause is still unanswered: in the "hang" role this command must get through
  // after the first one has timed out.
  spotify.nextTrack();
  if (role == "deny") {
    const bool ok = wait([&] { return spotify.automationDenied; });
    // The fallback for a missing key is the wrong answer in each branch, true here and false for
    // "hang", so a lost key cannot pass for the expected result.
    std::printf("RESULT %s denied=%d granted=%d track=%d playing=%d\n", ok ? "ok" : "timeout",
                int(spotify.automationDenied), int(defaults.boolValue(SPOTIFY_GRANTED_KEY).value_or(true)),
                int(spotify.track.has_value()), int(spotify.isPlaying()));
  } else {
    // The hung call ends at its time limit; the next one still goes.
    const bool ok = wait([&] { return client.saw("Next") && spotify.track && spotify.track->title == "Second Song"; });
    std::printf("RESULT %s denied=%d granted=%d playing=%d\n", ok ? "ok" : "timeout", int(spotify.automationDenied),
                int(defaults.boolValue(SPOTIFY_GRANTED_KEY).value_or(false)), int(spotify.isPlaying()));
  }
  std::fflush(stdout);
}

TEST(SpotifyOnBus, ARefusingClientIsRememberedAndAHungCallHoldsBackOnlyItself) {
  struct Case {
    const char* role;
    const char* want;
  };
  const Case cases[] = {
      // Refused: the mirror stays as it was, the flipped state included.
      {"deny", "ok denied=1 granted=0 track=0 playing=1"},
      // The flipped state holds until the query after the next track says paused.
      {"hang", "ok denied=0 granted=1 playing=0"},
  };
  for (const auto& c : cases) {
    // A new folder for each role keeps the grant and the log of one run out of the next.
    tw_test::TempHome home;
    EXPECT_EQ(tw_test::run_in_private_bus("SpotifyBus.Unwilling", c.role, home.path()),
              std::vector<std::string>{c.want})
        << c.role;
  }
}

}  // namespace
}  // namespace pemma
