#pragma once
// Sending one e-mail from the island: the AppleScript that has Apple Mail
// send it (built exactly, and run only where Mail exists, which on Linux is
// never), and the Resend API request (headers and JSON, the attachment in
// base64, refused when it is over the service's limit instead of being read
// whole).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pemma {

/// Backslashes doubled, then a backslash before each double quote.
std::string appleScriptEscaped(std::string_view text);

/// The body as AppleScript: one quoted string per line joined with
/// " & linefeed & ", then " & return & return".
std::string mailContentExpression(std::string_view body);

/// The ten-line script (no final line feed); the attachment line only for
/// `attachment`, a file that exists.
std::string mailScript(std::string_view subject, std::string_view to, std::string_view body,
                       const std::optional<std::string>& attachment);

/// Runs a script with Apple Mail; gives the "Mail error: …" text on a
/// failure. There is no Apple Mail here, so it always reports that.
std::optional<std::string> runMailScript(const std::string& script);

/// An e-mail the voice assistant wrote, waiting in the composer; always
/// sent through Apple Mail.
struct VoiceMailDraft {
  std::string to;
  std::string subject;
  std::string body;
  bool operator==(const VoiceMailDraft&) const = default;
};

class Defaults;

/// Resend's own host, used unless the settings name another.
inline constexpr std::string_view RESEND_HOST = "api.resend.com";

/// The Resend host: the "resendHost" setting when it holds a text that is
/// not blank (spaces cut from both ends), else Resend's own. Whatever the
/// host, the request goes over HTTPS.
std::string resendHost(const Defaults& defaults);

/// Resend takes at most 40 MB per e-mail.
inline constexpr std::uintmax_t RESEND_ATTACHMENT_LIMIT = 40ull * 1024 * 1024;

/// One Resend request: where it goes, its headers and its JSON body.
struct ResendRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

/// The POST to `https://<host>/emails`. An attachment that cannot be read
/// is left out; one over `limit` bytes fails with a status text (it is not
/// read).
std::expected<ResendRequest, std::string> resendRequest(std::string_view host, std::string_view apiKey,
                                                        std::string_view from, std::string_view to,
                                                        std::string_view subject, std::string_view body,
                                                        const std::optional<std::string>& attachment,
                                                        std::uintmax_t limit = RESEND_ATTACHMENT_LIMIT);

/// True for the statuses Resend answers a sent message with (200, 201).
bool resendAccepted(long status);

}  // namespace pemma
