/*
 * Turns the JSON text of an update manifest into a checked Manifest and selects the release notes
 * newer than the running version. parse_manifest reads the raw fields first, then checks that the
 * required ones are present, that the version parses and that the download URLs name the expected
 * host; the first failed check decides the UpdateError. UpdateError::text words that error in
 * Spanish or English when it is asked for.
 */
#include <tarnwick_core/update.hpp>

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include <tarnwick_core/json.hpp>
#include <tarnwick_core/lang.hpp>
#include <tarnwick_core/session_lang.hpp>

namespace tarnwick_core::update {

namespace {

using Kind = UpdateError::Kind;

UpdateError error_of(Kind kind, std::string value, std::string host = {}) {
  UpdateError e;
  e.kind = kind;
  e.value = std::move(value);
  e.host = std::move(host);
  return e;
}

// Every top-level key optional; a null string counts as absent.
struct RawManifest {
  std::array<std::optional<std::string>, 6> strings;  // version, notes, zip_url, zip_sha256, signature, dmg_url
  std::vector<ReleaseChanges> changes;
};

// The order is relied on by index: 0 to 5 are the slots of RawManifest::strings, 0 to 4 are the
// ones parse_manifest requires, and 6 is the list of changes.
constexpr std::string_view MANIFEST_FIELDS[] = {"version",    "notes",     "zip_url", "zip_sha256",
                                                "signature",  "dmg_url",   "changes"};
constexpr std::string_view CHANGES_FIELDS[] = {"version", "items"};

void read_changes(json::Reader& r, std::vector<ReleaseChanges>& out) {
  if (!r.begin_array("a sequence")) return;
  while (r.ok() && r.next_element()) {
    ReleaseChanges entry;
    // Unlike the manifest's own keys, both keys of a changes entry are required.
    json::StructSpec shape{"ReleaseChanges", CHANGES_FIELDS, 0b11, 2};
    json::read_struct(r, shape, [&](size_t i) {
      if (i == 0) {
        entry.version = r.read_string();
        return;
      }
      if (!r.begin_array("a sequence")) return;
      while (r.ok() && r.next_element()) entry.items.push_back(r.read_string());
    });
    out.push_back(std::move(entry));
  }
}

std::expected<RawManifest, std::string> read_raw(std::string_view text) {
  json::Reader r(text);
  RawManifest raw;
  json::StructSpec shape{"RawManifest", MANIFEST_FIELDS, 0, 0};
  json::read_struct(r, shape, [&](size_t i) {
    if (i == 6) {
      read_changes(r, raw.changes);
      return;
    }
    // The slot stays empty for null, so "notes": null ends in the same MissingField error as a
    // manifest without "notes".
    if (r.take_null()) return;
    raw.strings[i] = r.read_string();
  });
  r.finish();
  if (!r.ok()) return std::unexpected(r.error().text());
  return raw;
}

bool parse_part(std::string_view part, uint64_t& out) {
  // Each part must be digits throughout, so an empty part, a sign or a suffix as in "3-beta" is
  // refused. from_chars then catches numbers too large for 64 bits. Leading zeros pass: "01" gives
  // 1.
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc() && end == part.data() + part.size();
}

}  // namespace

std::string UpdateError::text() const {
  const bool es = lang::spanish();
  switch (kind) {
    case Kind::Json: return fmt::format("{}{}", es ? "JSON del manifiesto inválido: " : "invalid manifest JSON: ", value);
    case Kind::MissingField:
      return fmt::format("{}{}", es ? "al manifiesto le falta el campo " : "the manifest is missing the field ", value);
    case Kind::BadVersion:
      // fmt::runtime is needed because the format string is chosen while running, and fmt can
      // check only constant ones at compile time.
      return fmt::format(fmt::runtime(es ? "la versión {} no tiene el formato x.y.z" : "version {} does not have the x.y.z format"),
                         session_lang::quoted(value));
    case Kind::BadUrl:
      return fmt::format(fmt::runtime(es ? "la URL {} no es https://{}/\u2026" : "URL {} is not https://{}/\u2026"),
                         session_lang::quoted(value), host);
  }
  return {};
}

// The text between the scheme and the first slash must equal the host exactly, so a port, a user
// name or other letter case there is refused, as is a URL with no slash after the host.
std::expected<void, UpdateError> require_update_host(std::string_view url, std::string_view host) {
  constexpr std::string_view scheme = "https://";
  if (url.size() >= scheme.size() && url.starts_with(scheme)) {
    std::string_view rest = url.substr(scheme.size());
    size_t slash = rest.find('/');
    if (slash != std::string_view::npos && rest.substr(0, slash) == host) return {};
  }
  return std::unexpected(error_of(Kind::BadUrl, std::string(url), std::string(host)));
}

std::expected<Version, UpdateError> parse_version(std::string_view text) {
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  std::array<uint64_t, 3> parts{};
  size_t n = 0;
  // n is the index of the part being read and is not raised on break. "v1.4.2" leaves the loop
  // with n = 2 and the parts 1, 4, 2.
  for (size_t start = 0;; ++n) {
    size_t dot = rest.find('.', start);
    std::string_view part = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (n >= 3 || !parse_part(part, parts[n])) return std::unexpected(error_of(Kind::BadVersion, std::string(text)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Too few parts end up here: "1.2" breaks out with n = 1.
  if (n != 2) return std::unexpected(error_of(Kind::BadVersion, std::string(text)));
  return Version{parts[0], parts[1], parts[2]};
}

std::expected<Manifest, UpdateError> parse_manifest(std::string_view text, std::string_view host) {
  auto raw = read_raw(text);
  if (!raw) return std::unexpected(error_of(Kind::Json, raw.error()));
  for (size_t i = 0; i < 5; ++i)
    if (!raw->strings[i]) return std::unexpected(error_of(Kind::MissingField, std::string(MANIFEST_FIELDS[i])));
  Manifest m{*raw->strings[0], *raw->strings[1], *raw->strings[2], *raw->strings[3],
             *raw->strings[4], raw->strings[5],  std::move(raw->changes)};
  // Only the check matters here; the manifest keeps the version as written, including a leading
  // "v".
  if (auto v = parse_version(m.version); !v) return std::unexpected(v.error());
  if (auto ok = require_update_host(m.zip_url, host); !ok) return std::unexpected(ok.error());
  if (m.dmg_url)
    if (auto ok = require_update_host(*m.dmg_url, host); !ok) return std::unexpected(ok.error());
  return m;
}

// The pointers returned lead into manifest.changes, so the manifest must outlive them and its list
// must not change meanwhile. A running version that does not parse gives an empty list.
std::vector<const ReleaseChanges*> changes_since(const Manifest& manifest, std::string_view running) {
  auto current = parse_version(running);
  if (!current) return {};
  std::vector<std::pair<Version, const ReleaseChanges*>> kept;
  for (const auto& entry : manifest.changes) {
    if (entry.items.empty()) continue;
    auto v = parse_version(entry.version);
    // An entry for the running version itself is left out, and one whose version does not parse is
    // passed over without failing the others.
    if (v && *v > *current) kept.emplace_back(*v, &entry);
  }
  // Newest first; the stable sort keeps entries of equal version in manifest order.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<const ReleaseChanges*> out;
  for (const auto& [v, entry] : kept) out.push_back(entry);
  return out;
}

}  // namespace tarnwick_core::update
