/*
 * Colours source text by syntax. The file extension selects a language, whose query is compiled
 * once per process and shared; the parsed text is run through it, and the captures are painted
 * byte by byte into an array that is then cut into runs of equal role. When this path cannot be
 * taken, sections() uses the highlighter of tarnwick_core instead.
 */
#include <tarnwick_kb/highlight.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

#include <tree_sitter/api.h>

#include <tarnwick_kb/extract/extract.hpp>
#include <tarnwick_kb/extract/query.hpp>

namespace tarnwick_kb::highlight {

namespace queries {
extern const std::string_view rust, python, javascript, jsx, typescript;
}

namespace {

using model::Lang;
namespace query = extract::query;

// lang_of() is given a made-up file name, so the extension must come without its dot: `rs` becomes
// `f.rs`.
std::optional<Lang> lang_of_ext(std::string_view ext) {
  if (ext.empty()) return std::nullopt;
  return extract::lang_of(std::string("f.") + std::string(ext));
}

// The order of the parts matters: a later pattern wins over an earlier one on the same bytes, so
// the TypeScript rules override the JavaScript ones they extend. The newline keeps the end of one
// part from running into the next.
std::string text_of(Lang lang) {
  switch (lang) {
    case Lang::Rust: return std::string(queries::rust);
    case Lang::Python: return std::string(queries::python);
    case Lang::Javascript: return std::string(queries::javascript) + "\n" + std::string(queries::jsx);
    case Lang::Typescript: return std::string(queries::javascript) + "\n" + std::string(queries::typescript);
    case Lang::Tsx:
      return std::string(queries::javascript) + "\n" + std::string(queries::jsx) + "\n" + std::string(queries::typescript);
  }
  return {};
}

// One compiled query per language with the role of each of its captures,
// made on first use and never destroyed (a worker may still colour while
// the process exits).
struct Cell {
  query::Compiled compiled;
  std::vector<Role> roles;  ///< by capture id
};

// Each language has its own flag, so compiling one does not hold up callers of another. The value
// of `lang` is the index and must stay below 5, the length of both arrays.
const Cell& cell(Lang lang) {
  static auto* cells = new std::array<Cell, 5>;
  static auto* once = new std::array<std::once_flag, 5>;
  const std::size_t i = std::size_t(lang);
  std::call_once((*once)[i], [&] {
    Cell& c = (*cells)[i];
    c.compiled = query::compile(lang, text_of(lang));
    // The flag counts as done after this return, so the message appears once and the query is not
    // tried again. The null query is what later callers test.
    if (!c.compiled.query) {
      std::fprintf(stderr, "tarnwick: the %s highlight query does not compile: %s\n",
                   std::string(model::name_of(lang)).c_str(), c.compiled.error.c_str());
      return;
    }
    const std::uint32_t n = ts_query_capture_count(c.compiled.query);
    // Capture ids run from 0 without gaps, so pushing in id order puts each role at its own id.
    for (std::uint32_t id = 0; id < n; ++id) {
      std::uint32_t len = 0;
      const char* name = ts_query_capture_name_for_id(c.compiled.query, id, &len);
      c.roles.push_back(role_of(std::string_view(name, len)));
    }
  });
  return (*cells)[i];
}

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
struct CursorDeleter {
  void operator()(TSQueryCursor* c) const { ts_query_cursor_delete(c); }
};

// A half-open byte range; `pattern` serves only to order captures of the same bytes.
struct Capture {
  std::uint32_t start = 0, end = 0, pattern = 0;
  Role role = Role::Plain;
};

}  // namespace

// Full names are tested before the part ahead of the first dot, since `string.escape` would
// otherwise become String and `variable.builtin` Plain. A name with no special case goes by its
// head: `function.method` gives Function.
Role role_of(std::string_view capture) {
  const std::string_view head = capture.substr(0, capture.find('.'));
  if (capture == "variable.builtin" || capture == "constant.builtin") return Role::Constant;
  if (capture == "string.escape" || capture == "escape") return Role::Constant;
  if (head == "keyword" || head == "label" || head == "tag") return Role::Keyword;
  if (head == "string") return Role::String;
  if (head == "comment") return Role::Comment;
  if (head == "number") return Role::Number;
  if (head == "type" || head == "constructor") return Role::Type;
  if (head == "function") return Role::Function;
  if (head == "constant" || head == "attribute") return Role::Constant;
  if (head == "property") return Role::Property;
  return Role::Plain;
}

std::string query_text(std::string_view ext) {
  auto lang = lang_of_ext(ext);
  return lang ? text_of(*lang) : std::string();
}

// No value means that the text could not be analysed, while an empty list means that nothing in it
// is coloured; the caller falls back only on the first.
std::optional<std::vector<Section>> grammar_sections(std::string_view text, std::string_view ext) {
  const auto lang = lang_of_ext(ext);
  if (!lang) return std::nullopt;
  const Cell& c = cell(*lang);
  if (!c.compiled.query) return std::nullopt;
  // Owners are destroyed in reverse order, so the cursor goes before the tree it walks, on early
  // returns too.
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), extract::grammar(*lang))) return std::nullopt;
  std::unique_ptr<TSTree, TreeDeleter> tree(
      ts_parser_parse_string(parser.get(), nullptr, text.data(), std::uint32_t(text.size())));
  if (!tree) return std::nullopt;
  std::unique_ptr<TSQueryCursor, CursorDeleter> cursor(ts_query_cursor_new());
  ts_query_cursor_exec(cursor.get(), c.compiled.query, ts_tree_root_node(tree.get()));

  std::vector<Capture> captures;
  TSQueryMatch match;
  while (ts_query_cursor_next_match(cursor.get(), &match)) {
    // The Tree-sitter C library does not evaluate text predicates itself, so each match is checked
    // here before its captures count.
    if (!query::passes(c.compiled, match, text)) continue;
    for (std::uint16_t k = 0; k < match.capture_count; ++k) {
      const TSQueryCapture& cap = match.captures[k];
      const std::uint32_t start = ts_node_start_byte(cap.node), end = ts_node_end_byte(cap.node);
      // Drops zero-width nodes, which have nothing to paint, and keeps the fill below within the
      // array.
      if (start >= end || end > text.size()) continue;
      captures.push_back({start, end, match.pattern_index, c.roles[cap.index]});
    }
  }
  // Outer captures first, so the inner ones paint over them; of the same
  // bytes, the later pattern paints last.
  std::sort(captures.begin(), captures.end(), [](const Capture& a, const Capture& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end > b.end;
    return a.pattern < b.pattern;
  });
  std::vector<Role> paint(text.size(), Role::Plain);
  // A Plain capture paints as well and clears the outer colour under it. A String over 0 to 10
  // with an escape at 3 to 5 ends up as three sections: 0 to 3, 3 to 5 and 5 to 10.
  for (const Capture& cap : captures) std::fill(paint.begin() + cap.start, paint.begin() + cap.end, cap.role);
  std::vector<Section> out;
  // Touching captures of one role merge into a single section, and the sections come out in
  // ascending order without overlap.
  for (std::size_t i = 0; i < paint.size();) {
    std::size_t j = i + 1;
    while (j < paint.size() && paint[j] == paint[i]) ++j;
    if (paint[i] != Role::Plain) out.push_back({i, j, paint[i]});
    i = j;
  }
  return out;
}

std::vector<Section> sections(std::string_view text, std::string_view ext) {
  if (auto coloured = grammar_sections(text, ext)) return std::move(*coloured);
  return tarnwick_core::highlight::sections(text, ext);
}

}  // namespace tarnwick_kb::highlight
