#pragma once
// The mouse-wheel repair of Codex panes: the record of one repair run
// (sessions waiting, in the run, to confirm, relaunching, relaunched, lost
// again), its phase and counters, and the rules by which lost-wheel reports,
// relaunch results and the user's choices move it along.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::wheel_fix {

enum class Phase : uint8_t { Hidden, Updating, Reloading, NeedsConfirm, Failed, StillLost, Done };
enum class ReloadOrigin : uint8_t { Auto, Confirmed };

/// What the dialog asks for in a frame.
struct AlertEvent {
  enum class Kind : uint8_t { CopyReport, Close, Relaunch, Postpone } kind = Kind::Close;
  std::string session_id;  ///< Relaunch and Postpone
  bool operator==(const AlertEvent&) const = default;
};

struct WheelAlert {
  std::vector<std::string> pending;
  std::vector<std::string> sessions;
  std::vector<std::string> to_confirm;
  std::vector<std::string> lost_again;
  std::map<std::string, ReloadOrigin> reloading;
  std::set<std::string> handled;
  std::set<std::string> relaunched;
  uint32_t reloaded_auto = 0;
  uint32_t reloaded_confirmed = 0;
  uint32_t postponed = 0;
  uint32_t reload_failed = 0;
  Phase phase = Phase::Hidden;
  bool operator==(const WheelAlert&) const = default;

  /// The ids of `sessions`, in order, still relaunching.
  std::vector<std::string> reloading_ids() const;
  /// One relaunch result.
  void reload_settled(const std::string& id, bool succeeded);
  /// The user put a session off (only while confirming).
  void postpone(const std::string& id);

  /// One lost-wheel report: a relaunched session lost it again; a new one
  /// joins the running update or waits for the next run.
  void report_lost(const std::string& id);
  /// Starts a run from the pending list (phase Updating); false when none waits.
  bool start_run();
  /// The update ended: on failure the run fails; on success idle sessions
  /// (`idle`) relaunch at once and the others wait for a click. Returns the
  /// ids to relaunch now.
  std::vector<std::string> finish_update(bool succeeded, const std::set<std::string>& idle);
  /// The user's Relaunch: moves the id to the relaunching set; false when it is not waiting.
  bool confirm(const std::string& id);
  /// Settles a lost-again list: phase StillLost; returns how many lost it again.
  uint32_t take_lost_again();
  /// Close: back to Hidden.
  void close();
};

}  // namespace tarnwick::wheel_fix
