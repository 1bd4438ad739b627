#pragma once
// The mascot feels the machine: every 3 s while the mascot can be seen, the
// processor load, heat, memory, battery, the programs that burn the most
// processor time and the user's work streak with the agents become a mood
// and a one-line summary, which the hover line under the island shows
// while the pointer rests on the mascot (or on the small island). The
// readers of /proc and /sys sit behind `VitalsSources`, so tests feed their
// own. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../Island/IslandModel.hpp"
#include "TuffetMood.hpp"

namespace pemma {

class Bus;
class Defaults;
class DelayedStep;
class MainQueue;

using WallClock = std::chrono::system_clock;

/// The user's unbroken work with the agents.
struct WorkStreak {
  std::optional<WallClock::time_point> start;
  std::optional<WallClock::time_point> last;
  /// The user touched the machine and an agent worked, both within 20 minutes.
  bool isGoing(WallClock::time_point now, double userIdle) const;
  /// 1 after three hours, 0.7 after two, else 0; a streak no longer going ends.
  double tiredness(WallClock::time_point now, double userIdle);
};

/// The machine's thermal state.
enum class ThermalState { nominal, fair, serious, critical };

/// Processor ticks: busy and all.
struct CpuTicks {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

/// The internal battery.
struct BatteryReading {
  int percent = 0;
  bool onPower = false;
  bool operator==(const BatteryReading&) const = default;
};

/// One process's processor time so far.
struct ProcessTime {
  int pid = 0;
  std::uint64_t time = 0;
  std::string name;
};

/// What the vitals read of the machine.
struct VitalsSources {
  std::function<std::optional<CpuTicks>()> cpuTicks;
  std::function<ThermalState()> thermalState;
  /// 0 normal, 0.6 short, 1 full; none when it cannot be read.
  std::function<std::optional<double>()> memoryLevel;
  std::function<std::optional<BatteryReading>()> battery;
  std::function<std::vector<ProcessTime>()> processes;
  /// Seconds since the user's last input.
  std::function<double()> userIdle;
  std::function<WallClock::time_point()> now;

  /// The Linux readers: /proc/stat, the thermal zones' trip points,
  /// /proc/meminfo, /sys/class/power_supply and /proc/<pid>; the idle time
  /// from `userIdle`.
  static VitalsSources system(std::function<double()> userIdle);
};

/// Readers of the files those sources read (the folders are arguments, so
/// tests hand over their own).
std::optional<CpuTicks> readCpuTicks(const std::string& procStat);
ThermalState readThermalState(const std::string& thermalFolder);
std::optional<double> readMemoryLevel(const std::string& meminfo);
/// The memory level from the kernel's pressure stall figures
/// (/proc/pressure/memory): "full" avg10 at 10 or more is full (1), "some"
/// avg10 at 10 or more is short (0.6), else 0; none where it is absent.
std::optional<double> readMemoryPressure(const std::string& psiMemory);
std::optional<BatteryReading> readBattery(const std::string& powerSupplyFolder);
/// At most `maxPids` processes a scan; a pid that vanished is skipped.
std::vector<ProcessTime> readProcesses(const std::string& procFolder, std::size_t maxPids = 32768);

/// Another program's name made safe to show: invalid UTF-8, control and
/// bidirectional-override characters become "?", and it is cut to at most
/// 15 bytes on a character boundary.
std::string safeProcessName(std::string_view name);

/// The hover text of a mood: the processor part ("CPU 93 % · A, B"), heat,
/// memory and the battery below 20 %, joined with " · "; none without a part.
std::optional<std::string> describeVitals(const TuffetMood& mood, double cpu, std::optional<BatteryReading> battery,
                                          const std::vector<std::string>& top);

/// The hover line's dot: heat, else load, else memory, else the battery's colour.
const char* vitalsDotColor(const TuffetMood& mood);

class MachineVitals {
 public:
  static constexpr double SAMPLE_SECONDS = 3.0;

  MachineVitals(MainQueue& queue, Bus& bus, Defaults& defaults, VitalsSources sources);
  ~MachineVitals();
  MachineVitals(const MachineVitals&) = delete;
  MachineVitals& operator=(const MachineVitals&) = delete;

  /// The process's vitals, once the shell has made them; none before.
  static MachineVitals* shared();
  static void setShared(MachineVitals* vitals);

  /// Whether the mascot can be seen (the island not hidden, or the mascot
  /// on the desktop); sampling runs while this and `enabled` hold.
  std::function<bool()> onScreen;

  /// Starts following: samples now when it may.
  void start();
  /// Starts or stops the 3 s sampling as `enabled` and `onScreen` say.
  void refreshRunning();
  /// "tuffetFeelsTheMac", on when absent.
  bool enabled() const;
  void setEnabled(bool on);
  /// An agent worked now.
  void agentWorked();
  /// One sample now.
  void sample();

  bool running() const { return timer_ != nullptr; }
  const TuffetMood& mood() const { return mood_; }
  const std::optional<std::string>& summary() const { return summary_; }
  double cpu() const { return cpu_; }
  const WorkStreak& streak() const { return streak_; }

  /// The pointer rests on the mascot, or on the small island (the island's poll writes it).
  bool hovered = false;

 private:
  std::vector<std::string> topProcessNames();
  void schedule();

  MainQueue& queue_;
  Bus& bus_;
  Defaults& defaults_;
  VitalsSources sources_;
  TuffetMood mood_;
  std::optional<std::string> summary_;
  std::shared_ptr<DelayedStep> timer_;
  double memoryLevel_ = 0;
  std::optional<CpuTicks> lastTicks_;
  double cpu_ = 0;
  int busySamples_ = 0;
  std::map<int, std::uint64_t> lastProcessTimes_;
  std::vector<std::string> topProcesses_;
  std::optional<BatteryReading> battery_;
  WorkStreak streak_;
};

}  // namespace pemma
