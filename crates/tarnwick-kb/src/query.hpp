#pragma once
// Symbol query: where a name is defined and which other files use it, and
// the helpers the rest of the engine shares (clean, definition_counts,
// files_referencing). Pure functions over a loaded map; texts for agents.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <tarnwick_kb/model.hpp>

namespace tarnwick_kb::query {

/// The exact name has `count` (2 or more) definitions: users are not resolved.
struct Ambiguous {
  std::size_t count = 0;
  bool operator==(const Ambiguous&) const = default;
};
/// Up to 10 other files that use the name, in path byte order, and how many more.
struct Files {
  std::vector<std::string> files;
  std::size_t more = 0;
  bool operator==(const Files&) const = default;
};
using Users = std::variant<Ambiguous, Files>;

/// One listed definition.
struct Definition {
  std::string name;
  std::optional<std::string> parent;
  std::uint32_t line = 0;
  std::uint32_t end_line = 0;
  model::SymbolKind kind = model::SymbolKind::Function;
  std::string file;
  Users users;
  bool operator==(const Definition&) const = default;
};

/// The answer of one query: at most 10 definitions in rank order.
struct QueryResult {
  std::vector<Definition> definitions;
  std::size_t more = 0;  ///< matches beyond the 10 listed
  bool operator==(const QueryResult&) const = default;
};

/// Exact, then prefix, then substring matches of the trimmed, lower-cased name.
auto query(const model::Map& map, std::string_view name) -> QueryResult;
/// The text `kb query` prints; every line ends in a line feed.
auto render_query(const QueryResult& result) -> std::string;
/// `text` without the control characters U+0000-U+001F and U+007F-U+009F.
auto clean(std::string_view text) -> std::string;
/// How many symbols of all files carry each exact name.
auto definition_counts(std::span<const model::FileRecord> files) -> std::unordered_map<std::string_view, std::size_t>;
/// For each wanted name, the paths of the files that reference it (a member
/// reference counts only when the wanted kind is `method`).
auto files_referencing(std::span<const model::FileRecord> files,
                       const std::unordered_map<std::string_view, model::SymbolKind>& wanted)
    -> std::unordered_map<std::string_view, std::set<std::string_view>>;

}  // namespace tarnwick_kb::query
