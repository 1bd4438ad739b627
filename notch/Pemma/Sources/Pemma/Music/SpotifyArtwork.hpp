#pragma once
// Where Spotify's covers may come from: an item's public page (the oEmbed
// lookup's key) and the one kind of image address accepted, https on
// Spotify's image servers. Player text is untrusted: any other address
// (another host, http, file:, data:) is refused and never read.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/desktop/image_decode.hpp>
#include <platform/worker.hpp>

#include "../Feeds/FeedHttp.hpp"

namespace pemma {

inline constexpr std::string_view SPOTIFY_WEB_HOST = "open.spotify.com";
inline constexpr std::string_view SPOTIFY_IMAGE_HOST = "i.scdn.co";
inline constexpr std::string_view SPOTIFY_CDN_DOMAINS[] = {"scdn.co", "spotifycdn.com"};

/// "https://open.spotify.com/<kind>/<id>" for "spotify:track:<id>" and
/// "spotify:episode:<id>"; none for anything else (advertisements, local files).
std::optional<std::string> spotifyWebURL(std::string_view itemId);

/// The address, trimmed, when it is https on Spotify's image servers; else none.
std::optional<std::string> spotifyImageURL(std::string_view text);

/// A cover as the controller keeps it: pixels at most COVER_SIDE on a side.
using SpotifyCover = std::shared_ptr<const platform::desktop::image_decode::RgbaImage>;

inline constexpr int COVER_SIDE = 300;
inline constexpr std::size_t COVER_MAX_BYTES = 4u << 20;
inline constexpr std::size_t OEMBED_MAX_BYTES = 64u << 10;
inline constexpr int COVER_TIMEOUT_MS = 10000;

/// The oEmbed endpoint's address for an item page:
/// "https://open.spotify.com/oembed?url=<the page, percent-encoded>".
std::string spotifyOEmbedURL(std::string_view pageURL);

/// The accepted thumbnail of an oEmbed answer: status 200, a JSON object
/// with a text "thumbnail_url" that `spotifyImageURL` accepts; else none.
std::optional<std::string> oEmbedThumbnail(long status, std::string_view body);

/// The picture in a downloaded cover: JPEG or PNG only, scaled down to
/// COVER_SIDE; none for anything else.
SpotifyCover decodeSpotifyCover(std::string_view bytes);

/// Where to look for one item's cover.
struct CoverSource {
  std::optional<std::string> artworkURL;  ///< what the client reported
  std::optional<std::string> webURL;      ///< the item's page, for oEmbed
};

/// One GET as the covers are fetched: https only, certificates checked, no
/// redirects, COVER_TIMEOUT_MS, at most `maxBytes`. Answers the status and
/// body, none on a transport failure.
struct CoverAnswer {
  long status = 0;
  std::string body;
};
using CoverGet = std::function<std::optional<CoverAnswer>(const std::string& url, std::size_t maxBytes)>;

/// The GET of the program, through `network` (PEMMA_SPOTIFY_CONNECT_TO and
/// PEMMA_SPOTIFY_CA_FILE in tests); a set `cancel` stops it within 50 ms.
CoverGet spotifyCoverGet(ServiceNetwork network, const std::atomic<bool>* cancel);

/// The whole lookup for one item (blocking; a worker's): the client's
/// address when accepted, else the oEmbed thumbnail of its page, then the
/// download and decode. None on any failure.
SpotifyCover fetchSpotifyCover(const CoverSource& source, const CoverGet& get);

/// Runs cover lookups on two named workers ("pemma-artwork") so a silent
/// server holds back one lookup, never the frame thread; the answers come
/// back through `deliver` on the worker (the caller hops to its queue).
class CoverFetcher {
 public:
  using Fetch = std::function<SpotifyCover(const CoverSource&)>;
  /// `fetch` none: the program's (`fetchSpotifyCover` through the network
  /// named by the environment).
  explicit CoverFetcher(Fetch fetch = {});
  /// Stops the transfers in flight and joins the workers.
  ~CoverFetcher();
  CoverFetcher(const CoverFetcher&) = delete;
  CoverFetcher& operator=(const CoverFetcher&) = delete;

  void submit(CoverSource source, std::function<void(SpotifyCover)> deliver);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::vector<platform::worker::Worker> workers_;
};

}  // namespace pemma
