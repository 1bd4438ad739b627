// Reading Fly.io's answers, flyctl's output and a machine's host key.

#include <tarnwick_core/fly/fly.hpp>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick_core::fly {
namespace {

using platform::lang::tr;
namespace text = tarnwick_core::agent_text;

// Reads one whole document with `read`; the reader's message on a fault.
template <typename F>
std::expected<void, std::string> read_all(std::string_view body, std::string_view what, F&& read) {
  json::Reader r(body);
  read(r);
  // finish runs only after a good read, so an earlier fault keeps its own message. It can fail in
  // turn, hence the second test. Faults stay in the reader, which lets callbacks simply return;
  // callers must check this result before using what they filled.
  if (r.ok()) r.finish();
  if (!r.ok()) return std::unexpected(answer_error(what, r.error().text()));
  return {};
}

std::optional<std::string> opt_string(json::Reader& r) {
  return json::read_optional(r, [](json::Reader& rr) { return rr.read_string(); });
}

// A boolean member where null is refused.
bool strict_bool(json::Reader& r) { return r.read_bool(); }

}  // namespace

std::string answer_error(std::string_view what, std::string_view reason) {
  // The format is picked by language at run time, so the compiler can't check it: both texts must
  // take what first and reason second.
  return fmt::format(fmt::runtime(tr("The Fly.io {} answer is not valid: {}", "La respuesta de Fly.io para {} no es v\u00e1lida: {}")),
                     what, reason);
}

std::expected<std::pair<std::string, std::string>, std::string> parse_machine(std::string_view body) {
  static constexpr std::string_view FIELDS[] = {"id", "state"};
  static constexpr json::StructShape SPEC{"RawMachine", FIELDS, 0b11, 2};
  std::string id, state;
  auto read = read_all(body, "machine", [&](json::Reader& r) {
    // Index 0 is id and 1 is state, after their order in FIELDS.
    json::read_struct(r, SPEC, [&](std::size_t i) { (i == 0 ? id : state) = r.read_string(); });
  });
  if (!read) return std::unexpected(read.error());
  // Valid JSON can still carry an unusable id. The text from check_machine then becomes the reason
  // in the answer error, while state is handed back as read.
  if (auto ok = check_machine(id); !ok) return std::unexpected(answer_error("machine", ok.error().text()));
  return std::pair(std::move(id), std::move(state));
}

std::expected<std::string, std::string> parse_volume_id(std::string_view body) {
  static constexpr std::string_view FIELDS[] = {"id"};
  static constexpr json::StructShape SPEC{"RawId", FIELDS, 0b1, 1};
  std::string id;
  // FIELDS has one name, so the index is ignored; with a second name, both values would land in
  // id.
  auto read = read_all(body, "volume", [&](json::Reader& r) { json::read_struct(r, SPEC, [&](std::size_t) { id = r.read_string(); }); });
  if (!read) return std::unexpected(read.error());
  if (auto ok = check_volume(id); !ok) return std::unexpected(answer_error("volume", ok.error().text()));
  return id;
}

std::expected<std::vector<Region>, std::string> parse_regions(std::string_view body) {
  static constexpr std::string_view FIELDS[] = {"Regions"};
  static constexpr json::StructShape SPEC{"RawRegions", FIELDS, 0b1, 1};
  static constexpr std::string_view REGION_FIELDS[] = {"code", "name", "deprecated", "requires_paid_plan"};
  static constexpr json::StructShape REGION_SPEC{"RawRegion", REGION_FIELDS, 0b11, 2};
  std::vector<Region> regions;
  auto read = read_all(body, "regions", [&](json::Reader& r) {
    json::read_struct(r, SPEC, [&](std::size_t) {
      // Returning here leaves the fault in the reader, where read_all finds it.
      if (!r.begin_array("a sequence")) return;
      while (r.next_element()) {
        Region region;
        // Declared anew for each region, so one region's flags can't carry over to the next. A
        // region that sets neither flag is kept.
        bool deprecated = false, paid = false;
        json::read_struct(r, REGION_SPEC, [&](std::size_t i) {
          switch (i) {
            case 0: region.code = r.read_string(); break;
            case 1: region.name = r.read_string(); break;
            case 2: deprecated = strict_bool(r); break;
            default: paid = strict_bool(r); break;
          }
        });
        // Decided only after the whole object is read, since its members may come in any order. If
        // reading failed midway, a partial region may be added, but the list is then dropped
        // below.
        if (!deprecated && !paid) regions.push_back(std::move(region));
      }
    });
  });
  if (!read) return std::unexpected(read.error());
  // Names compare byte by byte, so capitals sort before small letters. Regions with equal names
  // keep the order of the answer.
  std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.name < b.name; });
  return regions;
}

