#pragma once
// The feedback send: the payload's bytes posted to the maker's feedback
// endpoint ("/v1/feedback", https only, 20 s for the whole exchange), the
// HTTP status mapped to what the window tells the user.

#include <chrono>
#include <cstdint>
#include <string>

namespace tarnwick::feedback_send {

/// The feedback endpoint's host when the environment names none.
inline constexpr const char* DEFAULT_FEEDBACK_HOST = "feedback.tarnwick.dev";
/// Time limit of the whole exchange.
inline constexpr std::chrono::seconds SEND_LIMIT{20};

/// Where feedback goes.
struct Endpoint {
  std::string host = DEFAULT_FEEDBACK_HOST;  ///< "name" or "name:port"
  std::string ca_file;                       ///< extra certificate authorities; empty: the system's
  std::chrono::seconds limit = SEND_LIMIT;
  /// The defaults, TARNWICK_FEEDBACK_HOST and TARNWICK_FEEDBACK_CA_FILE taking their place.
  static Endpoint from_environment();
  /// "https://<host>/v1/feedback".
  std::string url() const;
};

/// How a send ended.
struct Outcome {
  enum class Kind { Sent, RateLimited, Rejected, Failed };
  Kind kind = Kind::Failed;
  std::uint16_t status = 0;  ///< Rejected: 400 or 413
  std::string detail;        ///< Failed: what went wrong
  bool operator==(const Outcome&) const = default;
};

/// The outcome of an HTTP status: 2xx Sent, 400/413 Rejected, 429
/// RateLimited, anything else Failed "HTTP <status>".
Outcome outcome_of_status(long status);

/// Posts `body` as application/json and logs one line with the outcome.
Outcome send(const std::string& body, const Endpoint& endpoint);

}  // namespace tarnwick::feedback_send
