#pragma once
// Syntax colours from the grammars: the text parsed with the tree-sitter
// grammar of its extension and split into coloured sections by the grammar
// package's published highlight query. Extensions without a grammar get the
// keyword lexer's sections.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/highlight/highlight.hpp>

namespace tarnwick_kb::highlight {

using tarnwick_core::highlight::Role;
using tarnwick_core::highlight::Section;

/// The role a highlight capture name colours with ("keyword",
/// "function.method", "string.special" ...): its first dotted part decides,
/// with a few full names of their own; Plain for what stays uncoloured.
Role role_of(std::string_view capture);

/// The sections of `text` by the grammar of the extension `ext` (rs, py, js,
/// jsx, mjs, cjs, ts, tsx; case as given), in text order and never
/// overlapping: an inner capture wins over the one around it, and of two
/// captures of the same bytes the later pattern of the query wins. Nothing
/// when no grammar serves the extension, or its query does not compile (the
/// reason then goes to standard error once).
std::optional<std::vector<Section>> grammar_sections(std::string_view text, std::string_view ext);

/// `grammar_sections` where a grammar serves the extension, else the
/// keyword lexer's sections.
std::vector<Section> sections(std::string_view text, std::string_view ext);

/// The highlight query text of an extension's grammar (for TypeScript and
/// TSX the JavaScript text followed by the TypeScript one); empty without one.
std::string query_text(std::string_view ext);

}  // namespace tarnwick_kb::highlight
