#pragma once
// The record of the user's own share links, "links.json" beside
// "state.json": per link its relay id, name, times and the owner token that
// deletes it. The file is owner-only (0600), replaced whole through a
// synced temporary file and one rename; changes are serialised in the
// process, and expired rows are dropped at the next change.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick_core::share::links {

namespace fs = std::filesystem;

struct LinkRow {
  std::string id;
  std::string name;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  std::string owner_token;
  bool operator==(const LinkRow&) const = default;
};

struct LinksFile {
  std::uint32_t version = 1;
  std::vector<LinkRow> links;
};

enum class LinksErrorKind : std::uint8_t { Io, Invalid };
struct LinksError {
  LinksErrorKind kind = LinksErrorKind::Io;
  std::error_code io;
  std::string detail;  ///< Invalid: why
  /// "links file: <why>".
  std::string text() const;
};

/// The path of links.json beside the store's state.json.
fs::path path_beside(const fs::path& state_json);

/// Every row, expired ones included; a missing file is an empty list.
std::expected<std::vector<LinkRow>, LinksError> read_all(const fs::path& path);
/// The rows that expire after `now`.
std::vector<LinkRow> live(std::vector<LinkRow> rows, std::int64_t now);
/// Adds (or replaces in place) a row and writes the live list back.
std::expected<std::vector<LinkRow>, LinksError> add(const fs::path& path, const LinkRow& row, std::int64_t now);
/// Removes every row with the id and writes the live list back.
std::expected<std::vector<LinkRow>, LinksError> remove(const fs::path& path, const std::string& id, std::int64_t now);
/// Writes the file through a temporary file in its folder.
std::expected<void, std::error_code> write_atomic(const fs::path& path, const std::vector<LinkRow>& rows);
/// The file's text for the rows.
std::string to_text(const std::vector<LinkRow>& rows);

}  // namespace tarnwick_core::share::links
