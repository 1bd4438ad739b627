#pragma once
// Silences the speakers while the user dictates and gives every sink back
// exactly what was taken: the default sink and every running sink (combined
// sinks aside) are muted, or turned down where muting fails, each change
// recorded, in memory and under "flowMuteLeftover" in the defaults, so that
// a mute a crash left behind is undone at the next start. The sound server's
// work runs on a thread of its own ("pemma-mute"), each step bounded to 2 s;
// without a server nothing is muted.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <OlvaneKit/Music/MutePlan.hpp>

namespace pemma {

class Defaults;
class DelayedStep;
class MainQueue;

/// The sound server's side: what is there and the changes, synchronous and
/// bounded (any thread).
namespace pulse_mute {
/// Mutes (or turns down) the sinks to silence; the changes made.
std::vector<MuteChange> muteOutputs();
/// Gives the recorded sinks back what was taken; sinks gone are skipped.
/// False when the sound server could not be reached (nothing was given back).
bool restoreOutputs(const std::vector<MuteChange>& changes);
}  // namespace pulse_mute

class SystemMute {
 public:
  SystemMute(Defaults& defaults, MainQueue& queue);
  ~SystemMute();
  SystemMute(const SystemMute&) = delete;
  SystemMute& operator=(const SystemMute&) = delete;

  static SystemMute* shared();
  /// "flowMuteMac": on unless the defaults hold false there.
  bool isEnabled() const;

  /// Mutes after `seconds` unless an engage, release or quit comes first;
  /// nothing when already muted or switched off.
  void engage(double seconds);
  /// Restores after `seconds` unless an engage, release or quit comes first.
  void release(double seconds);
  /// At start: undoes the mute an earlier run left in the defaults.
  void restoreLeftover();
  /// Gives back at once what the record holds and forgets it.
  void restoreNow();
  /// At quit: the pending step cancelled, then everything given back before
  /// this returns.
  void restoreOnQuit();

  /// What this object holds muted; none when nothing (tests, views).
  const std::optional<std::vector<MuteChange>>& changes() const { return changes_; }
  /// A step is scheduled.
  bool pending() const;
  /// The server's work for a mute is out (tests wait on it).
  bool muting() const { return muting_.valid(); }

 private:
  void schedule(double seconds, std::function<void()> step);
  void muteNow();
  void finishMute();

  Defaults& defaults_;
  MainQueue& queue_;
  std::optional<std::vector<MuteChange>> changes_;
  std::shared_ptr<DelayedStep> pending_;
  std::future<std::vector<MuteChange>> muting_;
  bool restoreWhenMuted_ = false;
  std::uint64_t records_ = 0;  ///< leftover records written, so a late restore leaves a newer one
  std::shared_ptr<bool> alive_;
};

}  // namespace pemma
