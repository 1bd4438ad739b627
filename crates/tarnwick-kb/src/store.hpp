#pragma once
// The map store: where a project's knowledge base lives, and the move of its
// map between memory and its two files, map.json and SUMMARY.md. Whole files
// are replaced by renaming a complete hidden temporary file over them, so a
// reader in any thread or process sees the old file or the new one whole.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tarnwick_kb/model.hpp>

namespace tarnwick_kb::store {

namespace fs = std::filesystem;

/// The error of the map store and of the documents record.
struct KbError {
  enum class Kind { Io, Json, Schema, ProjectId, DocsSchema };
  Kind kind = Kind::Io;
  std::string detail;       ///< Io, Json: the carried error's text
  std::uint32_t found = 0;  ///< Schema, DocsSchema: the number found
  /// "map I/O failed: …", "map JSON is invalid: …", "map schema 1 is not the
  /// supported schema 2", "the project id is not a UUID", "docs schema …".
  auto text() const -> std::string;
  bool operator==(const KbError&) const = default;

  static auto io(const std::error_code& e) -> KbError { return {Kind::Io, e.message(), 0}; }
  static auto json(std::string detail) -> KbError { return {Kind::Json, std::move(detail), 0}; }
  static auto schema(std::uint32_t found) -> KbError { return {Kind::Schema, {}, found}; }
};

/// Which file a path names, and the version of it: a file replaced by a
/// rename or written since has another stamp.
struct FileStamp {
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0, mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
/// The stamp of a regular file, or nothing when there is none.
auto stamp(const fs::path& file) -> std::optional<FileStamp>;

/// <state_dir>/kb/<project_id>, or ProjectId when the id is not a UUID. No disk access.
auto map_dir(const fs::path& state_dir, std::string_view project_id) -> std::expected<fs::path, KbError>;

/// The stored map of a folder; nothing when the folder or its map.json does not
/// exist. Io for other read failures, Json for a damaged file, Schema (with the
/// number found, 0 when there is no usable number) for a map of another schema.
auto load(const fs::path& dir) -> std::expected<std::optional<model::Map>, KbError>;

/// Removes the temporary files of `write_temp` in `dir` whose process has
/// ended (a write that was cut off); those of running processes stay.
void remove_stale_temps(const fs::path& dir);

/// Creates the folder when missing, removes stale temporary files
/// (`remove_stale_temps`) and replaces SUMMARY.md, then map.json.
/// After a failure no temporary file of the call remains and map.json is the
/// old file whole. A large map is put into text on up to `threads` threads.
auto save(const fs::path& dir, const model::Map& map, std::string_view summary, unsigned threads = 1)
    -> std::expected<void, KbError>;

/// map.json's text in pieces (`map_pieces`): the head up to the "files"
/// array, the records' texts but the last, each followed by a comma, and the
/// tail from the last record on. `records` points into the caller's texts.
struct MapPieces {
  std::string head;
  std::span<const std::string> records;
  std::string tail;
  /// The pieces in order, commas included.
  auto views() const -> std::vector<std::string_view>;
};

/// `save` of a map already in text (`map_text`), giving the stamp of the
/// map.json it wrote (nothing when it could not be read). `save_pieces`
/// writes the pieces straight from the records' texts.
auto save_text(const fs::path& dir, std::string_view map_json, std::string_view summary)
    -> std::expected<std::optional<FileStamp>, KbError>;
auto save_pieces(const fs::path& dir, const MapPieces& map_json, std::string_view summary)
    -> std::expected<std::optional<FileStamp>, KbError>;

/// A save of map.json and SUMMARY.md written to their temporary files and
/// not yet in place: `save_pieces` is `prepare_save` then `finish_save`.
/// Whoever prepares one finishes or discards it.
struct PreparedSave {
  fs::path map_temp, summary_temp;
};
/// Creates the folder when missing, removes stale temporary files and
/// writes both temporaries; after a failure none of them remains.
auto prepare_save(const fs::path& dir, const MapPieces& map_json, std::string_view summary)
    -> std::expected<PreparedSave, KbError>;
/// Replaces SUMMARY.md, then map.json, with the prepared files, giving the
/// stamp of the map.json written (nothing when it could not be read).
auto finish_save(const fs::path& dir, const PreparedSave& prepared)
    -> std::expected<std::optional<FileStamp>, KbError>;
/// Removes the prepared files; the stored ones stay as they were.
void discard_save(const PreparedSave& prepared);

/// Writes `bytes` to a new ".<name>.<pid>.<seq>.tmp" in `dir` and gives its
/// path; on failure nothing is left and the system error is given.
/// Creates `dir` and its missing parents with mode 0700: the knowledge base
/// holds what agents learned of a project. Folders an older version made
/// open to others (`dir` and those up to the "kb" folder above it) become
/// 0700 too.
auto make_private_dirs(const fs::path& dir) -> std::error_code;

auto write_temp(const fs::path& dir, std::string_view name, std::string_view bytes)
    -> std::expected<fs::path, std::error_code>;
/// `write_temp` of the parts one after the other.
auto write_temp_parts(const fs::path& dir, std::string_view name, std::span<const std::string_view> parts)
    -> std::expected<fs::path, std::error_code>;

/// The text of a map in the layout of map.json (2-space indentation, every
/// key every time, no final line feed); Json when a text cannot be written.
/// A large map is put into text on up to `threads` threads, to the same bytes.
auto write_map(const model::Map& map, unsigned threads = 1) -> std::expected<std::string, KbError>;

/// Each record's text as map.json holds it, in the map's order: `known[i]`
/// when not empty (a text this function gave for the same record before),
/// else written here, on up to `threads` threads. `map_text` joins them.
auto record_texts(const model::Map& map, std::vector<std::string> known, unsigned threads = 1)
    -> std::expected<std::vector<std::string>, KbError>;

/// map.json's text of `map` with its records' texts from `record_texts`
/// (`write_map` is the two together).
auto map_text(const model::Map& map, std::span<const std::string> records) -> std::expected<std::string, KbError>;
auto map_pieces(const model::Map& map, std::span<const std::string> records) -> std::expected<MapPieces, KbError>;

/// Decodes a whole map.json text by the reading rules, without the schema test
/// (`load` runs that first): the reader's message and position on failure.
auto read_map(std::string_view text) -> std::expected<model::Map, std::string>;

/// The schema test: the number a document's top-level "schema" holds (0 when
/// it is not an object, has no such member or holds no non-negative integer
/// below 2^32), or the reader's message when the text is not JSON at all.
auto schema_of(std::string_view text) -> std::expected<std::uint32_t, std::string>;

}  // namespace tarnwick_kb::store
