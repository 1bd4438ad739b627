// One busy vitals sample on the real /proc and /sys: the processor ticks,
// the thermal trip points, the memory pressure, the batteries and the scan
// of every /proc/<pid>/stat, against `ps -e -o pid=,comm=,time=` listing
// the same processes, run side by side. The goal: the sample takes no
// longer than ps.

#include <OlvaneKit/Mascot/MachineVitals.hpp>

#include <benchmark/benchmark.h>

#include <platform/process.hpp>

namespace {

using namespace pemma;

void BM_BusyVitalsSample(benchmark::State& state) {
  const VitalsSources sources = VitalsSources::system([] { return 0.0; });
  std::size_t processes = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sources.cpuTicks());
    benchmark::DoNotOptimize(sources.thermalState());
    benchmark::DoNotOptimize(sources.memoryLevel());
    benchmark::DoNotOptimize(sources.battery());
    const auto scan = sources.processes();
    processes = scan.size();
    benchmark::DoNotOptimize(scan.data());
  }
  state.counters["processes"] = double(processes);
}
BENCHMARK(BM_BusyVitalsSample)->Unit(benchmark::kMillisecond);

void BM_PsListing(benchmark::State& state) {
  platform::process::Command ps;
  ps.argv = {"ps", "-e", "-o", "pid=,comm=,time="};
  for (auto _ : state) {
    auto out = platform::process::run(ps);
    if (!out || out->exit_code != 0) {
      state.SkipWithError("ps did not run");
      return;
    }
    benchmark::DoNotOptimize(out->out.data());
  }
}
BENCHMARK(BM_PsListing)->Unit(benchmark::kMillisecond);

}  // namespace
