#pragma once
// Busy sessions that seem to make no progress: the agent keeps making the
// same tool call (3 or more in a row), or has been busy for more than 600 s
// without a change in the `git status` of its folder. `Stuck` keeps the marks
// on the frame thread; the "tarnwick-stuck" thread reads the calls files and
// runs `git status` (at most once a minute per session).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/features.hpp>
#include <tarnwick_core/supervision/attention.hpp>

namespace tarnwick::stuck_worker {

using Instant = std::chrono::steady_clock::time_point;

/// One busy local Claude Code session to look at.
struct Request {
  std::string id;
  std::filesystem::path cwd;
  bool operator==(const Request&) const = default;
};

/// The answer to one batch.
struct Report {
  std::vector<std::string> batch_ids;
  std::map<std::string, std::uint32_t> repeats;
  std::map<std::string, std::string> fingerprints;  ///< SHA-256 of the `git status` output
  bool operator==(const Report&) const = default;
};

/// The batch: local Claude Code sessions whose state is Busy, in order.
std::vector<Request> requests(const std::vector<tarnwick_core::model::Session>& sessions,
                              const std::map<std::string, tarnwick_core::agent_state::AgentState>& states);

/// The worker's memory: when each session's `git status` last ran, and the
/// failures already logged.
struct Reader {
  std::filesystem::path hook_folder;
  std::map<std::string, Instant> git_runs;
  std::map<std::string, std::string> logged;

  /// Logs "Stuck check of session <id>: <message>" once per id, kind and message.
  void log(const std::string& id, const std::string& kind, const std::string& message);
  /// Answers one batch at `now`.
  Report answer(const std::vector<Request>& batch, Instant now);
};

/// What the frame side keeps across worker restarts.
struct Marks {
  std::map<std::string, std::uint32_t> repeats;
  std::map<std::string, std::pair<std::string, Instant>> changes;
  std::set<std::string> flagged;
};

/// The frame side, fed once per frame.
class Stuck : public app::StuckCheck {
 public:
  /// `clock` is the Workspace's wait clock, shared; `now` the monotonic clock (tests move it).
  Stuck(std::filesystem::path hook_folder, std::shared_ptr<const tarnwick_core::attention::WaitClock> clock,
        std::function<Instant()> now = {});
  ~Stuck() override;

  void update(const std::vector<tarnwick_core::model::Session>& sessions,
              const std::map<std::string, tarnwick_core::agent_state::AgentState>& states) override;

  const Marks& marks() const { return marks_; }
  const std::set<std::string>& flagged() const override { return marks_.flagged; }

 private:
  struct Link;
  std::filesystem::path hook_folder_;
  std::shared_ptr<const tarnwick_core::attention::WaitClock> clock_;
  std::function<Instant()> now_;
  std::shared_ptr<Link> link_;
  std::optional<Instant> last_sent_;
  bool in_flight_ = false;
  Marks marks_;
};

}  // namespace tarnwick::stuck_worker
