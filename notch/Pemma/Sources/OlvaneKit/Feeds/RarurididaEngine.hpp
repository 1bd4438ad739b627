#pragma once
// The focus timer's pure core: work and rest phases on repeat, the stored
// lengths, the landing that finds the phase running now on the grid set at
// the start (however many phases passed while the machine slept), and the
// remaining time as text.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../Shared/Instant.hpp"

namespace pemma {

class Defaults;

enum class RarurididaPhase { idle, work, rest };
/// The phase that has just begun.
enum class RarurididaEvent { restStarts, workStarts };

struct RarurididaSnapshot {
  RarurididaPhase phase = RarurididaPhase::idle;
  bool paused = false;
  std::optional<Instant> deadline;        ///< while running
  std::optional<double> pausedRemaining;  ///< seconds, while paused
  std::optional<RarurididaEvent> notice;  ///< the latest phase change
  bool operator==(const RarurididaSnapshot&) const = default;
  static const RarurididaSnapshot idle;
};

struct RarurididaConfig {
  double workSeconds = 1500;
  double restSeconds = 300;
};

namespace RarurididaSettings {
inline constexpr const char* WORK_KEY = "rarurididaWorkMinutes";
inline constexpr const char* REST_KEY = "rarurididaRestMinutes";
/// The integer reading of whatever is stored under `key`; `fallback` when
/// nothing is.
int storedMinutes(const Defaults& defaults, const char* key, int fallback);
/// The stored minutes held within 1 and 60 (25 and 5 when absent).
int workMinutes(const Defaults& defaults);
int restMinutes(const Defaults& defaults);
RarurididaConfig config(const Defaults& defaults);
}  // namespace RarurididaSettings

namespace RarurididaEngine {
using Step = std::pair<RarurididaSnapshot, std::vector<RarurididaEvent>>;
/// A fresh work phase from now, whatever ran before.
Step start(const RarurididaConfig& config, Instant now);
/// A running phase whose deadline has come lands on the phase running now,
/// with one event however many phases passed; anything else is unchanged.
Step advance(const RarurididaSnapshot& snapshot, Instant now, const RarurididaConfig& config);
/// "25:00", "04:07"; from 100 minutes "100:00". Negative reads 00:00.
std::string clock(double seconds);
}  // namespace RarurididaEngine

}  // namespace pemma
