// Building the Machines API requests and reading Fly.io's refusals.

#include <tarnwick_core/fly/fly.hpp>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include <platform/environment.hpp>
#include <platform/lang.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick_core::fly {
namespace {

using platform::lang::tr;
namespace text = tarnwick_core::agent_text;

std::string shown(std::string_view value) { return text::debug_quoted(value); }

std::string fmt_tr(std::string_view en, std::string_view es, std::string_view value) {
  return fmt::format(fmt::runtime(tr(en, es)), value);
}

// The first `n` characters of a text.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) (void)text::next_code_point(s, i);
  return std::string(s.substr(0, i));
}

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool id_ok(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), id_char);
}

RequestError err(RequestError::Kind kind, std::string_view value = {}) { return RequestError{kind, std::string(value)}; }

// A JSON object written compactly, members in the order given.
struct Compact {
  std::string out = "{";
  void key(std::string_view k) {
    if (out.size() > 1 && out.back() != '{' && out.back() != '[') out += ',';
    tarnwick_core::json::append_quoted(out, k);
    out += ':';
  }
  void str(std::string_view k, std::string_view v) {
    key(k);
    tarnwick_core::json::append_quoted(out, v);
  }
  void raw(std::string_view k, std::string_view v) {
    key(k);
    out += v;
  }
  std::string done() { return out + "}"; }
};

}  // namespace

std::string base_url() {
  if (auto host = platform::environment::non_empty("TARNWICK_FLY_HOST")) return fmt::format("https://{}/v1", *host);
  return std::string(DEFAULT_BASE);
}

std::string ca_file() {
  return platform::environment::get("TARNWICK_FLY_CA_FILE").value_or("");
}

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

std::string RequestError::text() const {
  using K = Kind;
  switch (kind) {
    case K::NoToken:
      return std::string(tr("There is no Fly.io token. Add one in Settings \u2192 Cloud.",
                            "No hay token de Fly.io. Agr\u00e9galo en Ajustes \u2192 Nube."));
    case K::BadToken:
      return std::string(tr("The Fly.io token has characters that are not allowed.",
                            "El token de Fly.io tiene caracteres no permitidos."));
    case K::BadApp:
      return fmt_tr("The Fly.io app name {} is not valid.", "El nombre de app de Fly.io {} no es v\u00e1lido.", shown(value));
    case K::BadMachine:
      return fmt_tr("The Fly.io machine id {} is not valid.", "El id de m\u00e1quina de Fly.io {} no es v\u00e1lido.", shown(value));
    case K::BadVolume:
      return fmt_tr("The Fly.io volume id {} is not valid.", "El id de volumen de Fly.io {} no es v\u00e1lido.", shown(value));
    case K::BadAddress:
      return fmt_tr("The address {} is not an IPv4 address.", "La direcci\u00f3n {} no es una direcci\u00f3n IPv4.", shown(value));
    case K::BadRegion:
      return fmt_tr("The Fly.io region {} is not valid.", "La regi\u00f3n de Fly.io {} no es v\u00e1lida.", shown(value));
    case K::BadOrganization:
      return fmt_tr("The Fly.io organization {} is not valid.", "La organizaci\u00f3n de Fly.io {} no es v\u00e1lida.",
                    shown(value));
    case K::NoCommand: return std::string(tr("There is no command to run.", "No hay comando para ejecutar."));
    case K::BadWait:
      return fmt::format(fmt::runtime(tr("The wait time {} s is out of range (1 to 60).",
                                         "El tiempo de espera {} s est\u00e1 fuera de rango (1 a 60).")),
                         wait);
  }
  return {};
}

