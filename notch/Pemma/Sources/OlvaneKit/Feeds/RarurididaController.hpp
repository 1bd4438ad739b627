#pragma once
// Runs the focus timer: owns the live snapshot, arms one timer for the next
// phase boundary (at its wall-clock deadline), follows the timer pill's
// switch, and at every phase change raises a notice: an eight-second
// banner, a sound, and either the island opening on the timer's pill or a
// badge on that pill when the island is busy. Keeps the pill's mascot state
// and step text painted. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "RarurididaEngine.hpp"

namespace pemma {

class AppState;
class Bus;
class DelayedStep;
class MainQueue;
enum class BotState;

class RarurididaController {
 public:
  struct Parts {
    AppState* state = nullptr;
    MainQueue* queue = nullptr;
    Bus* bus = nullptr;
    const Defaults* defaults = nullptr;
    std::function<void(std::string_view)> play;
    std::function<Instant()> now = [] { return std::chrono::system_clock::now(); };
  };
  static constexpr const char* PILL = "integration_raruridida";

  explicit RarurididaController(Parts parts);
  ~RarurididaController();
  RarurididaController(const RarurididaController&) = delete;
  RarurididaController& operator=(const RarurididaController&) = delete;

  /// The program's controller, made on first use from `configureShared`'s parts.
  static RarurididaController& shared();
  static void configureShared(Parts parts);

  // The card's buttons.
  void begin();
  void pause();
  void resume();
  void end();
  /// The lengths may have changed: a running phase is checked now.
  void settingsChanged();
  /// The clock jumped or the machine woke: the timer is armed again for the
  /// deadline, so a phase that ended meanwhile lands at once.
  void rearm();

  // Published, mirroring the snapshot.
  RarurididaPhase phase() const { return snap_.phase; }
  bool paused() const { return snap_.paused; }
  const std::optional<Instant>& deadline() const { return snap_.deadline; }
  const std::optional<double>& pausedRemaining() const { return snap_.pausedRemaining; }
  const std::optional<RarurididaEvent>& notice() const { return snap_.notice; }
  const std::optional<Instant>& noticeUntil() const { return noticeUntil_; }
  const RarurididaSnapshot& snapshot() const { return snap_; }

  /// Seconds left in the phase at `at`; none while idle.
  std::optional<double> remaining(Instant at) const;
  /// The banner's text while its eight seconds last.
  std::optional<std::string> banner(Instant at) const;
  static std::string text(RarurididaEvent event);
  /// Whether a timer waits for the next boundary.
  bool timerArmed() const;

 private:
  bool pillOn() const;
  bool running() const { return snap_.phase != RarurididaPhase::idle && !snap_.paused; }
  void updatePolling();
  void tick();
  void publish();
  void ensureTimer();
  void cancelTimer();
  void surface(RarurididaEvent event);
  void paint(BotState state, std::vector<std::string> steps);
  void paintIdle();
  bool canSurface() const;
  void reset();

  Parts parts_;
  RarurididaSnapshot snap_;
  std::optional<Instant> noticeUntil_;
  std::shared_ptr<DelayedStep> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pemma
