/*
 * Talks to two WhatsApp gateways, GOWA and OpenWA, through one JSON-over-HTTP client. An operation
 * usually finds its device or session id, calls `WAHTTP::call`, passes the answer through its
 * class's `check`, and then reads the body. A failed transfer becomes an error in `call`, while an
 * HTTP error status comes back as a normal answer, so `check` has to run before a body is taken as
 * a result. The id is remembered under `lock_`: `device()` and `session()` write it,
 * `currentDevice()` and `currentSession()` reuse it, and `status()` looks it up afresh. Message
 * lists are returned oldest first.
 */
#include <Pemma/WhatsApp/WhatsAppProvider.hpp>

#include <OlvaneKit/Shared/WebAddress.hpp>

#include <platform/desktop/http.hpp>
#include <platform/text.hpp>
#include <platform/url.hpp>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <chrono>

namespace pemma {
namespace {

namespace http = platform::desktop::http;
using nlohmann::json;

// Plain ASCII ranges, so the locale has no influence, as it would with isalnum.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A query's name or value: ":", "@" and "/" stand as they are.
std::string queryText(std::string_view text) { return platform::url::percent_encode(text, ":@/"); }

// Only the characters a URL path carries as they are.
bool validPath(std::string_view path) {
  // "%" is allowed because ids arrive already percent-encoded. A space, "?", "#" or a byte above
  // 127 makes the path invalid; "?" and "#" would otherwise end the path early.
  static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/%";
  return std::all_of(path.begin(), path.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return unreserved(u) || allowed.find(c) != std::string_view::npos;
  });
}

std::optional<json> decode(std::string_view body) {
  // The `false` turns exceptions off: malformed text gives a discarded value, which becomes none
  // here.
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A string field of an object in the answer, read at `outer` then `key`
// (`outer` empty: the top level).
std::optional<std::string> answerText(std::string_view body, const char* outer, const char* key) {
  const auto doc = decode(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  // Points into `doc` instead of copying, so `doc` has to live until the text has been taken out.
  const json* holder = &*doc;
  if (outer[0] != '\0') {
    const auto found = doc->find(outer);
    if (found == doc->end() || !found->is_object()) return std::nullopt;
    holder = &*found;
  }
  const auto found = holder->find(key);
  // A field of another type counts as missing: the number 12 gives none, not "12".
  if (found == holder->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void sortByDate(std::vector<WAMessage>& messages) {
  // Stable, so messages with the same date keep the order in which they were added.
  std::stable_sort(messages.begin(), messages.end(), [](const WAMessage& a, const WAMessage& b) { return a.date < b.date; });
}

}  // namespace


WAResult<WAHTTP::Answer> WAHTTP::call(std::string_view method, std::string_view path, const Query& query,
                                      const std::optional<json>& body, double timeout) const {
  // The base address is checked before anything is sent; one that cannot be read, or has another
  // scheme, is reported like a gateway that does not answer.
  const auto parts = webAddress(base_);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::unexpected(WAError::unreachable());
  // Trims the base path's slashes so the join has exactly one: "/gw/" with "/devices" gives
  // "/gw/devices", and "/" gives "/devices". `path` must therefore begin with a slash.
  std::string_view own = parts->path;
  while (!own.empty() && own.front() == '/') own.remove_prefix(1);
  while (!own.empty() && own.back() == '/') own.remove_suffix(1);
  const std::string requestPath = own.empty() ? std::string(path) : "/" + std::string(own) + std::string(path);
  // Guards the ids that callers put into a path, including OpenWA's session ids, which are
  // inserted without encoding.
  if (!validPath(requestPath)) return std::unexpected(WAError::refused(WA_INVALID_CHAT_ID));
  // The base address's own query survives only when the call has none: "?a=1" with a limit of 20
  // is sent as "limit=20".
  std::string queryPart = parts->query;
  if (!query.empty()) {
    queryPart.clear();
    for (const auto& [name, value] : query) {
      if (!queryPart.empty()) queryPart += "&";
      queryPart += queryText(name) + "=" + queryText(value);
    }
  }
  const auto address = webAddressWith(base_, requestPath, queryPart);
  if (!address) return std::unexpected(WAError::unreachable());
  const std::string& url = *address;
  // Judged on the finished address, the one that is really requested. Plain http to another
  // machine is refused, since headers and messages would cross the network unencrypted.
  const bool loopback = http::is_loopback_url(url);
  if (parts->scheme == "http" && !loopback) return std::unexpected(WAError::refused(WA_INSECURE_URL));

  http::Request request;
  request.method = std::string(method);
  request.url = url;
  // Drops an Accept header in any letter case, so that the one added below is the only one.
  for (const auto& header : headers_)
    if (platform::text::ascii_lower(header.first) != "accept") request.headers.push_back(header);
  request.headers.emplace_back("Accept", "application/json");
  if (body) {
    request.body = body->dump();
    request.headers.emplace_back("Content-Type", "application/json");
  }
  // At least one millisecond: 45 gives 45000, and 0 or a negative number gives 1.
  request.timeout = std::chrono::milliseconds(std::int64_t(std::max(0.001, timeout) * 1000));
  request.allow_loopback_http = true;
  request.no_proxy = true;
  // A redirect is handed back as the answer, where `check` refuses it as it does other statuses
  // outside 200 to 299.
  request.follow_redirects = false;
  // Error answers must keep their bodies, because `check` reads the gateway's error code or
  // message from them.
  request.fail_on_http_error = false;
  // A bare pointer into the shared flag, which must stay alive until the transfer returns.
  request.cancel = cancelled_.get();
  // Catches a cancel that came before the transfer began; the caller sees the same error as for a
  // failed one.
  if (*cancelled_) return std::unexpected(WAError::unreachable());
  auto done = http::transfer(request);
  if (!done) return std::unexpected(WAError::unreachable());
  return Answer{std::move(done->body), done->status};
}

std::string WAHTTP::pathComponent(std::string_view segment) {
  std::string out;
  std::size_t at = 0;
  while (at < segment.size()) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(segment.data() + at),
                                    utf8proc_ssize_t(segment.size() - at), &cp);
    // A byte that is not valid UTF-8 is encoded alone, and reading resumes at the next byte, so
    // the loop moves on with broken input too.
    if (n <= 0) {
      out += platform::url::percent_encode(segment.substr(at, 1));
      ++at;
      continue;
    }
    const auto piece = segment.substr(at, std::size_t(n));
    at += std::size_t(n);
    // Stays NUL for a multi-byte character, so none of the punctuation tests can match it.
    const char c = piece.size() == 1 ? piece[0] : '\0';
    bool keep = c == '-' || c == '.' || c == '_' || c == '~' || c == '@';
    // Letters, marks and numbers of every script are kept unencoded. One outside ASCII, such as
    // "é", then fails `validPath`, and `call` refuses the request as an invalid chat id.
    switch (utf8proc_category(cp)) {
      case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
      case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO: keep = true; break;
      default: break;
    }
    out += keep ? std::string(piece) : platform::url::percent_encode(piece);
  }
  return out;
}

// ---- GOWA ----

WAResult<void> GOWAProvider::check(const WAHTTP::Answer& answer) {
  // The two kinds of 401 differ by the code in the body: AUTHENTICATION_ERROR means WhatsApp is
  // not logged in, anything else that the gateway rejected the credential.
  if (answer.status == 401) {
    if (WAGOWA::errorCode(answer.body) == "AUTHENTICATION_ERROR") return std::unexpected(WAError::notLoggedIn());
    return std::unexpected(WAError::unauthorized());
  }
  if (answer.status >= 200 && answer.status <= 299) return {};
  // Without a code in the body the status stands in, for example "HTTP 500".
  return std::unexpected(WAError::refused(WAGOWA::errorCode(answer.body).value_or(fmt::format("HTTP {}", answer.status))));
}

std::optional<std::string> GOWAProvider::deviceId() const {
  // Copies the id under the lock, so callers hold no lock during their requests.
  std::lock_guard hold(lock_);
  return deviceId_;
}

// Asks the gateway each time and replaces the remembered id. When the list yields no device, one
// is created, so even a status query can change the gateway.
WAResult<WAGOWA::Device> GOWAProvider::device() {
  auto list = http_.call("GET", "/devices");
  if (!list) return std::unexpected(list.error());
  if (auto ok = check(*list); !ok) return std::unexpected(ok.error());
  if (auto found = WAGOWA::device(list->body)) {
    std::lock_guard hold(lock_);
    deviceId_ = found->id;
    return *found;
  }
  auto made = http_.call("POST", "/devices", {}, json{{"device_id", DEVICE_NAME}});
  if (!made) return std::unexpected(made.error());
  if (auto ok = check(*made); !ok) return std::unexpected(ok.error());
  std::lock_guard hold(lock_);
  deviceId_ = DEVICE_NAME;
  // Built without reading the answer's body: a device just created has no login yet and needs a QR
  // code.
  return WAGOWA::Device{DEVICE_NAME, {WAStatus::State::needsQR, std::nullopt}};
}

WAResult<std::string> GOWAProvider::currentDevice() {
  // A remembered id is used without asking whether the gateway still knows it; `status()` is what
  // renews it.
  if (auto id = deviceId()) return *id;
  auto found = device();
  if (!found) return std::unexpected(found.error());
  return found->id;
}

WAResult<WAStatus> GOWAProvider::status() {
  auto found = device();
  if (!found) return std::unexpected(found.error());
  return found->status;
}

// An empty optional is a success that means there is no code to show, either because the device is
// logged in or because no usable image came. An error means the request failed.
WAResult<std::optional<WAQRCode>> GOWAProvider::qrCode() {
  auto id = currentDevice();
  if (!id) return std::unexpected(id.error());
  auto login = http_.call("GET", "/devices/" + WAHTTP::pathComponent(*id) + "/login", {}, std::nullopt, 45);
  if (!login) return std::unexpected(login.error());
  // Has to precede `check`, which would turn this answer into a refusal if it came with an error
  // status.
  if (WAGOWA::errorCode(login->body) == "ALREADY_LOGGED_IN") return std::optional<WAQRCode>();
  if (auto ok = check(*login); !ok) return std::unexpected(ok.error());
  const auto path = WAGOWA::qrPath(login->body);
  if (!path) return std::optional<WAQRCode>();
  auto image = http_.call("GET", path->path, {}, std::nullopt, 10);
  if (!image) return std::unexpected(image.error());
  // The first four bytes of the PNG signature are tested, so an HTML or JSON body sent with status
  // 200 is not passed on as an image.
  if (image->status != 200 || !image->body.starts_with("\x89PNG")) return std::optional<WAQRCode>();
  // Twice the reported seconds less 5, but at least 20: 30 gives 55, and 10 gives 15 and so 20.
  // The 64-bit arithmetic and the cap below keep a huge value within an int.
  const std::int64_t seconds = std::max<std::int64_t>(20, 2 * std::int64_t(path->seconds) - 5);
  return std::optional<WAQRCode>(WAQRCode{std::move(image->body), int(std::min<std::int64_t>(seconds, 1 << 30))});
}

WAResult<void> GOWAProvider::registerWebhook(const std::string& url, const std::string& secret) {
  auto id = currentDevice();
  if (!id) return std::unexpected(id.error());
  auto answer = http_.call("PATCH", "/devices/" + WAHTTP::pathComponent(*id) + "/webhook", {},
                           json{{"webhook_url", url}, {"webhook_secret", secret}, {"webhook_events", "message"}});
  if (!answer) return std::unexpected(answer.error());
  return check(*answer);
}

WAResult<std::vector<WAMessage>> GOWAProvider::recentMessages(Instant since, const std::optional<std::string>& me) {
  auto id = currentDevice();
  if (!id) return std::unexpected(id.error());
  auto list = http_.call("GET", "/chats", {{"limit", "20"}, {"device_id", *id}});
  if (!list) return std::unexpected(list.error());
  if (auto ok = check(*list); !ok) return std::unexpected(ok.error());
  const auto rows = WAGOWA::chats(list->body);
  // Rounded down to the second, so 12:00:05.9 asks from 12:00:05 and messages within that second
  // are not missed. Some may thus be slightly older than `since`.
  const std::string start = fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(since));
  std::vector<WAMessage> out;
  // Bounds the work at eight chats. Rows skipped as too old count towards the eight, since the
  // index runs over the list and not over the requests made.
  for (std::size_t i = 0; i < std::min<std::size_t>(8, rows.size()); ++i) {
    const auto& row = rows[i];
    if (!(row.last > since)) continue;
    // Read again for each chat, because a `status()` on another thread may have replaced the id
    // meanwhile.
    auto device = currentDevice();
    if (!device) return std::unexpected(device.error());
    auto answer = http_.call("GET", "/chat/" + WAHTTP::pathComponent(row.jid) + "/messages",
                             {{"limit", "10"}, {"start_time", start}, {"device_id", *device}});
    // One failing chat fails the whole call; messages gathered from earlier chats are dropped.
    if (!answer) return std::unexpected(answer.error());
    if (auto ok = check(*answer); !ok) return std::unexpected(ok.error());
    for (auto& m : WAGOWA::messages(answer->body, me)) {
      // The list's name fills in only for groups, and only where the message brought none.
      if (!m.chatName && !row.name.empty() && WAJID::isGroup(row.jid)) m.chatName = row.name;
      out.push_back(std::move(m));
    }
  }
  // Needed across chats: the loop appends them one after another, so their dates interleave.
  sortByDate(out);
  return out;
}

WAResult<std::vector<WAMessage>> GOWAProvider::messages(const std::string& chat, int limit,
                                                        const std::optional<std::string>& me) {
  auto id = currentDevice();
  if (!id) return std::unexpected(id.error());
  auto answer = http_.call("GET", "/chat/" + WAHTTP::pathComponent(chat) + "/messages",
                           {{"limit", std::to_string(limit)}, {"device_id", *id}});
  if (!answer) return std::unexpected(answer.error());
  if (auto ok = check(*answer); !ok) return std::unexpected(ok.error());
  auto out = WAGOWA::messages(answer->body, me);
  sortByDate(out);
  return out;
}

WAResult<std::optional<std::string>> GOWAProvider::send(const std::string& text, const std::string& to) {
  auto id = currentDevice();
  if (!id) return std::unexpected(id.error());
  // The device goes into the query, recipient and text into the body.
  auto answer = http_.call("POST", "/send/message", {{"device_id", *id}}, json{{"phone", to}, {"message", text}});
  if (!answer) return std::unexpected(answer.error());
  if (auto ok = check(*answer); !ok) return std::unexpected(ok.error());
  // None here still means the message was accepted, just without a readable id, so it is no reason
  // to send again.
  return answerText(answer->body, "results", "message_id");
}

WAResult<void> GOWAProvider::markRead(const std::string& chat, const std::optional<std::string>& lastIncoming) {
  // Without an incoming message there is nothing to mark, which counts as success and sends no
  // request.
  if (!lastIncoming) return {};
  auto id = currentDevice();
  if (!id) return std::unexpected(id.error());
  auto answer = http_.call("POST", "/message/" + WAHTTP::pathComponent(*lastIncoming) + "/read", {{"device_id", *id}},
                           json{{"phone", chat}});
  if (!answer) return std::unexpected(answer.error());
  return check(*answer);
}

std::optional<std::string> GOWAProvider::groupName(const std::string& chat) {
  if (!WAJID::isGroup(chat)) return std::nullopt;
  auto id = currentDevice();
  if (!id) return std::nullopt;
  auto answer = http_.call("GET", "/group/info", {{"group_id", chat}, {"device_id", *id}});
  // Errors are folded into none, so a caller cannot tell a failed lookup from a group without a
  // name.
  if (!answer || !check(*answer)) return std::nullopt;
  auto name = answerText(answer->body, "results", "Name");
  if (!name || name->empty()) return std::nullopt;
  return name;
}

// ---- OpenWA ----

WAResult<void> OpenWAProvider::check(const WAHTTP::Answer& answer) {
  // Unlike GOWA's check, 403 counts as a rejected credential too, and the body is not consulted.
  if (answer.status == 401 || answer.status == 403) return std::unexpected(WAError::unauthorized());
  if (answer.status >= 200 && answer.status <= 299) return {};
  return std::unexpected(
      WAError::refused(WAOpenWA::errorMessage(answer.body).value_or(fmt::format("HTTP {}", answer.status))));
}

std::string OpenWAProvider::gatewayChat(std::string_view chat) {
  std::string out(chat);
  static constexpr std::string_view person = "@s.whatsapp.net";
  for (std::size_t at; (at = out.find(person)) != std::string::npos;) out.replace(at, person.size(), "@c.us");
  return out;
}

std::optional<std::string> OpenWAProvider::sessionId() const {
  std::lock_guard hold(lock_);
  return sessionId_;
}

// Picks a session, remembers it and starts it if it is idle, or creates one when the list has none
// readable. `status()` comes through here, so asking for the status can start a session.
WAResult<WAOpenWA::Session> OpenWAProvider::session() {
  auto list = http_.call("GET", "/api/sessions");
  if (!list) return std::unexpected(list.error());
  if (auto ok = check(*list); !ok) return std::unexpected(ok.error());
  const auto doc = decode(list->body);
  std::vector<WAOpenWA::Session> sessions;
  if (doc && doc->is_array())
    for (const json& element : *doc)
      if (auto s = WAOpenWA::session(element)) sessions.push_back(*s);

  // The first object named "olvane" decides, readable or not.
  std::optional<WAOpenWA::Session> named;
  // A single element that is not an object leaves `named` empty, although `sessions` still holds
  // the readable ones.
  if (doc && doc->is_array() && std::all_of(doc->begin(), doc->end(), [](const json& v) { return v.is_object(); }))
    for (const json& element : *doc)
      if (const auto name = element.find("name"); name != element.end() && name->is_string() && *name == SESSION_NAME) {
        named = WAOpenWA::session(element);
        break;
      }

  // The order of preference is ready, remembered, named, first. With A remembered but
  // "disconnected" and B "ready", B is chosen; of two ready sessions the earlier wins, even if the
  // other is remembered.
  const auto remembered = sessionId();
  std::optional<WAOpenWA::Session> chosen;
  for (const auto& s : sessions)
    if (s.status == "ready") {
      chosen = s;
      break;
    }
  if (!chosen && remembered)
    for (const auto& s : sessions)
      if (s.id == *remembered) {
        chosen = s;
        break;
      }
  // `named` may itself be empty, and then the first readable session is taken.
  if (!chosen) chosen = named;
  if (!chosen && !sessions.empty()) chosen = sessions.front();

  const auto start = [&](const WAOpenWA::Session& s) -> WAResult<WAOpenWA::Session> {
    auto started = http_.call("POST", "/api/sessions/" + s.id + "/start");
    if (!started) return std::unexpected(started.error());
    if (auto ok = check(*started); !ok) return std::unexpected(ok.error());
    const auto read = decode(started->body);
    // An accepted start whose answer cannot be read returns the session as it was before, with its
    // old status.
    if (auto fresh = read ? WAOpenWA::session(*read) : std::nullopt) return *fresh;
    return s;
  };
  if (chosen) {
    {
      // Remembered before the start, so the id stays known if that fails. The inner block releases
      // the lock before the request goes out.
      std::lock_guard hold(lock_);
      sessionId_ = chosen->id;
    }
    // These three states need a start; any other, such as "ready", is returned untouched.
    if (chosen->status == "created" || chosen->status == "disconnected" || chosen->status == "failed") return start(*chosen);
    return *chosen;
  }
  auto made = http_.call("POST", "/api/sessions", {}, json{{"name", SESSION_NAME}});
  if (!made) return std::unexpected(made.error());
  if (auto ok = check(*made); !ok) return std::unexpected(ok.error());
  const auto read = decode(made->body);
  const auto created = read ? WAOpenWA::session(*read) : std::nullopt;
  // Without a readable session there is no id to start or remember, so a creation the gateway
  // accepted still ends in an error.
  if (!created) return std::unexpected(WAError::refused("session"));
  {
    std::lock_guard hold(lock_);
    sessionId_ = created->id;
  }
  return start(*created);
}

WAResult<std::string> OpenWAProvider::currentSession() {
  if (auto id = sessionId()) return *id;
  auto found = session();
  if (!found) return std::unexpected(found.error());
  return found->id;
}

WAResult<WAStatus> OpenWAProvider::status() {
  auto found = session();
  if (!found) return std::unexpected(found.error());
  return WAOpenWA::status(*found);
}

WAResult<std::optional<WAQRCode>> OpenWAProvider::qrCode() {
  auto id = currentSession();
  if (!id) return std::unexpected(id.error());
  auto answer = http_.call("GET", "/api/sessions/" + *id + "/qr");
  if (!answer) return std::unexpected(answer.error());
  // Taken as "no code at present" and tested ahead of `check`, which would report it as a refusal.
  if (answer->status == 400) return std::optional<WAQRCode>();
  if (auto ok = check(*answer); !ok) return std::unexpected(ok.error());
  auto png = WAOpenWA::qrPNG(answer->body);
  if (!png) return std::optional<WAQRCode>();
  // A fixed 15 seconds, where the GOWA side computes the time from the answer.
  return std::optional<WAQRCode>(WAQRCode{std::move(*png), 15});
}

WAResult<void> OpenWAProvider::registerWebhook(const std::string& url, const std::string& secret) {
  auto id = currentSession();
  if (!id) return std::unexpected(id.error());
  // Looks for a hook with the same address first, so registering again updates it instead of
  // adding a second one that would deliver each event twice.
  auto list = http_.call("GET", "/api/sessions/" + *id + "/webhooks");
  if (!list) return std::unexpected(list.error());
  if (auto ok = check(*list); !ok) return std::unexpected(ok.error());
  const json hook{{"url", url}, {"events", json::array({"message.received", "message.sent"})}, {"secret", secret}};
  std::optional<std::string> existing;
  const auto doc = decode(list->body);
  if (doc && doc->is_array() && std::all_of(doc->begin(), doc->end(), [](const json& v) { return v.is_object(); }))
    for (const json& element : *doc)
      if (const auto u = element.find("url"); u != element.end() && u->is_string() && *u == url) {
        // The first hook with this address decides. If it has no text id it cannot be addressed,
        // and a new one is posted.
        if (const auto wid = element.find("id"); wid != element.end() && wid->is_string()) existing = wid->get<std::string>();
        break;
      }
  auto answer = existing ? http_.call("PUT", "/api/sessions/" + *id + "/webhooks/" + *existing, {}, hook)
                         : http_.call("POST", "/api/sessions/" + *id + "/webhooks", {}, hook);
  if (!answer) return std::unexpected(answer.error());
  return check(*answer);
}

// Shared by both message queries, which differ only in the filter they pass.
WAResult<std::vector<WAMessage>> OpenWAProvider::listMessages(const WAHTTP::Query& query,
                                                              const std::optional<std::string>& me) {
  auto id = currentSession();
  if (!id) return std::unexpected(id.error());
  auto answer = http_.call("GET", "/api/sessions/" + *id + "/messages", query);
  if (!answer) return std::unexpected(answer.error());
  if (auto ok = check(*answer); !ok) return std::unexpected(ok.error());
  auto out = WAOpenWA::messages(answer->body, me);
  sortByDate(out);
  return out;
}

WAResult<std::vector<WAMessage>> OpenWAProvider::recentMessages(Instant since, const std::optional<std::string>& me) {
  // Whole milliseconds since 1970, rounded down: 1.2349 s becomes 1234, so the bound is never
  // later than `since`.
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(since.time_since_epoch()).count();
  return listMessages({{"since", std::to_string(millis)}, {"limit", "50"}, {"inlineMedia", "false"}}, me);
}

WAResult<std::vector<WAMessage>> OpenWAProvider::messages(const std::string& chat, int limit,
                                                          const std::optional<std::string>& me) {
  return listMessages({{"chatId", gatewayChat(chat)}, {"limit", std::to_string(limit)}, {"inlineMedia", "false"}}, me);
}

WAResult<std::optional<std::string>> OpenWAProvider::send(const std::string& text, const std::string& to) {
  auto id = currentSession();
  if (!id) return std::unexpected(id.error());
  auto answer = http_.call("POST", "/api/sessions/" + *id + "/messages/send-text", {},
                           json{{"chatId", gatewayChat(to)}, {"text", text}});
  if (!answer) return std::unexpected(answer.error());
  if (auto ok = check(*answer); !ok) return std::unexpected(ok.error());
  // The id sits at the top level here, hence the empty `outer`; none means it was sent without a
  // readable id.
  return answerText(answer->body, "", "messageId");
}

// Marks the whole chat, so the message id is ignored and the request goes out even when there is
// none.
WAResult<void> OpenWAProvider::markRead(const std::string& chat, const std::optional<std::string>&) {
  auto id = currentSession();
  if (!id) return std::unexpected(id.error());
  auto answer = http_.call("POST", "/api/sessions/" + *id + "/chats/read", {}, json{{"chatId", gatewayChat(chat)}});
  if (!answer) return std::unexpected(answer.error());
  return check(*answer);
}

std::optional<std::string> OpenWAProvider::groupName(const std::string& chat) {
  if (!WAJID::isGroup(chat)) return std::nullopt;
  auto id = currentSession();
  if (!id) return std::nullopt;
  auto answer = http_.call("GET", "/api/sessions/" + *id + "/groups/" + WAHTTP::pathComponent(chat));
  // As with GOWA, a failed request and a missing name both end as none.
  if (!answer || !check(*answer)) return std::nullopt;
  auto name = answerText(answer->body, "", "name");
  if (!name || name->empty()) return std::nullopt;
  return name;
}

}  // namespace pemma
