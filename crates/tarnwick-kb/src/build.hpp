#pragma once
// The map build: picks the listed files it can read, counts the rest, reuses
// the records of files unchanged since the previous map (same path, size and
// whole-second modification time) and extracts the others. It never fails as
// a whole: every problem with one file is a count in `skipped`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tarnwick_kb/model.hpp>

namespace tarnwick_kb::build {

/// One listed file.
struct FileInput {
  std::filesystem::path path;  ///< relative to the project folder, as the listing gave it
  std::uint64_t size = 0;      ///< bytes, from the file's metadata
  std::int64_t mtime = 0;      ///< whole seconds since the epoch, negative before 1970
  bool operator==(const FileInput&) const = default;
};

/// The most inputs one build examines.
inline constexpr std::size_t FILE_LIMIT = 200000;
/// The largest size that is extracted.
inline constexpr std::uint64_t MAX_FILE_BYTES = 1048576;

/// Gives the whole UTF-8 text of a relative path, or why it cannot. Called
/// from several threads at once when `threads` is above 1.
using Reader = std::function<std::expected<std::string, std::string>(const std::filesystem::path&)>;

/// Builds a new map from the first `limit` inputs, in this order of tests per
/// input: language, size, UTF-8 path, reuse of `previous`, read, extract.
/// Records come out sorted by path bytes; `truncated` is set when there were
/// more inputs than `limit`. Reading and extraction run on `threads` threads
/// (1: the calling thread only); the map is the same for any count.
auto build_with_limit(std::span<const FileInput> inputs, const model::Map* previous, std::string built_at,
                      std::size_t limit, const Reader& read, unsigned threads = 1) -> model::Map;

/// An entry of `origins` for a record that was read and extracted.
inline constexpr std::size_t NOT_REUSED = std::size_t(-1);

/// `build_with_limit` that moves reused records out of `previous` instead of
/// copying them (the caller's map is spent); the result is the same. With
/// `origins`, it gets for each record of the result the index in
/// `previous.files` of the record reused for it, or NOT_REUSED.
auto build_consuming(std::span<const FileInput> inputs, model::Map&& previous, std::string built_at,
                     std::size_t limit, const Reader& read, unsigned threads = 1,
                     std::vector<std::size_t>* origins = nullptr) -> model::Map;

/// An input of a build that is not what it was in the build before.
struct Changed {
  std::size_t at = 0;  ///< its index in the new inputs
  FileInput was;       ///< the input the build before had there
};

/// `build_consuming` of the inputs of the build that made `previous` but
/// for those at `changed`: every other input is decided as that build
/// decided it, with no test run again, but for the records read within its
/// second, which are read again. The result is the same. Nothing (and
/// `previous` untouched) when it cannot tell: more inputs than `limit`, a
/// changed input that is not where it says, or a path the map holds twice.
auto update_consuming(std::span<const FileInput> inputs, std::span<const Changed> changed, model::Map&& previous,
                      std::string built_at, std::size_t limit, const Reader& read, unsigned threads,
                      std::vector<std::size_t>* origins) -> std::optional<model::Map>;

}  // namespace tarnwick_kb::build
