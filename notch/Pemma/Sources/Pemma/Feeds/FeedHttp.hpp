#pragma once
// The feeds' requests over libcurl: each request on its own named worker
// ("pemma-feed-<name>"), so a silent server holds only that one, never the
// frame thread. Certificates are checked (PEMMA_CA_FILE adds authorities);
// plain http reaches loopback hosts only. Keys stay in their headers: no
// address, header or body goes into a log or an error text.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <OlvaneKit/Feeds/FeedTransport.hpp>

namespace platform::desktop::http {
struct Failure;
}

namespace pemma {

/// A failed transfer in the words a user reads (never the address).
std::string feedFailureText(const platform::desktop::http::Failure& failure);

/// A loopback "host:port" ("127.0.0.1:8443", "localhost:8443",
/// "[::1]:8443") as libcurl's CONNECT_TO entry ("::host:port"); none for
/// anything else. Tests send a service's connections to their own server
/// this way while its addresses, Host and certificate names stay real.
std::optional<std::string> loopbackConnectTo(std::string_view value);

/// The test redirection `<prefix>_CONNECT_TO` and `<prefix>_CA_FILE` of one
/// service (e.g. "PEMMA_SPOTIFY"): a connect-to that is not a loopback
/// host:port is ignored and said so through `log`.
struct ServiceNetwork {
  std::string connectTo;  ///< libcurl's CONNECT_TO entry, or empty
  std::string caFile;
  static ServiceNetwork fromEnvironment(std::string_view prefix, const std::function<void(std::string_view)>& log = {});
};

/// The transport of one feed; `name` is short ("gh", "cal", "pay").
/// PEMMA_CA_FILE is read once, here.
FeedTransport feedHttpTransport(std::string name);

/// Waits at most `limit` until every feed request has given its answer,
/// then joins their threads; false when some still run (they are left be).
bool waitForFeedRequests(std::chrono::milliseconds limit);

/// What the program's feeds read and do: the main queue, the keychain
/// cache, the demo pause, the interface sounds and the
/// app logs, with `feedHttpTransport(name)`.
FeedContext programFeedContext(AppState& state, std::string name);

}  // namespace pemma
