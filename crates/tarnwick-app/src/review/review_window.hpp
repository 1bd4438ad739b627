#pragma once
// The review window: every session on a worktree branch of its own grouped
// by project, its changed files and their coloured diffs, the merge into
// the project checkout after a confirmation, and the pull-request form. It
// draws from the review loader's state and returns one action per frame;
// it never runs git.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include <tarnwick_app/review/review_loader.hpp>

namespace tarnwick::review_window {

namespace rl = review_loader;
namespace rv = tarnwick_core::review;
namespace rm = tarnwick_core::review_merge;
namespace gh = tarnwick_core::metrics::github;

struct PrForm {
  std::string base;
  std::string title;
  std::string body;
  std::optional<std::string> base_error;  ///< why no base could be suggested
};

struct None {};
struct Close {};
struct Refresh {};
struct SelectSession {
  std::size_t index;
};
struct SelectFile {
  std::size_t index;
};
struct Merge {
  rm::MergeRequest request;
};
struct CreatePr {
  gh::PrRequest request;
};
/// A click on the created pull request's address.
struct OpenUrl {
  std::string url;
};
using ReviewAction = std::variant<None, Close, Refresh, SelectSession, SelectFile, Merge, CreatePr, OpenUrl>;

/// The window's own state, owned by the workspace.
struct ReviewWindow {
  std::optional<std::size_t> selected_session;
  std::optional<std::size_t> selected_file;
  std::optional<PrForm> pr_form;
  bool open = false;
  bool confirm_merge = false;
};

/// Whether a row is listed (read failed, or it has files or commits ahead).
bool listed(const rl::ReviewRow& row);
/// "{} unchanged" with "session"/"sessions".
std::string unchanged_label(std::size_t count);
/// The file's short label: "new", "+a −r" or "binary".
std::string file_label(const rv::ChangedFile& file);
/// The merge status line and whether it is a failure (danger colour).
std::optional<std::pair<std::string, bool>> merge_status_text(const rl::MergeState& state);
/// The prepared pull request of the form, or why not.
std::expected<gh::PrRequest, std::string> prepare_pr(const rl::ReviewRow& row, const rv::SessionChanges& changes,
                                                     const PrForm& form);
/// The pull-request block, if any (no worktree, dirty, nothing ahead).
std::optional<rm::MergeBlock> pr_block(const rv::SessionChanges& changes, bool has_worktree);

/// Draws the window's content inside the open modal and returns the
/// frame's action. `area` is the viewport's work size; `close` says Escape
/// or a click outside came this frame.
ReviewAction show(ReviewWindow& w, const rl::ReviewLoader& loader, float area_width, float area_height, bool close);

/// Carries out an action on the window and the loader (OpenUrl is the
/// caller's).
void apply(ReviewWindow& w, rl::ReviewLoader& loader, const ReviewAction& action);

/// Opening: fresh targets, no rows, a reload, no selection.
void open(ReviewWindow& w, rl::ReviewLoader& loader, std::vector<rl::ReviewTarget> targets);

}  // namespace tarnwick::review_window
