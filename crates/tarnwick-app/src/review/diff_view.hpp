#pragma once
// The session diff view: everything a session changed against its base in
// place of its terminal, one collapsible entry per file with its patch,
// reloaded every 5 s; selected patch lines and a remark are composed into
// a prompt for the agent. The row model and painting are shared with the
// other diff lists.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_app/impact_block/impact_block.hpp>
#include <tarnwick_core/metrics/diff.hpp>

namespace tarnwick::diff_view {

namespace fs = std::filesystem;
namespace md = tarnwick_core::metrics::diff;

/// The selected patch lines of one file (indices, inclusive, start <= end).
struct LineSelection {
  std::string path;
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const LineSelection&) const = default;
};

/// What a load brought: the snapshot, and the knowledge-base impact of the
/// change (none with the knowledge base off or no map stored yet).
struct Loaded {
  md::DiffSnapshot snapshot;
  std::optional<impact_block::Impact> impact;
  bool operator==(const Loaded&) const = default;
};

/// Where and against what a load reads.
struct LoadRequest {
  fs::path cwd;          ///< the session's working folder
  fs::path project_dir;  ///< the project checkout, for the guard
  std::optional<fs::path> worktree;  ///< the session's own worktree, checked as a linked worktree
  std::string base;
  /// The project's knowledge-base folder (or why it has none) while the
  /// knowledge base is on; none when it is off.
  std::optional<std::expected<fs::path, std::string>> kb_dir;
  bool operator==(const LoadRequest&) const = default;
};

struct FileHeader {
  bool expanded = false;
  std::string path;
  std::optional<std::string> from;  ///< a moved file's previous path
  bool is_new = false;
  std::optional<std::uint32_t> added, removed;
  bool operator==(const FileHeader&) const = default;
};
struct LineRow {
  std::size_t index = 0;
  std::string path;
  md::PatchLine line;
  bool operator==(const LineRow&) const = default;
};
struct TextRow {
  std::string text;
  bool operator==(const TextRow&) const = default;
};
using Row = std::variant<FileHeader, LineRow, TextRow>;

struct Back {};
struct ToggleFile {
  std::string path;
};
struct ClickLine {
  std::string path;
  std::size_t index = 0;
  bool shift = false;
};
struct Send {};
struct CancelComment {};
using Action = std::variant<Back, ToggleFile, ClickLine, Send, CancelComment>;

/// What the host does after a frame.
struct Stay {};
struct CloseView {};
struct Paste {
  std::string text;
};
using Outcome = std::variant<Stay, CloseView, Paste>;

using LoadResult = std::expected<Loaded, std::string>;

inline constexpr std::chrono::seconds RELOAD_EVERY{5};

class DiffViewer {
 public:
  explicit DiffViewer(std::string session_id) : session_id(std::move(session_id)) {}

  std::optional<platform::window::task::Task<LoadResult>> load_job;
  std::string session_id;
  std::string comment;
  std::optional<std::string> reveal_path;
  std::optional<LineSelection> selection;
  std::optional<std::string> send_error;
  std::optional<LoadResult> state;  ///< none until the first result
  std::optional<std::chrono::steady_clock::time_point> last_load;
  std::set<std::string> expanded;
  bool dirty = false;
  bool reveal_pending = false;

  /// Takes a finished load (keeping the selection only when its file's
  /// lines are unchanged) and starts a new one when due.
  void receive_and_load(const std::expected<LoadRequest, std::string>& request,
                        std::chrono::steady_clock::time_point now);
  /// The rows of the current state, rebuilt only when the state or the
  /// expanded files changed.
  const std::vector<Row>& rows();
  /// Applies an action; a Paste outcome carries the composed comment.
  Outcome apply(const Action& action);
  /// The whole frame: receive, load, draw, apply.
  Outcome tick(const std::expected<LoadRequest, std::string>& request, std::chrono::steady_clock::time_point now);

 private:
  std::vector<Row> rows_;
  bool rows_stale_ = true;
};

/// The load itself (on the "diff-view" thread): the guard, the snapshot,
/// then the impact when a knowledge-base folder is given.
LoadResult load(const LoadRequest& request, const std::vector<std::string>& wanted);
/// The impact of the change in `worktree` against `base` by the map stored in
/// `kb_dir`: none without a stored map, else the report or the failure text.
std::optional<impact_block::Impact> load_impact(const fs::path& kb_dir, const fs::path& worktree, const std::string& base);

/// "new", "+a -r" or "binary".
std::string stat_label(const md::DiffFile& file);
/// Appends the rows of one file's patch content (none: not loaded yet).
void push_patch(std::vector<Row>& rows, const std::string& path, const md::PatchContent* content);
/// Paints one row (`n` its index, for its id): a file header with its
/// arrow and counts, a patch line in its kind's colours, or a note; what a
/// click on it asks for.
std::optional<Action> show_row(const Row& row, std::size_t n, const std::optional<LineSelection>& sel);
/// The rows of a state with the given files open.
std::vector<Row> build_rows(const std::optional<LoadResult>& state, const std::set<std::string>& expanded);
/// The patch lines stored for `path`, when the snapshot has them as lines.
const std::vector<md::PatchLine>* patch_lines(const std::optional<LoadResult>& state, const std::string& path);
/// The new-file line number of each patch line (none for removed, hunk and
/// other lines, and after an unreadable hunk header).
std::vector<std::optional<std::uint32_t>> new_line_numbers(const std::vector<md::PatchLine>& lines);
/// The text without C0 and C1 control characters other than tab (and DEL),
/// so agent-written content cannot end a bracketed paste early.
std::string without_controls(std::string_view text);
/// The prompt for the agent: the Spanish heading, the selected lines in a
/// diff block, then the trimmed comment; none when nothing can be sent.
std::optional<std::string> compose(const std::vector<md::PatchLine>& lines, const LineSelection& selection,
                                   const std::string& comment);

/// Draws the view into the current window; the frame's action, if any.
std::optional<Action> show_snapshot(DiffViewer& viewer);

}  // namespace tarnwick::diff_view
