#pragma once
// The file explorer of the selected session's folder: the controller that
// keeps the listings, marks, filter and selection of one root, its three
// workers that read the disk, ask git and change files (never on the frame
// thread), the explorer's one dialog, and the panel with its tree.

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_core/explorer/explorer_state.hpp>
#include <tarnwick_core/explorer/file_tree.hpp>
#include <tarnwick_core/explorer/selection.hpp>
#include <tarnwick_core/explorer/undo.hpp>
#include <tarnwick_core/review/git_status.hpp>

namespace tarnwick::explorer {

namespace fs = std::filesystem;

/// The folder to show and whether to ask git about it.
struct Target {
  fs::path folder;
  bool is_git = false;
  bool operator==(const Target& o) const { return is_git == o.is_git && folder.compare(o.folder) == 0; }
};

// ---- Operations -------------------------------------------------------------

struct NewFile { fs::path path; };
struct NewFolder { fs::path path; };
struct Rename { fs::path path, to; };
struct Duplicate { std::vector<fs::path> paths; };
struct Trash { std::vector<fs::path> paths; };
struct Move { std::vector<fs::path> paths; fs::path dest; };
struct Import { std::vector<fs::path> sources; fs::path dest; };
/// One file operation the user asked for; paths relative to the root
/// (Import's sources are absolute, outside the project).
using Op = std::variant<NewFile, NewFolder, Rename, Duplicate, Trash, Move, Import>;

/// An operation with the root it applies to.
struct Pending {
  Op op;
  fs::path root;
};

/// What a run of an operation did.
struct Done {
  fs::path root;                                   ///< canonical
  std::vector<tarnwick_core::undo::UndoOp> undo;   ///< one per step that succeeded
  std::size_t steps = 0;
  std::optional<std::pair<fs::path, std::string>> failure;  ///< the failing step's path and error text
};

/// Runs every step of `pending` in order, stopping at the first failure, and
/// records the undo op of each step that succeeded. The root that cannot be
/// opened gives its error text.
std::expected<Done, std::string> run_op(const Pending& pending);

/// "Stopped after {done}/{steps}: {path}: {message}", or nothing when the
/// run did not stop.
std::optional<std::string> stopped_text(const Done& done);

/// Whether any of the tmux sessions answers (or cannot be asked): an agent
/// may be working in the folder.
bool sessions_live(const std::vector<std::string>& sessions);

// ---- The dialog -------------------------------------------------------------

struct NameDialog {
  enum class Kind : std::uint8_t { NewFile, NewFolder, Rename } kind = Kind::NewFile;
  fs::path at;  ///< the folder for a new item; the item to rename
  std::string name;
  bool focused = false;
};
struct ConfirmTrash { std::vector<fs::path> paths; };
struct ActiveWarning { Pending pending; };
struct ActiveUndoWarning { fs::path root; };  ///< the folder whose undo waits (absolute)
struct UndoFailed {
  fs::path root;  ///< the folder whose newest entry failed (absolute)
  std::string message;
};
struct ConfirmImport { std::vector<fs::path> sources; fs::path dest; };
using Dialog = std::variant<NameDialog, ConfirmTrash, ActiveWarning, ActiveUndoWarning, UndoFailed, ConfirmImport>;

/// What a dialog answered this frame.
enum class Answer : std::uint8_t { Open, Cancelled, Confirmed };

/// The actions of the rows' and the background's context menus.
enum class RowAction : std::uint8_t {
  NewFile, NewFolder, Rename, Duplicate, Trash, CopyRelativePath, CopyAbsolutePath, OpenInViewer, Edit, RevealInFinder
};

/// Where an outside item dropped on a row goes: a folder row's own path, a
/// file row's parent folder, the root (empty) without a row.
fs::path import_folder(const std::optional<std::pair<fs::path, tarnwick_core::files::EntryKind>>& row);

/// The name of a new item, or the new name of an item: not blank, not "."
/// or "..", no "/" and no NUL, not starting with the temporary-copy prefix.
/// The name is used as typed (spaces around it included).
bool valid_name(std::string_view name);
/// Whether the name dialog may be confirmed: a valid name that, for a
/// rename, differs from the item's current name.
bool name_ok(const NameDialog& dialog);
/// The lines listing `paths` in a confirmation: the first five, then "…"
/// when there are six or more.
std::vector<std::string> listed_lines(const std::vector<fs::path>& paths);

// ---- The explorer -----------------------------------------------------------

/// Read job replies.
struct Listed {
  std::uint64_t generation = 0;
  fs::path dir;  ///< relative
  std::variant<std::monostate, std::vector<tarnwick_core::files::Entry>, std::string> listing;  ///< gone, entries, error
  std::optional<std::pair<std::int64_t, std::int64_t>> modified;
};
struct Indexed {
  std::uint64_t generation = 0;
  std::expected<tarnwick_core::file_tree::Index, std::string> result;
};
struct Filtered {
  std::uint64_t generation = 0;
  std::string query;
  bool show_hidden = false, by_extension = false;
  std::vector<tarnwick_core::file_tree::Row> rows;
};
struct Marked {
  std::uint64_t generation = 0;
  std::expected<tarnwick_core::git_status::TreeMarks, std::string> result;
  std::chrono::milliseconds took{0};
};
struct Changed {
  std::uint64_t generation = 0;
  std::vector<fs::path> dirs;
};
/// What the operations job answers.
struct OpReply {
  std::variant<Done, std::string /*Failed*/, tarnwick_core::undo::UndoLog /*Undone*/, bool /*Checked: live*/> value;
  std::optional<std::string> undo_error;  ///< Undone: why nothing was undone
  fs::path root;                          ///< Undone, Checked for undo: the folder asked about
  bool undone = false;                    ///< Undone: an entry was undone
  bool for_undo = false;                  ///< Checked: the check before an undo
  std::optional<Pending> pending;         ///< Checked: the operation checked
};

/// What the Workspace does for the explorer after a frame.
struct Requests {
  std::optional<fs::path> open_editor;  ///< absolute
  std::optional<fs::path> open_viewer;  ///< absolute
  std::optional<std::vector<fs::path>> drag_out;  ///< absolute paths of a drag that left the window
};

/// The explorer's three long-lived workers, each running its requests one
/// at a time in the order they came: listings, changes and the filter's index
/// ("explorer-read"), git marks ("explorer-git"), file operations, reveals and
/// clean-ups ("explorer-ops"). They end once the explorer is dropped and what
/// they were given is done.
struct Lanes {
  platform::window::task::Lane read, git, ops;
};

/// Starts the workers in the order read, git, operations. When one cannot
/// start, those started end and the system's text comes back.
std::expected<Lanes, std::string> start_lanes();

/// The explorer of one window.
class Explorer {
 public:
  explicit Explorer(Lanes lanes) : lanes_(std::move(lanes)) {}

