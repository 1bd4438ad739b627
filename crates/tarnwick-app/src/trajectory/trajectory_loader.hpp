#pragma once
// Reads the selected session's trajectory on a background job
// ("tarnwick-trajectory-read"), keeps the last result, reads it again 2 s
// after each outcome while the Steps view is shown, and parses nothing when
// none of the session's files changed (same size and modification time).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_app/trajectory/trajectory_view.hpp>
#include <tarnwick_core/conversations/chat.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick::trajectory_loader {

using Clock = std::chrono::steady_clock;
using trajectory_view::SharedTrajectory;

/// How long after an outcome the next read starts.
inline constexpr std::chrono::seconds EVERY{2};

/// What identifies the state of one file.
struct FileStamp {
  std::filesystem::path path;
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

/// None: the agent has no trajectory; else what went wrong.
using Failure = std::optional<std::string>;

/// The stamps a trajectory was read under, and that trajectory.
struct Cache {
  std::vector<FileStamp> stamps;
  SharedTrajectory trajectory;
};

using Result = std::variant<SharedTrajectory, Failure>;

/// One job's result.
struct Outcome {
  std::optional<Cache> cache;
  Result result;
};

/// The stamp of a file; the missing-history error when it does not exist,
/// the unreadable-file error otherwise.
std::expected<FileStamp, tarnwick_core::chat::ChatError> stamp(const std::filesystem::path& path);

/// The history file's stamp and, for Claude Code, those of every entry of
/// its sub-agent folder, sorted by path.
std::expected<std::vector<FileStamp>, tarnwick_core::chat::ChatError> stamps(tarnwick_core::model::Agent agent,
                                                                             const std::filesystem::path& history);

/// None for an agent whose history is not read, else the error's text.
Failure failure(const tarnwick_core::chat::ChatError& error);

/// The job: the history found, its stamps compared with the cache's (the
/// cache's trajectory again when they are equal), else a new load.
Outcome read(const tarnwick_core::session::SessionEnv& env, const tarnwick_core::model::Session& session,
             std::optional<Cache> cache);

class TrajectoryLoader {
 public:
  std::optional<platform::window::task::Task<Outcome>> task;
  std::optional<std::string> session;
  std::optional<Cache> cache;
  std::optional<Result> result;
  std::optional<Clock::time_point> loaded_at;

  /// Drops the job in flight (its result is thrown away) and everything kept.
  void reset();
  /// Starts one read; a thread that cannot start is an outcome of its own.
  void request(const tarnwick_core::session::SessionEnv& env, const tarnwick_core::model::Session& session,
               Clock::time_point now);
  void store(Outcome outcome, Clock::time_point now);
  /// Takes the job's outcome when it has ended.
  void poll(Clock::time_point now);
  /// One frame: reset when not shown; reads started when due (a repaint
  /// asked for by then); the tab to draw, none while not shown.
  std::optional<trajectory_view::TrajectoryTab> frame(bool shown, const tarnwick_core::model::Session* selected,
                                                      const std::optional<tarnwick_core::session::SessionEnv>& env,
                                                      Clock::time_point now);
};

}  // namespace tarnwick::trajectory_loader
