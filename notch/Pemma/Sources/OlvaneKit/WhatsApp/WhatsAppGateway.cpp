/*
 * Reads the JSON and requests of two WhatsApp gateways into typed records, keeping no state
 * between calls. Bodies go through decode, and the small field readers then turn a missing or
 * wrongly typed value into none, so each reader only decides whether to drop the record or use a
 * fallback. For a webhook, status checks the path and the signature over the raw body, and parse,
 * which checks no signature itself, then dispatches on the gateway kind. For a release, parse
 * lists the assets, pick chooses the archive and its checksum file, and expectedSHA256 finds the
 * digest the archive must have.
 */
#include <OlvaneKit/WhatsApp/WhatsAppGateway.hpp>

#include <OlvaneKit/AndroidLink/AndroidLinkProtocol.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/WebAddress.hpp>

#include <platform/rfc3339.hpp>
#include <platform/text.hpp>
#include <platform/url.hpp>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace pemma {
namespace {

using nlohmann::json;

// Parsing runs without exceptions, so malformed text becomes a discarded value and then none. A
// body that is valid JSON but no object still decodes; the field readers below then find nothing
// in it.
std::optional<json> decode(std::string_view body) {
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The pointer reaches into the caller's document and is good only while that document lives. A key
// whose value is JSON null still gives a non-null pointer, so this tells presence, not usefulness.
const json* field(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Numbers are not turned into text, and an empty string is kept as a value; nonEmpty is the
// stricter reader for fields where empty means absent.
std::optional<std::string> text(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}
std::optional<std::string> text(const json& object, const char* key) { return text(field(object, key)); }

// Only a real JSON boolean counts: 1 or "true" gives none, and the caller's fallback applies.
std::optional<bool> flag(const json& object, const char* key) {
  const json* value = field(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

const json* objectField(const json& object, const char* key) {
  const json* value = field(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

const json* arrayField(const json& object, const char* key) {
  const json* value = field(object, key);
  return value != nullptr && value->is_array() ? value : nullptr;
}

// Seconds since 1970 as an instant; far beyond what the clock holds (it
// spans about 1678 to 2262), its latest or earliest instant.
Instant clampedInstant(double seconds) {
  // The bounds are compared as doubles before converting, so instantFromUnix only gets seconds
  // strictly between them. A NaN would slip past both comparisons, which is why epoch rejects it
  // first.
  const double latest = double(std::chrono::duration_cast<std::chrono::seconds>(Instant::max().time_since_epoch()).count());
  if (seconds >= latest) return Instant::max();
  if (seconds <= -latest) return Instant::min();
  return instantFromUnix(seconds);
}

WAMedia media(WAMediaKind kind) { return WAMedia{kind, {}, {}}; }

}  // namespace

std::string_view WAGateway::rawValue(WAGatewayKind kind) { return kind == WAGatewayKind::gowa ? "gowa" : "openwa"; }
std::optional<WAGatewayKind> WAGateway::kind(std::string_view raw) {
  if (raw == "gowa") return WAGatewayKind::gowa;
  if (raw == "openwa") return WAGatewayKind::openwa;
  return std::nullopt;
}
std::string_view WAGateway::label(WAGatewayKind kind) { return kind == WAGatewayKind::gowa ? "GOWA" : "OpenWA"; }
std::string_view WAGateway::defaultURL(WAGatewayKind kind) {
  return kind == WAGatewayKind::gowa ? "http://127.0.0.1:3000" : "http://127.0.0.1:2785";
}
// The names are in lower case and verify looks them up exactly, so the header map it is given must
// have lower-case keys.
std::string_view WAGateway::signatureHeader(WAGatewayKind kind) {
  return kind == WAGatewayKind::gowa ? "x-hub-signature-256" : "x-openwa-signature";
}

std::optional<std::string> nonEmpty(const json* value) {
  auto out = text(value);
  if (!out || out->empty()) return std::nullopt;
  return out;
}
std::optional<std::string> nonEmpty(const json& object, const char* key) { return nonEmpty(field(object, key)); }

Instant distantPast() { return Instant::min(); }

// Gives none for zero and negative times too, so that callers put their own fallback date in place
// of an unset timestamp. The number 1714557600 and the text "1714557600" both give 2024-05-01
// 10:00 UTC.
std::optional<Instant> WADate::epoch(const json* value) {
  if (value == nullptr) return std::nullopt;
  double seconds = 0;
  if (value->is_number()) {
    seconds = value->get<double>();
  } else if (value->is_string()) {
    const std::string s = value->get<std::string>();
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), seconds);
    // The number must use up the whole text: "1714557600s" stops early and is refused, as is a
    // leading blank. A value too large for a double reports an error and is refused as well.
    if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // from_chars also accepts "inf" and "nan", so a text that parsed can still be unusable here.
  if (!std::isfinite(seconds) || !(seconds > 0)) return std::nullopt;
  return clampedInstant(seconds);
}

std::optional<Instant> WADate::gowaTime(const json* value) {
  const auto s = nonEmpty(value);
  if (!s) return std::nullopt;
  return platform::rfc3339::parse(*s);
}

// Keeps the gateway's order and drops rows without a jid, since nothing could address them. A row
// without a readable time gets the earliest instant, so it compares as older than any dated chat.
std::vector<WAGOWA::ChatRow> WAGOWA::chats(std::string_view body) {
  std::vector<ChatRow> out;
  const auto doc = decode(body);
  if (!doc) return out;
  const json* results = objectField(*doc, "results");
  const json* data = results ? arrayField(*results, "data") : nullptr;
  if (data == nullptr) return out;
  for (const json& element : *data) {
    if (!element.is_object()) continue;
    auto jid = nonEmpty(element, "jid");
    if (!jid) continue;
    out.push_back({*jid, text(element, "name").value_or(""),
                   WADate::gowaTime(field(element, "last_message_time")).value_or(distantPast())});
  }
  return out;
}

// An absent type means a plain message, while a word not listed here still counts as media of some
// other sort. The filename is used for documents only.
WAMedia WAGOWA::gowaStoredMedia(const std::optional<std::string>& type, const std::optional<std::string>& filename) {
  if (!type || type->empty()) return media(WAMediaKind::none);
  if (*type == "image") return media(WAMediaKind::image);
  if (*type == "video" || *type == "video_note") return media(WAMediaKind::video);
  if (*type == "audio") return WAMedia::voice(std::nullopt);
  if (*type == "document") return WAMedia::document(filename);
  if (*type == "sticker") return media(WAMediaKind::sticker);
  return media(WAMediaKind::other);
}

std::vector<WAMessage> WAGOWA::messages(std::string_view body, const std::optional<std::string>& me) {
  std::vector<WAMessage> out;
  const auto doc = decode(body);
  if (!doc) return out;
  const json* results = objectField(*doc, "results");
  const json* data = results ? arrayField(*results, "data") : nullptr;
  if (data == nullptr) return out;
  const json* info = objectField(*results, "chat_info");
  // The answer carries one chat name for the whole list. It is given to group messages only; for
  // other chats chatName is left unset.
  const std::optional<std::string> chatName = info ? nonEmpty(*info, "name") : std::nullopt;
  for (const json& element : *data) {
    if (!element.is_object()) continue;
    auto id = text(element, "id");
    auto chat = text(element, "chat_jid");
    // Without an id and a chat a message cannot be identified, so it alone is skipped and the rest
    // of the list is still read.
    if (!id || !chat) continue;
    WAMessage m;
    m.id = *id;
    m.chat = *chat;
    m.sender = text(element, "sender_jid").value_or(*chat);
    m.senderName = nonEmpty(element, "sender_display_name").value_or("");
    m.text = text(element, "content").value_or("");
    m.media = gowaStoredMedia(text(element, "media_type"), nonEmpty(element, "filename"));
    // A stored message may be old, so a missing time becomes the earliest instant and not the
    // present, unlike in the webhook readers.
    m.date = WADate::gowaTime(field(element, "timestamp")).value_or(distantPast());
    m.fromMe = flag(element, "is_from_me").value_or(false);
    const bool group = WAJID::isGroup(*chat);
    if (group) m.chatName = chatName;
    m.mentionsMe = group && WAMention::textMentions(m.text, me);
    out.push_back(std::move(m));
  }
  return out;
}

// Picks the first logged-in device, or the first one listed when none is logged in, so that a
// device still waiting for its login can be reported too.
std::optional<WAGOWA::Device> WAGOWA::device(std::string_view body) {
  const auto doc = decode(body);
  if (!doc) return std::nullopt;
  const json* results = arrayField(*doc, "results");
  if (results == nullptr || results->empty()) return std::nullopt;
  const json* chosen = nullptr;
  for (const json& element : *results)
    if (text(element, "state") == "logged_in") {
      chosen = &element;
      break;
    }
  if (chosen == nullptr) chosen = &results->front();
  if (!chosen->is_object()) return std::nullopt;
  auto id = nonEmpty(*chosen, "id");
  if (!id) return std::nullopt;
  WAStatus status;
  status.me = nonEmpty(*chosen, "jid");
  // A device that has a jid but is not logged in counts as connecting; only one without a jid
  // needs a QR code.
  if (text(*chosen, "state") == "logged_in") status.state = WAStatus::State::connected;
  else status.state = status.me ? WAStatus::State::connecting : WAStatus::State::needsQR;
  return Device{*id, status};
}

// Reduces the login link to a decoded path, so that the caller can fetch it from the gateway
// address it already uses, whatever host the link names.
std::optional<WAGOWA::QRPath> WAGOWA::qrPath(std::string_view body) {
  const auto doc = decode(body);
  if (!doc) return std::nullopt;
  const json* results = objectField(*doc, "results");
  const auto link = results ? text(*results, "qr_link") : std::nullopt;
  if (!link) return std::nullopt;
  // An absolute link's path (its host is the gateway's own), or the path the link is.
  const auto address = webAddress(*link);
  // Something with a scheme that webAddress cannot read is refused here, or the whole address
  // would be taken for a path.
  if (!address && link->find("://") != std::string::npos) return std::nullopt;
  std::string_view rest = address ? std::string_view(address->path) : std::string_view(*link);
  // The query and fragment are cut before decoding, so an escaped question mark stays part of the
  // path: "/a%3Fb.png?t=5" is cut to "/a%3Fb.png" and decodes to "/a?b.png".
  if (const auto end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
  // Raw blanks are refused, but an escaped one passes because decoding comes afterwards.
  if (rest.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  const auto path = platform::url::percent_decode(rest);
  if (!path || path->empty()) return std::nullopt;
  // The 30 seconds stand unless the gateway sends an integer; 25.5 or "60" leaves them unchanged.
  QRPath out{*path, 30};
  if (const json* duration = field(*results, "qr_duration"); duration && duration->is_number_integer())
    out.seconds = duration->get<int>();
  return out;
}

std::optional<std::string> WAGOWA::errorCode(std::string_view body) {
  const auto doc = decode(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  return text(*doc, "code");
}

// Only the port is taken from the URL. The host stays loopback even when the URL names another
// machine, and an unreadable URL gives port 3000.
std::vector<std::string> WAGOWA::launchArguments(std::string_view baseURL) {
  const auto address = webAddress(baseURL);
  const int port = address && address->port ? *address->port : 3000;
  return {"rest", "--host=127.0.0.1", "--port=" + std::to_string(port), "--auto-download-media=false"};
}

// Serves both the webhook and the stored messages of OpenWA. Unlike GOWA, this gateway tells a
// voice note from an audio file, so the two stay apart here.
WAMedia WAWebhook::openwaMedia(std::string_view type, const std::optional<std::string>& filename) {
  if (type.empty() || type == "text") return media(WAMediaKind::none);
  if (type == "image") return media(WAMediaKind::image);
  if (type == "video") return media(WAMediaKind::video);
  if (type == "audio") return WAMedia::audio(std::nullopt);
  if (type == "voice") return WAMedia::voice(std::nullopt);
  if (type == "document") return WAMedia::document(filename);
  if (type == "sticker") return media(WAMediaKind::sticker);
  if (type == "location") return media(WAMediaKind::location);
  if (type == "contact") return media(WAMediaKind::contact);
  return media(WAMediaKind::other);
}

// Reads stored messages in the gateway's order, skipping entries that are revoked or lack an id or
// a chat.
std::vector<WAMessage> WAOpenWA::messages(std::string_view body, const std::optional<std::string>& me) {
  std::vector<WAMessage> out;
  const auto doc = decode(body);
  if (!doc) return out;
  const json* list = arrayField(*doc, "messages");
  if (list == nullptr) return out;
  for (const json& element : *list) {
    if (!element.is_object()) continue;
    // The WhatsApp id wins over the entry's own "id", which is used only when the first is missing
    // or empty.
    auto id = nonEmpty(element, "waMessageId");
    if (!id) id = nonEmpty(element, "id");
    auto chat = nonEmpty(element, "chatId");
    if (!id || !chat) continue;
    const std::string type = text(element, "type").value_or("text");
    if (type == "revoked") continue;
    WAMessage m;
    m.id = *id;
    m.chat = *chat;
    // The author comes first, then "from", then the chat itself, so the sender is filled in
    // whenever the chat is.
    m.sender = nonEmpty(element, "author").value_or(text(element, "from").value_or(*chat));
    m.text = text(element, "body").value_or("");
    const json* metadata = objectField(element, "metadata");
    const json* mediaObject = metadata ? objectField(*metadata, "media") : nullptr;
    m.media = WAWebhook::openwaMedia(type, mediaObject ? nonEmpty(*mediaObject, "filename") : std::nullopt);
    m.date = WADate::epoch(field(element, "timestamp")).value_or(distantPast());
    m.fromMe = text(element, "direction") == "outgoing";
    m.chatName = nonEmpty(element, "chatName");
    m.mentionsMe = WAJID::isGroup(*chat) && me && WAMention::textMentions(m.text, me);
    out.push_back(std::move(m));
  }
  return out;
}

// Takes one already decoded session object. A missing status becomes an empty text, which status
// below reads as connecting.
std::optional<WAOpenWA::Session> WAOpenWA::session(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = nonEmpty(value, "id");
  if (!id) return std::nullopt;
  return Session{*id, text(value, "status").value_or(""), nonEmpty(value, "phone")};
}

// Only "ready" and "qr_ready" have a meaning of their own; every other word, known or not, is
// connecting. While a QR code is waiting the phone is left out.
WAStatus WAOpenWA::status(const Session& session) {
  if (session.status == "ready") return {WAStatus::State::connected, session.phone};
  if (session.status == "qr_ready") return {WAStatus::State::needsQR, std::nullopt};
  return {WAStatus::State::connecting, session.phone};
}

// The message may be one text or a list of texts: ["a", "b"] becomes "a, b". One piece that is not
// a string voids the whole list, and an empty list gives an empty text, not none.
std::optional<std::string> WAOpenWA::errorMessage(std::string_view body) {
  const auto doc = decode(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json* message = field(*doc, "message");
  if (message == nullptr) return std::nullopt;
  if (message->is_string()) return message->get<std::string>();
  if (!message->is_array()) return std::nullopt;
  std::string out;
  bool first = true;
  for (const json& piece : *message) {
    if (!piece.is_string()) return std::nullopt;
    if (!first) out += ", ";
    out += piece.get<std::string>();
    first = false;
  }
  return out;
}

std::optional<std::string> WAOpenWA::qrPNG(std::string_view body) {
  const auto doc = decode(body);
  if (!doc) return std::nullopt;
  const auto code = text(field(*doc, "qrCode"));
  if (!code) return std::nullopt;
  const auto comma = code->find(',');
  // Both the PNG prefix and a comma are required; the data begins after the first comma. In
  // "data:image/png;base64,AAAA" the comma is at index 21, so decoding starts at 22.
  if (comma == std::string::npos || !code->starts_with("data:image/png;base64")) return std::nullopt;
  return base64Decode(std::string_view(*code).substr(comma + 1));
}

// Uses libsodium's init, update and final steps because its one-call form takes only a 32-byte
// key, while a secret may have any length. The result is raw bytes that may include zeros, hence
// the string built with an explicit size.
std::string waHMACSHA256(std::string_view key, std::string_view message) {
  crypto_auth_hmacsha256_state state;
  unsigned char out[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  crypto_auth_hmacsha256_final(&state, out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

bool WAWebhook::verify(std::string_view body, const std::map<std::string, std::string>& headers, WAGatewayKind kind,
                       std::string_view secret) {
  // An empty secret accepts nothing, since any sender could compute an HMAC with an empty key.
  if (secret.empty()) return false;
  const auto found = headers.find(std::string(WAGateway::signatureHeader(kind)));
  if (found == headers.end() || !found->second.starts_with("sha256=")) return false;
  // The prefix is added to the computed side, so the whole header value is compared and not just
  // its digits. The body must be the bytes as received; JSON written out again could differ in
  // spacing and fail.
  return waConstantTimeEqual(found->second, "sha256=" + waHex(waHMACSHA256(secret, body)));
}

// Method and path are judged before the signature, so a well-signed request to another path is
// still 404. A 200 does not promise readable JSON; parse decides that.
int WAWebhook::status(const WAHTTPRequest& request, WAGatewayKind kind, std::string_view secret) {
  if (request.method != "POST" || !request.path.starts_with("/whatsapp")) return 404;
  return verify(request.body, request.headers, kind, secret) ? 200 : 401;
}

// Goes by which key is present, not by a type word, and the first match wins: a payload with both
// "image" and "document" is an image. A poll is reported as other media, and no known key at all
// means none.
WAMedia WAWebhook::gowaMedia(const json& payload) {
  const auto has = [&](const char* key) { return field(payload, key) != nullptr; };
  if (has("image")) return media(WAMediaKind::image);
  if (has("video") || has("video_note")) return media(WAMediaKind::video);
  if (has("audio")) return WAMedia::voice(std::nullopt);
  // The document may be an object or some other value; only an object can supply a filename.
  if (const json* document = field(payload, "document"))
    return WAMedia::document(document->is_object() ? nonEmpty(*document, "filename") : std::nullopt);
  if (has("sticker")) return media(WAMediaKind::sticker);
  if (has("location") || has("live_location")) return media(WAMediaKind::location);
  if (has("contact") || has("contacts_array")) return media(WAMediaKind::contact);
  if (has("poll")) return media(WAMediaKind::other);
  return media(WAMediaKind::none);
}

// An empty event means ignored: another kind of event, or a message without id or chat. That is
// different from parse giving none, which means the body was no JSON object.
WAWebhookEvent WAWebhook::parseGOWA(const json& document, const std::optional<std::string>& me, Instant now) {
  if (text(document, "event") != "message") return {};
  const json* payload = objectField(document, "payload");
  if (payload == nullptr) return {};
  auto id = nonEmpty(*payload, "id");
  auto chat = nonEmpty(*payload, "chat_id");
  if (!id || !chat) return {};
  WAMessage m;
  m.id = *id;
  m.chat = *chat;
  m.sender = text(*payload, "from").value_or(*chat);
  m.text = text(*payload, "body").value_or("");
  // Until the account id is known, the device named in the document stands in for it when looking
  // for mentions.
  const std::optional<std::string> own = me ? me : text(document, "device_id");
  auto name = nonEmpty(*payload, "sender_display_name");
  if (!name) name = nonEmpty(*payload, "from_name");
  m.senderName = name.value_or("");
  m.media = gowaMedia(*payload);
  // A webhook reports something that has just happened, so the arrival time is the fallback for a
  // missing date.
  m.date = WADate::gowaTime(field(*payload, "timestamp")).value_or(now);
  m.fromMe = flag(*payload, "is_from_me").value_or(false);
  m.mentionsMe = WAJID::isGroup(*chat) && WAMention::textMentions(m.text, own);
  return {std::move(m)};
}

WAWebhookEvent WAWebhook::parseOpenWA(const json& document, const std::optional<std::string>& me, Instant now) {
  const auto event = text(document, "event");
  if (event != "message.received" && event != "message.sent") return {};
  const json* data = objectField(document, "data");
  if (data == nullptr) return {};
  auto id = nonEmpty(*data, "id");
  if (!id) return {};
  auto chat = text(*data, "chatId");
  // "from" replaces only a chatId that is missing or not a text. An empty chatId is not replaced,
  // and the message is then ignored.
  if (!chat) chat = text(*data, "from");
  if (!chat || chat->empty()) return {};
  const std::string type = text(*data, "type").value_or("text");
  if (type == "revoked") return {};
  WAMessage m;
  m.id = *id;
  m.chat = *chat;
  // An explicit fromMe flag beats the event name, which only decides when the flag is absent.
  m.fromMe = flag(*data, "fromMe").value_or(event == "message.sent");
  m.sender = nonEmpty(*data, "author").value_or(text(*data, "from").value_or(*chat));
  if (const json* contact = objectField(*data, "contact")) {
    auto name = nonEmpty(*contact, "name");
    if (!name) name = nonEmpty(*contact, "pushName");
    m.senderName = name.value_or("");
  }
  m.text = text(*data, "body").value_or("");
  const json* mediaObject = objectField(*data, "media");
  m.media = openwaMedia(type, mediaObject ? nonEmpty(*mediaObject, "filename") : std::nullopt);
  m.date = WADate::epoch(field(*data, "timestamp")).value_or(now);
  // The gateway's own isGroup flag is trusted over the form of the chat id, which is consulted
  // only without the flag.
  const bool group = flag(*data, "isGroup").value_or(WAJID::isGroup(*chat));
  if (group && me) {
    const std::string mine = WAJID::digits(*me);
    // A list holding anything but strings is passed over as a whole, leaving the text search below
    // to decide.
    if (const json* mentioned = arrayField(*data, "mentionedIds");
        mentioned && std::all_of(mentioned->begin(), mentioned->end(), [](const json& v) { return v.is_string(); })) {
      for (const json& one : *mentioned) {
        const std::string d = WAJID::digits(one.get<std::string>());
        // The empty check matters: if neither id yields digits, both sides are empty and would
        // otherwise count as a mention.
        if (!d.empty() && d == mine) {
          m.mentionsMe = true;
          break;
        }
      }
    }
    // The text is searched only when the list of ids did not already settle it.
    if (!m.mentionsMe) m.mentionsMe = WAMention::textMentions(m.text, me);
  }
  return {std::move(m)};
}

std::optional<WAWebhookEvent> WAWebhook::parse(std::string_view body, WAGatewayKind kind,
                                                const std::optional<std::string>& me, Instant now) {
  const auto doc = decode(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  return kind == WAGatewayKind::openwa ? parseOpenWA(*doc, me, now) : parseGOWA(*doc, me, now);
}

// Settled when the program is built, not by asking the running system; every target other than
// aarch64 gives "amd64".
std::string_view WAGOWARelease::architecture() {
#if defined(__aarch64__)
  return "arm64";
#else
  return "amd64";
#endif
}

std::string WAGOWARelease::executableName(std::string_view architecture) { return "linux-" + std::string(architecture); }

// An asset that is not an object voids the whole release, while an object lacking a usable name or
// address is merely skipped. The tag "v8.1.0" gives version "8.1.0", and a missing size is 0.
std::optional<WAGOWARelease::Release> WAGOWARelease::parse(std::string_view body) {
  const auto doc = decode(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto tag = text(*doc, "tag_name");
  const json* assets = arrayField(*doc, "assets");
  if (!tag || assets == nullptr || !std::all_of(assets->begin(), assets->end(), [](const json& a) { return a.is_object(); }))
    return std::nullopt;
  Release out;
  out.version = tag->starts_with("v") ? tag->substr(1) : *tag;
  for (const json& a : *assets) {
    auto name = text(a, "name");
    auto url = text(a, "browser_download_url");
    if (!name || !url || !webAddress(*url) || url->find_first_of(" \t\r\n") != std::string::npos) continue;
    const json* size = field(a, "size");
    out.assets.push_back(
        {*name, *url, size && size->is_number_integer() ? size->get<std::int64_t>() : 0, text(a, "digest")});
  }
  return out;
}

// Start and end of the name are both tested, so the version between them is free:
// "whatsapp_8.1.0_linux_amd64.zip" fits "amd64". Without an archive there is no pick; without a
// checksum file there still is one.
std::optional<WAGOWARelease::Pick> WAGOWARelease::pick(const std::vector<Asset>& assets, std::string_view architecture) {
  const std::string ending = "_linux_" + std::string(architecture) + ".zip";
  std::optional<Pick> out;
  for (const auto& a : assets)
    if (a.name.starts_with("whatsapp_") && a.name.ends_with(ending)) {
      out = Pick{a, std::nullopt};
      break;
    }
  if (!out) return std::nullopt;
  for (const auto& a : assets)
    if (a.name == CHECKSUMS_NAME) {
      out->checksums = a;
      break;
    }
  return out;
}

namespace {

// 64 hexadecimal digits, either case: what a SHA-256 is written as.
bool isHexDigest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

}  // namespace

// The checksum file comes first and the asset's own digest is the fallback. None means no digest
// is known, so the caller has nothing to check the archive against.
std::optional<std::string> WAGOWARelease::expectedSHA256(const Asset& asset, const std::optional<std::string>& checksums) {
  const std::string body = checksums.value_or("");
  // Line breaks: LF, VT, FF, CR, NEL, LS, PS.
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    std::size_t skip = 0;
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') skip = 1;
    else if (body.compare(i, 2, "\xc2\x85") == 0) skip = 2;
    else if (body.compare(i, 3, "\xe2\x80\xa8") == 0 || body.compare(i, 3, "\xe2\x80\xa9") == 0) skip = 3;
    if (skip > 0) {
      lines.emplace_back();
      // One less than the separator's length, because the loop's own increment adds the last step.
      // A CR LF pair just leaves an empty line between, which has no fields.
      i += skip - 1;
    } else {
      lines.back().push_back(c);
    }
  }
  for (const auto& line : lines) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < line.size()) {
      const std::size_t start = line.find_first_not_of(' ', at);
      if (start == std::string::npos) break;
      // With no further blank, find gives npos, the largest value, so min picks the end of the
      // line. Runs of blanks count as one separator, so "<digest>  <name>" with two blanks is
      // still two fields.
      const std::size_t end = std::min(line.find(' ', start), line.size());
      fields.push_back(line.substr(start, end - start));
      at = end;
    }
    // The name must match exactly and the digest must be well formed; a line that names the
    // archive with a malformed digest is passed over and the search goes on.
    if (fields.size() == 2 && fields[1] == asset.name && isHexDigest(fields[0]))
      return platform::text::ascii_lower(fields[0]);
  }
  // The 7 is the length of "sha256:". A digest of another algorithm is not used.
  if (asset.digest && asset.digest->starts_with("sha256:") && isHexDigest(std::string_view(*asset.digest).substr(7)))
    return platform::text::ascii_lower(asset.digest->substr(7));
  return std::nullopt;
}

bool WAGOWARelease::allowedHost(const std::optional<std::string>& host, const std::optional<std::string>& extra) {
  if (!host || host->empty()) return false;
  const std::string h = platform::text::ascii_lower(*host);
  if (extra && h == platform::text::ascii_lower(*extra)) return true;
  // The leading dot matters: "objects.githubusercontent.com" passes, while
  // "notgithubusercontent.com" and the bare domain do not.
  return h == "github.com" || h == "api.github.com" || h.ends_with(".githubusercontent.com");
}

}  // namespace pemma
