/*
 * Posts one feedback body over https and turns every ending into an Outcome. The caller gets an
 * Endpoint from from_environment and passes it to send, which copies its url, certificate file and
 * time limit into the request. A reply goes through outcome_of_status, while a failed exchange
 * becomes Failed directly. Either way one log line is written before the Outcome is returned.
 */
#include <tarnwick_app/feedback/feedback_send.hpp>

#include <cstdlib>

#include <fmt/format.h>

#include <platform/environment.hpp>
#include <platform/desktop/http.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/store/version.hpp>

namespace tarnwick::feedback_send {

Endpoint Endpoint::from_environment() {
  Endpoint e;
  if (auto host = platform::environment::non_empty("TARNWICK_FEEDBACK_HOST")) e.host = *host;
  if (auto ca = platform::environment::non_empty("TARNWICK_FEEDBACK_CA_FILE")) e.ca_file = *ca;
  return e;
}

// The scheme is fixed here, so a host from the environment changes where the post goes but not
// that it uses https.
std::string Endpoint::url() const { return "https://" + host + "/v1/feedback"; }

// Only Rejected carries the status and only Failed carries a text: 413 gives Rejected with status
// 413, 503 gives Failed with "HTTP 503".
Outcome outcome_of_status(long status) {
  Outcome o;
  if (status >= 200 && status <= 299) o.kind = Outcome::Kind::Sent;
  else if (status == 400 || status == 413) o = Outcome{Outcome::Kind::Rejected, static_cast<std::uint16_t>(status), {}};
  else if (status == 429) o.kind = Outcome::Kind::RateLimited;
  else o = Outcome{Outcome::Kind::Failed, 0, fmt::format("HTTP {}", status)};
  return o;
}

Outcome send(const std::string& body, const Endpoint& endpoint) {
  platform::desktop::http::Request request;
  request.method = "POST";
  request.url = endpoint.url();
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  request.user_agent = std::string("tarnwick/") + tarnwick_core::version::VERSION;
  request.ca_file = endpoint.ca_file;
  request.timeout = endpoint.limit;
  request.max_response = 64u << 10;  // the answer's body is not used
  auto got = platform::desktop::http::send(request);
  Outcome o = got ? outcome_of_status(got->status) : Outcome{Outcome::Kind::Failed, 0, got.error()};
  switch (o.kind) {
    case Outcome::Kind::Sent: app_log::info("Feedback: sent"); break;
    case Outcome::Kind::RateLimited: app_log::info("Feedback: rate limited (HTTP 429)"); break;
    case Outcome::Kind::Rejected: app_log::error(fmt::format("Feedback: rejected (HTTP {})", o.status)); break;
    case Outcome::Kind::Failed: app_log::error("Feedback: not sent: " + o.detail); break;
  }
  return o;
}

}  // namespace tarnwick::feedback_send
