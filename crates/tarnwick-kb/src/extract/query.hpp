#pragma once
// The compiled tags query of each language, filled once per process under a
// once-guard, with the text predicates our code evaluates (the C library
// hands them over unevaluated): #eq?, #not-eq?, #match? and #not-match?.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tree_sitter/api.h>

#include <tarnwick_kb/model.hpp>

namespace tarnwick_kb::extract::query {

/// A regular expression compiled with PCRE2 (UTF mode).
struct Regex {
  std::shared_ptr<void> code;  ///< pcre2_code_8, freed with it
  /// True when the pattern occurs anywhere in `text`.
  bool search(std::string_view text) const;
};

/// One text predicate of a pattern.
struct Predicate {
  enum class Op { Eq, NotEq, Match, NotMatch };
  Op op = Op::Eq;
  std::uint32_t capture = 0;                            ///< the tested capture
  std::variant<std::string, std::uint32_t, Regex> arg;  ///< a literal, another capture or a regex
};

/// A language's compiled query, or the text of its compile error.
struct Compiled {
  std::shared_ptr<TSQuery> owner;  ///< frees the query with the last copy
  TSQuery* query = nullptr;        ///< owner's query, or null after an error
  std::string error;
  std::vector<std::vector<Predicate>> predicates;  ///< per pattern
};

/// The compiled query of a language, compiled on first use.
auto get(model::Lang lang) -> const Compiled&;

/// Compiles a query text against a language's grammar (what `get` keeps).
auto compile(model::Lang lang, std::string_view text) -> Compiled;

/// True when every predicate of the match's pattern holds.
bool passes(const Compiled& q, const TSQueryMatch& match, std::string_view text);

}  // namespace tarnwick_kb::extract::query
