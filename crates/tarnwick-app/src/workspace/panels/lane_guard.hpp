#pragma once
// The guard of the metrics lanes that run git in a session's folder: the
// folder is the agent's, so the review guard proves it safe first (the
// worktree's link to the project, then the folder's and the checkout's
// configurations), and a refusal is what the card shows instead.

#include <filesystem>
#include <optional>

#include <tarnwick_app/workspace/panels/absent.hpp>

namespace tarnwick::metrics_lanes {

/// None when git may run in `cwd`; else the refusal: "command failed" with
/// the guard's text as its detail. `worktree` is the session's own
/// worktree, when it has one.
std::optional<metrics_panel::Absent> refuse_folder(const std::filesystem::path& cwd, const std::filesystem::path& project,
                                                   const std::optional<std::filesystem::path>& worktree);

}  // namespace tarnwick::metrics_lanes
