#pragma once
// Links in the terminal's text: the URL and file-path patterns, the search
// for the match around a grid point (the visible rows plus at most 100 rows
// above and below, soft-wrapped rows read as one line), and the trimming of
// closing brackets and trailing punctuation.

#include <memory>
#include <optional>
#include <string>

#include <term_view/backend.hpp>
#include <term_view/core.hpp>

namespace term_view::links {

/// A compiled pattern; each search makes its own match state.
class Pattern {
 public:
  ~Pattern();
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  /// The thirteen-scheme URL pattern.
  static Pattern url();
  /// The file path with extension and optional ":line[:column]".
  static Pattern path();
  const void* code() const { return code_; }

 private:
  explicit Pattern(void* code) : code_(code) {}
  void* code_ = nullptr;
};

/// The trimmed match of `pattern` that contains `point`, searched around the
/// rows shown at the core's display offset; nothing when none does.
std::optional<backend::LinkRange> regex_match_at(const core::TermCore& core, backend::Point point,
                                                 const Pattern& pattern);

/// The characters of a range, spacer cells skipped.
std::string range_text(const core::TermCore& core, const backend::LinkRange& range);

/// Cuts a match before an unbalanced closing bracket and drops trailing
/// delimiters; returns how many characters stay (at least 1).
size_t trimmed_length(std::u32string_view text);

}  // namespace term_view::links
