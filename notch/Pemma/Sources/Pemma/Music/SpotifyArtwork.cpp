#include "SpotifyArtwork.hpp"

#include <vector>

#include <platform/text.hpp>

#include "../Screens/OpenTargets.hpp"

namespace pemma {

std::optional<std::string> spotifyWebURL(std::string_view itemId) {
  std::vector<std::string_view> pieces;
  while (!itemId.empty()) {
    const auto colon = itemId.find(':');
    if (auto piece = itemId.substr(0, colon); !piece.empty()) pieces.push_back(piece);
    itemId = colon == std::string_view::npos ? std::string_view{} : itemId.substr(colon + 1);
  }
  if (pieces.size() != 3 || pieces[0] != "spotify" || (pieces[1] != "track" && pieces[1] != "episode")) return std::nullopt;
  std::string url = "https://" + std::string(SPOTIFY_WEB_HOST) + "/" + std::string(pieces[1]) + "/" + std::string(pieces[2]);
  if (!safeWebURL(url)) return std::nullopt;
  return url;
}

std::optional<std::string> spotifyImageURL(std::string_view text) {
  const std::string url(platform::text::trim(text));
  if (!safeWebURL(url)) return std::nullopt;
  constexpr std::string_view HTTPS = "https://";
  if (platform::text::ascii_lower(url.substr(0, HTTPS.size())) != HTTPS) return std::nullopt;
  std::string_view rest = std::string_view(url).substr(HTTPS.size());
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // No user part and no port: the host alone decides.
  if (host.find('@') != std::string_view::npos) return std::nullopt;
  if (auto colon = host.find(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  const std::string lower = platform::text::ascii_lower(host);
  bool ours = lower == SPOTIFY_IMAGE_HOST;
  for (std::string_view domain : SPOTIFY_CDN_DOMAINS)
    ours = ours || (lower.size() > domain.size() + 1 && lower.ends_with(domain) &&
                    lower[lower.size() - domain.size() - 1] == '.');
  if (!ours) return std::nullopt;
  return url;
}

}  // namespace pemma
