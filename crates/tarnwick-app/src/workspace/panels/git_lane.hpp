#pragma once
// The metrics panel's git lane: on its own thread it reads the selected
// session's git state (branch, unpushed commits, changed files), and the
// frame files the answer among the session's readings. The changed paths
// themselves are the changes lane's.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::git_lane {

/// How often the selected session's git state is read again.
inline constexpr std::chrono::seconds EVERY{5};

/// One session's working folder, the branch it is compared with, and what
/// the guard checks first: the project checkout and the session's own
/// worktree, when it has one.
struct Request {
  std::string session_id;
  std::filesystem::path cwd;
  std::filesystem::path project_dir;
  std::optional<std::filesystem::path> worktree;
  std::string base;
  bool operator==(const Request&) const = default;
};

/// What the lane read, or why it could not.
struct Reply {
  std::string session_id;
  std::expected<panel_data::GitReading, metrics_panel::Absent> git;
  bool operator==(const Reply&) const = default;
};

/// The request for a session of `project`; none when the project has no
/// default branch, for which `no_git` stands in.
std::optional<Request> request_for(const tarnwick_core::model::Session& s, const tarnwick_core::model::Project& project);

/// The reply that stands in for a session whose project has no branch to
/// compare with.
Reply no_git(std::string session_id);

/// Reads the git state (on the lane's thread). The folder is the agent's:
/// the review guard runs first, and a refusal is the reply's reason.
Reply read(const Request& request);

/// Files a reply among the readings of the session they belong to; false
/// (nothing changed) when it was read for another session.
bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply);

/// The reply of a read that failed: why.
inline Reply failed(const Request& request, const metrics_panel::Absent& why) { return Reply{request.session_id, std::unexpected(why)}; }

using Exchange = app::Exchange<Request, Reply>;

/// Starts the lane's thread, named `name`, and gives the exchange its end.
std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes);

}  // namespace tarnwick::git_lane
