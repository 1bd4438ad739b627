#pragma once
// One HTTPS request through libcurl, loaded the first time a request is
// made rather than linked: the update check's manifest, Pemma's Resend
// mail. Only https addresses are followed (redirects too), so a key in a
// header never travels in the clear. Headers and bodies are never logged,
// nor put in an error text.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace platform::desktop::http {

struct Request {
  std::string method = "GET";  ///< "GET" or "POST"
  std::string url;             ///< https only
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;              ///< sent with POST
  std::string user_agent;        ///< empty: libcurl's none
  std::string ca_file;           ///< extra certificate authorities (PEM); empty: the system's
  std::chrono::seconds timeout{30};
  std::size_t max_response = 1u << 20;  ///< a longer answer fails the transfer
  bool follow_redirects = false;
  bool fail_on_http_error = false;  ///< a status of 400 or more fails the transfer
  /// When set, the answer's body goes into this file (created or truncated,
  /// 0600, never through a symbolic link) in place of `Response::body`;
  /// `max_response` still caps it.
  std::string output_file;
};

struct Response {
  long status = 0;
  std::string body;
};

/// Sends `request` and waits for the answer (run it off the main thread).
/// Fails with "Could not run curl: <reason>" when libcurl cannot be loaded,
/// or "curl <address> failed (<reason>): <detail>".
std::expected<Response, std::string> send(const Request& request);

}  // namespace platform::desktop::http
