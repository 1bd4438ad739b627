#pragma once
// A media player's properties as its bus interfaces report them, already
// read from the wire (texts cut by `playerText`), and what the players'
// controllers make of them: Spotify's item ids, its query answer of eleven
// values, the playing state words, the search address a player takes and
// the playlist a spoken name means.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

/// The "Metadata" map of one item.
struct MprisMetadata {
  std::string trackId;  ///< "mpris:trackid", an object path ("" when absent)
  std::string url;      ///< "xesam:url"
  std::optional<std::string> title;
  std::optional<std::string> artist;  ///< the first of "xesam:artist"
  std::optional<std::string> album;
  std::optional<std::string> artUrl;
  std::optional<std::int64_t> lengthUs;  ///< "mpris:length", microseconds
  bool operator==(const MprisMetadata&) const = default;
};

/// Any subset of a player's properties (a change carries a few): those of
/// the player interface, "SupportedUriSchemes" of the root one, and the
/// playlists interface's "Orderings" and "PlaylistCount".
struct MprisProps {
  std::optional<std::string> status;  ///< "Playing", "Paused" or "Stopped"
  std::optional<MprisMetadata> metadata;
  std::optional<std::int64_t> positionUs;
  std::optional<bool> shuffle;
  std::optional<std::string> loopStatus;  ///< "None", "Track" or "Playlist"
  std::optional<double> volume;           ///< 0…1
  std::optional<std::vector<std::string>> uriSchemes;  ///< what OpenUri takes ("file", "spotify"…)
  std::optional<std::vector<std::string>> orderings;   ///< how GetPlaylists can sort
  std::optional<std::uint32_t> playlistCount;
  bool operator==(const MprisProps&) const = default;
  /// Takes every property `newer` carries.
  void merge(const MprisProps& newer);
};

/// One entry of a player's playlists: its object path and its name.
struct MprisPlaylist {
  std::string id;
  std::string name;
  bool operator==(const MprisPlaylist&) const = default;
};

/// How a call to a player ended: a refused call is `denied`
/// ("org.freedesktop.DBus.Error.AccessDenied"), any other failure, a time-out
/// included, `error`.
enum class MprisCallStatus { success, denied, error };

/// One value of a query answer, read three ways at once.
struct ScriptValue {
  std::string text;
  double number = 0;
  bool flag = false;
  bool operator==(const ScriptValue&) const = default;
};

/// Spotify's id of an item ("spotify:<kind>:<id>"): from a track id
/// "/com/spotify/<kind>/<id>", a track id that is already "spotify:…", else
/// from an "https://open.spotify.com/<kind>/<id>" or "spotify:…" address;
/// "" when neither says.
std::string spotifyItemId(std::string_view trackId, std::string_view url);

/// True for an advertisement's id.
bool isAdvertisement(std::string_view itemId);

/// The full query's answer from all the player's properties: ["stopped"]
/// when it is stopped or has no item, else the eleven values state (lower
/// case), id, title, artist, album, length in ms, position in s, shuffle,
/// repeat (loop status other than "None"), volume in 0…100 (rounded), cover
/// address.
std::vector<ScriptValue> spotifyQueryAnswer(const MprisProps& all);

/// The address a player opens as a search for `query` through OpenUri, by
/// the schemes it says it takes (letter case aside): "spotify:search:" and
/// the query percent-escaped for a player that takes "spotify"; none when no
/// scheme it takes has a search, or for a query of white space only.
std::optional<std::string> mprisSearchUri(const std::vector<std::string>& schemes, std::string_view query);

/// The playlist a spoken name means, letter case and the ends' white space
/// aside: the one named so, else the first whose name starts with it, else
/// the first whose name holds it; none for an empty name or no match.
std::optional<MprisPlaylist> bestPlaylist(const std::vector<MprisPlaylist>& lists, std::string_view name);

/// The order to ask a player's playlists in: "UserDefined" (the user's own)
/// when it offers it, else "Alphabetical" when offered, else the first it
/// offers; "Alphabetical" when it names none.
std::string playlistOrdering(const std::vector<std::string>& offered);

/// Rounds to the nearest whole number, halves away from zero.
std::int64_t roundHalfAway(double value);

}  // namespace pemma
