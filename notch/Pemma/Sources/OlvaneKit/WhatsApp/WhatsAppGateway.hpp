#pragma once
// What the two gateway kinds (GOWA and OpenWA) send Pemma, read into its
// own records: the REST answers (chats, messages, devices, sessions, login
// QR codes, error texts), the webhook documents and their signatures, the
// GOWA command line, and which hosts a release download may be sent to.
// Pure: an unusable answer gives nothing or an empty list, never an error.

#include <OlvaneKit/Shared/Instant.hpp>
#include <OlvaneKit/WhatsApp/WhatsAppModels.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

enum class WAGatewayKind { gowa, openwa };

namespace WAGateway {
/// Both kinds, in the settings picker's order.
inline constexpr WAGatewayKind ALL[] = {WAGatewayKind::gowa, WAGatewayKind::openwa};
std::string_view rawValue(WAGatewayKind kind);
/// Exact raw values only ("GOWA" is no kind).
std::optional<WAGatewayKind> kind(std::string_view raw);
std::string_view label(WAGatewayKind kind);
std::string_view defaultURL(WAGatewayKind kind);
/// The header that carries a webhook request's signature.
std::string_view signatureHeader(WAGatewayKind kind);
}  // namespace WAGateway

struct WAStatus {
  enum class State { connected, needsQR, connecting };
  State state = State::connecting;
  std::optional<std::string> me;  ///< the gateway's own account id
  bool operator==(const WAStatus&) const = default;
};

/// A string of at least one character (blanks count), else none.
std::optional<std::string> nonEmpty(const nlohmann::json* value);
std::optional<std::string> nonEmpty(const nlohmann::json& object, const char* key);

namespace WADate {
/// Seconds since 1970 from a positive number, or a text that is wholly a
/// positive number; never read as milliseconds.
std::optional<Instant> epoch(const nlohmann::json* value);
/// An internet date-time ("2024-05-01T10:00:00Z", "...+02:00"), with or
/// without fractional seconds; none for anything else.
std::optional<Instant> gowaTime(const nlohmann::json* value);
}  // namespace WADate

/// The earliest instant the clock can hold: the date of a message that
/// came without one.
Instant distantPast();

namespace WAGOWA {
struct ChatRow {
  std::string jid;
  std::string name;
  Instant last{};
  bool operator==(const ChatRow&) const = default;
};
struct QRPath {
  std::string path;
  int seconds = 30;
  bool operator==(const QRPath&) const = default;
};
struct Device {
  std::string id;
  WAStatus status;
  bool operator==(const Device&) const = default;
};
std::vector<ChatRow> chats(std::string_view body);
std::vector<WAMessage> messages(std::string_view body, const std::optional<std::string>& me);
WAMedia gowaStoredMedia(const std::optional<std::string>& type, const std::optional<std::string>& filename);
std::optional<Device> device(std::string_view body);
std::optional<QRPath> qrPath(std::string_view body);
std::optional<std::string> errorCode(std::string_view body);
/// "rest", "--host=127.0.0.1", "--port=<the URL's port, else 3000>",
/// "--auto-download-media=false".
std::vector<std::string> launchArguments(std::string_view baseURL);
}  // namespace WAGOWA

namespace WAOpenWA {
struct Session {
  std::string id;
  std::string status;
  std::optional<std::string> phone;
  bool operator==(const Session&) const = default;
};
std::vector<WAMessage> messages(std::string_view body, const std::optional<std::string>& me);
std::optional<Session> session(const nlohmann::json& value);
WAStatus status(const Session& session);
std::optional<std::string> errorMessage(std::string_view body);
/// The PNG bytes of a "data:image/png;base64," QR code.
std::optional<std::string> qrPNG(std::string_view body);
}  // namespace WAOpenWA

/// One webhook document: a message, or nothing to do.
struct WAWebhookEvent {
  std::optional<WAMessage> message;  ///< none: ignored
  bool ignored() const { return !message; }
  bool operator==(const WAWebhookEvent&) const = default;
};

/// The 32-byte HMAC-SHA256 of `message` keyed with `key` (any length).
std::string waHMACSHA256(std::string_view key, std::string_view message);

namespace WAWebhook {
/// Whether the kind's header holds "sha256=" and the lower-case hex HMAC
/// of the body exactly as received, keyed with the secret's bytes.
bool verify(std::string_view body, const std::map<std::string, std::string>& headers, WAGatewayKind kind,
            std::string_view secret);
/// None when the body is not a JSON object. `now` dates a message that
/// came without a usable time.
std::optional<WAWebhookEvent> parse(std::string_view body, WAGatewayKind kind, const std::optional<std::string>& me,
                                     Instant now);
WAWebhookEvent parseGOWA(const nlohmann::json& document, const std::optional<std::string>& me, Instant now);
WAWebhookEvent parseOpenWA(const nlohmann::json& document, const std::optional<std::string>& me, Instant now);
WAMedia gowaMedia(const nlohmann::json& payload);
/// The listener's answer to one request: 404 unless a POST to a path
/// beginning "/whatsapp", 401 unless `verify` passes, else 200.
int status(const WAHTTPRequest& request, WAGatewayKind kind, std::string_view secret);
WAMedia openwaMedia(std::string_view type, const std::optional<std::string>& filename);
}  // namespace WAWebhook

namespace WAGOWARelease {
/// The GitHub REST endpoint of the GOWA project's latest release.
inline constexpr const char* LATEST_URL =
    "https://api.github.com/repos/aldinokemal/go-whatsapp-web-multidevice/releases/latest";
inline constexpr const char* CHECKSUMS_NAME = "checksums.txt";
struct Asset {
  std::string name;
  std::string url;
  std::int64_t size = 0;
  std::optional<std::string> digest;  ///< "sha256:<64 hex>"
  bool operator==(const Asset&) const = default;
};
struct Release {
  std::string version;  ///< the tag without one leading "v"
  std::vector<Asset> assets;
  bool operator==(const Release&) const = default;
};
struct Pick {
  Asset archive;
  std::optional<Asset> checksums;
  bool operator==(const Pick&) const = default;
};
/// "amd64" on x86-64, "arm64" on aarch64.
std::string_view architecture();
/// The executable's name inside the archive: "linux-" and the word.
std::string executableName(std::string_view architecture);
std::optional<Release> parse(std::string_view body);
/// The first "whatsapp_…_linux_<word>.zip" and the first "checksums.txt".
std::optional<Pick> pick(const std::vector<Asset>& assets, std::string_view architecture);
/// The archive's SHA-256 in lower case: from the first "<64 chars> <name>"
/// line of the checksums text, else from the asset's "sha256:" digest.
std::optional<std::string> expectedSHA256(const Asset& asset, const std::optional<std::string>& checksums);
/// Whether a download may be sent (or redirected) to `host`: GitHub's
/// website, its REST API, or a subdomain of its user-content domain,
/// compared in lower case; none is refused. `extra` (a test's release
/// server) is allowed too when given.
bool allowedHost(const std::optional<std::string>& host, const std::optional<std::string>& extra = std::nullopt);
}  // namespace WAGOWARelease

}  // namespace pemma
