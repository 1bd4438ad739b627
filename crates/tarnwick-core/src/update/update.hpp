#pragma once
// The release manifest that the updater downloads: its JSON form, the rule
// that its addresses lie on the download host, release versions and their
// order, and the release notes newer than the running version.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::update {

/// An Ed25519 public key (the compressed point).
using PublicKey = std::array<unsigned char, 32>;

/// The key that signs release archives; TARNWICK_UPDATE_PUBLIC_KEY may
/// name another (see `public_key_from_hex`).
inline constexpr std::string_view DEFAULT_UPDATE_PUBLIC_KEY =
    "f892453f43c07958fc609b5792c60259654403e53a99d787bba94f6019a26d39";

/// The download host used when the settings name none.
inline constexpr std::string_view DEFAULT_UPDATE_HOST = "downloads.tarnwick.dev";

/// The notes of one release.
struct ReleaseChanges {
  std::string version;
  std::vector<std::string> items;  ///< one line per item
  bool operator==(const ReleaseChanges&) const = default;
};

/// A parsed, checked manifest.
struct Manifest {
  std::string version;
  std::string notes;
  std::string zip_url;
  std::string zip_sha256;
  std::string signature;
  std::optional<std::string> dmg_url;
  std::vector<ReleaseChanges> changes;  ///< manifest order
  bool operator==(const Manifest&) const = default;
};

/// A release version (major, minor, patch), ordered by its parts in turn.
struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

/// Why a manifest or a version was refused.
struct UpdateError {
  enum class Kind {
    Json,
    MissingField,
    BadVersion,
    BadUrl,
    ShaMismatch,
    BadSignatureEncoding,
    BadPublicKey,
    BadSignature,
  };
  Kind kind = Kind::Json;
  std::string value;  ///< the reader's text, the key, the version or the address
  std::string host;   ///< BadUrl: the download host the address had to use
  bool operator==(const UpdateError&) const = default;
  /// The text in the language in force, e.g. "the manifest is missing the
  /// field notes"; quoted values for versions and addresses.
  std::string text() const;
};

/// Reads and checks a manifest: JSON faults, then the required keys in the
/// order version, notes, zip_url, zip_sha256, signature, then the version,
/// then the host rule on zip_url and on dmg_url when present.
std::expected<Manifest, UpdateError> parse_manifest(std::string_view text, std::string_view host);

/// The address must be "https://" + host + "/..." exactly (no port, no
/// other case, no user part); refused with BadUrl.
std::expected<void, UpdateError> require_update_host(std::string_view url, std::string_view host);

/// "x.y.z" (an optional leading lower-case "v"), each part ASCII digits
/// fitting 64 bits; refused with BadVersion holding the whole text.
std::expected<Version, UpdateError> parse_version(std::string_view text);

/// The manifest's release notes newer than `running`, with items, greatest
/// version first (equal versions keep manifest order); empty when the
/// running version does not parse.
std::vector<const ReleaseChanges*> changes_since(const Manifest& manifest, std::string_view running);

/// Checks a downloaded archive against its manifest, before anything of it
/// is unpacked: its SHA-256 (64 lower-case hex characters, compared byte for
/// byte), then the manifest's signature (padded standard base64 of 64 bytes)
/// as a strict Ed25519 signature of the archive's bytes under `key`; small-
/// order keys and signature points are refused.
std::expected<void, UpdateError> verify_update(std::string_view archive, const Manifest& manifest,
                                               const PublicKey& key);

/// The signature check alone: `signature` (padded standard base64 of 64
/// bytes, nothing around it) as a strict Ed25519 signature of `archive`
/// under `key`; a key off the curve and small-order points are refused.
std::expected<void, UpdateError> verify_signature(std::string_view archive, std::string_view signature,
                                                  const PublicKey& key);

/// Reads a key written as 64 hex characters; anything else is BadPublicKey.
std::expected<PublicKey, UpdateError> public_key_from_hex(std::string_view hex);

}  // namespace tarnwick_core::update
