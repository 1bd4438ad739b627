#pragma once
// What the Trajectory tab draws in its "Changes per turn" mode: the turns
// of the session's checkpoints (one turn from a checkpoint to the next; the
// newest to the live worktree), the files one turn changed with their
// patches, the notes of each state, and the splitting of a turn's diff.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarnwick_app/review/diff_view.hpp>
#include <tarnwick_core/metrics/diff.hpp>

namespace tarnwick::turn_diff_view {

namespace md = tarnwick_core::metrics::diff;

/// One checkpoint: its commit, the number of its ref and its committer time.
struct TurnEntry {
  std::string commit;
  std::uint64_t number = 0;
  std::int64_t time = 0;
  bool operator==(const TurnEntry&) const = default;
};

/// One changed file of a turn (status always Tracked; no counts when binary).
struct FileDiff {
  md::DiffFile file;
  md::PatchContent patch;
  bool operator==(const FileDiff&) const = default;
};

/// One job's result, shared read-only once it arrived.
struct Loaded {
  std::optional<std::uint64_t> turn;  ///< the turn whose diff this is; none without checkpoints
  std::expected<std::vector<FileDiff>, std::string> diff;
  std::vector<TurnEntry> turns;  ///< oldest first
  bool operator==(const Loaded&) const = default;
};
using SharedLoaded = std::shared_ptr<const Loaded>;

struct NoSession {
  bool operator==(const NoSession&) const = default;
};
struct Remote {
  bool operator==(const Remote&) const = default;
};
struct Reading {
  bool operator==(const Reading&) const = default;
};
struct Failed {
  std::string text;
  bool operator==(const Failed&) const = default;
};
using Feed = std::variant<NoSession, Remote, Reading, Failed, SharedLoaded>;

/// The panel's copy of the view's inputs for one frame.
struct TurnDiffTab {
  std::optional<std::uint64_t> turn;  ///< picked by the user; none: the newest
  std::optional<std::string> session;
  Feed feed;
};

/// The file rows as last built and what from: a frame builds them again
/// only when another result arrived, a file was folded or unfolded, or the
/// language changed, so a long patch costs a frame only its visible rows.
/// It holds the result its rows were made of.
struct BuiltRows {
  SharedLoaded of;
  std::set<std::string> collapsed;
  bool spanish = false;
  std::vector<diff_view::Row> rows;
};

/// Kept by the panel: folded file paths, emptied when the session changes.
struct ViewState {
  std::optional<std::string> session;
  std::set<std::string> collapsed;
  BuiltRows built;
};

enum class Note : std::uint8_t { NoSession, Remote, ReadingTurns, NoCheckpoint, ReadingDiff, NothingChanged };

/// The note's text in the interface language.
std::string note_text(Note note);
/// "Could not read the changes: {}".
std::string failed_text(std::string_view error);

/// One section of a diff (its lines, "diff --git" first) as a file.
FileDiff file_diff(const std::vector<std::string_view>& lines);
/// A whole diff text cut into its files.
std::vector<FileDiff> split(std::string_view diff);

/// "Turn {} · {}" (the newest "… (until now)"), the time local.
std::string turn_label(const TurnEntry& turn, bool newest);

/// Draws the note as a muted label (a failure in the danger colour).
void message(Note note);

/// The list of turns, newest first; the number of another turn clicked.
std::optional<std::uint64_t> turn_list(const std::vector<TurnEntry>& turns, std::size_t newest, std::size_t selected);

/// The header and patch rows of the result's files; a header click folds
/// or unfolds its file.
void diff_rows(ViewState& state, const SharedLoaded& loaded);

/// Draws the view of the tab; the turn the user picked, if any.
std::optional<std::uint64_t> show(const TurnDiffTab& tab, ViewState& state);

}  // namespace tarnwick::turn_diff_view
