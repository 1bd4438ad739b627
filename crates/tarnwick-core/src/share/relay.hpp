#pragma once
// The share relay's client: each request prepared as a `Call` (method, URL,
// headers, the file it sends or the file it fills) and each answer read from
// its status and body. No state, no network here: the link jobs run the
// calls. The relay is "https://<share host>" with paths under "/v1/shares";
// only https, no redirects, a time limit on every call. The owner token
// travels only in a call's `token`, which the runner turns into the
// Authorization header; it is never part of a URL, a text or a log line.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick_core::share::relay {

namespace fs = std::filesystem;

inline constexpr std::uint64_t MIN_PART = 5242880;
inline constexpr std::uint64_t MAX_PART = 67108864;
inline constexpr std::uint64_t MAX_PARTS = 10000;
inline constexpr std::uint64_t MAX_SEALED = 2147483648ull;

/// One prepared request.
struct Call {
  std::string method;  ///< "POST", "PUT", "GET" or "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                   ///< POST's body
  std::optional<fs::path> upload;     ///< PUT: the file sent
  std::optional<fs::path> output;     ///< GET: the file the body goes to
  std::uint64_t max_filesize = 0;     ///< with `output`: a longer body fails the call
  std::optional<std::string> token;   ///< the owner credential, sent as a bearer header
  std::chrono::seconds timeout{30};
  bool operator==(const Call&) const = default;
};

/// What the relay answered: the HTTP status (0: no answer) and the body
/// (empty when it went to a file).
struct Answer {
  long status = 0;
  std::string body;
};

enum class RelayErrorKind : std::uint8_t {
  TooLarge, CapReached, RateLimited, NotFound, BadToken, BadPart, SizeMismatch, Status, Malformed, Transport,
};

struct RelayError {
  RelayErrorKind kind = RelayErrorKind::Malformed;
  std::uint16_t status = 0;  ///< Status
  std::string detail;        ///< Transport
  /// The technical text for logs ("server status 502", "transport: curl exit 7").
  std::string text() const;
  bool operator==(const RelayError&) const = default;
};

/// The user's text of a relay error, in the interface language.
std::string message(const RelayError& e);

struct Created {
  std::string id;
  std::string owner_token;
  std::uint64_t part_size = 0;
  std::int64_t expires_at = 0;
  bool operator==(const Created&) const = default;
};

struct MetaData {
  std::uint64_t size = 0;
  std::int64_t expires_at = 0;
  bool operator==(const MetaData&) const = default;
};

/// "https://<share host>".
std::string base_url();

bool is_valid_id(std::string_view id);
bool is_valid_token(std::string_view token);

Call create_call(std::uint64_t size);
std::expected<Call, RelayError> part_call(std::string_view id, std::uint32_t part, std::string_view token, const fs::path& file);
std::expected<Call, RelayError> complete_call(std::string_view id, std::string_view token);
std::expected<Call, RelayError> meta_call(std::string_view id);
std::expected<Call, RelayError> download_call(std::string_view id, const fs::path& output, std::uint64_t size);
std::expected<Call, RelayError> delete_call(std::string_view id, std::string_view token);

/// The answer's data (the JSON text of "data"), none when it has none.
std::expected<std::optional<std::string>, RelayError> data_of(const Answer& answer);
std::expected<Created, RelayError> parse_created(const Answer& answer, std::uint64_t size);
std::expected<MetaData, RelayError> parse_meta(const Answer& answer);
std::expected<void, RelayError> parse_done(const Answer& answer);
std::expected<void, RelayError> parse_download(const Answer& answer);

/// (offset, length) of each part.
std::vector<std::pair<std::uint64_t, std::uint64_t>> part_ranges(std::uint64_t total, std::uint64_t part_size);

}  // namespace tarnwick_core::share::relay
