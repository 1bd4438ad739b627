#pragma once
// What the dashboard feeds send and get back, apart from how it travels:
// a poller builds a `FeedRequest`, hands it to its `FeedTransport` (libcurl
// on a named worker in the program, a stand-in in unit tests) and reads the
// `FeedAnswer` on that worker before it posts its results to the main queue.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../Shared/Instant.hpp"

namespace pemma {

struct FeedRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  double timeoutSeconds = 10;
  std::size_t maxResponse = 1u << 20;  ///< a longer answer fails the transfer
};

struct FeedAnswer {
  long status = 0;  ///< 0: no HTTP answer came
  std::string body;
  /// Names in lower case, in the order the server sent them.
  std::vector<std::pair<std::string, std::string>> headers;
  /// Why no answer came, in the user's words (no address, no key).
  std::optional<std::string> transportError;
};

/// Sends the request and calls `done` once with the answer, on any thread.
using FeedTransport = std::function<void(FeedRequest, std::function<void(FeedAnswer)> done)>;

/// A header of the answer by its lower-case name (the first one sent).
std::optional<std::string> feedHeader(const FeedAnswer& answer, std::string_view name);

/// When a refusing answer asks to be left alone until: a 429, or a 403
/// with "retry-after" or "x-ratelimit-remaining" 0 (then "x-ratelimit-reset",
/// seconds since 1970). "retry-after" counts seconds; without a usable time
/// a minute. Never later than an hour from `now`; none for other answers.
std::optional<Instant> feedHoldUntil(const FeedAnswer& answer, Instant now);

/// A service's origin: its public host unless the environment variable
/// names another (trailing slashes dropped). Plain http reaches loopback
/// hosts only; the transport refuses it anywhere else.
std::string feedOrigin(const char* variable, std::string_view publicHost);

/// "?key=value&..." with each part percent-encoded (RFC 3986 unreserved kept).
std::string feedQuery(const std::vector<std::pair<std::string, std::string>>& items);

}  // namespace pemma

namespace pemma {

class AppState;
class MainQueue;

/// What a poller reads and does besides its requests. The program fills it
/// from the keychain cache, the demo mode, the sound engine and the app
/// logs; tests fill it with their own parts.
struct FeedContext {
  MainQueue* queue = nullptr;
  AppState* state = nullptr;
  FeedTransport transport;  ///< none: nothing is ever sent
  /// The cached keychain value of an account (none: not stored).
  std::function<std::optional<std::string>(const std::string& account)> secret;
  /// True while the demo mode shows its scripted data.
  std::function<bool()> paused;
  /// Plays an interface sound by name.
  std::function<void(std::string_view name)> play;
  /// Appends one line to a log file of the program's logs folder.
  std::function<void(std::string_view file, std::string_view text)> log;
  /// Wall-clock time.
  std::function<Instant()> now = [] { return std::chrono::system_clock::now(); };
};

}  // namespace pemma

namespace pemma {

/// Runs `changed` on the main queue once soon and again after every change
/// of whether `pill` is in the switched-on integrations, while `alive` holds.
void followPillSwitch(AppState& state, MainQueue& queue, std::string pill, std::weak_ptr<bool> alive,
                      std::function<void()> changed);

/// The program's one instance of a feed, made on first use from the parts
/// `configure` gave before (default parts: a feed that does nothing).
template <typename Feed, typename Parts>
struct SharedFeed {
  static Parts& parts() {
    static Parts value;
    return value;
  }
  static Feed& get() {
    static std::unique_ptr<Feed> slot;
    if (!slot) slot = std::make_unique<Feed>(parts());
    return *slot;
  }
};

}  // namespace pemma
