#pragma once
// The Plugins page of the Settings dialog: the plug-ins of the user's folder
// and of each project with their approval status and which agents can use
// their pieces, the review of one before it is approved by its folder hash,
// and revoking. The page never writes the store: it leaves the change the
// user asked for in `action`, and the Workspace carries it out.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_core/plugin/plugin.hpp>

namespace tarnwick::plugins_section {

using tarnwick_core::plugin::Plugin;
using Approvals = std::map<std::string, std::string>;  ///< plug-in name -> approved folder hash

/// One project as the search needs it.
struct ProjectRef {
  std::string id;
  std::string name;
  std::filesystem::path path;
  bool operator==(const ProjectRef&) const = default;
};

/// One section of the search's result: the user's group (empty title, no project) or a project's.
struct Group {
  std::string title;
  std::vector<Plugin> plugins;
  std::vector<tarnwick_core::plugin::LoadError> errors;
  std::optional<std::string> project;
  bool operator==(const Group&) const = default;
};

/// Where the search stands.
struct Idle {};
struct Scanning {
  platform::window::task::Task<std::vector<Group>> task;
};
struct Ready {
  std::vector<Group> groups;
};
struct Failed {
  std::string text;
};
using ScanState = std::variant<Idle, Scanning, Ready, Failed>;

/// The plug-in under review.
struct Pending {
  Plugin plugin;
  tarnwick_core::plugin::Review review;
  std::optional<std::string> project;
};

/// An approval change waiting for the Workspace.
struct Approve {
  std::string name;
  std::string hash;  ///< the hash the search found and the review showed
  std::optional<std::string> project;
  bool operator==(const Approve&) const = default;
};
struct Revoke {
  std::string name;
  std::optional<std::string> project;
  bool operator==(const Revoke&) const = default;
};
using PluginAction = std::variant<Approve, Revoke>;

/// The page's state, owned by the Settings dialog.
struct PluginsSection {
  ScanState scan_state = Idle{};
  std::optional<Pending> pending;
  std::optional<std::string> notice;  ///< the last failed or refused change
  std::optional<PluginAction> action;
  std::unordered_map<std::string, Approvals> project_approvals;
  Approvals user_approvals;
};

/// A row's status.
enum class RowStatus { Approved, NotApproved, Changed, Failed };

/// One row of a group, made afresh each frame.
struct Row {
  std::optional<std::size_t> plugin;  ///< index into the group's plug-ins; none for a load error
  std::string name;
  std::filesystem::path folder;
  RowStatus status = RowStatus::NotApproved;
  std::string problem;  ///< Failed: the problem's text
  bool approved_before = false;
  bool operator==(const Row&) const = default;
};

/// The search: the user's plug-ins, then each project's (`user_folder` is the state folder).
std::vector<Group> scan(const std::filesystem::path& user_folder, const std::vector<ProjectRef>& projects);
/// The rows of a group against its approvals.
std::vector<Row> rows(const Group& group, const Approvals& approvals);
/// The approvals that apply to a group.
const Approvals& approvals_for(const PluginsSection& section, const Group& group);
/// Draws the page and records the user's choices in the section.
void show(PluginsSection& section);

}  // namespace tarnwick::plugins_section
