// Speed of the office picture for the notch: one `OfficeSnapshot::render`
// (desks, people, bubbles, the crop and the straight-alpha pass) of 50
// sessions in 10 projects with the plan cached, side by side with one bare
// copy of its uncropped floor picture, the copy a picture starts from. The
// goal: the render at most 5 times the copy.

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <tarnwick_app/office/office_view/snapshot.hpp>
#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/supervision/attention.hpp>

namespace {

using tarnwick::app::Status;
using tarnwick_core::agent_state::AgentState;
namespace ov = tarnwick::office_view;

/// 10 projects of 5 sessions: working, idle, asking, stopped, resumable.
struct Office {
  tarnwick_core::store::Store store;
  std::map<std::string, Status> liveness;
  std::map<std::string, AgentState> states;
  std::map<std::string, bool> changes;
  std::map<std::string, std::string> details;
  tarnwick::titles::Titles titles;
  tarnwick_core::attention::WaitClock clocks;
  std::set<std::string> stuck;
  std::map<std::string, std::optional<std::filesystem::path>> icons;

  Office() {
    for (int p = 0; p < 10; ++p) {
      tarnwick_core::model::Project project;
      project.id = fmt::format("p{}", p);
      project.name = project.id;
      store.state.projects.push_back(project);
      for (int n = 0; n < 5; ++n) {
        tarnwick_core::model::Session s;
        s.id = fmt::format("{:08x}-1111-4111-8111-111111111111", 0xa0000000u + unsigned(p * 5 + n));
        s.project_id = project.id;
        s.name = s.id;
        s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
        store.state.sessions.push_back(s);
        liveness[s.id] = n == 3 ? Status::Stopped : n == 4 ? Status::Resumable : Status::Active;
        if (n == 0) states[s.id] = AgentState::Busy;
        if (n == 1) states[s.id] = AgentState::Idle;
        if (n == 2) states[s.id] = AgentState::Permission;
      }
    }
  }
  std::vector<ov::Room> rooms() const {
    return ov::rooms(ov::OfficeView{std::nullopt, {}, store, liveness, states, changes, details, titles, clocks, stuck, icons});
  }
};

/// A snapshot whose plan is made and whose walkers have sat down.
struct Warm {
  Office office;
  std::vector<ov::Room> rooms = office.rooms();
  std::unordered_map<std::string, ov::Colour> colours = ov::project_colours(office.store, false);
  ov::snapshot::OfficeSnapshot snapshot;
  double time = 0;
  Warm() {
    for (int i = 0; i < 300; ++i) render();
  }
  platform::window::png_io::Image render() {
    time += 0.2;
    return snapshot.render(rooms, colours, time);
  }
};

void BM_OfficeSnapshotRender(benchmark::State& state) {
  Warm warm;
  for (auto _ : state) benchmark::DoNotOptimize(warm.render());
  state.counters["bytes"] = double(warm.snapshot.floor.pixels.size() * 4);
}
BENCHMARK(BM_OfficeSnapshotRender)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The anchor: one memcpy of the same floor picture into a buffer of its size.
void BM_OfficeFloorCopy(benchmark::State& state) {
  Warm warm;
  const auto& pixels = warm.snapshot.floor.pixels;
  std::vector<std::uint32_t> copy(pixels.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), pixels.data(), pixels.size() * sizeof(pixels[0]));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = double(pixels.size() * 4);
}
BENCHMARK(BM_OfficeFloorCopy)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
