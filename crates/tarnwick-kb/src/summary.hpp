#pragma once
// How much each file and symbol is used (RefStats, the one measure behind the
// repository map, the summary and the overview) and SUMMARY.md, the short
// Markdown account of a map that agents read.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tarnwick_kb/model.hpp>

namespace tarnwick_kb::summary {

/// Users of files and of uniquely defined names, other files only. Borrows
/// from the files it was computed from.
struct RefStats {
  /// Per file of the map: other files that use one of its unique symbols.
  std::vector<std::size_t> file_users;
  /// Per unique name that another file uses: the number of such files.
  std::unordered_map<std::string_view, std::size_t> name_users;
  /// Every name carried by exactly one symbol: (index of its file, the symbol).
  std::unordered_map<std::string_view, std::pair<std::size_t, const model::Symbol*>> unique_defs;

  /// Counts over a map's files; a member reference counts only toward a method.
  static auto make(std::span<const model::FileRecord> files) -> RefStats;
};

/// SUMMARY.md for a map, titled with the project's name: `summary_head`
/// followed by `summary_body`.
auto summary(const model::Map& map, std::string_view title) -> std::string;
/// The title and the line with the time the map was built.
auto summary_head(const model::Map& map, std::string_view title) -> std::string;
/// The rest, which follows from the records' paths, languages, symbols and
/// references, the skipped counts and the truncation alone.
auto summary_body(const model::Map& map) -> std::string;

/// "1 file" or "{n} files".
auto files_word(std::size_t n) -> std::string;

/// The ten most used files, or "None.", appended to `out`.
void write_top_files(std::string& out, const model::Map& map, const RefStats& stats);
/// The ten most used unique symbols, or "None.", appended to `out`.
void write_top_symbols(std::string& out, const model::Map& map, const RefStats& stats);

}  // namespace tarnwick_kb::summary