std::string ApiError::user_text() const {
  switch (kind) {
    case Kind::Unauthorized: return std::string(tr("The Fly.io token is not valid.", "El token de Fly.io no es v\u00e1lido."));
    case Kind::NameTaken:
      return std::string(tr("Fly.io already has an app with that name.", "Fly.io ya tiene una app con ese nombre."));
    case Kind::Rejected:
      if (message.empty()) {
        return fmt::format(fmt::runtime(tr("Fly.io rejected the request (HTTP {}).", "Fly.io rechaz\u00f3 la solicitud (HTTP {}).")),
                           status);
      }
      return fmt::format(fmt::runtime(tr("Fly.io rejected the request (HTTP {}): {}", "Fly.io rechaz\u00f3 la solicitud (HTTP {}): {}")),
                         status, message);
  }
  return {};
}

std::string trim_token(std::string_view token) { return std::string(text::trim(token)); }

std::string redact(std::string_view source, std::string_view secret) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= secret.size(); ++i) {
    if (i == secret.size() || secret[i] == ',' || secret[i] == ' ') {
      std::string_view part = secret.substr(start, i - start);
      if (text::code_points(part) >= 8) pieces.emplace_back(part);
      start = i + 1;
    }
  }
  if (!secret.empty()) pieces.emplace_back(secret);
  std::stable_sort(pieces.begin(), pieces.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out(source);
  for (const std::string& piece : pieces) {
    std::string next;
    std::size_t at = 0;
    for (std::size_t found; (found = out.find(piece, at)) != std::string::npos; at = found + piece.size()) {
      next.append(out, at, found - at);
      next += "[token]";
    }
    next.append(out, at);
    out = std::move(next);
  }
  return out;
}

ApiError parse_error(std::uint16_t status, std::string_view body, std::string_view token) {
  if (status == 401) return ApiError{ApiError::Kind::Unauthorized, status, {}};
  const std::string secret = trim_token(token);
  const std::string redacted = redact(body, secret);
  std::optional<std::string> error, word;
  bool read = false;
  {
    json::Reader r(redacted);
    static constexpr std::string_view FIELDS[] = {"error", "status"};
    static constexpr json::StructShape LAYOUT{"RawError", FIELDS, 0, 0};
    std::optional<std::string> e, s;
    if (r.peek() == json::Kind::Object) {
      json::read_struct(r, LAYOUT, [&](std::size_t i) {
        auto value = json::read_optional(r, [](json::Reader& rr) { return rr.read_string(); });
        (i == 0 ? e : s) = std::move(value);
      });
      r.finish();
      if (r.ok()) {
        read = true;
        error = std::move(e);
        word = std::move(s);
      }
    }
  }
  if (status == 422 && read && word == "name_taken") return ApiError{ApiError::Kind::NameTaken, status, {}};
  std::string message = error ? *error : std::string(text::trim(redacted));
  message = first_chars(redact(message, secret), 300);
  return ApiError{ApiError::Kind::Rejected, status, std::move(message)};
}

std::expected<CurlRequest, RequestError> request(std::string_view token, Method method, std::string_view path,
                                                 const std::optional<std::string>& json_body,
                                                 std::uint16_t timeout_secs) {
  const std::string trimmed = trim_token(token);
  if (trimmed.empty()) return std::unexpected(err(RequestError::Kind::NoToken));
  for (std::size_t i = 0; i < trimmed.size();) {
    const char32_t cp = text::next_code_point(trimmed, i);
    if (text::is_control(cp) || cp == U'"' || cp == U'\\') return std::unexpected(err(RequestError::Kind::BadToken));
  }
  CurlRequest built;
  built.method = method;
  built.url = base_url() + std::string(path);
  built.headers.emplace_back("Authorization", "Bearer " + trimmed);
  if (json_body) {
    built.headers.emplace_back("Content-Type", "application/json");
    built.body = *json_body;
  }
  built.timeout_secs = timeout_secs;
  return built;
}

