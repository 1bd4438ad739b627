// Where Spotify's covers may come from, and the cache of the last twelve.

#include <Pemma/Music/SpotifyArtwork.hpp>

#include <OlvaneKit/Music/ArtworkCache.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

// The id is split at its colons, and only a track or an episode with an id after it has a page.
// Advertisements, local files, a kind without an id and other prefixes give nullopt.
TEST(SpotifyArtwork, ItemPages) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"spotify:track:abc123", "https://open.spotify.com/track/abc123"},
      {"spotify:episode:xyz", "https://open.spotify.com/episode/xyz"},
      {"spotify::track::abc", "https://open.spotify.com/track/abc"},  // empty pieces dropped
      {"spotify:ad:1", std::nullopt},
      {"spotify:local:a:b:c:1", std::nullopt},
      {"spotify:track", std::nullopt},
      {"other:track:abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(spotifyWebURL(id), want) << id;
}

TEST(SpotifyArtwork, OnlyHttpsOnSpotifysImageServers) {
  const std::pair<const char*, bool> cases[] = {
      {"https://i.scdn.co/image/ab67616d0000b2731111111111111111111111111", true},
      {"  https://i.scdn.co/image/x\n", true},
      {"https://mosaic.scdn.co/640/abc", true},
      {"https://image-cdn-fa.spotifycdn.com/image/abc", true},
      {"HTTPS://I.SCDN.CO/image/x", true},
      {"http://i.scdn.co/image/x", false},
      {"https://scdn.co/image/x", false},
      {"https://evilscdn.co/image/x", false},
      {"https://i.scdn.co.evil.example/image/x", false},
      {"https://i.scdn.co@evil.example/image/x", false},
      {"file:///home/u/cover.jpg", false},
      {"data:image/png;base64,AAAA", false},
      {"https://example.com/cover.jpg", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(spotifyImageURL(text).has_value(), ok) << text;
  // The address comes back trimmed, not just accepted.
  EXPECT_EQ(spotifyImageURL("  https://i.scdn.co/image/x\n"), "https://i.scdn.co/image/x");
}

TEST(SpotifyArtwork, TheCacheKeepsTheTwelveStoredLast) {
  ArtworkCache<int> cache;
  for (int i = 1; i <= 12; ++i) cache.store("id" + std::to_string(i), i);
  ASSERT_NE(cache.find("id1"), nullptr);
  // A thirteenth entry leaves id2 to id13. That id1 was looked up just before does not save it.
  cache.store("id13", 13);
  EXPECT_EQ(cache.find("id1"), nullptr) << "the first stored goes";
  EXPECT_EQ(cache.order().size(), 12u);
  // The order becomes id3 to id13 and then id2, still twelve entries, so the next new one pushes
  // out id3.
  cache.store("id2", 22);  // again: newest, not a second entry
  EXPECT_EQ(cache.order().size(), 12u);
  EXPECT_EQ(cache.order().back(), "id2");
  EXPECT_EQ(*cache.find("id2"), 22);
  cache.store("id14", 14);
  EXPECT_EQ(cache.find("id3"), nullptr) << "id2 moved up, so id3 was the oldest";
  EXPECT_NE(cache.find("id2"), nullptr);
  (void)cache.find("id4");  // reading does not move it
  // id4 is the oldest once id3 has gone, and the lookup just above has not changed that.
  cache.store("id15", 15);
  EXPECT_EQ(cache.find("id4"), nullptr);
}

}  // namespace
}  // namespace pemma
