#pragma once
// An agent's multiple-choice question (Claude Code's AskUserQuestion tool):
// the strict parser of the tool input, the card height it needs and the
// answers that go back to the agent.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

struct AskQuestionOption {
  std::string label;        ///< never empty
  std::string description;  ///< empty when absent
  bool operator==(const AskQuestionOption&) const = default;
};

struct AskQuestionItem {
  std::string question;  ///< never empty
  std::string header;    ///< at most 12 characters, empty when absent
  std::vector<AskQuestionOption> options;  ///< 2 to 4
  bool multiSelect = false;

  /// True when some option has a description.
  bool hasDescriptions() const;
  bool operator==(const AskQuestionItem&) const = default;
};

struct AskQuestion {
  std::vector<AskQuestionItem> questions;  ///< 1 to 4

  /// The question of a tool input; nothing when any part is malformed
  /// (nothing is skipped or repaired).
  static std::optional<AskQuestion> parse(const nlohmann::json& toolInput);

  /// The island height, in points (160 to 560), that the card needs.
  double estimatedIslandHeight() const;

  /// The answers sent to the agent: question text to the first pick (single
  /// choice) or to every pick (multiple choice); unanswered questions absent.
  static nlohmann::json buildAnswers(const std::vector<AskQuestionItem>& questions,
                                     const std::vector<std::vector<std::string>>& selections);

  bool operator==(const AskQuestion&) const = default;
};

/// User-perceived characters (grapheme clusters) of UTF-8 text; each
/// ill-formed byte counts as one.
std::size_t characterCount(std::string_view text);

/// The first `limit` user-perceived characters of `text`.
std::string prefixCharacters(std::string_view text, std::size_t limit);

}  // namespace pemma
