#pragma once
// One HTTPS request through libcurl, loaded the first time a request is
// made rather than linked: the update check's manifest, Pemma's Resend
// mail, the chat services. Only https addresses are followed (redirects
// too), so a key in a header never travels in the clear; plain http only
// where the caller allows it and the host is this machine's loopback.
// Headers and bodies are never logged, nor put in an error text. A
// streamed answer goes to the caller piece by piece, and a caller's flag
// stops a transfer in flight (checked every 50 ms). A PUT sends a file; a
// GET can write its answer into a file, up to a size.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::desktop::http {

struct Request {
  std::string method = "GET";  ///< "GET", "POST", "PATCH", "PUT" or "DELETE"
  std::string url;             ///< https (http: see allow_loopback_http)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;              ///< sent with POST, PATCH and a PUT without `upload_file`
  /// PUT: the file whose bytes are sent (its size read when the transfer starts).
  std::optional<std::filesystem::path> upload_file;
  /// The answer's body goes into this file (made afresh, owner-only) instead
  /// of `Response::body`; a body longer than `max_file_size` (when not 0)
  /// fails the transfer with `code` 63 (file size exceeded).
  std::optional<std::filesystem::path> output_file;
  std::uint64_t max_file_size = 0;
  std::string user_agent;        ///< empty: libcurl's none
  std::string ca_file;           ///< extra certificate authorities (PEM); empty: the system's
  /// Where connections go instead, in libcurl's CONNECT_TO form
  /// ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT", empty parts match any):
  /// the address, the Host header and the certificate's name stay the URL's.
  std::vector<std::string> connect_to;
  std::chrono::milliseconds timeout{30000};  ///< the whole transfer
  std::chrono::milliseconds connect_timeout{0};  ///< 0: libcurl's own
  std::size_t max_response = 1u << 20;  ///< a longer answer fails the transfer
  bool follow_redirects = false;
  bool fail_on_http_error = false;  ///< a status of 400 or more fails the transfer
  /// Plain http is accepted too when the host is 127.x.x.x, "localhost" or
  /// [::1] (a local model server, a test's server); never for other hosts.
  bool allow_loopback_http = false;
  /// Straight to the host, whatever proxy the environment names.
  bool no_proxy = false;
  /// When set, the body goes here as it arrives (with the status) instead
  /// of into `Response::body`; returning false ends the transfer.
  std::function<bool(long status, std::string_view piece)> on_data;
  /// When set and true, the transfer stops within 50 ms (the connection is
  /// closed) and fails with `cancelled` set.
  const std::atomic<bool>* cancel = nullptr;
  /// Called on the transfer's thread while it runs, often while data flows
  /// and about once a second while none does.
  std::function<void()> on_progress;
};

struct Response {
  long status = 0;
  std::string body;
  /// The final answer's headers, names in lower case, values trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
};

/// Why a transfer failed: the text, and whether the caller's flag stopped it.
struct Failure {
  std::string text;
  bool cancelled = false;
  bool timed_out = false;
  int code = 0;  ///< libcurl's error code (7: the connection was refused)
};

/// Whether `url` is http or https to a loopback host (127.x.x.x,
/// "localhost", [::1]), exactly: "127.0.0.1.example.com" is not.
bool is_loopback_url(std::string_view url);

/// Sends `request` and waits for the answer (run it off the main thread).
/// Fails with "Could not run curl: <reason>" when libcurl cannot be loaded,
/// or "curl <address> failed (<reason>): <detail>".
std::expected<Response, std::string> send(const Request& request);

/// The same, with the reason kept apart (a cancelled or timed-out transfer).
std::expected<Response, Failure> transfer(const Request& request);

/// For the program's end: every transfer under way on any thread stops (as a
/// cancelled one does) and none starts after ("the program is closing").
/// Waits at most `limit` for them to end; false when some still run. It runs
/// on its own at exit, before OpenSSL lets go of what a transfer reads.
bool stop_all_transfers(std::chrono::milliseconds limit);

/// One libcurl handle kept from request to request (on one thread at a
/// time), so the connections it opened are used again.
class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  std::expected<Response, Failure> transfer(const Request& request);

 private:
  void* handle_ = nullptr;
};

}  // namespace platform::desktop::http
