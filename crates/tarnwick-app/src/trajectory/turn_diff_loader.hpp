#pragma once
// Reads the checkpoints of the selected session and the diff of one turn
// on a background job ("tarnwick-turn-diff-read"), keeps the last result,
// and reads again 5 s after each result while the view is open, so the
// newest turn follows the live worktree.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <platform/window/task.hpp>
#include <tarnwick_app/trajectory/turn_diff_view.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::turn_diff_loader {

using Clock = std::chrono::steady_clock;
using turn_diff_view::SharedLoaded;

inline constexpr std::chrono::seconds EVERY{5};

/// The job: the shadow repository's checkpoints and the chosen turn's diff
/// (from its checkpoint to the next, the newest to the worktree); the git
/// error's text when the checkpoints cannot be listed.
std::expected<turn_diff_view::Loaded, std::string> load(std::optional<std::uint64_t> turn,
                                                        const std::filesystem::path& state_dir,
                                                        const std::string& session_id,
                                                        const std::filesystem::path& worktree);

class TurnDiffLoader {
 public:
  std::optional<std::uint64_t> wanted_turn, requested_turn;
  std::optional<platform::window::task::Task<std::expected<turn_diff_view::Loaded, std::string>>> pending;
  std::optional<std::string> session_id;
  std::optional<std::variant<SharedLoaded, std::string>> result;  ///< loaded, or failed with a text
  std::optional<Clock::time_point> finished_at;

  void reset();
  void request(const std::filesystem::path& state_dir, const tarnwick_core::model::Session& session, Clock::time_point now);
  void poll(Clock::time_point now);
  /// One frame: the tab to draw, none while the view is not shown.
  std::optional<turn_diff_view::TurnDiffTab> frame(bool shown, const tarnwick_core::model::Session* selected,
                                                   const std::filesystem::path& state_dir, Clock::time_point now);
};

}  // namespace tarnwick::turn_diff_loader
