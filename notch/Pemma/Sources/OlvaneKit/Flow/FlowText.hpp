#pragma once
// The text rules of dictation: snippets become placeholders ("⟦1⟧") until the
// end, replacements and vocabulary spellings are applied, words are counted,
// days and large counts are written. Pure functions, any thread.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "../Shared/Instant.hpp"
#include "../Shared/Uuid.hpp"

namespace pemma {

/// A spoken trigger and the text it stands for.
struct FlowSnippet {
  Uuid id = Uuid::random();
  std::string trigger;
  std::string text;
  bool operator==(const FlowSnippet&) const = default;
};

/// A phrase and what is written instead.
struct FlowReplacement {
  Uuid id = Uuid::random();
  std::string from;
  std::string to;
  bool operator==(const FlowReplacement&) const = default;
};

namespace FlowText {

struct Prepared {
  std::string text;
  std::map<std::string, std::string> placeholders;  ///< "⟦N⟧" → the snippet's text
  bool operator==(const Prepared&) const = default;
};

/// "⟦N⟧".
std::string placeholder(std::size_t position);

Prepared prepare(std::string_view text, const std::vector<std::string>& words,
                 const std::vector<FlowReplacement>& replacements, const std::vector<FlowSnippet>& snippets);

/// The maximal runs of letters and digits, in order.
std::vector<std::string> tokens(std::string_view text);

/// Every match of `phrase` (its tokens in any case, any non-letter run
/// between them, no letter or digit touching either end) replaced by `with`,
/// written literally. A phrase without tokens matches nothing.
std::string replacePhrase(std::string_view text, std::string_view phrase, std::string_view with);

/// At least two letters or digits, and otherwise only spaces, "-", "'" and "’".
bool isPlainWord(std::string_view word);

/// White-space separated pieces holding at least one letter or digit.
int wordCount(std::string_view text);

/// "YYYY-MM-DD" of `at` in the local calendar (the TZ in force).
std::string dayKey(Instant at);

/// A count for a chip: "9,999", "12.3 k", "1,235 k" (ICU locale, "en_US").
std::string shortCount(std::int64_t count, const char* locale);

}  // namespace FlowText
}  // namespace pemma
