#pragma once
// Spoken summaries: the prompt that asks the session's own agent command
// line for two or three plain sentences, and the cleaning of its answer.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick_core::voice::summary {

/// The agent returned nothing but white space.
struct SummaryError {
  /// "The agent returned an empty summary." in the interface language.
  std::string text() const;
  bool operator==(const SummaryError&) const = default;
};

/// The text without Unicode white space at either end; none when nothing is left.
std::optional<std::string> clean_summary(std::string_view text);

/// The instruction, a blank line, the marker line, then the reply unchanged,
/// in the interface language.
std::string prompt(std::string_view reply);

}  // namespace tarnwick_core::voice::summary