std::expected<TokenInfo, std::string> parse_current_token(std::string_view body) {
  static constexpr std::string_view FIELDS[] = {"tokens"};
  static constexpr json::StructShape SPEC{"RawTokens", FIELDS, 0b1, 1};
  static constexpr std::string_view TOKEN_FIELDS[] = {"organization", "org_slug", "token_id"};
  static constexpr json::StructShape TOKEN_SPEC{"RawToken", TOKEN_FIELDS, 0b111, 3};
  std::vector<TokenInfo> tokens;
  auto read = read_all(body, "token", [&](json::Reader& r) {
    json::read_struct(r, SPEC, [&](std::size_t) {
      if (!r.begin_array("a sequence")) return;
      while (r.next_element()) {
        TokenInfo t;
        json::read_struct(r, TOKEN_SPEC, [&](std::size_t i) {
          switch (i) {
            case 0: t.organization = r.read_string(); break;
            case 1: t.org_slug = r.read_string(); break;
            default: t.token_id = r.read_string(); break;
          }
        });
        tokens.push_back(std::move(t));
      }
    });
  });
  if (!read) return std::unexpected(read.error());
  // Refused before the loop and the return, which both call front() and need at least one entry.
  if (tokens.empty()) return std::unexpected(answer_error("token", "no token"));
  for (const TokenInfo& t : tokens) {
    // Several entries are fine while they share one slug: "a", "a" returns the first entry, "a",
    // "b" is refused.
    if (t.org_slug != tokens.front().org_slug) return std::unexpected(answer_error("token", "more than one organization"));
  }
  return tokens.front();
}

std::expected<std::array<std::uint8_t, 4>, std::string> parse_ip(std::string_view body) {
  static constexpr std::string_view FIELDS[] = {"ip"};
  static constexpr json::StructShape SPEC{"RawIp", FIELDS, 0b1, 1};
  std::string ip;
  auto read = read_all(body, "IP address", [&](json::Reader& r) { json::read_struct(r, SPEC, [&](std::size_t) { ip = r.read_string(); }); });
  if (!read) return std::unexpected(read.error());
  auto parsed = parse_ipv4(ip);
  // A well-read string is not enough: it must also parse into four octets, so an IPv6 address ends
  // here.
  if (!parsed) return std::unexpected(answer_error("IP address", "not an IPv4 address"));
  return *parsed;
}

std::expected<std::uint64_t, std::string> parse_secrets_version(std::string_view body) {
  static constexpr std::string_view FIELDS[] = {"version"};
  static constexpr json::StructShape SPEC{"RawSecrets", FIELDS, 0b1, 1};
  std::uint64_t version = 0;
  auto read = read_all(body, "secrets", [&](json::Reader& r) { json::read_struct(r, SPEC, [&](std::size_t) { version = r.read_u64(); }); });
  if (!read) return std::unexpected(read.error());
  return version;
}

std::expected<void, std::string> parse_wait(std::string_view body) {
  static constexpr std::string_view FIELDS[] = {"ok"};
  static constexpr json::StructShape SPEC{"RawWait", FIELDS, 0, 0};
  std::optional<bool> ok;
  auto read = read_all(body, "wait", [&](json::Reader& r) {
    json::read_struct(r, SPEC, [&](std::size_t) { ok = json::read_optional(r, [](json::Reader& rr) { return rr.read_bool(); }); });
  });
  if (!read) return std::unexpected(read.error());
  // An empty optional also differs from true, so an answer that doesn't state success is refused
  // just like an explicit false.
  if (ok != true) return std::unexpected(answer_error("wait", "the machine did not start"));
  return {};
}

