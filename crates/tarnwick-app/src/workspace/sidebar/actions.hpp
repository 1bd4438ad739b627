#pragma once
// What the sidebar's rows and menus ask the Workspace to do: one record per
// action, applied by `Workspace::handle_sidebar` after the panel is drawn.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tarnwick_core/model/model.hpp>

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
struct ShowBackups { std::string id; };
struct SetDependsOn { std::string id; std::optional<std::string> target; };
struct SendToCloud { std::string id; };
struct BringBack { std::string id; };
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
/// Moves the project to the gap before position `to` of the full project list.
struct MoveProject { std::string project_id; std::size_t to = 0; };

/// One action of the sidebar.
using SidebarAction =
    std::variant<SelectSession, RenameSession, CopyText, RegenerateName, ChangeModel, SetPinned, SetSessionHidden,
                 EditControl, CloseSession, ForceReload, OpenTerminal, ForkSession, ShowBackups, SetDependsOn,
                 SendToCloud, BringBack, DeleteSession, SwitchAgent, NewSession, ProjectScripts, InterruptProject,
                 SetProjectHidden, SaveSessionOrder, MoveProject>;

}  // namespace tarnwick::sidebar
