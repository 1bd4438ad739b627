/*
 * Turns an item id or a reported address into a decoded cover. CoverFetcher queues lookups for its
 * workers; a lookup takes the reported address if it passes the host check, otherwise asks oEmbed
 * for a thumbnail that must pass the same check, then downloads and decodes the bytes. Failures
 * along the way become an empty result. The workers and the fetcher share one block with the queue
 * and the stop flag, and that flag also cancels running transfers.
 */
#include "SpotifyArtwork.hpp"

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Feeds/FeedTransport.hpp>
#include <platform/channel.hpp>
#include <platform/desktop/http.hpp>
#include <platform/text.hpp>

#include "../Screens/OpenTargets.hpp"

namespace pemma {

std::optional<std::string> spotifyWebURL(std::string_view itemId) {
  // Empty pieces are dropped before the count, so doubled or trailing colons do not matter; an id
  // with a colon in its middle gives four pieces and is refused.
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
  // A CDN name needs a label and a dot before the domain, so the bare domain and a longer name
  // that merely ends in the same letters are both refused.
  for (std::string_view domain : SPOTIFY_CDN_DOMAINS)
    ours = ours || (lower.size() > domain.size() + 1 && lower.ends_with(domain) &&
                    lower[lower.size() - domain.size() - 1] == '.');
  if (!ours) return std::nullopt;
  return url;
}

std::string spotifyOEmbedURL(std::string_view pageURL) {
  return "https://" + std::string(SPOTIFY_WEB_HOST) + "/oembed" + feedQuery({{"url", std::string(pageURL)}});
}

std::optional<std::string> oEmbedThumbnail(long status, std::string_view body) {
  if (status != 200) return std::nullopt;
  // With exceptions off, broken JSON comes back as a discarded value.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto it = json.find("thumbnail_url");
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return spotifyImageURL(it->get<std::string>());
}

SpotifyCover decodeSpotifyCover(std::string_view bytes) {
  namespace decode = platform::desktop::image_decode;
  if (bytes.empty() || bytes.size() > COVER_MAX_BYTES) return nullptr;
  // The kind is told by the bytes' header before anything is decoded.
  auto kind = decode::dimensions(bytes);
  if (!kind || (kind->format != "jpeg" && kind->format != "png")) return nullptr;
  // A small file can declare a huge picture, so the source is capped at 4096 × 4096 = 16,777,216
  // pixels besides the byte limit.
  auto decoded = decode::decode(bytes, {.max_side = COVER_SIDE, .max_source_pixels = 4096ull * 4096ull});
  if (!decoded || decoded->image.width <= 0 || decoded->image.height <= 0) return nullptr;
  return std::make_shared<const decode::RgbaImage>(std::move(decoded->image));
}

// The flag is kept as a bare pointer and must outlive the returned function and its transfers.
CoverGet spotifyCoverGet(ServiceNetwork network, const std::atomic<bool>* cancel) {
  return [network = std::move(network), cancel](const std::string& url, std::size_t maxBytes) -> std::optional<CoverAnswer> {
    namespace http = platform::desktop::http;
    http::Request r;
    r.url = url;
    r.timeout = std::chrono::milliseconds(COVER_TIMEOUT_MS);
    r.max_response = maxBytes;
    // A redirect could lead away from the host that was checked; it comes back as its own status
    // instead, which fetchSpotifyCover treats as a failure.
    r.follow_redirects = false;
    r.user_agent = "Pemma";
    r.ca_file = network.caFile;
    if (!network.connectTo.empty()) r.connect_to = {network.connectTo};
    r.cancel = cancel;
    auto done = http::transfer(r);
    if (!done) return std::nullopt;
    return CoverAnswer{done->status, std::move(done->body)};
  };
}

SpotifyCover fetchSpotifyCover(const CoverSource& source, const CoverGet& get) {
  std::optional<std::string> address;
  if (source.artworkURL) address = spotifyImageURL(*source.artworkURL);
  // Asked when the reported address is absent or refused, not when its download fails.
  if (!address && source.webURL) {
    if (auto answer = get(spotifyOEmbedURL(*source.webURL), OEMBED_MAX_BYTES))
      address = oEmbedThumbnail(answer->status, answer->body);
  }
  if (!address) return nullptr;
  auto image = get(*address, COVER_MAX_BYTES);
  if (!image || image->status != 200) return nullptr;
  return decodeSpotifyCover(image->body);
}

struct CoverFetcher::Shared {
  struct Job {
    CoverSource source;
    std::function<void(SpotifyCover)> deliver;
  };
  // An empty entry carries no job: it wakes a waiting worker at shutdown.
  platform::channel::Channel<std::optional<Job>> jobs;
  std::atomic<bool> stopping{false};
  Fetch fetch;
};

CoverFetcher::CoverFetcher(Fetch fetch) : shared_(std::make_shared<Shared>()) {
  if (fetch) {
    shared_->fetch = std::move(fetch);
  } else {
    // The flag lives in the same block as the function that points to it, so the pointer holds as
    // long as the workers can run it.
    const CoverGet get = spotifyCoverGet(
        ServiceNetwork::fromEnvironment("PEMMA_SPOTIFY", [](std::string_view line) { appendAppLog("lk.log", line); }),
        &shared_->stopping);
    shared_->fetch = [get](const CoverSource& source) { return fetchSpotifyCover(source, get); };
  }
  for (int i = 0; i < 2; ++i) {
    auto worker = platform::worker::Worker::start("pemma-artwork", [shared = shared_] {
      while (!shared->stopping.load()) {
        auto job = shared->jobs.recv_for(std::chrono::seconds(3600));
        if (!job || !*job) continue;
        SpotifyCover cover = shared->fetch((*job)->source);
        // A lookup that ends during shutdown is dropped without calling deliver.
        if (!shared->stopping.load()) (*job)->deliver(std::move(cover));
      }
    });
    if (worker) workers_.push_back(std::move(*worker));
  }
}

CoverFetcher::~CoverFetcher() {
  // The flag goes up before the wake-ups; a worker woken earlier would go back to waiting. One
  // entry per worker is enough, as a worker leaves its loop after taking one.
  shared_->stopping = true;
  for (std::size_t i = 0; i < workers_.size(); ++i) shared_->jobs.send(std::nullopt);
  workers_.clear();  // joins
}

void CoverFetcher::submit(CoverSource source, std::function<void(SpotifyCover)> deliver) {
  if (workers_.empty()) {  // no thread could start: the lookup fails as a failed download would
    // Runs on the submitting thread, before submit returns.
    deliver(nullptr);
    return;
  }
  shared_->jobs.send(Shared::Job{std::move(source), std::move(deliver)});
}

}  // namespace pemma
