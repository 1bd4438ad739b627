#pragma once
// What the sidebar's rows and menus ask the Workspace to do: one record per
// action, applied by `Workspace::handle_sidebar` after the panel is drawn.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tarnwick_core/debate/debate.hpp>
#include <tarnwick_core/model/grid.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/project/project_color.hpp>
#include <tarnwick_core/store/ui_state.hpp>

namespace tarnwick::sidebar {

struct SelectSession { std::string id; };
struct RenameSession { std::string id; };
struct CopyText { std::string text; };
struct RegenerateName { std::string id; };
struct ChangeModel { std::string id; };
struct SetPinned { std::string id; bool pinned = false; };
struct SetSessionHidden { std::string id; bool hidden = false; };
struct EditControl { std::string id; };
struct CloseSession { std::string id; };
struct ForceReload { std::string id; };
struct OpenTerminal { std::string id; };
struct ForkSession { std::string id; };
/// Opens the prompt library on the prompts of the session's conversation.
struct ExtractPrompts { std::string id; };
/// Opens the share window for the session.
struct ShareSession { std::string id; };
struct ShowBackups { std::string id; };
struct SetDependsOn { std::string id; std::optional<std::string> target; };
struct SendToCloud { std::string id; };
struct BringBack { std::string id; };
/// Runs the login check of a cloud host (and makes the cloud status poll due).
struct CheckCloudLogin { std::string host_id; };
/// Opens the settings on their cloud machines.
struct CloudSettings {};
struct DeleteSession { std::string id; };
struct SwitchAgent {
  std::string id;
  tarnwick_core::model::Agent to = tarnwick_core::model::Agent::Codex;
  std::optional<std::string> custom_agent;
};
struct NewSession { std::string project_id; };
struct ProjectScripts { std::string project_id; };
struct InterruptProject { std::string project_id; };
struct SetProjectHidden { std::string project_id; bool hidden = false; };
struct SaveSessionOrder { std::string project_id; std::vector<std::string> order; };
struct ToggleMetrics {};
struct ToggleKnowledgeBase { std::string project_id; };
struct OpenReview {};
struct AddProject {};
struct GuidedNewProject {};
struct OpenUsage {};
struct ToggleOffice {};
struct ToggleAppMode {};
struct ShowUpdate {};
struct ResumeConversation { std::string project_id; };
/// The project's icon file; none goes back to the automatic icon.
struct SetProjectIcon { std::string project_id; std::optional<std::filesystem::path> icon; };
/// The project's palette colour; none goes back to the automatic one.
struct SetProjectColor { std::string project_id; std::optional<tarnwick_core::project_color::ProjectColor> color; };
struct RemoveProject { std::string project_id; };
/// Asks for an icon file with the system's picker, off the frame.
struct PickProjectIcon { std::string project_id; };
struct SetLeftTab { tarnwick_core::ui_state::LeftTab tab = tarnwick_core::ui_state::LeftTab::Sessions; };
/// Moves the project to the gap before position `to` of the full project list.
struct MoveProject { std::string project_id; std::size_t to = 0; };

/// Adds the session to the grid (`in_grid`) or takes it out.
struct SetInGrid { std::string id; bool in_grid = false; };
/// The size of the session's card in the grid.
struct SetCardSpan { std::string id; tarnwick_core::grid::CardSpan span = tarnwick_core::grid::CardSpan::One; };
/// Shows the session as the full grid, or the grid again when it already is.
struct FocusInGrid { std::string id; };

/// The subject choices of the debate dialog, in the order of its radio buttons.
enum class SourceChoice : std::uint8_t { SessionPlan, Question, AuthorWrites, PlanMode };
/// A debate's subject as the dialog returns it: `text` is the question as
/// typed (Question) or the plan-mode plan's path (PlanMode).
struct DebateSource {
  SourceChoice kind = SourceChoice::SessionPlan;
  std::string text;
  bool operator==(const DebateSource&) const = default;
};
/// Starts a debate of the session with these reviewers, in row order.
struct StartDebate {
  DebateSource source;
  std::string session_id;
  std::vector<tarnwick_core::debate::ReviewerSpec> reviewers;
};

/// One action of the sidebar.
using SidebarAction =
    std::variant<SelectSession, RenameSession, CopyText, RegenerateName, ChangeModel, SetPinned, SetSessionHidden,
                 EditControl, CloseSession, ForceReload, OpenTerminal, ForkSession, ExtractPrompts, ShareSession, ShowBackups, SetDependsOn,
                 SendToCloud, BringBack, DeleteSession, SwitchAgent, NewSession, ProjectScripts, InterruptProject,
                 SetProjectHidden, SaveSessionOrder, MoveProject, ToggleMetrics, ToggleKnowledgeBase, OpenReview,
                 AddProject, GuidedNewProject, OpenUsage, ToggleOffice, ToggleAppMode, ShowUpdate, SetLeftTab,
                 ResumeConversation, SetProjectIcon, SetProjectColor, RemoveProject, PickProjectIcon, CheckCloudLogin,
                 CloudSettings, SetInGrid, SetCardSpan, FocusInGrid, StartDebate>;

}  // namespace tarnwick::sidebar
