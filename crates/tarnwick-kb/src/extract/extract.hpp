#pragma once
// Symbol extraction: the language of a file from its extension, and the
// definitions and references of one file's text, found by parsing it with
// the language's tree-sitter grammar and running the grammar's published tags
// query over the tree. The compiled queries are the only state kept between
// calls (one per language, compiled once per process).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include <tarnwick_kb/model.hpp>

namespace tarnwick_kb::extract {

/// Why a file could not be extracted.
struct ExtractError {
  enum class Kind { Language, Query, Parse, UnexpectedKind };
  Kind kind = Kind::Parse;
  std::string text;  ///< Language: the library's message; Query: the compile error or "no @name capture"; UnexpectedKind: the node kind
  bool operator==(const ExtractError&) const = default;
};

/// The language of a path by its extension alone (rs, ts, tsx, js/jsx/mjs/cjs,
/// py; case-sensitive); nothing for other names, dot files and "..".
auto lang_of(const std::filesystem::path& path) -> std::optional<model::Lang>;

/// Definitions and references of one file's UTF-8 text, each list in source
/// order. Syntax errors are no failure: whatever the grammar recovers counts.
auto extract(model::Lang lang, std::string_view text) -> std::expected<model::Extracted, ExtractError>;

namespace query {
struct Compiled;
}

/// `extract` with a given compiled query in place of the language's cell.
auto extract_with(const query::Compiled& q, model::Lang lang, std::string_view text)
    -> std::expected<model::Extracted, ExtractError>;

/// The name of the class, interface, trait or implemented type enclosing a
/// definition node; nothing inside a function or at the top. Walks the
/// parents in a loop, so no nesting depth can exhaust the stack.
auto container_name(TSNode node, std::string_view text) -> std::optional<std::string>;

/// The grammar of a language.
auto grammar(model::Lang lang) -> const TSLanguage*;

/// The query text of a language: the published tags query (for TypeScript
/// and TSX the JavaScript text directly followed by the TypeScript text).
auto query_text(model::Lang lang) -> std::string;

}  // namespace tarnwick_kb::extract
