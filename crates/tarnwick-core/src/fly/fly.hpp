#pragma once
// The Fly.io client core: the Machines API requests (built, never sent
// here), the answers read back, the errors Fly.io gives, and the flyctl
// command lines with what they print. Everything here is pure; the sending
// lives with the jobs that run it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick_core::fly {

/// The Machines API's public endpoint, with its version path.
inline constexpr std::string_view DEFAULT_BASE = "https://api.machines.dev/v1";

/// The base address of every request: the public endpoint, or
/// "https://<TARNWICK_FLY_HOST>/v1" when that variable is set (tests).
std::string base_url();
/// TARNWICK_FLY_CA_FILE: extra certificate authorities to trust; empty: the system's.
std::string ca_file();

enum class Method : std::uint8_t { Get, Post, Delete };
/// "GET", "POST" or "DELETE".
std::string_view method_name(Method method);

/// One built request: what goes on the wire, token included. Only the
/// transport reads `headers`; nothing logs them.
struct CurlRequest {
  Method method = Method::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  ///< Authorization, then Content-Type with a body
  std::optional<std::string> body;                          ///< compact JSON
  std::uint16_t timeout_secs = 30;
};

/// A request that cannot be built.
struct RequestError {
  enum class Kind : std::uint8_t {
    NoToken, BadToken, BadApp, BadMachine, BadVolume, BadAddress, BadRegion, BadOrganization, NoCommand, BadWait
  };
  Kind kind = Kind::NoToken;
  std::string value;      ///< the offending value (text kinds)
  std::uint8_t wait = 0;  ///< BadWait
  bool operator==(const RequestError&) const = default;
  /// The user text in the interface language.
  std::string text() const;
};

/// A refusal from Fly.io.
struct ApiError {
  enum class Kind : std::uint8_t { Unauthorized, NameTaken, Rejected };
  Kind kind = Kind::Rejected;
  std::uint16_t status = 0;
  std::string message;  ///< Rejected: at most 300 characters, redacted; may be empty
  bool operator==(const ApiError&) const = default;
  std::string user_text() const;
};

/// The reply of a send.
struct HttpReply {
  std::string body;
  std::uint16_t status = 0;
};

/// The token trimmed of Unicode white space.
std::string trim_token(std::string_view token);
/// `text` with every piece of `secret` (the whole of it, and each part of at
/// least 8 characters between commas and spaces) replaced by "[token]".
std::string redact(std::string_view text, std::string_view secret);
/// Reads an error answer.
ApiError parse_error(std::uint16_t status, std::string_view body, std::string_view token);

/// The request: token checked, headers and body filled, URL from `base_url`.
std::expected<CurlRequest, RequestError> request(std::string_view token, Method method, std::string_view path,
                                                 const std::optional<std::string>& json_body,
                                                 std::uint16_t timeout_secs);

// Identifier checks, each the RequestError of its kind.
std::expected<void, RequestError> check_app(std::string_view app);
std::expected<void, RequestError> check_machine(std::string_view id);
std::expected<void, RequestError> check_volume(std::string_view id);
std::expected<void, RequestError> check_region(std::string_view region);
/// The four octets of a strict dotted IPv4 address.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);
std::string dotted(const std::array<std::uint8_t, 4>& ip);

/// "tarnwick-" and the three bytes as lowercase hex.
std::string app_name(std::uint8_t a, std::uint8_t b, std::uint8_t c);
std::expected<std::string, RequestError> app_path(std::string_view app);
std::expected<std::string, RequestError> machine_path(std::string_view app, std::string_view machine);
/// {"cpu_kind":"shared","cpus":2,"memory_mb":4096}
std::string guest();

struct MachineSpec {
  std::string region, image, volume_id;
  std::uint64_t secrets_version = 0;
};

using Built = std::expected<CurlRequest, RequestError>;
Built create_app_request(std::string_view token, std::string_view app, std::string_view org_slug);
Built delete_app_request(std::string_view token, std::string_view app);
Built set_secret_request(std::string_view token, std::string_view app, std::string_view name, std::string_view value);
Built assign_ipv4_request(std::string_view token, std::string_view app);
Built release_ip_request(std::string_view token, std::string_view app, std::string_view address);
Built create_volume_request(std::string_view token, std::string_view app, std::string_view region);
Built delete_volume_request(std::string_view token, std::string_view app, std::string_view volume);
Built create_machine_request(std::string_view token, std::string_view app, const MachineSpec& spec);
Built start_machine_request(std::string_view token, std::string_view app, std::string_view machine);
Built stop_machine_request(std::string_view token, std::string_view app, std::string_view machine);
Built delete_machine_request(std::string_view token, std::string_view app, std::string_view machine);
Built wait_started_request(std::string_view token, std::string_view app, std::string_view machine,
                           std::uint8_t timeout);
Built exec_request(std::string_view token, std::string_view app, std::string_view machine,
                   const std::vector<std::string>& command, std::uint8_t timeout);
/// GET "/tokens/current".
Built current_token_request(std::string_view token);
/// GET "/platform/regions", with no token and no header.
CurlRequest regions_request();

// Answers.

struct Region {
  std::string code, name;
  bool operator==(const Region&) const = default;
};
struct TokenInfo {
  std::string org_slug, organization, token_id;
  bool operator==(const TokenInfo&) const = default;
};
struct ExecOutput {
  std::string stdout_text, stderr_text;
  std::optional<std::int32_t> exit_code;
  bool operator==(const ExecOutput&) const = default;
};
struct FlyctlOrg {
  std::string slug, name;
  bool operator==(const FlyctlOrg&) const = default;
};

/// "The Fly.io <what> answer is not valid: <reason>" in the interface language.
std::string answer_error(std::string_view what, std::string_view reason);

std::expected<std::pair<std::string, std::string>, std::string> parse_machine(std::string_view body);
std::expected<std::string, std::string> parse_volume_id(std::string_view body);
std::expected<std::vector<Region>, std::string> parse_regions(std::string_view body);
std::expected<TokenInfo, std::string> parse_current_token(std::string_view body);
std::expected<std::array<std::uint8_t, 4>, std::string> parse_ip(std::string_view body);
std::expected<std::uint64_t, std::string> parse_secrets_version(std::string_view body);
std::expected<void, std::string> parse_wait(std::string_view body);
std::expected<ExecOutput, std::string> parse_exec(std::string_view body);

// flyctl.

/// The scheme word that begins a version-1 Fly.io token.
inline constexpr std::string_view TOKEN_SCHEME = "FlyV1";
std::vector<std::string> flyctl_login_args();
std::vector<std::string> flyctl_orgs_args();
std::expected<std::vector<std::string>, RequestError> flyctl_token_args(std::string_view slug);
std::expected<std::vector<FlyctlOrg>, std::string> parse_flyctl_orgs(std::string_view output);
std::expected<std::string, std::string> parse_flyctl_token(std::string_view output);

/// "ssh-ed25519 <key>" out of a command's output, without comment.
std::expected<std::string, std::string> host_key(std::string_view output);

}  // namespace tarnwick_core::fly
