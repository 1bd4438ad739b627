#pragma once
// The manifest of a share package ("manifest.json"): what the package is,
// the member files with their sizes and SHA-256 digests, and where its code
// comes from in git. Read strictly (unknown and repeated keys are errors),
// checked by fixed rules in a fixed order, written in the pretty form.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::share::manifest {

namespace fs = std::filesystem;

/// Where the package's code comes from.
struct GitInfo {
  std::optional<std::string> remote_url;  ///< origin's URL; none without an origin
  std::string branch;
  std::string base_sha;
  std::string head_sha;
  std::string snapshot_sha;  ///< its parent is head_sha
  std::string bundle_ref;    ///< "refs/tarnwick/share/<id>"
  bool operator==(const GitInfo&) const = default;
};

/// One member file.
struct Entry {
  std::string name;    ///< "context.md" or "code.bundle"
  std::string sha256;  ///< 64 lower-case hex digits
  std::uint64_t size = 0;
  bool operator==(const Entry&) const = default;
};

struct ManifestError;

struct Manifest {
  std::uint32_t format_version = 1;
  std::string session_name;
  model::Agent agent = model::Agent::ClaudeCode;
  std::string created_at;
  std::string exported_at;  ///< UTC, RFC 3339, whole seconds, "Z"
  std::optional<GitInfo> git;
  std::vector<Entry> entries;
  bool operator==(const Manifest&) const = default;

  /// The checked manifest of a manifest file's text.
  static std::expected<Manifest, ManifestError> parse(std::string_view text);
  /// The JSON text (pretty, one final line feed); a manifest that breaks a rule is never written.
  std::expected<std::string, ManifestError> to_json() const;
  /// The first rule broken, if any.
  std::expected<void, ManifestError> validate() const;
  /// Checks an extracted member against its entry: size first, then digest.
  std::expected<void, ManifestError> verify_entry(std::string_view name, const fs::path& file) const;
};

enum class ManifestErrorKind : std::uint8_t {
  Json, UnsupportedVersion, UnsupportedAgent, EmptySessionName, UnknownEntry, DuplicateEntry, MissingContext,
  CodeBundleWithoutGit, GitWithoutCodeBundle, InvalidSha256, InvalidCommitSha, InvalidBundleRef, InvalidBranch,
  MissingEntry, SizeMismatch, ShaMismatch, Io,
};

struct ManifestError {
  ManifestErrorKind kind = ManifestErrorKind::Json;
  std::string name;   ///< the entry name; InvalidCommitSha: the key; Json: the reader's message
  std::string value;  ///< the text found (sha, ref, branch); ShaMismatch: the file's digest
  std::string expected_sha;  ///< ShaMismatch: the manifest's digest
  std::uint32_t version = 0;
  model::Agent agent = model::Agent::ClaudeCode;
  std::uint64_t expected = 0;  ///< SizeMismatch: the manifest's size
  std::uint64_t found = 0;     ///< SizeMismatch: the file's size
  std::string path;            ///< Io
  std::error_code source;      ///< Io
  /// The display text, in the interface language of the calling thread.
  std::string text() const;
  bool operator==(const ManifestError&) const = default;
};

/// The 64-digit lower-case hex text of a digest.
std::string to_hex(const std::array<unsigned char, 32>& digest);
/// The file's SHA-256 (hex) and size, read in 8 KiB pieces.
std::expected<std::pair<std::string, std::uint64_t>, std::error_code> hash_file(const fs::path& file);

/// Member names and their size limits in a package.
inline constexpr std::string_view MANIFEST = "manifest.json";
inline constexpr std::string_view CONTEXT = "context.md";
inline constexpr std::string_view BUNDLE = "code.bundle";
inline constexpr std::string_view SHARE_REF_PREFIX = "refs/tarnwick/share/";

/// True for 40 (or 64) lower-case hex digits.
bool is_lower_hex(std::string_view text, std::size_t length);

}  // namespace tarnwick_core::share::manifest