std::expected<ExecOutput, std::string> parse_exec(std::string_view body) {
  static constexpr std::string_view FIELDS[] = {"stdout", "stderr", "exit_code"};
  static constexpr json::StructShape SPEC{"RawExec", FIELDS, 0, 0};
  ExecOutput out;
  auto read = read_all(body, "exec", [&](json::Reader& r) {
    json::read_struct(r, SPEC, [&](std::size_t i) {
      switch (i) {
        // A missing text becomes an empty one, so callers can't tell the two apart.
        case 0: out.stdout_text = opt_string(r).value_or(""); break;
        case 1: out.stderr_text = opt_string(r).value_or(""); break;
        // Stays optional, unlike the texts: a command without an exit code must not look like one
        // that ended with 0.
        default: out.exit_code = json::read_optional(r, [](json::Reader& rr) { return rr.read_i32(); }); break;
      }
    });
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

std::vector<std::string> flyctl_login_args() { return {"auth", "login"}; }
std::vector<std::string> flyctl_orgs_args() { return {"orgs", "list", "--json"}; }

std::expected<std::vector<std::string>, RequestError> flyctl_token_args(std::string_view slug) {
  // The empty test must come first, as front() needs a character. A leading hyphen is refused
  // because flyctl could take such a slug for an option instead of the value of -o.
  const bool ok = !slug.empty() && slug.front() != '-' &&
                  std::all_of(slug.begin(), slug.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
  if (!ok) return std::unexpected(RequestError{RequestError::Kind::BadOrganization, std::string(slug)});
  // 8760h is 365 days of 24 hours.
  return std::vector<std::string>{"tokens", "create", "org", "-o", std::string(slug), "-x", "8760h", "-n", "tarnwick"};
}

std::expected<std::vector<FlyctlOrg>, std::string> parse_flyctl_orgs(std::string_view output) {
  // The JSON keys are the slugs. The map puts the list in slug order and, for a repeated slug,
  // keeps the last name.
  std::map<std::string, std::string> orgs;
  auto read = read_all(output, "organizations", [&](json::Reader& r) {
    if (!r.begin_object("a map")) return;
    std::string key;
    while (r.next_key(key)) {
      std::string name = r.read_string();
      // After a fault the name is not a real value, so it isn't stored.
      if (r.ok()) orgs[key] = std::move(name);
    }
  });
  if (!read) return std::unexpected(read.error());
  std::vector<FlyctlOrg> list;
  for (auto& [slug, name] : orgs) list.push_back({slug, name});
  return list;
}

std::expected<std::string, std::string> parse_flyctl_token(std::string_view output) {
  // The refusal names only the scheme and never quotes the output, which may hold a token.
  const auto refused = [] {
    return std::unexpected(fmt::format(fmt::runtime(tr("flyctl did not give one {} token line.",
                                                       "flyctl no dio una sola l\u00ednea con un token {}.")),
                                       TOKEN_SCHEME));
  };
  const std::string_view trimmed = text::trim(output);
  // The final newline is already trimmed away, so a break found here means more than one line.
  if (trimmed.find_first_of("\r\n") != std::string_view::npos) return refused();
  // The space matters: "FlyV1x" fails, and so does a bare "FlyV1 ", whose blank was trimmed off.
  // What passes therefore has something after the scheme.
  if (!trimmed.starts_with(std::string(TOKEN_SCHEME) + " ")) return refused();
  for (std::size_t i = 0; i < trimmed.size();) {
    const char32_t cp = text::next_code_point(trimmed, i);
    // Without these characters the token fits between double quotes with no escaping.
    if (text::is_control(cp) || cp == U'"' || cp == U'\\') return refused();
  }
  return std::string(trimmed);
}

std::expected<std::string, std::string> host_key(std::string_view output) {
  const auto refused = [] { return std::unexpected(answer_error("host key", "not one ssh-ed25519 line")); };
  std::string_view s = output;
  // Takes off one newline only, so a blank second line or a "\r\n" ending is refused by the next
  // test.
  if (s.ends_with('\n')) s.remove_suffix(1);
  if (s.find_first_of("\r\n") != std::string_view::npos) return refused();
  const std::size_t blank = s.find(' ');
  if (blank == std::string_view::npos) return refused();
  const std::string_view type = s.substr(0, blank);
  std::string_view body = s.substr(blank + 1);
  // Drops the comment: "ssh-ed25519 AAAA me@host" becomes "ssh-ed25519 AAAA". Two spaces after the
  // type leave an empty body, which is refused below.
  if (const std::size_t second = body.find(' '); second != std::string_view::npos) body = body.substr(0, second);
  // all_of is true for an empty range, so emptiness needs its own test.
  const bool body_ok = !body.empty() && std::all_of(body.begin(), body.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
  });
  if (type != "ssh-ed25519" || !body_ok) return refused();
  return fmt::format("{} {}", type, body);
}

}  // namespace tarnwick_core::fly
