#pragma once
// Knowledge search: a term in the concepts of read documents, the lines of
// the notes and the facts of project and global memory; and the map files a
// text mentions. Pure functions over what the caller loaded; texts for agents.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarnwick_kb/docs.hpp>
#include <tarnwick_kb/memory.hpp>
#include <tarnwick_kb/model.hpp>

namespace tarnwick_kb::find {

struct DocSource {
  std::string path;
  std::string concept_name;  ///< the concept's name ("concept" is a keyword)
  std::string kind;
  bool verified = false;
  bool operator==(const DocSource&) const = default;
};
struct MemorySource {
  std::optional<std::string> session;
  std::optional<std::string> project_id;
  std::int64_t at = 0;
  bool global = false;
  bool operator==(const MemorySource&) const = default;
};
struct NoteSource {
  std::size_t line = 0;  ///< from 1
  bool operator==(const NoteSource&) const = default;
};
using Source = std::variant<DocSource, MemorySource, NoteSource>;

struct FindHit {
  std::string text;
  Source source;
  bool operator==(const FindHit&) const = default;
};

struct FindResult {
  std::vector<FindHit> hits;  ///< at most 10 per source: project memory, notes, concepts, global memory
  std::size_t more = 0;       ///< hits left out by the per-source cap
  bool operator==(const FindResult&) const = default;
};

/// Searches every source; nothing when the term is empty after trimming.
auto find(std::string_view term, const docs::Docs* docs, std::string_view notes,
          const std::vector<memory::Entry>& project, const std::vector<memory::Entry>& global)
    -> std::optional<FindResult>;
/// The text `kb docs` prints.
auto render_find(const FindResult& result) -> std::string;
/// Facts whose lower-cased text holds the (normalised) term, newest first.
auto memory_hits(std::string_view term, const std::vector<memory::Entry>& facts, bool global) -> std::vector<FindHit>;
/// Note lines that hold the term, in line order (trimmed, cut to 300 characters).
auto note_hits(std::string_view term, std::string_view notes) -> std::vector<FindHit>;
/// `text` with every control character replaced by a space.
auto one_line(std::string_view text) -> std::string;
/// Up to `limit` map paths the text mentions, by file name or unique symbol name.
auto map_files_in(const model::Map& map, std::string_view text, std::size_t limit) -> std::vector<std::string>;
/// "YYYY-MM-DD" of the UTC day holding `at` seconds since the epoch.
auto utc_date(std::int64_t at) -> std::string;

}  // namespace tarnwick_kb::find
