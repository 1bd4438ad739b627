/*
 * Turns the text of a release manifest into checked values and decides whether a downloaded
 * archive matches it. parse_manifest reads the JSON into an all-optional RawManifest first, so
 * that a missing key can be told apart from broken JSON, and builds the Manifest only once every
 * required text is there. The archive checks work on bytes already in memory: verify_update
 * compares the digest, then hands over to verify_signature. Failures travel as UpdateError values
 * with a kind and, where useful, the refused text; the wording is chosen when text() is called.
 */
#include <tarnwick_core/update/update.hpp>

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>
#include <sodium.h>

#include <platform/base64.hpp>
#include <platform/sha256.hpp>

#include <tarnwick_core/json/json_record.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/lang/session_lang.hpp>

namespace tarnwick_core::update {

namespace {

using Kind = UpdateError::Kind;

// Only the address check passes a host, because BadUrl is the one kind whose text prints it.
UpdateError error_of(Kind kind, std::string value, std::string host = {}) {
  UpdateError e;
  e.kind = kind;
  e.value = std::move(value);
  e.host = std::move(host);
  return e;
}

// Every top-level key optional; a null string counts as absent.
struct RawManifest {
  std::optional<std::string> version, notes, zip_url, zip_sha256, signature, dmg_url;
  // Not an optional: a manifest without the list ends up with an empty one, and first_missing
  // passes over it by its type.
  std::vector<ReleaseChanges> changes;
};

}  // namespace

}  // namespace tarnwick_core::update

