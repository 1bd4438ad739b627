/*
 * Turns source text into a list of symbols and a list of references by running a tree-sitter query
 * over its syntax tree. The file extension picks the language, which in turn picks the grammar and
 * the query text. Extraction parses the text, walks the query's matches and sorts each capture by
 * its name prefix into definitions or references. A shared collector drops repeated nodes and
 * finally puts both lists into source order. An error ends the extraction without a partial
 * result.
 */
#include <tarnwick_kb/extract/extract.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <platform/utf8.hpp>
#include <tarnwick_kb/extract/query.hpp>
#include <tarnwick_kb/extract/region.hpp>

extern "C" {
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_python();
}

namespace tarnwick_kb::extract {

namespace tags {
extern const std::string_view rust;
extern const std::string_view python;
extern const std::string_view javascript;
extern const std::string_view typescript;
}  // namespace tags

using namespace tarnwick_kb::model;

namespace {

// How a definition capture's node kind becomes a symbol.
enum class Rule { Fixed, FunctionOrMethod, Method };
// For rules other than Fixed, `kind` is not read; extract_with sets the kind itself.
struct KindRow {
  std::string_view node;
  Rule rule;
  SymbolKind kind;  ///< for Fixed
};
// One table serves all the grammars. A node kind that a query captures as "definition." needs a
// row here, or extract_with rejects the whole file with UnexpectedKind, so a new query pattern may
// need a new row.
constexpr KindRow KIND_TABLE[] = {
    {"struct_item", Rule::Fixed, SymbolKind::Struct},
    {"enum_item", Rule::Fixed, SymbolKind::Enum},
    {"union_item", Rule::Fixed, SymbolKind::Union},
    {"type_item", Rule::Fixed, SymbolKind::TypeAlias},
    {"trait_item", Rule::Fixed, SymbolKind::Trait},
    {"mod_item", Rule::Fixed, SymbolKind::Module},
    {"macro_definition", Rule::Fixed, SymbolKind::Macro},
    {"function_item", Rule::FunctionOrMethod, SymbolKind::Function},
    {"class_definition", Rule::Fixed, SymbolKind::Class},
    {"assignment", Rule::Fixed, SymbolKind::Constant},
    {"function_definition", Rule::FunctionOrMethod, SymbolKind::Function},
    {"class", Rule::Fixed, SymbolKind::Class},
    {"class_declaration", Rule::Fixed, SymbolKind::Class},
    {"abstract_class_declaration", Rule::Fixed, SymbolKind::Class},
    {"interface_declaration", Rule::Fixed, SymbolKind::Interface},
    {"module", Rule::Fixed, SymbolKind::Module},
    {"export_statement", Rule::Fixed, SymbolKind::Constant},
    {"method_definition", Rule::Method, SymbolKind::Method},
    {"method_signature", Rule::Method, SymbolKind::Method},
    {"abstract_method_signature", Rule::Method, SymbolKind::Method},
    {"function_declaration", Rule::FunctionOrMethod, SymbolKind::Function},
    {"function_expression", Rule::FunctionOrMethod, SymbolKind::Function},
    {"generator_function", Rule::FunctionOrMethod, SymbolKind::Function},
    {"generator_function_declaration", Rule::FunctionOrMethod, SymbolKind::Function},
    {"variable_declarator", Rule::FunctionOrMethod, SymbolKind::Function},
    {"assignment_expression", Rule::FunctionOrMethod, SymbolKind::Function},
    {"pair", Rule::FunctionOrMethod, SymbolKind::Function},
    {"function_signature", Rule::FunctionOrMethod, SymbolKind::Function},
};

// Kinds that end the upward search in container_name: a helper function declared inside a method
// of class A is local to that method and must not count as a member of A.
constexpr std::string_view FUNCTION_LIKE[] = {
    "function_item",      "arrow_function",       "method_definition",
    "generator_function", "function_definition",  "function_expression",
    "function_declaration", "generator_function_declaration"};
constexpr std::string_view CONTAINERS[] = {"class",           "impl_item",             "trait_item",
                                           "class_definition", "class_declaration",    "interface_declaration",
                                           "abstract_class_declaration"};

// Parent kinds whose child under the field is a member name (the b of a.b).
struct MemberRow {
  std::string_view parent;
  std::string_view field;
};
// The field matters because both sides of a.b share one parent: is_member gives true for b, which
// sits under the listed field, and false for a.
constexpr MemberRow MEMBER_TABLE[] = {
    {"member_expression", "property"}, {"field_expression", "field"}, {"attribute", "attribute"}};

template <std::size_t N>
bool one_of(std::string_view kind, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), kind) != std::end(list);
}

