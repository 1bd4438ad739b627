/*
 * Builds the relay's HTTP requests as Call values and turns its answers into typed results or a
 * RelayError. The *_call functions check ids, tokens and paths before they put them into a Call,
 * so bad input ends as Malformed without a request. For the answers, data_of checks the status and
 * opens the common JSON envelope; parse_created and parse_meta then read the inner data with a
 * second reader, and parse_done needs only the success. parse_download goes by the status alone.
 * part_ranges divides an upload into the pieces that part_call sends one by one.
 */
#include <tarnwick_core/share/relay.hpp>

#include <array>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/share/link.hpp>

namespace tarnwick_core::share::relay {

namespace {

using platform::lang::tr;
using K = RelayErrorKind;

RelayError malformed() { return RelayError{.kind = K::Malformed}; }
// The cast to 16 bits loses nothing because callers have passed good_status first, which limits
// the value to 100 to 999.
RelayError status_error(long status) { return RelayError{.kind = K::Status, .status = std::uint16_t(status)}; }

bool b64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool good_status(long status) { return status >= 100 && status <= 999; }
bool success_status(long status) { return status >= 200 && status <= 299; }

// Maps the relay's error codes to kinds. A code not listed here falls back to Status or Malformed
// in data_of.
constexpr std::array<std::pair<std::string_view, K>, 7> CODES = {{
    {"too_large", K::TooLarge}, {"cap_reached", K::CapReached}, {"rate_limited", K::RateLimited},
    {"not_found", K::NotFound}, {"bad_token", K::BadToken}, {"bad_part", K::BadPart},
    {"size_mismatch", K::SizeMismatch},
}};

struct Envelope {
  bool success = false;
  std::optional<std::string> data;  ///< the JSON text of a non-null "data"
  std::optional<std::string> code;  ///< "error"."code"
};

// Reads the outer object of an answer. "success" must be there exactly once, "data" and "error"
// may be null or absent, and unknown keys are skipped, so the relay can add fields. Nothing is
// returned when the text is not such an object or has more text behind it.
std::optional<Envelope> read_envelope(std::string_view body) {
  json::Reader r(body);
  Envelope env;
  bool has_success = false;
  if (!r.begin_object("struct Envelope")) return std::nullopt;
  std::string key;
  while (r.next_key(key)) {
    if (key == "success") {
      if (has_success) return std::nullopt;
      has_success = true;
      env.success = r.read_bool();
    } else if (key == "data") {
      if (r.take_null()) continue;
      r.peek();
      // The value is not interpreted here: the positions before and after skip_value cut its raw
      // text out of body. For {"success":true,"data":{"size":5}} env.data becomes {"size":5},
      // which parse_meta reads with its own reader.
      const std::size_t start = r.mark().pos;
      r.skip_value();
      if (!r.ok()) return std::nullopt;
      env.data = std::string(body.substr(start, r.mark().pos - start));
    } else if (key == "error") {
      if (r.take_null()) continue;
      bool has_code = false;
      if (!r.begin_object("struct ErrorBody")) return std::nullopt;
      std::string inner;
      while (r.next_key(inner)) {
        if (inner == "code") {
          has_code = true;
          env.code = r.read_string();
        } else {
          r.skip_value();
        }
      }
      // An error object without a code makes the whole envelope unreadable; data_of then has only
      // the HTTP status to go by.
      if (!has_code) return std::nullopt;
    } else {
      r.skip_value();
    }
    if (!r.ok()) return std::nullopt;
  }
  if (r.ok()) r.finish();
  if (!r.ok() || !has_success) return std::nullopt;
  return env;
}

// Fills the parts that the calls share. The path must start with "/", as base_url ends with the
// host. Headers, body, token and files stay empty until the caller sets them.
Call base_call(std::string method, std::string path, std::chrono::seconds timeout) {
  return Call{.method = std::move(method), .url = base_url() + std::move(path), .timeout = timeout};
}

}  // namespace

std::string base_url() { return "https://" + link::share_host(); }

// Ids go into URL paths without escaping, so the alphabet matters as much as the length: "/", "?",
// "%" and "." all fail.
bool is_valid_id(std::string_view id) {
  if (id.size() != 22) return false;
  for (char c : id)
    if (!b64url_char(c)) return false;
  return true;
}

// Length 1 to 128 in the same alphabet as ids. With no space or line break possible, the token
// stays one word in the header it is sent in.
bool is_valid_token(std::string_view token) {
  if (token.empty() || token.size() > 128) return false;
  for (char c : token)
    if (!b64url_char(c)) return false;
  return true;
}

// Carries no token, because the owner token first arrives in the answer that parse_created reads.
// It takes no text input either and so cannot fail.
Call create_call(std::uint64_t size) {
  Call c = base_call("POST", "/v1/shares", std::chrono::seconds(30));
  c.headers = {{"Content-Type", "application/json"}};
  // Doubled braces are fmt's way to write a single one: size 1000 gives {"size":1000}.
  c.body = fmt::format("{{\"size\":{}}}", size);
  return c;
}

std::expected<Call, RelayError> part_call(std::string_view id, std::uint32_t part, std::string_view token, const fs::path& file) {
  // All three inputs are checked before anything is built, and the error does not tell which one
  // was refused.
  if (!is_valid_id(id) || !is_valid_token(token) || !platform::utf8::valid(file.native())) return std::unexpected(malformed());
  Call c = base_call("PUT", fmt::format("/v1/shares/{}/parts/{}", id, part), std::chrono::seconds(1800));
  c.headers = {{"Content-Type", "application/octet-stream"}};
  c.upload = file;
  c.token = std::string(token);
  return c;
}

// Sends neither a body nor a Content-Type; the id in the path and the token say it all.
std::expected<Call, RelayError> complete_call(std::string_view id, std::string_view token) {
  if (!is_valid_id(id) || !is_valid_token(token)) return std::unexpected(malformed());
  Call c = base_call("POST", fmt::format("/v1/shares/{}/complete", id), std::chrono::seconds(30));
  c.token = std::string(token);
  return c;
}

// Needs no token: the id is enough to ask for a share's size and expiry.
std::expected<Call, RelayError> meta_call(std::string_view id) {
  if (!is_valid_id(id)) return std::unexpected(malformed());
  return base_call("GET", fmt::format("/v1/shares/{}", id), std::chrono::seconds(30));
}

std::expected<Call, RelayError> download_call(std::string_view id, const fs::path& output, std::uint64_t size) {
  if (!is_valid_id(id) || !platform::utf8::valid(output.native())) return std::unexpected(malformed());
  // Allows one second for each 65536 bytes, but never less than 1800 seconds. The minimum holds up
  // to 117964800 bytes; a share of MAX_SEALED bytes gets 2147483648 / 65536 = 32768 seconds.
  const std::uint64_t limit = std::max<std::uint64_t>(1800, size / 65536);
  Call c = base_call("GET", fmt::format("/v1/shares/{}/blob", id), std::chrono::seconds(std::int64_t(limit)));
  c.output = output;
  c.max_filesize = size;
  return c;
}

// Uses the same URL as meta_call; only the method and the token make it a deletion.
std::expected<Call, RelayError> delete_call(std::string_view id, std::string_view token) {
  if (!is_valid_id(id) || !is_valid_token(token)) return std::unexpected(malformed());
  Call c = base_call("DELETE", fmt::format("/v1/shares/{}", id), std::chrono::seconds(30));
  c.token = std::string(token);
  return c;
}

// Succeeds only if the status is 2xx and the envelope says success. Otherwise a known code
// decides, whatever the status: 404 with "not_found" gives NotFound. Without a known code, a 2xx
// answer is Malformed and another one keeps its number, so a 502 with an HTML page becomes Status
// 502.
std::expected<std::optional<std::string>, RelayError> data_of(const Answer& answer) {
  if (!good_status(answer.status)) return std::unexpected(malformed());
  const auto env = read_envelope(answer.body);
  const bool ok_status = success_status(answer.status);
  if (!env) return std::unexpected(ok_status ? malformed() : status_error(answer.status));
  // A success without data is still a success here; callers that need data check the inner
  // optional themselves.
  if (ok_status && env->success) return env->data;
  if (env->code)
    for (const auto& [code, kind] : CODES)
      if (*env->code == code) return std::unexpected(RelayError{.kind = kind});
  return std::unexpected(ok_status ? malformed() : status_error(answer.status));
}

std::expected<Created, RelayError> parse_created(const Answer& answer, std::uint64_t size) {
  auto data = data_of(answer);
  if (!data) return std::unexpected(data.error());
  if (!*data) return std::unexpected(malformed());
  json::Reader r(**data);
  Created c;
  // Each expected key sets its own bit, and 1 + 2 + 4 + 8 = 15 means that all four came. A
  // repeated key sets the same bit again and its last value stays.
  unsigned seen = 0;
  if (r.begin_object("struct CreatedData")) {
    std::string key;
    while (r.next_key(key)) {
      if (key == "id") { c.id = r.read_string(); seen |= 1; }
      else if (key == "owner_token") { c.owner_token = r.read_string(); seen |= 2; }
      else if (key == "part_size") { c.part_size = r.read_u64(); seen |= 4; }
      else if (key == "expires_at") { c.expires_at = r.read_i64(); seen |= 8; }
      else r.skip_value();
    }
  }
  if (r.ok()) r.finish();
  if (!r.ok() || seen != 15) return std::unexpected(malformed());
  // The lower limit on part_size also keeps the division below from dividing by zero, so this
  // check must stay first.
  if (!is_valid_id(c.id) || !is_valid_token(c.owner_token) || c.part_size < MIN_PART || c.part_size > MAX_PART)
    return std::unexpected(malformed());
  // Rounds up to count the parts: 10485761 bytes in parts of 5242880 need 3, the last with one
  // byte. More than MAX_PARTS parts cannot be uploaded, so such an answer is refused before the
  // upload starts.
  if ((size + c.part_size - 1) / c.part_size > MAX_PARTS) return std::unexpected(malformed());
  return c;
}

std::expected<MetaData, RelayError> parse_meta(const Answer& answer) {
  auto data = data_of(answer);
  if (!data) return std::unexpected(data.error());
  if (!*data) return std::unexpected(malformed());
  json::Reader r(**data);
  MetaData m;
  unsigned seen = 0;
  if (r.begin_object("struct MetaData")) {
    std::string key;
    while (r.next_key(key)) {
      if (key == "size") { m.size = r.read_u64(); seen |= 1; }
      else if (key == "expires_at") { m.expires_at = r.read_i64(); seen |= 2; }
      else r.skip_value();
    }
  }
  if (r.ok()) r.finish();
  // Both keys must have come (1 + 2 = 3). The size has to lie between 1 and MAX_SEALED, which also
  // bounds the time limit that download_call works out from such a size.
  if (!r.ok() || seen != 3 || m.size < 1 || m.size > MAX_SEALED) return std::unexpected(malformed());
  return m;
}

// Any data in the answer is dropped; only success or the error matters.
std::expected<void, RelayError> parse_done(const Answer& answer) {
  auto data = data_of(answer);
  if (!data) return std::unexpected(data.error());
  return {};
}

// The body went to the output file, so there is no envelope to read here and NotFound has to come
// from the status 404. Only 200 counts as success: a 206 would mean partial content and becomes
// Status 206.
std::expected<void, RelayError> parse_download(const Answer& answer) {
  if (!good_status(answer.status)) return std::unexpected(malformed());
  if (answer.status == 200) return {};
  if (answer.status == 404) return std::unexpected(RelayError{.kind = K::NotFound});
  return std::unexpected(status_error(answer.status));
}

// Splits total bytes into consecutive parts; all are part_size long except perhaps the last. Total
// 12 with part_size 5 gives (0, 5), (5, 5), (10, 2), and total 0 gives no parts.
std::vector<std::pair<std::uint64_t, std::uint64_t>> part_ranges(std::uint64_t total, std::uint64_t part_size) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  // Guards the division below; a part size of zero gives an empty list.
  if (part_size == 0) return out;
  const std::uint64_t parts = (total + part_size - 1) / part_size;
  for (std::uint64_t i = 0; i < parts; ++i) {
    const std::uint64_t offset = i * part_size;
    // The rounding up ensures offset < total for each i, so the unsigned subtraction cannot wrap.
    out.emplace_back(offset, std::min(part_size, total - offset));
  }
  return out;
}

