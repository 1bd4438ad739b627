// The machine vitals: the work streak's clock, the samples turned into a mood
// and a summary from fed readings (load, top programs, heat, memory,
// battery and the charger), the switch and the timer, and the Linux readers
// over files laid out as /proc and /sys lay them out.

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Mascot/MachineVitals.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests follow machine readings on their way to the mascot's mood, first in parts and then
// together. The streak and summary functions are called with plain values. A rig then feeds a
// MachineVitals from its own fields and moves its timer by hand, so a test sets a reading, lets
// one sample run and checks mood, summary or emotes. The last tests write small files in a
// temporary folder and run the Linux readers on them. Streak times count from this fixed point, so
// no result depends on the real clock.
const WallClock::time_point T0 = WallClock::time_point{} + 1'000'000h;

TEST(WorkStreak, TiresAfterTwoAndThreeHoursOfUnbrokenWork) {
  WorkStreak streak;
  // This follows the rule for recording work: a streak that has lapsed starts again at this
  // moment, and one still going only has its last time moved.
  const auto work = [&](WallClock::time_point at) {
    if (!streak.isGoing(at, 0)) streak.start = at;
    streak.last = at;
  };
  struct Case {
    std::chrono::minutes at;
    double tired;
  };
  const Case cases[] = {{0min, 0}, {60min, 0}, {115min, 0}, {120min, 0.7}, {175min, 0.7}, {180min, 1.0}, {240min, 1.0}};
  // The work is fed every five minutes because a gap of twenty would end the streak. Jumping
  // straight from one case to the next would restart it and never reach two hours.
  for (auto t = 0min; t <= 240min; t += 5min) {
    work(T0 + t);
    for (const Case& c : cases) {
      if (c.at != t) continue;
      EXPECT_EQ(streak.tiredness(T0 + t, 30), c.tired) << t.count() << " minutes";
    }
  }
}

TEST(WorkStreak, TwentyMinutesAwayOrQuietBreakIt) {
  WorkStreak streak{T0, T0 + 100min};
  // Ten minutes since the last work and one second short of the idle limit: both conditions hold,
  // so the streak stands.
  EXPECT_TRUE(streak.isGoing(T0 + 110min, 1199));
  EXPECT_FALSE(streak.isGoing(T0 + 110min, 1200)) << "idle for exactly 1200 s";
  // Asking for the tiredness also changes the streak. Once it has lapsed, start and last are
  // reset, so the next work begins from zero.
  EXPECT_EQ(streak.tiredness(T0 + 130min, 1200), 0);
  EXPECT_FALSE(streak.start) << "the sample clears a streak no longer going";
  WorkStreak quiet{T0, T0 + 100min};
  // The last work was at 100 minutes, so this is exactly twenty minutes later. The limit counts as
  // a break for quiet just as it does for idleness.
  EXPECT_EQ(quiet.tiredness(T0 + 120min, 5), 0) << "no agent work for 20 minutes while the user types";
  EXPECT_FALSE(quiet.last);
}

