#pragma once
// The turn judge's pure half: the session extract handed to the judge model
// (delimited data sections held to 8,000 characters), the verdict record it
// must answer with, and the reasons not to close the session yet.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarnwick_core/conversations/progress.hpp>

namespace tarnwick_core::turn_status {

struct GitCounts {
  std::uint32_t changed_files = 0;
  std::optional<std::uint32_t> unpushed;  ///< absent when unknown
  bool operator==(const GitCounts&) const = default;
};

/// What the extract is built from; every part may be missing.
struct ExtractInput {
  std::optional<std::string> user_message;
  std::optional<std::string> agent_reply;
  std::optional<std::string> compaction_summary;
  std::optional<std::vector<progress::ChecklistItem>> plan;
  std::optional<GitCounts> git;
};

/// The preamble and one delimited section per body (4 or 5).
std::string render(const std::vector<std::string>& bodies);
/// The first `limit` characters and "[truncated]" when the text is longer.
std::string keep_start(std::string_view text, std::size_t limit);
/// "[truncated]" and the last `limit` characters when the text is longer.
std::string keep_end(std::string_view text, std::size_t limit);
/// The extract, at most 8,000 characters while its fixed parts fit.
std::string build_extract(const ExtractInput& input);

enum class Verdict { Done, InProgress, Blocked, NeedsYou };

struct TurnStatus {
  Verdict verdict = Verdict::InProgress;
  std::string summary;
  std::vector<std::string> missing;
  bool operator==(const TurnStatus&) const = default;
};

/// Why a verdict text was refused.
struct ParseFailure {
  enum class Kind { Json, EmptySummary, TooManyMissing };
  Kind kind = Kind::Json;
  std::string json_error;   ///< Json: the reader's reason
  std::size_t count = 0;    ///< TooManyMissing: how many entries
  bool operator==(const ParseFailure&) const = default;
};

/// The verdict: one object with exactly "verdict", "summary" and "missing"
/// (or a three-element array in that order), a summary that is not blank,
/// at most five missing entries.
std::expected<TurnStatus, ParseFailure> parse_status(std::string_view text);

/// One reason not to close the session yet.
struct CloseBlocker {
  enum class Kind { NotDone, Missing, OpenPlanItems, UncommittedFiles, UnpushedCommits, NoGitData, UnpushedUnknown, NoPlanData };
  Kind kind = Kind::NotDone;
  Verdict verdict = Verdict::InProgress;  ///< NotDone
  std::uint64_t count = 0;                ///< the counted kinds
  /// The text the metrics panel shows, in the interface language.
  std::string text() const;
  bool operator==(const CloseBlocker&) const = default;
};

/// The blockers, in the panel's order; empty when the session can be closed.
std::vector<CloseBlocker> close_blockers(const TurnStatus& status, const std::optional<std::vector<progress::ChecklistItem>>& plan,
                                         const std::optional<GitCounts>& git);

/// The number of characters (scalar values; a stray byte counts as one).
std::size_t characters(std::string_view text);

}  // namespace tarnwick_core::turn_status
