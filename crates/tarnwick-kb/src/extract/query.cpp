/*
 * Turns a language's tags query text into a tree-sitter query plus a list of text predicates per
 * pattern, then decides match by match whether those predicates hold. `get` runs `compile` on the
 * first use of a language and hands out the stored result. `compile` has `pattern_predicates`
 * decode the steps of each pattern, which in turn uses `compile_regex` for the match operators.
 * `passes` needs matches that came from the same compiled query, because pattern and capture
 * numbers have meaning only within it. Failure travels as text in `error` beside a null `query`.
 */
#include <tarnwick_kb/extract/query.hpp>

// Has to stand before the include: pcre2.h maps its generic names, such as pcre2_compile, to the
// 8-bit functions by this width.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <mutex>

#include <fmt/format.h>

#include <tarnwick_kb/extract/extract.hpp>

namespace tarnwick_kb::extract::query {

using model::Lang;

namespace {

auto error_name(TSQueryError e) -> std::string_view {
  switch (e) {
    case TSQueryErrorSyntax: return "syntax error";
    case TSQueryErrorNodeType: return "unknown node type";
    case TSQueryErrorField: return "unknown field";
    case TSQueryErrorCapture: return "unknown capture";
    case TSQueryErrorStructure: return "impossible pattern";
    case TSQueryErrorLanguage: return "incompatible language";
    default: return "query error";
  }
}

auto compile_regex(std::string_view pattern) -> std::optional<Regex> {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF, &code,
                                 &offset, nullptr);
  if (!re) return std::nullopt;
  // Every identifier of a file may be tested: the machine-code form where
  // the library has it (the interpreter otherwise).
  (void)pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
  // The pointer is held as void so that query.hpp needs no PCRE2 header; the deleter therefore
  // casts back before freeing. Copies of a Regex share one compiled pattern.
  return Regex{std::shared_ptr<void>(re, [](void* p) { pcre2_code_free(static_cast<pcre2_code*>(p)); })};
}

// The text predicates of one pattern; directives ("#strip!", "#select-adjacent!")
// and unknown predicates change nothing.
auto pattern_predicates(TSQuery* q, std::uint32_t pattern, std::string& error) -> std::vector<Predicate> {
  std::vector<Predicate> out;
  std::uint32_t count = 0;
  const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(q, pattern, &count);
  std::uint32_t i = 0;
  // The steps of all predicates lie in one flat array, each predicate closed by a Done step. For
  // `(#eq? @name "x")` the steps are string, capture, string, Done: `i` is 0, `end` stops at 3,
  // and the next predicate starts at 4.
  while (i < count) {
    std::uint32_t end = i;
    while (end < count && steps[end].type != TSQueryPredicateStepTypeDone) ++end;
    if (end > i && steps[i].type == TSQueryPredicateStepTypeString) {
      std::uint32_t len = 0;
      const char* optr = ts_query_string_value_for_id(q, steps[i].value_id, &len);
      std::string_view op(optr, len);
      bool eq = op == "eq?" || op == "not-eq?";
      bool match = op == "match?" || op == "not-match?";
      // Three steps means the operator and two operands, the first of which must be a capture. A
      // known operator of another shape is an error, while an unknown one falls through both
      // branches.
      if ((eq || match) && end - i == 3 && steps[i + 1].type == TSQueryPredicateStepTypeCapture) {
        Predicate p;
        p.op = op == "eq?" ? Predicate::Op::Eq
               : op == "not-eq?" ? Predicate::Op::NotEq
               : op == "match?" ? Predicate::Op::Match
                                : Predicate::Op::NotMatch;
        p.capture = steps[i + 1].value_id;
        const auto& a = steps[i + 2];
        // Only the equality forms accept a capture as second operand; a match operator with one
        // ends in the malformed branch below.
        if (a.type == TSQueryPredicateStepTypeCapture && eq) {
          p.arg = a.value_id;
        } else if (a.type == TSQueryPredicateStepTypeString) {
          const char* lptr = ts_query_string_value_for_id(q, a.value_id, &len);
          std::string_view lit(lptr, len);
          if (eq) {
            p.arg = std::string(lit);
          } else if (auto re = compile_regex(lit)) {
            p.arg = *re;
          } else {
            // The partial list returned here is not used: `compile` sees the non-empty error and
            // drops everything.
            error = fmt::format("invalid regular expression \"{}\" in pattern {}", lit, pattern);
            return out;
          }
        } else {
          error = fmt::format("malformed #{} predicate in pattern {}", op, pattern);
          return out;
        }
        out.push_back(std::move(p));
      } else if (eq || match) {
        error = fmt::format("malformed #{} predicate in pattern {}", op, pattern);
        return out;
      }
    }
    i = end + 1;
  }
  return out;
}

// The view points into `text`, so it lives no longer than that buffer. Offsets outside the text
// give an empty view instead of the exception substr would throw.
auto node_text(TSNode n, std::string_view text) -> std::string_view {
  std::uint32_t a = ts_node_start_byte(n), b = ts_node_end_byte(n);
  if (a > text.size() || b > text.size() || b < a) return {};
  return text.substr(a, b - a);
}

// Both arrays are indexed by the numeric value of Lang, so a further language needs a further slot
// in each.
struct Cells {
  std::array<std::once_flag, 5> once;
  std::array<Compiled, 5> compiled;
};

// Never destroyed: a thread still extracting while the process exits keeps
// its query.
auto cells() -> Cells& {
  static Cells* c = new Cells;
  return *c;
}

}  // namespace