// Fixed English, unlike message, and the only one of the two that shows the status number and the
// transport detail. Malformed names both causes because refused arguments and unreadable answers
// share that kind.
std::string RelayError::text() const {
  switch (kind) {
    case K::TooLarge: return "too large";
    case K::CapReached: return "cap reached";
    case K::RateLimited: return "rate limited";
    case K::NotFound: return "not found";
    case K::BadToken: return "bad token";
    case K::BadPart: return "bad part";
    case K::SizeMismatch: return "size mismatch";
    case K::Status: return fmt::format("server status {}", status);
    case K::Malformed: return "malformed response or input";
    case K::Transport: return fmt::format("transport: {}", detail);
  }
  return {};
}

// Leaves out status and detail, so a log needs RelayError::text beside it. The switch has no
// default label, which lets compilers warn when a new kind has no text.
std::string message(const RelayError& e) {
  switch (e.kind) {
    case K::TooLarge:
      return std::string(tr("The session is too large to share by link, so use Export instead.",
                            "La sesión es demasiado grande para compartirla por enlace, así que usa Exportar."));
    case K::CapReached:
      return std::string(tr("The share service is full right now, so try again later or use Export.",
                            "El servicio para compartir está lleno ahora, así que inténtalo más tarde o usa Exportar."));
    case K::RateLimited:
      return std::string(tr("This network created too many links in the last hour, so try again later or use Export.",
                            "Esta red creó demasiados enlaces en la última hora, así que inténtalo más tarde o usa Exportar."));
    case K::NotFound:
      return std::string(tr("The link expired, was deleted or does not exist.", "El enlace caducó, se borró o no existe."));
    case K::BadToken:
      return std::string(tr("The share service did not accept the owner credential of this link.",
                            "El servicio para compartir no aceptó la credencial de dueño de este enlace."));
    case K::BadPart:
      return std::string(tr("The share service did not accept a part of the upload, so try again.",
                            "El servicio para compartir no aceptó una parte de la subida, así que inténtalo otra vez."));
    case K::SizeMismatch:
      return std::string(tr("The uploaded bytes do not match the reserved size, so try again.",
                            "Los bytes subidos no coinciden con el tamaño reservado, así que inténtalo otra vez."));
    case K::Status:
      return std::string(tr("The share service had an error, so try again later.",
                            "El servicio para compartir tuvo un error, así que inténtalo más tarde."));
    case K::Malformed:
      return std::string(tr("The share service sent an answer that Tarnwick cannot read.",
                            "El servicio para compartir envió una respuesta que Tarnwick no puede leer."));
    case K::Transport:
      return std::string(tr("Tarnwick could not reach the share service, so check the network and try again.",
                            "Tarnwick no pudo conectar con el servicio para compartir, así que revisa la red e inténtalo otra vez."));
  }
  return {};
}

}  // namespace tarnwick_core::share::relay