namespace tarnwick_core::json {

using update::RawManifest;
using update::ReleaseChanges;

// Both keys are required here, so a single entry without one of them fails the whole manifest as a
// Json error, not as MissingField.
template <>
struct record<ReleaseChanges> {
  static constexpr std::string_view name = "ReleaseChanges";
  static constexpr auto fields = std::tuple{
      field{"version", member<&ReleaseChanges::version>, Need::Required},
      field{"items", member<&ReleaseChanges::items>, Need::Required},
  };
};

// Every key is Defaulted so that the reader lets its absence through and first_missing can name
// it. The order of the lines matters: with several keys missing, the one listed first is the one
// reported.
template <>
struct record<RawManifest> {
  static constexpr std::string_view name = "RawManifest";
  static constexpr auto fields = std::tuple{
      field{"version", member<&RawManifest::version>, Need::Defaulted},
      field{"notes", member<&RawManifest::notes>, Need::Defaulted},
      field{"zip_url", member<&RawManifest::zip_url>, Need::Defaulted},
      field{"zip_sha256", member<&RawManifest::zip_sha256>, Need::Defaulted},
      field{"signature", member<&RawManifest::signature>, Need::Defaulted},
      field{"dmg_url", member<&RawManifest::dmg_url>, Need::Defaulted},
      field{"changes", member<&RawManifest::changes>, Need::Defaulted},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::update {

namespace {

std::expected<RawManifest, std::string> read_raw(std::string_view text) {
  json::Reader r(text);
  auto raw = json::read_record<RawManifest>(r);
  // Comes before the ok() test so that a fault found while finishing is reported as well.
  r.finish();
  if (!r.ok()) return std::unexpected(r.error().text());
  return raw;
}

// The first text member, in manifest order, that is absent or null; only
// the disk image's address may be left out.
std::optional<std::string_view> first_missing(const RawManifest& raw) {
  std::optional<std::string_view> missing;
  json::for_each_field(raw, [&](std::string_view name, const auto& value) {
    // The lambda is compiled once per member type; the constexpr test drops the vector, on which
    // !value would not compile. dmg_url has the same type as the required texts, so it can only be
    // excluded by name.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::optional<std::string>>)
      if (!missing && !value && name != "dmg_url") missing = name;
  });
  return missing;
}

// After the digit test, from_chars can only fail by overflow: 18446744073709551615 passes and
// 18446744073709551616 does not. Leading zeros are accepted, so "01" reads as 1.
bool parse_part(std::string_view part, uint64_t& out) {
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc() && end == part.data() + part.size();
}

}  // namespace

std::string UpdateError::text() const {
  // Asked on each call, so an error that is kept while the language changes is worded in the new
  // one.
  const bool es = lang::spanish();
  switch (kind) {
    case Kind::Json: return fmt::format("{}{}", es ? "JSON del manifiesto inválido: " : "invalid manifest JSON: ", value);
    case Kind::MissingField:
      return fmt::format("{}{}", es ? "al manifiesto le falta el campo " : "the manifest is missing the field ", value);
    case Kind::BadVersion:
      // The format is picked at run time, which fmt's compile-time check cannot accept, hence
      // fmt::runtime. Both languages must use the same placeholders in the same order; one too
      // many would throw when the text is made.
      return fmt::format(fmt::runtime(es ? "la versión {} no tiene el formato x.y.z" : "version {} does not have the x.y.z format"),
                         session_lang::quoted(value));
    case Kind::BadUrl:
      return fmt::format(fmt::runtime(es ? "la URL {} no es https://{}/\u2026" : "URL {} is not https://{}/\u2026"),
                         session_lang::quoted(value), host);
    case Kind::ShaMismatch:
      return es ? "el SHA-256 del zip no coincide con el del manifiesto" : "the zip SHA-256 does not match the manifest";
    case Kind::BadSignatureEncoding:
      return es ? "la firma del manifiesto no es base64 válido de 64 bytes"
                : "the manifest signature is not valid base64 of 64 bytes";
    case Kind::BadPublicKey: return es ? "la clave pública ed25519 no es válida" : "the ed25519 public key is not valid";
    case Kind::BadSignature: return es ? "la firma ed25519 del zip no es válida" : "the zip ed25519 signature is not valid";
  }
  return {};
}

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
  // n is the index of the part being read, and the break skips the increment. "v1.20.3" therefore
  // leaves the loop with n at 2, while "1.2" leaves it with n at 1 and is refused below.
  for (size_t start = 0;; ++n) {
    size_t dot = rest.find('.', start);
    std::string_view part = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (n >= 3 || !parse_part(part, parts[n])) return std::unexpected(error_of(Kind::BadVersion, std::string(text)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (n != 2) return std::unexpected(error_of(Kind::BadVersion, std::string(text)));
  return Version{parts[0], parts[1], parts[2]};
}

std::expected<Manifest, UpdateError> parse_manifest(std::string_view text, std::string_view host) {
  auto raw = read_raw(text);
  if (!raw) return std::unexpected(error_of(Kind::Json, raw.error()));
  if (auto missing = first_missing(*raw)) return std::unexpected(error_of(Kind::MissingField, std::string(*missing)));
  // Filled by position, so the list must follow the declaration order of Manifest; a swap of two
  // strings would still compile. The dereferences rely on first_missing having found nothing, and
  // dmg_url stays optional.
  Manifest m{*raw->version,   *raw->notes,   *raw->zip_url, *raw->zip_sha256,
             *raw->signature, raw->dmg_url, std::move(raw->changes)};
  // Only the manifest's own version is checked. An unreadable version inside changes does not
  // refuse the manifest; changes_since skips that entry.
  if (auto v = parse_version(m.version); !v) return std::unexpected(v.error());
  if (auto ok = require_update_host(m.zip_url, host); !ok) return std::unexpected(ok.error());
  if (m.dmg_url)
    if (auto ok = require_update_host(*m.dmg_url, host); !ok) return std::unexpected(ok.error());
  return m;
}

// The returned pointers go into manifest.changes, so the manifest must outlive them and its list
// must stay unchanged.
std::vector<const ReleaseChanges*> changes_since(const Manifest& manifest, std::string_view running) {
  auto current = parse_version(running);
  if (!current) return {};
  std::vector<std::pair<Version, const ReleaseChanges*>> kept;
  for (const auto& entry : manifest.changes) {
    if (entry.items.empty()) continue;
    auto v = parse_version(entry.version);
    // Strictly greater: when 1.4.0 is running, the notes of 1.4.1 and 1.5.0 are kept and those of
    // 1.4.0 are not.
    if (v && *v > *current) kept.emplace_back(*v, &entry);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<const ReleaseChanges*> out;
  for (const auto& [v, entry] : kept) out.push_back(entry);
  return out;
}

std::expected<void, UpdateError> verify_update(std::string_view archive, const Manifest& manifest,
                                               const PublicKey& key) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure and repeated calls do no harm.
  if (sodium_init() < 0) return std::unexpected(error_of(Kind::BadSignature, {}));
  // The streaming hasher uses the processor's SHA instructions: an archive of
  // hundreds of MiB is hashed several times faster than by the one-shot form.
  platform::sha256::Hasher digest;
  digest.update(archive);
  // Tested before the signature so that a damaged download is reported as a mismatch, not as a bad
  // signature.
  if (digest.finish() != manifest.zip_sha256) return std::unexpected(error_of(Kind::ShaMismatch, {}));
  return verify_signature(archive, manifest.signature, key);
}

std::expected<void, UpdateError> verify_signature(std::string_view archive, std::string_view text, const PublicKey& key) {
  if (sodium_init() < 0) return std::unexpected(error_of(Kind::BadSignature, {}));
  // Padded standard base64 only: no blanks skipped, padding and zero
  // trailing bits checked, the whole text consumed.
  const auto sig = platform::base64::decode(text);
  // The verification takes a bare pointer and reads crypto_sign_BYTES from it, so a shorter result
  // must not get that far.
  if (!sig || sig->size() != crypto_sign_BYTES) return std::unexpected(error_of(Kind::BadSignatureEncoding, {}));
  // The key must decode as a point of the curve; adding it to itself fails
  // exactly when it does not (small order is refused by the verification).
  std::array<unsigned char, crypto_core_ed25519_BYTES> doubled{};
  // A separate test lets an unusable key be reported as BadPublicKey, since the verification gives
  // the same failure for a bad key and a bad signature. The sum itself is not used.
  if (crypto_core_ed25519_add(doubled.data(), key.data(), key.data()) != 0)
    return std::unexpected(error_of(Kind::BadPublicKey, {}));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()), reinterpret_cast<const unsigned char*>(archive.data()), archive.size(),
                                  key.data()) != 0)
    return std::unexpected(error_of(Kind::BadSignature, {}));
  return {};
}

std::expected<PublicKey, UpdateError> public_key_from_hex(std::string_view hex) {
  PublicKey key{};
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_hex2bin stops at the first non-hex character and can still return
  // 0: ten digits followed by "z" leave len at 5. The tests of len and end catch that. Whether the
  // bytes are a curve point is only found out in verify_signature.
  if (hex.size() != 64 || sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &len, &end) != 0 ||
      len != key.size() || end != hex.data() + hex.size())
    return std::unexpected(error_of(Kind::BadPublicKey, {}));
  return key;
}

}  // namespace tarnwick_core::update
