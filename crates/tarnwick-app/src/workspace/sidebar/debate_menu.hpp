#pragma once
// The session menu's "Start debate…" submenu: the debate dialog with its
// subject (the session's plan, a free question, a topic the author writes,
// Claude Code's plan-mode plan), its reviewer rows and "Start debate". The
// unfinished dialog lives in ImGui's per-id memory, one draft per session.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/sidebar/actions.hpp>
#include <tarnwick_app/workspace/sidebar/reviewers.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::sidebar {

/// What the debate dialog reads of the workspace.
struct SidebarView {
  std::optional<std::string> plan_session;  ///< the session whose plan a plan debate can use
  std::optional<std::vector<tarnwick_core::model::Agent>> installed_agents;  ///< none: not detected yet
  std::optional<std::filesystem::path> claude_dir;  ///< Claude Code's data folder, when known
  std::vector<tarnwick_core::model::Agent> saved_reviewers;  ///< the settings' `debate_reviewers`, as stored
  bool debate_running = false;
};

/// One session's unfinished dialog.
struct DebateDraft {
  std::string question;
  std::vector<ReviewerRow> reviewers;
  SourceChoice source = SourceChoice::Question;
  bool operator==(const DebateDraft&) const = default;
};

/// The refusal of "Start debate" for the draft: "Write the question." for a
/// blank free question, else the reviewer rows' problem, else none.
std::optional<std::string> debate_dialog_refusal(const DebateDraft& draft);

/// Claude Code, Codex, Cursor, Grok, Antigravity in that order, less the
/// author, keeping those in `saved`.
std::vector<tarnwick_core::model::Agent> debate_initial_marks(std::span<const tarnwick_core::model::Agent> saved,
                                                              tarnwick_core::model::Agent author);

/// One refusal line: the width limited to 260 points (never below what the
/// content already takes), the text muted and wrapped.
void debate_reason(const std::string& text);

/// The "Start debate…" entry and, while its submenu is open, the refusal
/// (`not_running`, a debate already there) or the dialog; the action on the
/// frame the user starts.
std::optional<SidebarAction> debate_menu(const SidebarView& view, const tarnwick_core::model::Session& session,
                                         bool not_running);

/// The dialog inside the open submenu.
std::optional<SidebarAction> debate_dialog(const SidebarView& view, const tarnwick_core::model::Session& session);

}  // namespace tarnwick::sidebar
