#pragma once
// The feeds' requests over libcurl: each request on its own named worker
// ("pemma-feed-<name>"), so a silent server holds only that one, never the
// frame thread. Certificates are checked (PEMMA_CA_FILE adds authorities);
// plain http reaches loopback hosts only. Keys stay in their headers: no
// address, header or body goes into a log or an error text.

#include <chrono>
#include <string>

#include <OlvaneKit/Feeds/FeedTransport.hpp>

namespace platform::desktop::http {
struct Failure;
}

namespace pemma {

/// A failed transfer in the words a user reads (never the address).
std::string feedFailureText(const platform::desktop::http::Failure& failure);

/// The transport of one feed; `name` is short ("gh", "cal", "pay").
FeedTransport feedHttpTransport(std::string name);

/// Waits at most `limit` until every feed request has given its answer,
/// then joins their threads; false when some still run (they are left be).
bool waitForFeedRequests(std::chrono::milliseconds limit);

/// What the program's feeds read and do: the main queue, the keychain
/// cache, the demo pause, the interface sounds and the
/// app logs, with `feedHttpTransport(name)`.
FeedContext programFeedContext(AppState& state, std::string name);

}  // namespace pemma
