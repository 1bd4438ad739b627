#pragma once
// The records of a project's code map: files, their definitions (symbols) and
// the names they use (references). Plain values; symbols and references are
// related by name when a question is asked, never by stored indexes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_kb::model {

/// Source language of a file, in declared order (which decides output orders).
enum class Lang : std::uint8_t { Rust, Typescript, Tsx, Javascript, Python };
inline constexpr std::array<std::string_view, 5> LANG_NAMES{"rust", "typescript", "tsx", "javascript", "python"};
inline constexpr std::array<Lang, 5> ALL_LANGS{Lang::Rust, Lang::Typescript, Lang::Tsx, Lang::Javascript,
                                              Lang::Python};

/// What a definition is, in declared order.
enum class SymbolKind : std::uint8_t {
  Function, Method, Struct, Enum, Union, Trait, TypeAlias, Class, Interface, Module, Macro, Constant
};
inline constexpr std::array<std::string_view, 12> KIND_NAMES{
    "function", "method", "struct", "enum", "union", "trait", "type_alias", "class", "interface", "module", "macro",
    "constant"};

/// The text of a language or kind as map.json writes it.
inline auto name_of(Lang l) -> std::string_view { return LANG_NAMES[std::size_t(l)]; }
inline auto name_of(SymbolKind k) -> std::string_view { return KIND_NAMES[std::size_t(k)]; }

/// One definition.
struct Symbol {
  std::string name;
  SymbolKind kind = SymbolKind::Function;
  std::uint32_t line = 0;      ///< first line, from 1
  std::uint32_t end_line = 0;  ///< last line, from 1
  std::optional<std::string> parent;  ///< enclosing class, interface, trait or implemented type
  bool operator==(const Symbol&) const = default;
};

/// One use of a name.
struct Ref {
  std::string name;
  std::uint32_t line = 0;  ///< from 1
  bool member = false;     ///< the b of a.b
  bool operator==(const Ref&) const = default;
};

/// What extraction found in one file, in source order.
struct Extracted {
  std::vector<Symbol> symbols;
  std::vector<Ref> refs;
  bool operator==(const Extracted&) const = default;
};

/// One mapped source file.
struct FileRecord {
  std::string path;        ///< relative to the project folder
  std::uint64_t size = 0;  ///< bytes, as the build found it
  std::int64_t mtime = 0;  ///< whole seconds since the epoch, negative before 1970
  Lang lang = Lang::Rust;
  std::vector<Symbol> symbols;
  std::vector<Ref> refs;
  bool operator==(const FileRecord&) const = default;
};

/// Candidate files left out of a map, by reason.
struct Skipped {
  std::uint32_t too_large = 0;
  std::uint32_t unsupported = 0;
  std::uint32_t parse_error = 0;
  bool operator==(const Skipped&) const = default;
};

/// The map of one project.
struct Map {
  std::uint32_t schema = 2;
  std::string built_at;  ///< RFC 3339 UTC, whole seconds, "…Z"
  Skipped skipped;
  bool truncated = false;
  std::vector<FileRecord> files;
  bool operator==(const Map&) const = default;
};

/// The schema number this build writes and reads.
inline constexpr std::uint32_t SCHEMA = 2;

}  // namespace tarnwick_kb::model