  /// One frame of the panel in the current window region.
  void show(const std::optional<Target>& target, tarnwick_core::undo::UndoLog& undo,
            tarnwick_core::explorer_state::ExplorerState& state);
  /// The explorer's one dialog, hosted by the Workspace over the whole
  /// window every frame (the panels under a modal are not redrawn).
  void host_dialog(tarnwick_core::undo::UndoLog& undo);
  /// Takes the operations job's reply every frame, also while hidden.
  void receive_op_replies(tarnwick_core::undo::UndoLog& undo);
  /// The drop of outside files on the window at `at` (screen points): asks
  /// whether to copy them into the folder under the pointer.
  void drop_files(const std::vector<fs::path>& sources, std::optional<ImVec2> at);
  /// The undo chord or Edit → Undo: undoes the last file operation in this
  /// root when the last press was in the tree and no field has focus.
  bool try_undo(tarnwick_core::undo::UndoLog& undo, bool from_menu);
  /// Forgets where the tree was: a frame that does not draw it takes no drops.
  void forget_tree_rect() { tree_rect_.reset(); }
  /// True when the tree wants the keyboard (the last press was in it).
  bool keys_wanted() const { return pressed_in_tree_; }
  /// This frame's keyboard claims, cleared as they are taken: the filter
  /// field has the keyboard, or the tree drawn in this frame had the last
  /// press. While either holds no terminal pane takes keys.
  bool take_keyboard_claims() {
    const bool filter = std::exchange(filter_focused_, false);
    const bool tree = std::exchange(tree_claim_, false);
    return filter || tree;
  }

  /// Sessions that work in this folder (tmux names), filled by the Workspace.
  std::vector<std::string> session_names;
  /// Set while outside files hover the window (screen points).
  std::optional<ImVec2> drop_hover;
  /// What the Workspace is to do after this frame; it clears it.
  Requests requests;
  bool state_dirty = false, undo_dirty = false;
  /// The line shown under the toolbar (operations refused or stopped).
  std::optional<std::string> message;

