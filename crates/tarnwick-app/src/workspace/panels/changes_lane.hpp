#pragma once
// The metrics panel's changes lane: on its own thread it lists the files the
// selected session's branch changed against the project's default branch,
// each with its short count ("+12 -3", "new", "binary"), and the frame files
// the answer among the session's readings for the Changes card.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::changes_lane {

/// How often the changed files are listed again.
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

/// The request for a session of `project`; none when the project has no
/// default branch, for which `no_git` stands in.
std::optional<Request> request_for(const tarnwick_core::model::Session& s, const tarnwick_core::model::Project& project);

/// One changed file, its short count and, for a rename, its path in the base.
struct Changed {
  std::string path;
  std::string stat;
  std::string from;  ///< empty unless the file was renamed
  bool operator==(const Changed&) const = default;
};

/// What the lane listed, or why it could not.
struct Reply {
  std::string session_id;
  std::expected<std::vector<Changed>, metrics_panel::Absent> changes;
  bool operator==(const Reply&) const = default;
};

/// The reply that stands in for a session whose project has no branch to
/// compare with.
Reply no_git(std::string session_id);

/// Lists the changed files without their patches (on the lane's thread).
/// The folder is the agent's: the review guard runs first (the worktree's
/// link to the project, then both configurations), and a refusal is the
/// reply's reason.
Reply read(const Request& request);

/// Files a reply among the readings of the session it belongs to; false
/// (nothing changed) when it was read for another session.
bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply);

/// The reply of a read that failed: why.
inline Reply failed(const Request& request, const metrics_panel::Absent& why) { return Reply{request.session_id, std::unexpected(why)}; }

using Exchange = app::Exchange<Request, Reply>;

/// Starts the lane's thread, named `name`, and gives the exchange its end.
std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes);

}  // namespace tarnwick::changes_lane
