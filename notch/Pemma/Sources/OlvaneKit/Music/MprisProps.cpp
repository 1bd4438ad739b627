/*
 * Turns a player's reported properties into what its controllers need, without talking to the bus.
 * Partial changes are gathered with merge, and spotifyQueryAnswer reads the gathered set, taking
 * the item's id from spotifyItemId. The search address and playlist choices work on lists passed
 * in by the caller. A missing or unusable input yields an empty string, none or a default, not an
 * error.
 */
#include "MprisProps.hpp"

#include <algorithm>
#include <cmath>

#include <platform/text.hpp>
#include <platform/url.hpp>

namespace pemma {

// Absent properties keep their old value. Metadata is replaced as a whole, so a title missing from
// the newer map does not survive from the previous item.
void MprisProps::merge(const MprisProps& newer) {
  if (newer.status) status = newer.status;
  if (newer.metadata) metadata = newer.metadata;
  if (newer.positionUs) positionUs = newer.positionUs;
  if (newer.shuffle) shuffle = newer.shuffle;
  if (newer.loopStatus) loopStatus = newer.loopStatus;
  if (newer.volume) volume = newer.volume;
  if (newer.uriSchemes) uriSchemes = newer.uriSchemes;
  if (newer.orderings) orderings = newer.orderings;
  if (newer.playlistCount) playlistCount = newer.playlistCount;
}

namespace {

/// "<kind>/<id>" (an id without further slashes) as "spotify:<kind>:<id>".
std::string fromPath(std::string_view rest) {
  const auto slash = rest.find('/');
  // Both halves must be there: "track/", "/abc" and "track" give "".
  if (slash == std::string_view::npos || slash == 0 || slash + 1 >= rest.size()) return "";
  const std::string_view kind = rest.substr(0, slash);
  const std::string_view id = rest.substr(slash + 1);
  if (id.find('/') != std::string_view::npos) return "";
  return "spotify:" + std::string(kind) + ":" + std::string(id);
}

}  // namespace

std::string spotifyItemId(std::string_view trackId, std::string_view url) {
  constexpr std::string_view PATH = "/com/spotify/";
  if (trackId.starts_with(PATH)) {
    // A path of another shape is no final answer; the later forms and the address still get their
    // turn.
    if (auto id = fromPath(trackId.substr(PATH.size())); !id.empty()) return id;
  }
  if (trackId.starts_with("spotify:")) return std::string(trackId);
  constexpr std::string_view WEB = "https://open.spotify.com/";
  if (url.starts_with(WEB)) {
    std::string_view rest = url.substr(WEB.size());
    // Shared links may carry a query or fragment, which is not part of the id: "track/abc?x=1"
    // gives "spotify:track:abc".
    if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
    return fromPath(rest);
  }
  if (url.starts_with("spotify:")) return std::string(url);
  return "";
}

bool isAdvertisement(std::string_view itemId) { return itemId.starts_with("spotify:ad:"); }

std::int64_t roundHalfAway(double value) { return std::int64_t(std::round(value)); }

std::vector<ScriptValue> spotifyQueryAnswer(const MprisProps& all) {
  std::string state;
  // Lowers ASCII letters only, whatever the locale.
  for (char c : all.status.value_or("")) state += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // Stands in for missing metadata and must outlive the reference m.
  const MprisMetadata none;
  const MprisMetadata& m = all.metadata ? *all.metadata : none;
  const std::string id = spotifyItemId(m.trackId, m.url);
  // A single value instead of eleven. An item whose id can't be worked out counts as stopped, even
  // while the player reports playing.
  if (state == "stopped" || id.empty()) return {ScriptValue{.text = "stopped"}};
  auto text = [](std::string s) { return ScriptValue{.text = std::move(s)}; };
  auto number = [](double n) { return ScriptValue{.text = "", .number = n}; };
  const bool repeating = all.loopStatus && *all.loopStatus != "None";
  // Values are told apart by position, so the order must stay. A length of 185000000 us becomes
  // 185000 ms, a position of 2500000 us 2.5 s and a volume of 0.5 becomes 50. Missing ones turn
  // into "", 0 or false.
  return {
      text(state),
      text(id),
      text(m.title.value_or("")),
      text(m.artist.value_or("")),
      text(m.album.value_or("")),
      number(double(m.lengthUs.value_or(0)) / 1000.0),
      number(double(all.positionUs.value_or(0)) / 1e6),
      ScriptValue{.flag = all.shuffle.value_or(false)},
      ScriptValue{.flag = repeating},
      number(double(roundHalfAway(all.volume.value_or(0) * 100))),
      text(m.artUrl.value_or("")),
  };
}

std::optional<std::string> mprisSearchUri(const std::vector<std::string>& schemes, std::string_view query) {
  const std::string_view words = platform::text::trim(query);
  if (words.empty()) return std::nullopt;
  const bool spotify = std::any_of(schemes.begin(), schemes.end(),
                                   [](const std::string& s) { return platform::text::ascii_lower(s) == "spotify"; });
  if (!spotify) return std::nullopt;
  // Escaping keeps spaces and colons in the words from being read as part of the address.
  return "spotify:search:" + platform::url::percent_encode(words);
}

std::optional<MprisPlaylist> bestPlaylist(const std::vector<MprisPlaylist>& lists, std::string_view name) {
  const std::string wanted = platform::text::lower(platform::text::trim(name));
  // An empty name would otherwise match the first playlist, since every string starts with "".
  if (wanted.empty()) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(lists.size());
  // Keeps the indexes of `lists`, so a hit in `names` points to the original entry.
  for (const MprisPlaylist& p : lists) names.push_back(platform::text::lower(platform::text::trim(p.name)));
  using Test = bool (*)(const std::string&, const std::string&);
  const Test tests[] = {
      [](const std::string& n, const std::string& w) { return n == w; },
      [](const std::string& n, const std::string& w) { return n.starts_with(w); },
      [](const std::string& n, const std::string& w) { return n.find(w) != std::string::npos; },
  };
  // The tests form the outer loop, so a better kind of match wins over an earlier place in the
  // list. For "rock" among "Rock Hits" and "Rock", the second is returned.
  for (Test test : tests)
    for (std::size_t i = 0; i < lists.size(); ++i)
      if (test(names[i], wanted)) return lists[i];
  return std::nullopt;
}

std::string playlistOrdering(const std::vector<std::string>& offered) {
  // Goes by our preference, not by the order in which the player offers them.
  for (const char* preferred : {"UserDefined", "Alphabetical"})
    if (std::find(offered.begin(), offered.end(), preferred) != offered.end()) return preferred;
  return offered.empty() ? "Alphabetical" : offered.front();
}

}  // namespace pemma