std::expected<void, RequestError> check_app(std::string_view app) {
  const bool ok = !app.empty() && app.size() <= 63 && app.front() != '-' && app.back() != '-' &&
                  std::all_of(app.begin(), app.end(), [](char c) { return lower_or_digit(c) || c == '-'; });
  if (!ok) return std::unexpected(err(RequestError::Kind::BadApp, app));
  return {};
}
std::expected<void, RequestError> check_machine(std::string_view id) {
  if (!id_ok(id)) return std::unexpected(err(RequestError::Kind::BadMachine, id));
  return {};
}
std::expected<void, RequestError> check_volume(std::string_view id) {
  if (!id_ok(id)) return std::unexpected(err(RequestError::Kind::BadVolume, id));
  return {};
}
std::expected<void, RequestError> check_region(std::string_view region) {
  if (region.empty() || region.size() > 8 || !std::all_of(region.begin(), region.end(), lower_or_digit))
    return std::unexpected(err(RequestError::Kind::BadRegion, region));
  return {};
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view s) {
  if (s.size() > 15) return std::nullopt;
  std::array<std::uint8_t, 4> ip{};
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= s.size() || s[at] != '.') return std::nullopt;
      ++at;
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (at + digits < s.size() && s[at + digits] >= '0' && s[at + digits] <= '9' && digits < 4) {
      value = value * 10 + unsigned(s[at + digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && s[at] == '0')) return std::nullopt;
    ip[std::size_t(part)] = std::uint8_t(value);
    at += digits;
  }
  if (at != s.size()) return std::nullopt;
  return ip;
}

std::string dotted(const std::array<std::uint8_t, 4>& ip) { return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]); }

std::string app_name(std::uint8_t a, std::uint8_t b, std::uint8_t c) { return fmt::format("tarnwick-{:02x}{:02x}{:02x}", a, b, c); }

std::expected<std::string, RequestError> app_path(std::string_view app) {
  if (auto ok = check_app(app); !ok) return std::unexpected(ok.error());
  return "/apps/" + std::string(app);
}

std::expected<std::string, RequestError> machine_path(std::string_view app, std::string_view machine) {
  auto path = app_path(app);
  if (!path) return path;
  if (auto ok = check_machine(machine); !ok) return std::unexpected(ok.error());
  return *path + "/machines/" + std::string(machine);
}

std::string guest() { return R"({"cpu_kind":"shared","cpus":2,"memory_mb":4096})"; }

Built create_app_request(std::string_view token, std::string_view app, std::string_view org_slug) {
  if (auto ok = check_app(app); !ok) return std::unexpected(ok.error());
  Compact body;
  body.str("name", app);
  body.str("org_slug", org_slug);
  return request(token, Method::Post, "/apps", body.done(), 30);
}

Built delete_app_request(std::string_view token, std::string_view app) {
  auto path = app_path(app);
  if (!path) return std::unexpected(path.error());
  return request(token, Method::Delete, *path, std::nullopt, 30);
}

Built set_secret_request(std::string_view token, std::string_view app, std::string_view name, std::string_view value) {
  auto path = app_path(app);
  if (!path) return std::unexpected(path.error());
  Compact values;
  values.str(name, value);
  Compact body;
  body.raw("values", values.done());
  return request(token, Method::Post, *path + "/secrets", body.done(), 30);
}

Built assign_ipv4_request(std::string_view token, std::string_view app) {
  auto path = app_path(app);
  if (!path) return std::unexpected(path.error());
  Compact body;
  body.str("type", "v4");
  return request(token, Method::Post, *path + "/ip_assignments", body.done(), 30);
}

Built release_ip_request(std::string_view token, std::string_view app, std::string_view address) {
  auto ip = parse_ipv4(address);
  if (!ip) return std::unexpected(err(RequestError::Kind::BadAddress, address));
  auto path = app_path(app);
  if (!path) return std::unexpected(path.error());
  return request(token, Method::Delete, *path + "/ip_assignments/" + dotted(*ip), std::nullopt, 30);
}

Built create_volume_request(std::string_view token, std::string_view app, std::string_view region) {
  auto path = app_path(app);
  if (!path) return std::unexpected(path.error());
  if (auto ok = check_region(region); !ok) return std::unexpected(ok.error());
  Compact body;
  body.str("name", "tarnwick_data");
  body.str("region", region);
  body.raw("size_gb", "10");
  body.raw("compute", guest());
  return request(token, Method::Post, *path + "/volumes", body.done(), 30);
}

