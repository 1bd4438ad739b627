/*
 * Samples the machine's counters on a repeating timer and condenses them into a mood and a line of
 * text. The free readers each parse one kind of kernel file and mostly return an empty optional
 * when it cannot be read; VitalsSources::system binds them to the real paths. sample() pulls from
 * those sources, compares processor and process times with the previous sample, and then builds
 * the mood, from which describeVitals makes the text. refreshRunning() decides whether the timer
 * runs, and drops the old counters before it restarts.
 */
#include "MachineVitals.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "../Shared/Bus.hpp"
#include "../Shared/Defaults.hpp"
#include "../Shared/MainQueue.hpp"
#include "../Sound/SoundEngine.hpp"

namespace pemma {

namespace fs = std::filesystem;

namespace {

constexpr double STREAK_BREAK = 1200;  // 20 minutes
constexpr const char* ENABLED_KEY = "tuffetFeelsTheMac";

// Not owned: setShared stores it, and the destructor clears it only if it still points at the
// object being destroyed.
MachineVitals* sharedVitals = nullptr;

// Files of /proc and /sys are read at most this far: a stat, pressure or
// sysfs file is far smaller, /proc/stat and meminfo fit in the larger bound.
constexpr std::size_t SMALL_FILE = 4096;
constexpr std::size_t LARGE_FILE = 65536;

// Reads up to `limit` bytes and keeps what arrived, without asking for the file size, which /proc
// reports as 0. Trailing newlines and spaces go, so callers can compare with plain words such as
// "Mains". A file that opens but is empty gives an empty string, not an empty optional.
std::optional<std::string> readText(const fs::path& path, std::size_t limit = SMALL_FILE) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(limit, '\0');
  in.read(text.data(), std::streamsize(limit));
  text.resize(std::size_t(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The whole text must be a number: "12abc" fails the length check, and stoll's exceptions for no
// digits or overflow become an empty result.
std::optional<long long> readNumber(const fs::path& path) {
  auto text = readText(path);
  if (!text || text->empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const long long n = std::stoll(*text, &used);
    if (used != text->size()) return std::nullopt;
    return n;
  } catch (...) {
    return std::nullopt;
  }
}

double seconds(WallClock::duration d) { return std::chrono::duration<double>(d).count(); }

long roundHalfAway(double v) { return std::lround(v); }

}  // namespace

bool WorkStreak::isGoing(WallClock::time_point now, double userIdle) const {
  if (!start || !last) return false;
  return userIdle < STREAK_BREAK && seconds(now - *last) < STREAK_BREAK;
}

// Also ends the streak: once it is no longer going, both times are cleared and the next
// agentWorked() starts from zero. Two and a half hours is 9000 s, which gives 0.7.
double WorkStreak::tiredness(WallClock::time_point now, double userIdle) {
  if (isGoing(now, userIdle) && start) {
    const double d = seconds(now - *start);
    return d >= 10800 ? 1.0 : d >= 7200 ? 0.7 : 0;
  }
  start.reset();
  last.reset();
  return 0;
}

// Uses only the first line, the sum over all processors. The counters run since boot, so a load
// needs the difference of two readings.
std::optional<CpuTicks> readCpuTicks(const std::string& procStat) {
  const auto text = readText(procStat, LARGE_FILE);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string label;
  if (!(in >> label) || label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal
  std::uint64_t v[8] = {};
  for (int i = 0; i < 4; ++i)
    if (!(in >> v[i])) return std::nullopt;
  // Older kernels have fewer columns. The first failed read leaves the stream failed, so the
  // remaining columns become 0 as well.
  for (int i = 4; i < 8; ++i)
    if (!(in >> v[i])) v[i] = 0;
  // Idle and iowait count in the total only: 100 0 50 800 50 gives busy 150 of 1000.
  const std::uint64_t busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
  return CpuTicks{busy, busy + v[3] + v[4]};
}

ThermalState readThermalState(const std::string& thermalFolder) {
  // Each zone's temperature against its own trip points: passive is warm,
  // hot is serious, critical is critical.
  ThermalState worst = ThermalState::nominal;
  // With the error code, a folder that cannot be opened yields an empty loop and so a nominal
  // state.
  std::error_code ec;
  for (const auto& zone : fs::directory_iterator(thermalFolder, ec)) {
    if (zone.path().filename().string().rfind("thermal_zone", 0) != 0) continue;
    const auto temp = readNumber(zone.path() / "temp");
    if (!temp) continue;
    // Trip points are numbered from 0, so the first missing type file ends the zone; 32 bounds the
    // scan.
    for (int i = 0; i < 32; ++i) {
      const auto type = readText(zone.path() / fmt::format("trip_point_{}_type", i));
      if (!type) break;
      const auto at = readNumber(zone.path() / fmt::format("trip_point_{}_temp", i));
      // Both values are in the same unit, so they compare directly: 85000 against passive 80000
      // and critical 100000 gives fair. Trip points at 0 or below are ignored.
      if (!at || *at <= 0 || *temp < *at) continue;
      ThermalState s = ThermalState::nominal;
      if (*type == "critical") s = ThermalState::critical;
      else if (*type == "hot") s = ThermalState::serious;
      else if (*type == "passive") s = ThermalState::fair;
      // Relies on the enumerators being declared from mildest to worst.
      worst = std::max(worst, s);
    }
  }
  return worst;
}

std::optional<double> readMemoryLevel(const std::string& meminfo) {
  const auto text = readText(meminfo, LARGE_FILE);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  std::optional<double> total, available;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string key;
    double kb = 0;
    // Rows without a number are skipped, and the unit after the number is left unread because only
    // the ratio matters: 1200000 available of 16000000 is 0.075, which gives 0.6.
    if (!(row >> key >> kb)) continue;
    if (key == "MemTotal:") total = kb;
    else if (key == "MemAvailable:") available = kb;
  }
  if (!total || !available || *total <= 0) return std::nullopt;
  const double share = *available / *total;
  return share < 0.05 ? 1.0 : share < 0.10 ? 0.6 : 0.0;
}

std::optional<double> readMemoryPressure(const std::string& psiMemory) {
  const auto text = readText(psiMemory);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  std::optional<double> some, full;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string kind, field;
    row >> kind >> field;
    if (field.rfind("avg10=", 0) != 0) continue;
    char* end = nullptr;
    const double v = std::strtod(field.c_str() + 6, &end);
    // 6 is the length of "avg10=". An end pointer that has not moved means there was no number to
    // read.
    if (end == field.c_str() + 6 || !std::isfinite(v)) continue;
    if (kind == "some") some = v;
    else if (kind == "full") full = v;
  }
  // Empty rather than 0, so that VitalsSources::system can fall back to meminfo. Below, "full" is
  // tested first because it outranks "some": some 25 with full 3 gives 0.6.
  if (!some && !full) return std::nullopt;
  if (full && *full >= 10) return 1.0;
  if (some && *some >= 10) return 0.6;
  return 0.0;
}

std::string safeProcessName(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    const auto c = static_cast<unsigned char>(name[i]);
    // The high bits of the lead byte give the sequence length; 0 marks a stray continuation byte
    // or an impossible lead. The length is checked against the end of the name before any
    // continuation byte is read.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool valid = len != 0 && i + len <= name.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto d = static_cast<unsigned char>(name[i + k]);
      if ((d & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not UTF-8.
    if (valid && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                  (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
      valid = false;
    const bool shown = valid && !(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E ||
                                  cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069));
    const std::string_view piece = shown ? name.substr(i, len) : std::string_view("?");
    // Checked before appending, so a character is never split: with 14 bytes written, a two-byte
    // character ends the name at 14.
    if (out.size() + piece.size() > 15) break;
    out += piece;
    // An invalid sequence advances by one byte to find the next good start, so each bad byte gets
    // its own "?". A valid but hidden character is skipped whole and gives a single "?".
    i += valid ? len : 1;
  }
  return out;
}

std::optional<BatteryReading> readBattery(const std::string& powerSupplyFolder) {
  std::vector<fs::path> supplies;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(powerSupplyFolder, ec)) supplies.push_back(e.path());
  // Directory order is unspecified; sorting makes the choice repeatable when several batteries
  // qualify, as the first with a usable percentage is returned.
  std::sort(supplies.begin(), supplies.end());
  std::optional<bool> mainsOnline;
  for (const auto& s : supplies)
    if (readText(s / "type") == "Mains") {
      // One online supply is enough. The value stays empty when no mains supply could be read,
      // which the battery loop tells apart from "offline".
      if (auto online = readNumber(s / "online")) mainsOnline = mainsOnline.value_or(false) || *online == 1;
    }
  // A supply without a scope file is accepted, since an empty optional does not equal "Device".
  for (const auto& s : supplies) {
    // The machine's own battery: not a device's (a mouse, a headset).
    if (readText(s / "type") != "Battery" || readText(s / "scope") == "Device") continue;
    std::optional<double> percent;
    // Energy is preferred, then charge, then the kernel's own percentage; 45000000 of 50000000
    // gives 90.
    const auto now = readNumber(s / "energy_now"), full = readNumber(s / "energy_full");
    const auto chargeNow = readNumber(s / "charge_now"), chargeFull = readNumber(s / "charge_full");
    if (now && full && *full > 0) percent = double(*now) * 100 / double(*full);
    else if (chargeNow && chargeFull && *chargeFull > 0) percent = double(*chargeNow) * 100 / double(*chargeFull);
    else if (auto capacity = readNumber(s / "capacity")) percent = double(*capacity);
    if (!percent) continue;
    // Without a mains reading the battery's status decides, and an unreadable status counts as on
    // power.
    const bool onPower = mainsOnline ? *mainsOnline : readText(s / "status") != "Discharging";
    return BatteryReading{int(roundHalfAway(*percent)), onPower};
  }
  return std::nullopt;
}

std::vector<ProcessTime> readProcesses(const std::string& procFolder, std::size_t maxPids) {
  std::vector<ProcessTime> out;
  std::error_code ec;
  std::size_t seen = 0;
  for (auto it = fs::directory_iterator(procFolder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto& e = *it;
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // Counts pids before reading them, so processes that vanish use up the limit too.
    if (++seen > maxPids) break;
    const auto stat = readText(e.path() / "stat");
    if (!stat) continue;
    // "pid (comm) state ..." with utime and stime the 14th and 15th fields;
    // the name may hold spaces and brackets, so fields count from the last ')'.
    const auto close = stat->rfind(')');
    const auto open = stat->find('(');
    if (close == std::string::npos || open == std::string::npos || open > close) continue;
    std::istringstream rest(stat->substr(close + 1));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    bool ok = true;
    // The text after the name starts at field 3, hence the first index. For "42 (a) b) S ..." the
    // name is "a) b" and field 3 is "S".
    for (int i = 3; i <= 15 && ok; ++i) {
      if (!(rest >> field)) ok = false;
      else if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
      else if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    if (!ok) continue;
    out.push_back({std::atoi(name.c_str()), utime + stime, safeProcessName(std::string_view(*stat).substr(open + 1, close - open - 1))});
  }
  // Gives a fixed order, which topProcessNames() keeps for processes with equal use.
  std::sort(out.begin(), out.end(), [](const ProcessTime& a, const ProcessTime& b) { return a.pid < b.pid; });
  return out;
}

VitalsSources VitalsSources::system(std::function<double()> userIdle) {
  VitalsSources s;
  s.cpuTicks = [] { return readCpuTicks("/proc/stat"); };
  s.thermalState = [] { return readThermalState("/sys/class/thermal"); };
  s.memoryLevel = [] {
    // Tests whether there is a reading, not its value: a pressure of 0 is an answer and meminfo is
    // then not consulted.
    if (auto pressure = readMemoryPressure("/proc/pressure/memory")) return pressure;
    return readMemoryLevel("/proc/meminfo");
  };
  s.battery = [] { return readBattery("/sys/class/power_supply"); };
  s.processes = [] { return readProcesses("/proc"); };
  s.userIdle = std::move(userIdle);
  s.now = [] { return WallClock::now(); };
  return s;
}

std::optional<std::string> describeVitals(const TuffetMood& mood, double cpu, std::optional<BatteryReading> battery,
                                          const std::vector<std::string>& top) {
  std::vector<std::string> parts;
  if (mood.busy > 0) {
    std::string p = fmt::format("CPU {} %", roundHalfAway(cpu * 100));
    if (!top.empty()) {
      p += " · " + top[0];
      if (top.size() > 1) p += ", " + top[1];
    }
    parts.push_back(std::move(p));
  }
  if (mood.hot >= 0.8) parts.emplace_back("Running hot");
  else if (mood.hot > 0) parts.emplace_back("Running warm");
  if (mood.full >= 1) parts.emplace_back("Memory full");
  else if (mood.full > 0) parts.emplace_back("Memory running short");
  if (battery && !battery->onPower && battery->percent < 20) parts.push_back(fmt::format("Battery {} %", battery->percent));
  if (parts.empty()) return std::nullopt;
  std::string out = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) out += " · " + parts[i];
  return out;
}

const char* vitalsDotColor(const TuffetMood& mood) {
  if (mood.hot > 0) return "#FF6B4A";
  if (mood.busy > 0) return "#3B9EFF";
  if (mood.full > 0) return "#A78BFA";
  return "#F5A524";
}

MachineVitals::MachineVitals(MainQueue& queue, Bus& bus, Defaults& defaults, VitalsSources sources)
    : queue_(queue), bus_(bus), defaults_(defaults), sources_(std::move(sources)) {}

// The pending step captures `this`, so it must be cancelled before the object goes.
MachineVitals::~MachineVitals() {
  if (timer_) timer_->cancel();
  if (sharedVitals == this) sharedVitals = nullptr;
}

MachineVitals* MachineVitals::shared() { return sharedVitals; }
void MachineVitals::setShared(MachineVitals* vitals) { sharedVitals = vitals; }

void MachineVitals::start() { refreshRunning(); }

bool MachineVitals::enabled() const { return defaults_.boolValue(ENABLED_KEY).value_or(true); }

void MachineVitals::setEnabled(bool on) {
  defaults_.setBool(ENABLED_KEY, on);
  refreshRunning();
}

void MachineVitals::refreshRunning() {
  const bool on = enabled();
  // An unset onScreen counts as visible. A timer already running is left alone, so repeated calls
  // add no extra samples.
  if (on && (!onScreen || onScreen())) {
    if (timer_) return;
    // Counters from before a pause would average the load over the whole pause, so the first
    // sample only records new ones.
    lastTicks_.reset();
    lastProcessTimes_.clear();
    sample();
    schedule();
    return;
  }
  if (timer_) {
    timer_->cancel();
    timer_.reset();
  }
  // Going off screen keeps the last mood and summary; only switching the feature off clears them.
  if (!on) {
    mood_ = {};
    summary_.reset();
  }
}

void MachineVitals::schedule() {
  timer_ = queue_.after(SAMPLE_SECONDS, [this] {
    // Rearms before sampling, so if something sample() triggers stops the sampling, it cancels the
    // next step rather than the one already running.
    schedule();
    sample();
  });
}

void MachineVitals::agentWorked() {
  const auto now = sources_.now ? sources_.now() : WallClock::now();
  const double idle = sources_.userIdle ? sources_.userIdle() : 0;
  // Must be judged before `last` is updated, or a long gap since the previous work would go
  // unnoticed.
  if (!streak_.isGoing(now, idle)) streak_.start = now;
  streak_.last = now;
}

// Ranks processes by the time used since the previous scan. A process needs an entry in both
// scans, so the first scan after a clear returns no names.
std::vector<std::string> MachineVitals::topProcessNames() {
  const std::vector<ProcessTime> listed = sources_.processes ? sources_.processes() : std::vector<ProcessTime>{};
  const int self = int(::getpid());
  std::map<int, std::uint64_t> times;
  struct Candidate {
    std::size_t index;
    std::uint64_t used;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const ProcessTime& p = listed[i];
    if (p.pid <= 0 || p.pid == self) continue;
    times[p.pid] = p.time;
    const auto before = lastProcessTimes_.find(p.pid);
    // Requiring growth also keeps the unsigned subtraction from wrapping when a pid was reused by
    // a younger process.
    if (before != lastProcessTimes_.end() && before->second < p.time) candidates.push_back({i, p.time - before->second});
  }
  lastProcessTimes_ = std::move(times);
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.used > b.used; });
  std::vector<std::string> names;
  for (const Candidate& c : candidates) {
    std::string name = listed[c.index].name;
    // A program's helper processes count as the program.
    if (const auto helper = name.find(" Helper"); helper != std::string::npos) name.resize(helper);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (names.size() == 2) break;
  }
  return names;
}

void MachineVitals::sample() {
  if (!enabled()) return;
  if (auto ticks = sources_.cpuTicks ? sources_.cpuTicks() : std::nullopt) {
    // Counters that stood still or went backwards leave cpu_ as it was. Busy up by 270 while the
    // total rises by 300 gives 0.9.
    if (lastTicks_ && ticks->total > lastTicks_->total && ticks->busy >= lastTicks_->busy)
      cpu_ = double(ticks->busy - lastTicks_->busy) / double(ticks->total - lastTicks_->total);
    lastTicks_ = ticks;
  }
  // Two samples in a row at 0.8 or more are needed before the load counts, so a short spike does
  // not change the mood.
  busySamples_ = cpu_ >= 0.8 ? busySamples_ + 1 : 0;
  if (auto level = sources_.memoryLevel ? sources_.memoryLevel() : std::nullopt) memoryLevel_ = *level;

  // The charger plugged in on a nearly empty battery saves the day.
  const bool wasSafe = !battery_ || battery_->onPower || battery_->percent >= 20;
  // The previous reading had to be judged first, because this overwrites it. Unlike the memory
  // level, a failed battery reading is not carried over.
  battery_ = sources_.battery ? sources_.battery() : std::nullopt;
  if (battery_ && battery_->onPower && !wasSafe) {
    bus_.post(lumkin::triggerEmote, BotEmote::happy);
    SoundEngine::shared().play("pop");
  }

  // The second busy sample only records process times, so names can appear from the third.
  if (busySamples_ >= 2) {
    topProcesses_ = topProcessNames();
  } else {
    lastProcessTimes_.clear();
    topProcesses_.clear();
  }

  TuffetMood next;
  // Two busy samples imply cpu_ is at least 0.8, so this runs from about 0.67 up to 1 at a load of
  // 0.9.
  next.busy = busySamples_ >= 2 ? std::min((cpu_ - 0.6) / 0.3, 1.0) : 0;
  switch (sources_.thermalState ? sources_.thermalState() : ThermalState::nominal) {
    case ThermalState::nominal: next.hot = 0; break;
    case ThermalState::fair: next.hot = 0.4; break;
    case ThermalState::serious: next.hot = 0.8; break;
    case ThermalState::critical: next.hot = 1.0; break;
  }
  next.full = memoryLevel_;
  const bool onBattery = battery_ && !battery_->onPower;
  const double batteryTired = onBattery && battery_->percent < 20 ? 1.0 : 0;
  next.asleep = onBattery && battery_->percent < 10;
  const auto now = sources_.now ? sources_.now() : WallClock::now();
  const double streakTired = streak_.tiredness(now, sources_.userIdle ? sources_.userIdle() : 0);
  next.tired = std::max(batteryTired, streakTired);
  if (!(next == mood_)) mood_ = next;
  auto text = describeVitals(mood_, cpu_, battery_, topProcesses_);
  if (text != summary_) summary_ = std::move(text);
}

}  // namespace pemma