  /// For tests: the rows shown now and the root.
  const std::vector<tarnwick_core::file_tree::Row>& shown_rows() const;
  const std::optional<Target>& root() const { return root_; }
  const std::optional<Dialog>& dialog() const { return dialog_; }
  /// Opens `dialog` in place of the one that is open.
  void open_dialog(Dialog dialog) { dialog_ = std::move(dialog); }
  bool busy() const { return op_job_.has_value(); }
  /// Where the last frame drew the row of `path` (window points).
  std::optional<ImRect> row_rect(const fs::path& path) const {
    for (const auto& [rect, row] : row_rects_)
      if (row.first == path) return rect;
    return std::nullopt;
  }
  tarnwick_core::selection::Selection selection;
  std::string filter;

 private:
  void adopt(const std::optional<Target>& target);
  void receive_replies(tarnwick_core::explorer_state::ExplorerState& state);
  void request_list(const fs::path& dir);
  void request_missing_lists(const tarnwick_core::explorer_state::ExplorerState& state);
  void keep_filter(const tarnwick_core::explorer_state::ExplorerState& state);
  void poll_known();
  void ask_git();
  void toolbar(tarnwick_core::explorer_state::ExplorerState& state);
  void tree(tarnwick_core::explorer_state::ExplorerState& state);
  void apply_menu(std::optional<fs::path> path, tarnwick_core::files::EntryKind kind, RowAction action,
                  tarnwick_core::explorer_state::ExplorerState& state);
  void start_op(Op op);
  void start(Pending pending);
  void check_active(Op op);
  void send_undo_check(const tarnwick_core::undo::UndoLog& undo);
  void send_undo(const fs::path& root, const tarnwick_core::undo::UndoLog& undo);
  void receive_notices();
  void forget_missing_roots(tarnwick_core::explorer_state::ExplorerState& state);
  std::vector<fs::path> selected_paths() const;
  void mark_folder(const fs::path& folder);

  Lanes lanes_;
  std::optional<Target> root_;
  std::uint64_t generation_ = 0;
  tarnwick_core::file_tree::Listings listings_;
  std::map<fs::path, std::optional<std::pair<std::int64_t, std::int64_t>>, tarnwick_core::explorer_state::PathLess> known_;
  std::set<fs::path> requested_, unreadable_;
  std::vector<tarnwick_core::file_tree::Row> rows_;
  bool rows_dirty_ = true;
  std::optional<tarnwick_core::git_status::TreeMarks> marks_;
  /// The folder and text of the last failed listing.
  std::optional<std::pair<fs::path, std::string>> read_error_;
  std::optional<std::string> git_error_, index_error_;
  // The filter's index and result.
  std::optional<std::shared_ptr<const std::vector<fs::path>>> index_;
  bool index_truncated_ = false, index_needed_ = true;
  std::optional<Filtered> filtered_;
  std::optional<platform::window::task::Task<Indexed>> index_job_;
  std::optional<platform::window::task::Task<Filtered>> filter_job_;
  std::vector<platform::window::task::Task<Listed>> list_jobs_;
  std::optional<platform::window::task::Task<Marked>> git_job_;
  std::optional<platform::window::task::Task<Changed>> poll_job_;
  std::optional<platform::window::task::Task<OpReply>> op_job_;
  /// Jobs that answer only when they fail (reveal, the clean-up of old
  /// temporary copies): their text goes to the message line.
  std::vector<platform::window::task::Task<std::optional<std::string>>> notice_jobs_;
  /// Once a run: the saved roots that no longer exist, to be forgotten.
  bool missing_asked_ = false;
  std::optional<platform::window::task::Task<std::vector<fs::path>>> missing_job_;
  std::chrono::steady_clock::time_point last_git_{}, last_poll_{};
  std::chrono::milliseconds git_interval_{3000};
  std::set<fs::path> cleaned_roots_;
  std::optional<Dialog> dialog_;
  // The tree's frame memory.
  std::vector<std::pair<ImRect, std::pair<fs::path, tarnwick_core::files::EntryKind>>> row_rects_;
  std::optional<ImRect> tree_rect_;
  bool pressed_in_tree_ = false, filter_focused_ = false;
  bool tree_claim_ = false;  ///< `pressed_in_tree_` as of the last drawing of the tree, until taken
  std::optional<std::vector<fs::path>> dragging_;
};

}  // namespace tarnwick::explorer
