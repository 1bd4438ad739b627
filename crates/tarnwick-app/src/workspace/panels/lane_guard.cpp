/*
 * Turns the review guard's verdict on a folder into the form the metrics cards show, with nothing
 * returned when the folder passes.
 */
#include <tarnwick_app/workspace/panels/lane_guard.hpp>

#include <string>

#include <platform/lang.hpp>
#include <tarnwick_core/review/review_guard.hpp>

namespace tarnwick::metrics_lanes {

std::optional<metrics_panel::Absent> refuse_folder(const std::filesystem::path& cwd, const std::filesystem::path& project,
                                                   const std::optional<std::filesystem::path>& worktree) {
  auto safe = tarnwick_core::review_guard::check_folder(cwd, project, worktree);
  if (safe) return std::nullopt;
  // The short text follows the interface language, while the detail is taken from the guard as it
  // is.
  return metrics_panel::Absent{std::string(platform::lang::tr("command failed", "falló el comando")), safe.error().text()};
}

}  // namespace tarnwick::metrics_lanes