Built delete_volume_request(std::string_view token, std::string_view app, std::string_view volume) {
  auto path = app_path(app);
  if (!path) return std::unexpected(path.error());
  if (auto ok = check_volume(volume); !ok) return std::unexpected(ok.error());
  return request(token, Method::Delete, *path + "/volumes/" + std::string(volume), std::nullopt, 30);
}

Built create_machine_request(std::string_view token, std::string_view app, const MachineSpec& spec) {
  auto path = app_path(app);
  if (!path) return std::unexpected(path.error());
  if (auto ok = check_region(spec.region); !ok) return std::unexpected(ok.error());
  if (auto ok = check_volume(spec.volume_id); !ok) return std::unexpected(ok.error());
  Compact mount;
  mount.str("volume", spec.volume_id);
  mount.str("path", "/data");
  Compact port;
  port.raw("port", "22");
  Compact service;
  service.str("protocol", "tcp");
  service.raw("internal_port", "22");
  service.str("autostop", "off");
  service.raw("autostart", "false");
  service.raw("min_machines_running", "0");
  service.raw("ports", "[" + port.done() + "]");
  Compact restart;
  restart.str("policy", "always");
  Compact config;
  config.str("image", spec.image);
  config.raw("guest", guest());
  config.raw("mounts", "[" + mount.done() + "]");
  config.raw("services", "[" + service.done() + "]");
  config.raw("restart", restart.done());
  Compact body;
  body.str("region", spec.region);
  body.raw("min_secrets_version", std::to_string(spec.secrets_version));
  body.raw("config", config.done());
  return request(token, Method::Post, *path + "/machines", body.done(), 30);
}

Built start_machine_request(std::string_view token, std::string_view app, std::string_view machine) {
  auto path = machine_path(app, machine);
  if (!path) return std::unexpected(path.error());
  return request(token, Method::Post, *path + "/start", std::nullopt, 30);
}

Built stop_machine_request(std::string_view token, std::string_view app, std::string_view machine) {
  auto path = machine_path(app, machine);
  if (!path) return std::unexpected(path.error());
  return request(token, Method::Post, *path + "/stop", std::nullopt, 30);
}

Built delete_machine_request(std::string_view token, std::string_view app, std::string_view machine) {
  auto path = machine_path(app, machine);
  if (!path) return std::unexpected(path.error());
  return request(token, Method::Delete, *path + "?force=true", std::nullopt, 30);
}

Built wait_started_request(std::string_view token, std::string_view app, std::string_view machine, std::uint8_t timeout) {
  if (timeout < 1 || timeout > 60) return std::unexpected(RequestError{RequestError::Kind::BadWait, {}, timeout});
  auto path = machine_path(app, machine);
  if (!path) return std::unexpected(path.error());
  return request(token, Method::Get, fmt::format("{}/wait?state=started&timeout={}", *path, timeout), std::nullopt,
                 std::uint16_t(timeout + 10));
}

Built exec_request(std::string_view token, std::string_view app, std::string_view machine,
                   const std::vector<std::string>& command, std::uint8_t timeout) {
  auto path = machine_path(app, machine);
  if (!path) return std::unexpected(path.error());
  if (command.empty()) return std::unexpected(err(RequestError::Kind::NoCommand));
  std::string words = "[";
  for (const std::string& word : command) {
    if (words.size() > 1) words += ',';
    tarnwick_core::json::append_quoted(words, word);
  }
  words += ']';
  Compact body;
  body.raw("command", words);
  body.raw("timeout", std::to_string(timeout));
  return request(token, Method::Post, *path + "/exec", body.done(), std::uint16_t(timeout + 10));
}

Built current_token_request(std::string_view token) {
  return request(token, Method::Get, "/tokens/current", std::nullopt, 30);
}

CurlRequest regions_request() {
  CurlRequest built;
  built.url = base_url() + "/platform/regions";
  return built;
}

}  // namespace tarnwick_core::fly