bool Regex::search(std::string_view text) const {
  auto* re = static_cast<pcre2_code*>(code.get());
  // One pair of offsets is enough to learn whether it matched (0 says the
  // pair was too small, which is still a match); kept per thread.
  struct Data {
    pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
    ~Data() { pcre2_match_data_free(md); }
  };
  thread_local Data data;
  int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.md, nullptr);
  // Errors are negative just like "no match", so a search that PCRE2 gives up on, or text that is
  // not valid UTF-8, counts as not found.
  return rc >= 0;
}

auto compile(Lang lang, std::string_view text) -> Compiled {
  Compiled c;
  std::uint32_t offset = 0;
  TSQueryError err = TSQueryErrorNone;
  c.query = ts_query_new(grammar(lang), text.data(), std::uint32_t(text.size()), &offset, &err);
  if (c.query) c.owner = std::shared_ptr<TSQuery>(c.query, ts_query_delete);
  if (!c.query) {
    c.error = fmt::format("{} at byte {} of the {} tags query", error_name(err), offset, model::name_of(lang));
    return c;
  }
  std::uint32_t patterns = ts_query_pattern_count(c.query);
  c.predicates.resize(patterns);
  for (std::uint32_t p = 0; p < patterns; ++p) {
    c.predicates[p] = pattern_predicates(c.query, p, c.error);
    if (!c.error.empty()) {
      // Owner and raw pointer are cleared together, since `query` would otherwise point at a freed
      // query.
      c.owner.reset();
      c.query = nullptr;
      c.predicates.clear();
      return c;
    }
  }
  return c;
}

auto get(Lang lang) -> const Compiled& {
  auto& c = cells();
  std::size_t i = std::size_t(lang);
  // Threads that ask for the same language at once wait here for the single compile. A compile
  // that ends in an error is stored too and is not tried again.
  std::call_once(c.once[i], [&] { c.compiled[i] = compile(lang, query_text(lang)); });
  return c.compiled[i];
}

bool passes(const Compiled& q, const TSQueryMatch& match, std::string_view text) {
  if (match.pattern_index >= q.predicates.size()) return true;
  for (const auto& p : q.predicates[match.pattern_index]) {
    // A capture can hold several nodes in one match, and each must satisfy the predicate. If the
    // capture is absent from the match, the predicate rejects nothing.
    for (std::uint16_t k = 0; k < match.capture_count; ++k) {
      const auto& cap = match.captures[k];
      if (cap.index != p.capture) continue;
      std::string_view t = node_text(cap.node, text);
      bool ok = true;
      switch (p.op) {
        case Predicate::Op::Eq:
        case Predicate::Op::NotEq: {
          bool same = false;
          if (const auto* lit = std::get_if<std::string>(&p.arg)) {
            same = t == *lit;
          } else if (const auto* other = std::get_if<std::uint32_t>(&p.arg)) {
            // Against another capture, `same` survives only if every node of that capture has the
            // text `t`; one differing node is enough for NotEq to hold.
            same = true;
            for (std::uint16_t m = 0; m < match.capture_count; ++m)
              if (match.captures[m].index == *other && node_text(match.captures[m].node, text) != t) same = false;
          }
          ok = (p.op == Predicate::Op::Eq) == same;
          break;
        }
        case Predicate::Op::Match:
        case Predicate::Op::NotMatch: {
          bool found = std::get<Regex>(p.arg).search(t);
          ok = (p.op == Predicate::Op::Match) == found;
          break;
        }
      }
      if (!ok) return false;
    }
  }
  return true;
}

}  // namespace tarnwick_kb::extract::query