TEST(VitalsSummary, PartsInOrderAndTheirDot) {
  // The mood decides which parts appear and the readings supply their numbers. A load of 0.2 with
  // no busy mood says nothing, and 0.845 rounds to 85 %. The battery is named only when tiredness
  // comes with a battery that is off the charger. With everything set, the dot takes the colour of
  // heat.
  struct Case {
    TuffetMood mood;
    double cpu;
    std::optional<BatteryReading> battery;
    std::vector<std::string> top;
    std::optional<std::string> text;
    std::string dot;
  };
  const Case cases[] = {
      {{}, 0.2, BatteryReading{80, true}, {}, std::nullopt, "#F5A524"},
      {{.busy = 1}, 0.93, std::nullopt, {"A", "B"}, "CPU 93 % · A, B", "#3B9EFF"},
      {{.busy = 0.8}, 0.845, std::nullopt, {}, "CPU 85 %", "#3B9EFF"},
      {{.hot = 0.4}, 0, std::nullopt, {}, "Running warm", "#FF6B4A"},
      {{.hot = 0.8}, 0, std::nullopt, {}, "Running hot", "#FF6B4A"},
      {{.full = 0.6}, 0, std::nullopt, {}, "Memory running short", "#A78BFA"},
      {{.full = 1}, 0, std::nullopt, {}, "Memory full", "#A78BFA"},
      {{.tired = 1}, 0, BatteryReading{15, false}, {}, "Battery 15 %", "#F5A524"},
      {{.tired = 1}, 0, BatteryReading{15, true}, {}, std::nullopt, "#F5A524"},
      {{.busy = 1, .hot = 1, .full = 1, .tired = 1}, 0.97, BatteryReading{12, false}, {"Code", "Chromium"},
       "CPU 97 % · Code, Chromium · Running hot · Memory full · Battery 12 %", "#FF6B4A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describeVitals(c.mood, c.cpu, c.battery, c.top), c.text) << c.text.value_or("none");
    EXPECT_EQ(vitalsDotColor(c.mood), c.dot) << c.text.value_or("none");
  }
}

struct VitalsRig : ::testing::Test {
  tw_test::TempHome home;
  // This clock drives the queue's timers only. The streak reads the separate wall field, so
  // sampling does not age it.
  double clock = 100;
  MainQueue queue{[this] { return clock; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  Bus bus;
  // What the machine reads as: the next sample's load, and the rest.
  double load = 0;
  // These are running totals, as the kernel counts them, and a load comes from the difference
  // between two samples.
  CpuTicks ticks;
  ThermalState thermal = ThermalState::nominal;
  std::optional<double> memory = 0;
  std::optional<BatteryReading> battery;
  std::vector<ProcessTime> processes;
  WallClock::time_point wall = T0;
  bool visible = true;
  std::vector<BotEmote> emotes;
  // Declared last on purpose: the sources it is built with capture the fields above, so those must
  // exist before it and outlive it.
  MachineVitals vitals{queue, bus, defaults, sources()};

  // The lambdas read the rig's fields when a sample is taken, not when they are made. A test can
  // therefore change a field at any time and see it in the next sample.
  VitalsSources sources() {
    VitalsSources s;
    s.cpuTicks = [this] {
      // Every reading adds 1000 ticks to the total, so a load of 0.85 adds 850 busy ones and the
      // difference gives back 0.85.
      ticks.busy += std::uint64_t(load * 1000);
      ticks.total += 1000;
      return std::optional(ticks);
    };
    s.thermalState = [this] { return thermal; };
    s.memoryLevel = [this] { return memory; };
    s.battery = [this] { return battery; };
    s.processes = [this] { return processes; };
    // Ten seconds is far below the 1200 that break a streak, so the user counts as present
    // throughout.
    s.userIdle = [] { return 10.0; };
    s.now = [this] { return wall; };
    return s;
  }
  void SetUp() override {
    // The sound engine is shared by the whole process, so sounds left by an earlier test must go
    // before plays() is compared.
    SoundEngine::shared().clear();
    vitals.onScreen = [this] { return visible; };
    bus.observe(lumkin::triggerEmote, [this](const BusObject& o) {
      if (const auto* e = busObject<BotEmote>(o)) emotes.push_back(*e);
    });
  }
  /// One timer sample with the processor at `share`.
  void sampleAt(double share) {
    // The load has to be set before the queue runs, because the sample reads it there. Moving the
    // clock by one full interval makes exactly the next sample due.
    load = share;
    clock += MachineVitals::SAMPLE_SECONDS;
    queue.runReady();
  }
};

TEST_F(VitalsRig, TheLoadNeedsTwoBusySamplesAndTheThirdNamesTheTopPrograms) {
  vitals.start();
  ASSERT_TRUE(vitals.running());
  EXPECT_EQ(vitals.cpu(), 0) << "the first sample after a start only takes the baseline";
  // The times are totals per process, so this list alone ranks nothing; it is the base the next
  // busy sample is compared with.
  processes = {{11, 100, "make"}, {12, 100, "Code Helper (GPU)"}, {13, 100, "Code Helper (Renderer)"}, {14, 100, "sh"}};
  sampleAt(0.85);
  EXPECT_NEAR(vitals.cpu(), 0.85, 1e-9);
  EXPECT_EQ(vitals.mood().busy, 0) << "one busy sample is not enough";
  EXPECT_EQ(vitals.summary(), std::nullopt);
  sampleAt(0.85);
  EXPECT_NEAR(vitals.mood().busy, 0.8333, 1e-3);
  EXPECT_EQ(vitals.summary(), "CPU 85 %") << "the second busy sample only builds the process table";
  // Since the last table make gained 300 ticks, the two helpers 600 and 500, and sh only 1. Both
  // helper names shorten to Code, which comes first and is listed once; sh is not named.
  processes = {{11, 400, "make"}, {12, 700, "Code Helper (GPU)"}, {13, 600, "Code Helper (Renderer)"}, {14, 101, "sh"}};
  sampleAt(0.85);
  EXPECT_EQ(vitals.summary(), "CPU 85 % · Code, make") << "helpers count as their program, once";
  sampleAt(0.95);
  EXPECT_EQ(vitals.mood().busy, 1.0);
  // The mood needs two busy samples to rise, but one calm sample clears it and the summary with
  // it.
  sampleAt(0.5);
  EXPECT_EQ(vitals.mood().busy, 0);
  EXPECT_EQ(vitals.summary(), std::nullopt);
}

TEST_F(VitalsRig, HeatMemoryAndBatteryShapeTheMood) {
  // The rows run one after another on the same vitals, so each also checks that nothing of the row
  // before stays in the mood. At 15 % the mascot is tired, at 9 % also asleep, and on the charger
  // at 15 % neither.
  struct Case {
    ThermalState thermal;
    double memory;
    std::optional<BatteryReading> battery;
    TuffetMood mood;
  };
  const Case cases[] = {
      {ThermalState::fair, 0, std::nullopt, {.hot = 0.4}},
      {ThermalState::serious, 0, std::nullopt, {.hot = 0.8}},
      {ThermalState::critical, 0, std::nullopt, {.hot = 1.0}},
      {ThermalState::nominal, 0.6, std::nullopt, {.full = 0.6}},
      {ThermalState::nominal, 1.0, std::nullopt, {.full = 1.0}},
      {ThermalState::nominal, 0, BatteryReading{15, false}, {.tired = 1}},
      {ThermalState::nominal, 0, BatteryReading{9, false}, {.tired = 1, .asleep = true}},
      {ThermalState::nominal, 0, BatteryReading{15, true}, {}},
  };
  vitals.start();
  for (const Case& c : cases) {
    thermal = c.thermal;
    memory = c.memory;
    battery = c.battery;
    // A load of 0.1 keeps busy at zero, so the mood compared below comes from the row's readings
    // alone.
    sampleAt(0.1);
    EXPECT_EQ(vitals.mood(), c.mood) << int(c.thermal) << " " << c.memory;
  }
}

TEST_F(VitalsRig, TheChargerOnANearlyEmptyBatteryCheersTheMascot) {
  // The cheer answers a change from off the charger to on it. Starting already plugged in gives no
  // earlier reading to compare with, so nothing may happen.
  battery = BatteryReading{15, true};
  vitals.start();
  EXPECT_TRUE(emotes.empty()) << "not on the first reading";
  battery = BatteryReading{15, false};
  sampleAt(0.1);
  // The charger is seen at 16 %, one sample after 15 % without it, and this step gives the one
  // emote and the one sound.
  battery = BatteryReading{16, true};
  sampleAt(0.1);
  EXPECT_EQ(emotes, (std::vector<BotEmote>{BotEmote::happy}));
  EXPECT_EQ(SoundEngine::shared().plays(), (std::vector<std::string>{"pop"}));
  // The same unplugging and plugging in at 25 % must add nothing, which shows that the change
  // alone is not enough.
  battery = BatteryReading{25, false};
  sampleAt(0.1);
  battery = BatteryReading{25, true};
  sampleAt(0.1);
  EXPECT_EQ(emotes.size(), 1u) << "at 25 % nothing was in danger";
}

TEST_F(VitalsRig, OffClearsTheMoodAndHidingKeepsIt) {
  // Heat is a plain level and needs no earlier sample, so it shows in the mood right after
  // start().
  thermal = ThermalState::serious;
  vitals.start();
  EXPECT_EQ(vitals.mood().hot, 0.8);
  visible = false;
  // The rig's visible flag has no effect by itself; refreshRunning() asks onScreen again and stops
  // or starts the sampling.
  vitals.refreshRunning();
  EXPECT_FALSE(vitals.running());
  EXPECT_EQ(vitals.mood().hot, 0.8) << "off screen keeps the last mood";
  // Unlike hiding, switching off wipes mood and summary and stores the choice in the defaults.
  vitals.setEnabled(false);
  EXPECT_EQ(vitals.mood(), TuffetMood{});
  EXPECT_EQ(vitals.summary(), std::nullopt);
  EXPECT_EQ(defaults.boolValue("tuffetFeelsTheMac"), false);
  // Being visible again is not enough to sample: the switch must be on as well.
  visible = true;
  vitals.refreshRunning();
  EXPECT_FALSE(vitals.running()) << "switched off, it does not sample";
  vitals.setEnabled(true);
  EXPECT_TRUE(vitals.running());
  EXPECT_EQ(vitals.mood().hot, 0.8) << "switching on samples at once";
}

TEST_F(VitalsRig, AgentWorkStartsAndKeepsTheStreak) {
  // The vitals are not started here, so recording agent work does not depend on the sampling
  // timer.
  vitals.agentWorked();
  EXPECT_EQ(vitals.streak().start, T0);
  wall = T0 + 10min;
  vitals.agentWorked();
  EXPECT_EQ(vitals.streak().start, T0);
  EXPECT_EQ(vitals.streak().last, T0 + 10min);
  // The last work was at ten minutes, so thirty have passed and the old start must not be kept.
  wall = T0 + 40min;
  vitals.agentWorked();
  EXPECT_EQ(vitals.streak().start, T0 + 40min) << "after 20 quiet minutes a new streak begins";
}

void write(const fs::path& path, const std::string& text) {
  // Parent folders are made as needed, and an existing file is replaced whole. The stream is a
  // temporary, so the text is on disk when the statement ends and a reader can follow at once.
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(VitalsReaders, ProcStatMeminfoAndProcesses) {
  tw_test::TempHome home;
  // Busy is 100 + 20 + 30 = 150, and the 800 idle and 50 waiting ticks bring the total to 1000.
  // The line for a single core must not be added.
  write(home.path() / "stat", "cpu  100 20 30 800 50 0 0 0 0 0\ncpu0 1 2 3 4\n");
  const auto ticks = readCpuTicks((home.path() / "stat").string());
  ASSERT_TRUE(ticks);
  EXPECT_EQ(ticks->busy, 150u);
  EXPECT_EQ(ticks->total, 1000u);
  EXPECT_FALSE(readCpuTicks((home.path() / "missing").string()));

  struct Mem {
    int available;
    double level;
  };
  // Of 1000 kB, 500 available is no pressure, 90 gives 0.6 and 40 gives 1.0. MemFree stays at 10
  // kB throughout, so the level has to come from MemAvailable.
  for (const Mem m : {Mem{500, 0}, Mem{90, 0.6}, Mem{40, 1.0}}) {
    write(home.path() / "meminfo", "MemTotal: 1000 kB\nMemFree: 10 kB\nMemAvailable: " + std::to_string(m.available) + " kB\n");
    EXPECT_EQ(readMemoryLevel((home.path() / "meminfo").string()), m.level) << m.available;
  }

  const fs::path proc = home.path() / "proc";
  // The name holds blanks and brackets of its own, so it runs to the last closing bracket and the
  // fields are counted from there. User and system time, 70 and 30, add up to 100.
  write(proc / "42" / "stat", "42 (Code Helper (GPU)) S 1 1 1 0 -1 0 0 0 0 0 70 30 0 0 20 0 1 0\n");
  write(proc / "7" / "stat", "7 (make) R 1 1 1 0 -1 0 0 0 0 0 5 6 0 0 20 0 1 0\n");
  // A folder whose name is not a number is no process, so two entries remain.
  write(proc / "self" / "stat", "ignored");
  const auto listed = readProcesses(proc.string());
  ASSERT_EQ(listed.size(), 2u);
  // The list is in numeric order of pid: sorted as text, 42 would come before 7.
  EXPECT_EQ(listed[0].pid, 7);
  EXPECT_EQ(listed[0].time, 11u);
  EXPECT_EQ(listed[1].name, "Code Helper (GP");  // a name is at most 15 bytes, as the kernel keeps it
  EXPECT_EQ(listed[1].time, 100u);
}

TEST(VitalsReaders, BatteryAndThermalZones) {
  tw_test::TempHome home;
  const fs::path supply = home.path() / "power_supply";
  EXPECT_FALSE(readBattery(supply.string())) << "no supplies: no battery";
  write(supply / "hidpp_battery_0" / "type", "Battery\n");
  // The scope is what marks this battery as belonging to a device and not to the machine.
  write(supply / "hidpp_battery_0" / "scope", "Device\n");
  write(supply / "hidpp_battery_0" / "capacity", "5\n");
  EXPECT_FALSE(readBattery(supply.string())) << "a mouse's battery is not the machine's";
  write(supply / "BAT0" / "type", "Battery\n");
  // There is no capacity file here, so the charge is worked out from the two energy figures: 14.5
  // of 100.
  write(supply / "BAT0" / "energy_now", "14500000\n");
  write(supply / "BAT0" / "energy_full", "100000000\n");
  write(supply / "BAT0" / "status", "Discharging\n");
  EXPECT_EQ(readBattery(supply.string()), (BatteryReading{15, false})) << "14.5 rounds away from zero";
  // The battery's status still says Discharging, so it is the mains supply being online that sets
  // the charger flag.
  write(supply / "AC" / "type", "Mains\n");
  write(supply / "AC" / "online", "1\n");
  EXPECT_EQ(readBattery(supply.string()), (BatteryReading{15, true}));

  const fs::path thermal = home.path() / "thermal";
  // Temperatures are in thousandths of a degree: this zone is passive from 80 °C, hot from 95 °C
  // and critical from 105 °C. Calling it again with the same number replaces that zone's reading.
  const auto zone = [&](int n, int temp) {
    const fs::path z = thermal / ("thermal_zone" + std::to_string(n));
    write(z / "temp", std::to_string(temp));
    write(z / "trip_point_0_type", "passive");
    write(z / "trip_point_0_temp", "80000");
    write(z / "trip_point_1_type", "hot");
    write(z / "trip_point_1_temp", "95000");
    write(z / "trip_point_2_type", "critical");
    write(z / "trip_point_2_temp", "105000");
  };
  // The folder does not exist yet, and no zones reads as nominal.
  EXPECT_EQ(readThermalState(thermal.string()), ThermalState::nominal);
  zone(0, 50000);
  EXPECT_EQ(readThermalState(thermal.string()), ThermalState::nominal);
  // The zones add up as the test goes on and the worst decides. At 85 °C this one has passed only
  // its passive point, which gives fair while zone 0 stays cool.
  zone(1, 85000);
  EXPECT_EQ(readThermalState(thermal.string()), ThermalState::fair);
  zone(2, 96000);
  EXPECT_EQ(readThermalState(thermal.string()), ThermalState::serious);
  // Zone 0 goes from the coolest to the worst, so the result does not hang on the zone added last.
  zone(0, 110000);
  EXPECT_EQ(readThermalState(thermal.string()), ThermalState::critical);
}

}  // namespace

TEST(VitalsReaders, MemoryPressureFromTheKernelsStallFigures) {
  tw_test::TempHome home;
  struct Case {
    const char* text;
    std::optional<double> level;
  };
  // Only the ten-second averages count: 9.99 gives no pressure although the longer averages stand
  // at 30. A file with just the some line is accepted. A figure that is not a number gives
  // nullopt, which is kept apart from a measured 0.0.
  const Case cases[] = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", 0.0},
      {"some avg10=12.50 avg60=3.00 avg300=1.00 total=99\nfull avg10=2.00 avg60=0.00 avg300=0.00 total=9\n", 0.6},
      {"some avg10=40.00 avg60=3.00 avg300=1.00 total=99\nfull avg10=10.00 avg60=0.00 avg300=0.00 total=9\n", 1.0},
      {"some avg10=9.99 avg60=30 avg300=30 total=1\n", 0.0},
      {"some avg10=nan avg60=0 avg300=0 total=0\n", std::nullopt},
      {"garbage\n", std::nullopt},
  };
  for (const Case& c : cases) {
    write(home.path() / "memory", c.text);
    EXPECT_EQ(readMemoryPressure((home.path() / "memory").string()), c.level) << c.text;
  }
  EXPECT_EQ(readMemoryPressure((home.path() / "absent").string()), std::nullopt);
}

TEST(VitalsReaders, OtherProgramsNamesAreMadeSafe) {
  struct Case {
    std::string in, out;
  };
  // Each byte that is not valid UTF-8 becomes its own question mark, so a surrogate's three bytes
  // give three. A valid character that is not allowed, such as a direction override, becomes a
  // single one. The limit counts bytes: fourteen letters and é make sixteen, so the whole é goes
  // and fourteen remain.
  const Case cases[] = {
      {"make", "make"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                        // é stays
      {"a\xFF" "b", "a?b"},                                      // a stray byte
      {"x\xC3", "x?"},                                          // cut short
      {"\xC0\xAF", "??"},                                      // overlong
      {"\xED\xA0\x80z", "???z"},                              // a surrogate
      {"bad\x1B[31m", "bad?[31m"},                              // an escape
      {"tab\there", "tab?here"},
      {"\xE2\x80\xAEgnp.exe", "?gnp.exe"},                    // right-to-left override
      {"\xE2\x81\xA6x\xE2\x81\xA9", "?x?"},                // isolates
      {"\xC2\x85next", "?next"},                               // a C1 control
      {"abcdefghijklmnopqrst", "abcdefghijklmno"},               // 15 bytes at most
      {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},            // never half a character
  };
  for (const Case& c : cases) EXPECT_EQ(safeProcessName(c.in), c.out) << c.in;
}

TEST(VitalsReaders, ReadsAreBoundedAndScansCapped) {
  tw_test::TempHome home;
  const fs::path proc = home.path() / "proc";
  // The four entries are well formed, so any change in the count below comes from the cap or from
  // the oversized file.
  for (int pid : {3, 4, 5, 6})
    write(proc / std::to_string(pid) / "stat", std::to_string(pid) + " (p" + std::to_string(pid) + ") R 1 1 1 0 -1 0 0 0 0 0 5 6 0 0 20 0 1 0\n");
  EXPECT_EQ(readProcesses(proc.string()).size(), 4u);
  EXPECT_EQ(readProcesses(proc.string(), 3).size(), 3u);
  // A stat far past its size: only its first 4 KiB are read, where its name does not end.
  write(proc / "9" / "stat", "9 (" + std::string(8192, 'x') + ") R 1 1 1 0 -1 0 0 0 0 0 5 6 0 0 20 0 1 0\n");
  const auto listed = readProcesses(proc.string());
  // The oversized entry is dropped without spoiling the scan, and the other four are still listed.
  EXPECT_EQ(listed.size(), 4u);
  for (const ProcessTime& p : listed) EXPECT_NE(p.pid, 9);
  // A meminfo whose lines come after 64 KiB of padding cannot be read.
  write(home.path() / "meminfo", std::string(70000, ' ') + "\nMemTotal: 1000 kB\nMemAvailable: 40 kB\n");
  // Read in full, 40 of 1000 kB would give 1.0. The nullopt therefore shows that reading stopped
  // inside the padding and that no level was made up.
  EXPECT_EQ(readMemoryLevel((home.path() / "meminfo").string()), std::nullopt);
}

}  // namespace pemma