auto node_text(TSNode n, std::string_view text) -> std::string_view {
  std::uint32_t a = ts_node_start_byte(n), b = ts_node_end_byte(n);
  // Offsets that do not fit the text give an empty view, since substr would throw for a start past
  // the end. The view points into `text` and lives no longer than it does.
  if (b > text.size() || b < a) return {};
  return text.substr(a, b - a);
}

auto child_by_field(TSNode n, std::string_view field) -> TSNode {
  return ts_node_child_by_field_name(n, field.data(), std::uint32_t(field.size()));
}

bool is_member(TSNode name) {
  TSNode parent = ts_node_parent(name);
  if (ts_node_is_null(parent)) return false;
  std::string_view kind = ts_node_type(parent);
  for (const auto& row : MEMBER_TABLE)
    if (row.parent == kind) {
      TSNode child = child_by_field(parent, row.field);
      return !ts_node_is_null(child) && ts_node_eq(child, name);
    }
  return false;
}

// A syntax node's identity within one tree.
struct NodeId {
  const void* id;
  std::uint32_t start;
  bool operator==(const NodeId&) const = default;
};
struct NodeIdHash {
  std::size_t operator()(const NodeId& n) const {
    // Combines the same two fields that operator== compares, so equal ids get equal hashes, as
    // unordered_set requires.
    return std::hash<const void*>()(n.id) ^ (std::size_t(n.start) * 0x9e3779b97f4a7c15ull);
  }
};
auto id_of(TSNode n) -> NodeId { return {n.id, ts_node_start_byte(n)}; }

// The working state of one extraction.
struct Collector {
  // The number beside each entry in these two lists is its start byte, used for sorting in finish
  // and then dropped.
  std::vector<std::pair<std::uint32_t, Symbol>> symbols;
  std::vector<std::pair<std::uint32_t, Ref>> refs;
  // Definitions are remembered by the defined node, references by the name node, so several
  // patterns matching the same place yield one entry.
  std::unordered_set<NodeId, NodeIdHash> seen_definitions;
  std::unordered_set<NodeId, NodeIdHash> seen_references;

  // Matches need not arrive in the wanted order, hence the sort by start byte. It is stable, so
  // entries that start at the same byte stay in the order they were found. The entries are moved
  // out, which leaves the collector spent.
  auto finish() -> Extracted {
    auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(symbols.begin(), symbols.end(), by_key);
    std::stable_sort(refs.begin(), refs.end(), by_key);
    Extracted out;
    out.symbols.reserve(symbols.size());
    for (auto& [_, s] : symbols) out.symbols.push_back(std::move(s));
    out.refs.reserve(refs.size());
    for (auto& [_, r] : refs) out.refs.push_back(std::move(r));
    return out;
  }
};

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
// A tree parsed inside a region goes with the region, unwalked.
struct TreeDeleter {
  void operator()(TSTree* t) const {
    if (!region::owns(t)) ts_tree_delete(t);
  }
};
struct CursorDeleter {
  void operator()(TSQueryCursor* c) const { ts_query_cursor_delete(c); }
};

// Finds the number of the @name capture once, so the match loop can compare integers instead of
// strings.
auto name_index(const query::Compiled& q) -> std::optional<std::uint32_t> {
  std::uint32_t n = ts_query_capture_count(q.query);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t len = 0;
    const char* name = ts_query_capture_name_for_id(q.query, i, &len);
    if (std::string_view(name, len) == "name") return i;
  }
  return std::nullopt;
}

}  // namespace

