/*
 * Runs each feed request on a worker thread and hands its outcome to the caller's callback, as an
 * answer or as a readable error. The transport closure copies the request into a worker, which
 * makes the blocking transfer and calls back from its own thread. All feeds share one worker
 * group, which is what the wait function waits on. The test redirections are read from the
 * environment and limited to loopback hosts.
 */
#include "FeedHttp.hpp"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <Pemma/Demo/DemoEngine.hpp>
#include <platform/desktop/http.hpp>
#include <platform/worker.hpp>

namespace pemma {

namespace {

namespace http = platform::desktop::http;

// The feeds' request threads. Each is joined once its body is over (by the
// next request, or by waitForFeedRequests), so none outlives what its answer
// is posted to.
platform::worker::WorkerGroup& feedWorkers() {
  static auto* const workers = new platform::worker::WorkerGroup;  // read by its threads up to the end
  return *workers;
}

}  // namespace

std::optional<std::string> loopbackConnectTo(std::string_view value) {
  // The last colon splits host from port, because an IPv6 host has colons of its own: "[::1]:8443"
  // gives "[::1]" and "8443".
  const std::size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = value.substr(0, colon), port = value.substr(colon + 1);
  int number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The whole port text must be a number from 1 to 65535, so "8443x", "0" and an empty port are
  // refused.
  if (ec != std::errc() || end != port.data() + port.size() || number <= 0 || number > 65535) return std::nullopt;
  if (!http::is_loopback_url(fmt::format("https://{}:{}/", host, port))) return std::nullopt;
  // The two empty fields in front match any host and any port, so libcurl sends every connection
  // of the request to this target.
  return fmt::format("::{}:{}", host, port);
}

ServiceNetwork ServiceNetwork::fromEnvironment(std::string_view prefix,
                                               const std::function<void(std::string_view)>& log) {
  ServiceNetwork n;
  const std::string connect = std::string(prefix) + "_CONNECT_TO", ca = std::string(prefix) + "_CA_FILE";
  // An empty variable counts as unset and is not logged as a mistake.
  if (const char* to = std::getenv(connect.c_str()); to != nullptr && *to != '\0') {
    if (auto target = loopbackConnectTo(to)) n.connectTo = std::move(*target);
    else if (log) log(connect + " is not a loopback host:port; ignored");
  }
  if (const char* file = std::getenv(ca.c_str()); file != nullptr) n.caFile = file;
  return n;
}

// The failure in the words a user reads; the address never goes in.
std::string feedFailureText(const http::Failure& failure) {
  // Tested first, so a timeout is named as such whatever code comes with it.
  if (failure.timed_out) return "The request timed out.";
  switch (failure.code) {
    case 6: return "A server with the specified hostname could not be found.";
    case 7: return "Could not connect to the server.";
    case 1: return "The server's address is not https.";
    case 35:
    case 51:
    case 53:
    case 58:
    case 60:
    case 77:
    case 83:
    case 90:
    case 91: return "An SSL error has occurred and a secure connection to the server cannot be made.";
    default: return "The network connection was lost.";
  }
}

namespace {

FeedAnswer send(const FeedRequest& request, const std::string& caFile) {
  http::Request r;
  r.method = request.method;
  r.url = request.url;
  r.headers = request.headers;
  r.body = request.body;
  // Fractions of a second survive down to the millisecond: 2.5 becomes 2500.
  r.timeout = std::chrono::milliseconds(static_cast<long long>(request.timeoutSeconds * 1000));
  // Connecting may take 10 seconds at most and never longer than the whole request: a 30-second
  // request gets 10, a 5-second one gets 5.
  r.connect_timeout = std::min(r.timeout, std::chrono::milliseconds(10000));
  r.max_response = request.maxResponse;
  r.allow_loopback_http = true;  // plain http only ever reaches a loopback host
  r.user_agent = "Pemma";
  r.ca_file = caFile;
  FeedAnswer answer;
  auto done = http::transfer(r);
  // A failed transfer fills in only the error text; status, body and headers keep their defaults.
  if (!done) {
    answer.transportError = feedFailureText(done.error());
    return answer;
  }
  answer.status = done->status;
  answer.body = std::move(done->body);
  answer.headers = std::move(done->headers);
  return answer;
}

}  // namespace

FeedTransport feedHttpTransport(std::string name) {
  // Read here, on the thread that builds the feed: the environment is not
  // read on the request threads, where a change to it could race the read.
  const char* ca = std::getenv("PEMMA_CA_FILE");
  // Name and certificate path are held by value, so the transport does not depend on this call's
  // locals.
  return [name = "pemma-feed-" + std::move(name), caFile = std::string(ca != nullptr ? ca : "")](
             FeedRequest request, std::function<void(FeedAnswer)> done) {
    // The callback is copied into the worker, not moved, because it is still needed below if the
    // worker can't be started. In that case it runs at once on the calling thread, so callers must
    // expect it on either.
    auto started = feedWorkers().run(name, [request = std::move(request), done, caFile]() mutable {
      done(send(request, caFile));
    });
    if (started) return;
    FeedAnswer refused;
    refused.transportError = "The request could not be started.";
    done(std::move(refused));
  };
}

bool waitForFeedRequests(std::chrono::milliseconds limit) { return feedWorkers().wait_for(limit); }

FeedContext programFeedContext(AppState& state, std::string name) {
  // The context keeps a bare pointer to the state, which must outlive it. Secrets and the pause
  // flag are looked up at each call, so later changes are seen.
  FeedContext c;
  c.queue = &MainQueue::main();
  c.state = &state;
  c.transport = feedHttpTransport(std::move(name));
  c.secret = [](const std::string& account) { return KeychainStore::shared().value(account); };
  c.paused = [] { return DemoEngine::isPollerPaused; };
  c.play = [](std::string_view sound) { SoundEngine::shared().play(sound); };
  c.log = [](std::string_view file, std::string_view text) { appendAppLog(file, text); };
  return c;
}

}  // namespace pemma
