#pragma once
// What the players say about a track, made fit for the island: one title
// shortening and one artist clean-up for every player, and the guard on
// player text (anyone may own a player's bus name, so its texts are cut to
// a bounded size of well-formed UTF-8 before anything keeps them).

#include <cstddef>
#include <string>
#include <string_view>

namespace pemma {

/// The most bytes of one player text (title, artist, album, address) kept.
inline constexpr std::size_t PLAYER_TEXT_LIMIT = 512;

/// A title shortened for the island's small surfaces: what comes before " - ",
/// trailing "(…)" and "[…]" groups dropped; the title itself when nothing is left.
std::string shortTitle(std::string_view title);
/// An artist without its featured guests (" feat." or " ft.", any case).
std::string cleanArtist(std::string_view artist);
/// A player's text as kept: ill-formed bytes replaced, then cut at a
/// character boundary to at most `PLAYER_TEXT_LIMIT` bytes.
std::string playerText(std::string_view raw);

}  // namespace pemma