auto lang_of(const std::filesystem::path& path) -> std::optional<Lang> {
  // The last name is what follows the last separator (nothing after a
  // final one), read in place: the build asks this of every listed path.
  const std::string_view full = path.native();
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole string. For
  // "src/main.rs" the slash is at 3 and the name starts at 4.
  const std::string_view name = full.substr(full.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  // A dot at position 0 marks a hidden file, not an extension, so ".py" has no language. With
  // several dots the last one counts: "a.d.ts" is Typescript. Case matters below, so "A.PY" gives
  // nothing.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (!platform::utf8::valid(ext)) return std::nullopt;
  if (ext == "rs") return Lang::Rust;
  if (ext == "ts") return Lang::Typescript;
  if (ext == "tsx") return Lang::Tsx;
  if (ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs") return Lang::Javascript;
  if (ext == "py") return Lang::Python;
  return std::nullopt;
}

auto grammar(Lang lang) -> const TSLanguage* {
  switch (lang) {
    case Lang::Rust: return tree_sitter_rust();
    case Lang::Typescript: return tree_sitter_typescript();
    case Lang::Tsx: return tree_sitter_tsx();
    case Lang::Javascript: return tree_sitter_javascript();
    case Lang::Python: return tree_sitter_python();
  }
  return nullptr;
}

// The TypeScript patterns add to the JavaScript ones, so both TypeScript variants need the two
// texts. They are joined with nothing between them, so the first must be complete at its end.
auto query_text(Lang lang) -> std::string {
  switch (lang) {
    case Lang::Rust: return std::string(tags::rust);
    case Lang::Python: return std::string(tags::python);
    case Lang::Javascript: return std::string(tags::javascript);
    case Lang::Typescript:
    case Lang::Tsx: return std::string(tags::javascript) + std::string(tags::typescript);
  }
  return {};
}

// Walks up from the parent of `node`, so the node's own kind is not tested. The nearest function
// or container decides: if that is a function or a class without a name, the result is empty, even
// when a named class lies further out.
auto container_name(TSNode node, std::string_view text) -> std::optional<std::string> {
  TSNode cur = ts_node_parent(node);
  while (!ts_node_is_null(cur)) {
    std::string_view kind = ts_node_type(cur);
    if (one_of(kind, FUNCTION_LIKE)) return std::nullopt;
    if (one_of(kind, CONTAINERS)) {
      // An impl block has no name of its own. In "impl Display for Point" the "type" field is
      // Point, so the methods belong to Point and not to the trait.
      TSNode child = child_by_field(cur, kind == "impl_item" ? "type" : "name");
      if (ts_node_is_null(child)) return std::nullopt;
      // Generic arguments come off before the path, because the path sits inside the generic node:
      // "a::B<T>" becomes "a::B" here and "B" in the next step.
      if (std::string_view(ts_node_type(child)) == "generic_type") {
        child = child_by_field(child, "type");
        if (ts_node_is_null(child)) return std::nullopt;
      }
      if (std::string_view(ts_node_type(child)) == "scoped_type_identifier") {
        child = child_by_field(child, "name");
        if (ts_node_is_null(child)) return std::nullopt;
      }
      std::string_view name = node_text(child, text);
      if (!platform::utf8::valid(name)) return std::nullopt;
      return std::string(name);
    }
    cur = ts_node_parent(cur);
  }
  return std::nullopt;
}

// query::get runs as an argument, before extract_with opens its region, so the compiled query does
// not depend on memory that ends with this call.
auto extract(Lang lang, std::string_view text) -> std::expected<Extracted, ExtractError> {
  return extract_with(query::get(lang), lang, text);
}

auto extract_with(const query::Compiled& q, Lang lang, std::string_view text)
    -> std::expected<Extracted, ExtractError> {
  using K = ExtractError::Kind;
  if (!q.query) return std::unexpected(ExtractError{K::Query, q.error});
  auto name = name_index(q);
  if (!name) return std::unexpected(ExtractError{K::Query, "no @name capture"});
  // The parse's memory is the region's; the query was compiled before it opened.
  region::Region memory;
  // Locals are destroyed in reverse order, so the cursor, tree and parser go before `memory`.
  // Declaring the region after them would end it while they are still in use.
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  const TSLanguage* g = grammar(lang);
  if (!ts_parser_set_language(parser.get(), g))
    return std::unexpected(ExtractError{
        K::Language, fmt::format("incompatible language version {}; expected {} to {}", ts_language_abi_version(g),
                                 TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION, TREE_SITTER_LANGUAGE_VERSION)});
  // The length is passed as 32 bits, so the text must be shorter than 4 GiB; MAX_FILE_BYTES in the
  // build keeps far below that. Syntax errors do not give a null tree: tree-sitter marks them with
  // error nodes and parses on, so broken files still yield symbols.
  std::unique_ptr<TSTree, TreeDeleter> tree(
      ts_parser_parse_string(parser.get(), nullptr, text.data(), std::uint32_t(text.size())));
  if (!tree) return std::unexpected(ExtractError{K::Parse, "the parser gave no tree"});

  std::unique_ptr<TSQueryCursor, CursorDeleter> cursor(ts_query_cursor_new());
  ts_query_cursor_exec(cursor.get(), q.query, ts_tree_root_node(tree.get()));
  Collector c;
  TSQueryMatch match;
  while (ts_query_cursor_next_match(cursor.get(), &match)) {
    // The tree-sitter C library does not evaluate text predicates such as #eq? itself, so a match
    // it reports may still have to be turned down.
    if (!query::passes(q, match, text)) continue;
    const TSQueryCapture* name_cap = nullptr;
    for (std::uint16_t i = 0; i < match.capture_count; ++i)
      if (match.captures[i].index == *name) {
        name_cap = &match.captures[i];
        break;
      }
    if (!name_cap) continue;
    TSNode name_node = name_cap->node;
    std::string_view name_text = node_text(name_node, text);
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
      const auto& cap = match.captures[i];
      std::uint32_t len = 0;
      const char* cptr = ts_query_capture_name_for_id(q.query, cap.index, &len);
      std::string_view cname(cptr, len);
      // What follows the dot is not used; the symbol's kind comes from the syntax node through
      // KIND_TABLE.
      if (cname.size() >= 11 && cname.starts_with("definition.")) {
        // The first match to capture a node wins, and its @name gives the symbol's name.
        if (!c.seen_definitions.insert(id_of(cap.node)).second) continue;
        std::string_view kind = ts_node_type(cap.node);
        const KindRow* row = nullptr;
        for (const auto& r : KIND_TABLE)
          if (r.node == kind) row = &r;
        if (!row) return std::unexpected(ExtractError{K::UnexpectedKind, std::string(kind)});
        Symbol s;
        s.name = std::string(name_text);
        s.line = ts_node_start_point(cap.node).row + 1;
        s.end_line = ts_node_end_point(cap.node).row + 1;
        switch (row->rule) {
          case Rule::Fixed: s.kind = row->kind; break;
          case Rule::Method:
            s.kind = SymbolKind::Method;
            s.parent = container_name(cap.node, text);
            break;
          case Rule::FunctionOrMethod:
            // The parent is looked up first because it settles the kind: "fn new" inside "impl
            // Point" is a Method with parent "Point", while the same function at top level is a
            // Function.
            s.parent = container_name(cap.node, text);
            s.kind = s.parent ? SymbolKind::Method : SymbolKind::Function;
            break;
        }
        c.symbols.emplace_back(ts_node_start_byte(cap.node), std::move(s));
      } else if (cname.size() >= 10 && cname.starts_with("reference.")) {
        // Keyed by the name and not the captured expression, since two patterns can capture
        // different outer nodes around one name. The line is the name's too, so in a call chain
        // split over lines the reference points at the line holding the name.
        if (!c.seen_references.insert(id_of(name_node)).second) continue;
        Ref r;
        r.name = std::string(name_text);
        r.line = ts_node_start_point(name_node).row + 1;
        r.member = is_member(name_node);
        c.refs.emplace_back(ts_node_start_byte(name_node), std::move(r));
      }
    }
  }
  return c.finish();
}

}  // namespace tarnwick_kb::extract
