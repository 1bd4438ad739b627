// What the players' reports become: the shared title and artist clean-up,
// the guard on player text, Spotify's item ids, its eleven-value answer,
// the search address and playlist a player's library is asked for, and the
// playback position between two reports.

#include <OlvaneKit/Music/MprisProps.hpp>
#include <OlvaneKit/Music/SpotifyPlayback.hpp>
#include <OlvaneKit/Music/TrackText.hpp>

#include <platform/utf8.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pemma {
namespace {

TEST(PlayerText, KeepsShortTextAndCutsLongTextAtACharacter) {
  EXPECT_EQ(playerText("Song"), "Song");
  EXPECT_EQ(playerText(""), "");
  // Ill-formed bytes become replacement characters.
  EXPECT_EQ(playerText("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  struct Case {
    std::string raw;
    std::size_t want;
  };
  // The limit counts bytes, but a cut never splits a character. After 511 bytes a two-byte é would
  // reach 513, so it is dropped whole and 511 remain; after 510 it fits exactly and the following
  // letters go. Each bad byte is repaired into three, so 511 plus 3 is too long as well.
  const Case cases[] = {
      {std::string(600, 'x'), 512},
      {std::string(511, 'x') + "\xC3\xA9", 511},          // é would end at 513
      {std::string(510, 'x') + "\xC3\xA9" + "yyy", 512},  // é ends at 512
      {std::string(509, 'x') + "\xF0\x9F\x8E\xB5", 509},  // a 4-byte note past the end
      {std::string(511, 'x') + "\xff\xff", 511},          // a repair that would not fit
  };
  for (const auto& c : cases) {
    const std::string out = playerText(c.raw);
    EXPECT_EQ(out.size(), c.want) << c.raw.size();
    EXPECT_TRUE(platform::utf8::valid(out));
    EXPECT_LE(out.size(), PLAYER_TEXT_LIMIT);
  }
}

TEST(SpotifyIds, FromTheClientsTrackIdOrAddress) {
  struct Case {
    const char* trackId;
    const char* url;
    const char* want;
  };
  // The track id is tried first, and the address counts when the id is not one of Spotify's own,
  // as with `/org/mpris/MediaPlayer2/Track/3`. What follows the kind must be one non-empty part:
  // `track/` and `track/a/b` both give nothing. The query `?si=1` is cut from the address.
  const Case cases[] = {
      {"/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC", "", "spotify:track:4uLU6hMCjMI75M1A2tKUQC"},
      {"/com/spotify/episode/512ojhOuo1ktJprKbVcKyQ", "", "spotify:episode:512ojhOuo1ktJprKbVcKyQ"},
      {"/com/spotify/ad/0123456789abcdef", "", "spotify:ad:0123456789abcdef"},
      {"spotify:track:abc", "", "spotify:track:abc"},
      {"/org/mpris/MediaPlayer2/Track/3", "https://open.spotify.com/track/xyz?si=1", "spotify:track:xyz"},
      {"", "https://open.spotify.com/episode/e1", "spotify:episode:e1"},
      {"", "spotify:local:a:b:c:1", "spotify:local:a:b:c:1"},
      {"/com/spotify/track/", "", ""},
      {"/com/spotify/track/a/b", "", ""},
      {"", "https://example.com/track/xyz", ""},
      {"", "file:///home/u/song.mp3", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(spotifyItemId(c.trackId, c.url), c.want) << c.trackId << " " << c.url;
  EXPECT_TRUE(isAdvertisement("spotify:ad:1"));
  // The kind is the middle part of the id, so an item that happens to be called `ad` is still a
  // track.
  EXPECT_FALSE(isAdvertisement("spotify:track:ad"));
}

// A complete report of a playing track, which other tests copy and then strip or change. Times are
// in microseconds, so the length is 240 s and the position 12.5 s.
MprisProps playingProps() {
  MprisProps p;
  p.status = "Playing";
  p.metadata = MprisMetadata{.trackId = "/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC",
                             .url = "https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC",
                             .title = "Song",
                             .artist = "Band",
                             .album = "Album",
                             .artUrl = "https://i.scdn.co/image/ab67616d0000b273aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                             .lengthUs = 240'000'000};
  p.positionUs = 12'500'000;
  p.shuffle = true;
  p.loopStatus = "Track";
  p.volume = 0.425;
  return p;
}

TEST(SpotifyQueryAnswer, ElevenValuesFromTheProperties) {
  const auto v = spotifyQueryAnswer(playingProps());
  ASSERT_EQ(v.size(), 11u);
  EXPECT_EQ(v[0].text, "playing");
  EXPECT_EQ(v[1].text, "spotify:track:4uLU6hMCjMI75M1A2tKUQC");
  EXPECT_EQ(v[2].text, "Song");
  EXPECT_EQ(v[3].text, "Band");
  EXPECT_EQ(v[4].text, "Album");
  // The two times leave in different units: 240,000,000 µs is divided by 1,000 for the length,
  // 12,500,000 µs by 1,000,000 for the position.
  EXPECT_DOUBLE_EQ(v[5].number, 240000);  // ms
  EXPECT_DOUBLE_EQ(v[6].number, 12.5);    // s
  EXPECT_TRUE(v[7].flag);
  // The loop status `Track` sets this flag, while `None` leaves it clear in the next test.
  EXPECT_TRUE(v[8].flag);
  EXPECT_DOUBLE_EQ(v[9].number, 43);  // 42.5 rounds away from zero
  EXPECT_EQ(v[10].text, "https://i.scdn.co/image/ab67616d0000b273aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
}

TEST(SpotifyQueryAnswer, StoppedOrNoItemIsOneValueAndMissingPartsAreEmpty) {
  auto stopped = playingProps();
  stopped.status = "Stopped";
  // The metadata is still there, but a stopped player answers with its state alone. Readers must
  // therefore check the number of values before they index into them.
  EXPECT_EQ(spotifyQueryAnswer(stopped), std::vector<ScriptValue>{ScriptValue{.text = "stopped"}});
  auto noItem = playingProps();
  noItem.metadata.reset();
  EXPECT_EQ(spotifyQueryAnswer(noItem).size(), 1u);
  // Missing parts do not shorten the answer. Its values are known by position, so an absent text
  // becomes empty and an absent number 0, and the later ones keep their places.
  auto bare = playingProps();
  bare.status = "Paused";
  bare.metadata->title.reset();
  bare.metadata->lengthUs.reset();
  bare.metadata->artUrl.reset();
  bare.loopStatus = "None";
  bare.volume.reset();
  bare.positionUs.reset();
  const auto v = spotifyQueryAnswer(bare);
  ASSERT_EQ(v.size(), 11u);
  EXPECT_EQ(v[0].text, "paused");
  EXPECT_EQ(v[2].text, "");
  EXPECT_EQ(v[5].number, 0);
  EXPECT_EQ(v[6].number, 0);
  EXPECT_FALSE(v[8].flag);
  EXPECT_EQ(v[9].number, 0);
  EXPECT_EQ(v[10].text, "");
}

TEST(MprisPropsMerge, ANewerChangeTakesOnlyWhatItCarries) {
  MprisProps seen = playingProps();
  MprisProps change;
  // Only the status is set in the change. The parts it leaves unset must not wipe the title and
  // volume seen before.
  change.status = "Paused";
  seen.merge(change);
  EXPECT_EQ(seen.status, "Paused");
  EXPECT_EQ(seen.metadata->title, "Song");
  EXPECT_EQ(seen.volume, 0.425);
}

TEST(MprisLibrary, TheSearchAddressFollowsTheSchemesThePlayerTakes) {
  using Schemes = std::vector<std::string>;
  struct Case {
    Schemes schemes;
    const char* query;
    std::optional<std::string> want;
  };
  // A scheme must match as a whole, whatever its case: `SPOTIFY` will do, `spotifyd` will not. The
  // query is trimmed and then percent-encoded byte by byte as UTF-8, so ö becomes `%C3%B6`. A
  // query of blanks alone gives no address.
  const Case cases[] = {
      {{"file", "spotify"}, "Daft Punk", "spotify:search:Daft%20Punk"},
      {{"SPOTIFY"}, "a \"quoted\" \\ query", "spotify:search:a%20%22quoted%22%20%5C%20query"},
      {{"spotify"}, "  Björk & Sigur Rós ", "spotify:search:Bj%C3%B6rk%20%26%20Sigur%20R%C3%B3s"},
      {{"spotify"}, " \t", std::nullopt},
      {{"file", "http", "https"}, "Daft Punk", std::nullopt},
      {{"spotifyd"}, "Daft Punk", std::nullopt},
      {{}, "Daft Punk", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mprisSearchUri(c.schemes, c.query), c.want) << c.query;
}

TEST(MprisLibrary, TheBestPlaylistIsTheNamedOneThenTheFirstThatStartsOrHoldsTheName) {
  // The order matters: `Road Trip Mix` stands before `Road Trip`, and `Morning Jazz` before
  // `Jazz`, so taking the first loose match would give the wrong list.
  const std::vector<MprisPlaylist> lists = {
      {"/l/1", "Road Trip Mix"}, {"/l/2", "Morning Jazz"}, {"/l/3", "Road Trip"}, {"/l/4", "Été 2019"},
      {"/l/5", "Jazz"},
  };
  // An equal name wins over one that starts with the text, and that over one that only holds it.
  // `jazz` is found inside `/l/2` too, but `/l/5` is named so. The wanted name is trimmed, and a
  // blank one must match nothing, although an empty text starts every name.
  const std::pair<const char*, const char*> cases[] = {
      {"road trip", "/l/3"},  // named so, though a later entry
      {"ROAD", "/l/1"},       // the first that starts with it
      {"jazz", "/l/5"},
      {"jaz", "/l/5"},        // starting beats holding
      {"ning ja", "/l/2"},
      {" ÉTÉ ", "/l/4"},      // case of every letter, not ASCII only
      {"Trip Mix", "/l/1"},
      {"Blues", ""},
      {"  ", ""},
  };
  for (const auto& [name, want] : cases) {
    const auto got = bestPlaylist(lists, name);
    // An empty id stands for no playlist found.
    EXPECT_EQ(got ? got->id : "", want) << name;
  }
  EXPECT_EQ(bestPlaylist({}, "Jazz"), std::nullopt);
}

TEST(MprisLibrary, PlaylistsAreAskedInTheUsersOwnOrderWhenOffered) {
  using Offered = std::vector<std::string>;
  // `UserDefined` wins wherever it stands in the list, then `Alphabetical`. With neither, the case
  // here gets the first one offered, and an empty offer falls back to `Alphabetical`.
  const std::pair<Offered, const char*> cases[] = {
      {{"Alphabetical", "UserDefined"}, "UserDefined"},
      {{"CreationDate", "Alphabetical"}, "Alphabetical"},
      {{"LastPlayDate", "CreationDate"}, "LastPlayDate"},
      {{}, "Alphabetical"},
  };
  for (const auto& [offered, want] : cases) EXPECT_EQ(playlistOrdering(offered), want);
}

TEST(PlaybackPosition, PausedStandsStillPlayingGrowsUpToTheLength) {
  // While playing, the position is the anchor plus the time since its date: at 105 that is 10 + 5
  // = 15. At 1000 it would be 910, which a length of 200 caps and a length of 0 does not.
  PlaybackAnchor a{.anchor = 10, .date = 100, .playing = false};
  for (double now : {50.0, 100.0, 1000.0}) EXPECT_DOUBLE_EQ(a.position(now, 200), 10);
  a.playing = true;
  EXPECT_DOUBLE_EQ(a.position(90, 200), 10) << "a clock before the anchor counts as no time";
  EXPECT_DOUBLE_EQ(a.position(105, 200), 15);
  EXPECT_DOUBLE_EQ(a.position(1000, 200), 200) << "capped at the length";
  EXPECT_DOUBLE_EQ(a.position(1000, 0), 910) << "no length: no cap";
}

TEST(PlaybackPosition, SwitchingReanchorsSoThePositionIsContinuous) {
  PlaybackAnchor a{.anchor = 0, .date = 0, .playing = true};
  // Switching first works out the position at that moment and makes it the new anchor: 0 + 30 =
  // 30. After the resume at 500 the count goes on from there, so 510 gives 40, and the pause adds
  // nothing.
  a.setPlaying(false, 30, 200);
  EXPECT_DOUBLE_EQ(a.anchor, 30);
  EXPECT_DOUBLE_EQ(a.position(500, 200), 30);
  a.setPlaying(true, 500, 200);
  EXPECT_DOUBLE_EQ(a.position(510, 200), 40);
  // A repeated report of the same state must leave the date alone.
  a.setPlaying(true, 600, 200);  // unchanged: no new anchor
  EXPECT_DOUBLE_EQ(a.date, 500);
  a.anchorAt(-3, 700);
  EXPECT_DOUBLE_EQ(a.anchor, 0);
  // A NaN kept as the anchor would spread into the positions added to it, so it must not be
  // stored.
  a.anchorAt(std::numeric_limits<double>::quiet_NaN(), 700);
  EXPECT_DOUBLE_EQ(a.anchor, 0);
}

TEST(PlaybackPosition, SeekTargetsStayInsideTheItem) {
  struct Case {
    double requested, duration, want;
  };
  // The target is held between 0 and one second before the end, so 500 in a 200 s item gives 199.
  // For an item of 0.5 s that upper bound would be negative, and 0 wins. An unknown length of 0
  // also gives 0.
  const Case cases[] = {
      {500, 200, 199}, {12.5, 200, 12.5}, {-4, 200, 0}, {30, 0, 0}, {0.5, 0.5, 0}, {199, 200, 199},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(seekTarget(c.requested, c.duration), c.want) << c.requested;
  EXPECT_EQ(roundHalfAway(12.5), 13);
  EXPECT_EQ(roundHalfAway(-12.5), -13);
  EXPECT_EQ(roundHalfAway(12.49), 12);
}

TEST(ProgressTimeline, MovesOnTwiceASecondWhilePlayingAndStandsWhilePaused) {
  struct Step {
    double now;
    bool playing;
    double shown;
    std::optional<double> next;
  };
  // All rows run on one timeline, so each depends on those before it. While paused the shown date
  // follows the clock and reaches 20.0; at 20.1 only 0.1 s has passed since then, so 20.0 stays
  // and the next move is 0.4 s away.
  const Step steps[] = {
      {10.0, true, 10.0, 0.5},   // the first frame shows now
      {10.2, true, 10.0, 0.3},   // a frame between steps (a hover) shows the same date
      {10.5, true, 10.5, 0.5},   // due: moves on
      {11.3, true, 11.3, 0.5},   // a late frame moves to now, not by a fixed step
      {11.4, false, 11.4, std::nullopt},  // paused: no redraw asked
      {20.0, false, 20.0, std::nullopt},
      {20.1, true, 20.0, 0.4},   // playing again: the line goes on from the pause
      {19.0, true, 19.0, 0.5},   // a clock that went back starts afresh
  };
  ProgressTimeline t;
  EXPECT_EQ(t.nextIn(0, true), 0.0) << "never drawn: due at once";
  for (const Step& s : steps) {
    // tick comes first because nextIn measures from the date that tick has just settled.
    EXPECT_DOUBLE_EQ(t.tick(s.now, s.playing), s.shown) << s.now;
    const auto next = t.nextIn(s.now, s.playing);
    ASSERT_EQ(next.has_value(), s.next.has_value()) << s.now;
    // Differences such as 10.5 - 10.2 are not exact in binary, hence the small tolerance.
    if (next) EXPECT_NEAR(*next, *s.next, 1e-9) << s.now;
  }
}

}  // namespace
}  // namespace pemma
