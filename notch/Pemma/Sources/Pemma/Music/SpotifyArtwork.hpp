#pragma once
// Where Spotify's covers may come from: an item's public page (the oEmbed
// lookup's key) and the one kind of image address accepted, https on
// Spotify's image servers. Player text is untrusted: any other address
// (another host, http, file:, data:) is refused and never read.

#include <optional>
#include <string>
#include <string_view>

namespace pemma {

inline constexpr std::string_view SPOTIFY_WEB_HOST = "open.spotify.com";
inline constexpr std::string_view SPOTIFY_IMAGE_HOST = "i.scdn.co";
inline constexpr std::string_view SPOTIFY_CDN_DOMAINS[] = {"scdn.co", "spotifycdn.com"};

/// "https://open.spotify.com/<kind>/<id>" for "spotify:track:<id>" and
/// "spotify:episode:<id>"; none for anything else (advertisements, local files).
std::optional<std::string> spotifyWebURL(std::string_view itemId);

/// The address, trimmed, when it is https on Spotify's image servers; else none.
std::optional<std::string> spotifyImageURL(std::string_view text);

}  // namespace pemma
