#pragma once
// Screenshots of the real window in a row of states: the window runs on a
// clock of its own; each state is entered, waited for, drawn a few more
// frames for what arrives in the background, checked and saved into
// <build>/screenshots/ to be looked at. The run ends after the last one.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app::window_shots {

/// One picture: what to do to reach it, when it is reached, and what must
/// hold then (optional).
struct Shot {
  std::string file;
  std::function<void(Workspace&)> enter;
  std::function<bool(Workspace&)> reached;
  std::function<void(Workspace&)> check;
};

struct Walk {
  int settle = 12;   ///< frames drawn after a state is reached
  int budget = 900;  ///< frames one state may take to be reached...
  /// ...and the wall-clock time it may take at the least, so that a loaded
  /// machine drawing slowly never runs out of frames first.
  std::chrono::seconds limit{120};
  /// Checked at every shot, after the shot's own check.
  std::function<void(Workspace&, const Shot&)> each;
};

/// One step of a road through the running window: what to do, and when it is done.
struct Step {
  std::string name;
  std::function<void(Workspace&)> act;
  std::function<bool(Workspace&)> done;
};

/// Runs the window through `road` on a clock of its own, past the intro:
/// each step acts once (with `waited` set to 0 first), then the frames go
/// on until it is done. A step not done within 90 s fails the run, after
/// `on_late` (to let go of a held button, say). Gives the steps done.
inline std::size_t run_road(const std::vector<Step>& road, const Launch& launch, int& waited,
                            const std::function<void()>& on_late) {
  using namespace std::chrono_literals;
  std::size_t next = 0;
  bool acted = false;
  int frame = 0;
  auto step_start = std::chrono::steady_clock::now();
  double now = 0;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    now = frame < 4 ? 1.0 * frame : 3.6 + 0.05 * frame;
    if (!f.workspace || frame < 5) return true;
    Workspace& ws = *f.workspace;
    if (next == road.size()) return false;
    const Step& step = road[next];
    if (!acted) {
      waited = 0;
      step.act(ws);
      acted = true;
      step_start = std::chrono::steady_clock::now();
      return !::testing::Test::HasFatalFailure();
    }
    if (!step.done(ws)) {
      if (std::chrono::steady_clock::now() - step_start < 90s) return true;
      ADD_FAILURE() << "not done in time: " << step.name;
      if (on_late) on_late();
      return false;
    }
    ++next;
    acted = false;
    return true;
  };
  EXPECT_EQ(run(launch, hooks), 0);
  return next;
}

inline std::filesystem::path folder() {
  const std::filesystem::path dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

/// Runs the window through `shots` and says how many were saved; a state
/// not reached within the budget fails the test and ends the run.
inline std::size_t walk(const std::vector<Shot>& shots, const Walk& how = {}) {
  const std::filesystem::path dir = folder();
  for (const Shot& shot : shots) std::filesystem::remove(dir / shot.file);
  double now = 0;
  int step = 0, waited = 0, settled = 0;
  std::chrono::steady_clock::time_point since{}, started = std::chrono::steady_clock::now();
  std::size_t next = 0;
  bool entered = false;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    now += step < 8 ? 0.5 : 0.05;
    ++step;
    if (!f.workspace) return step < 300 || std::chrono::steady_clock::now() - started < how.limit;
    Workspace& ws = *f.workspace;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (next == shots.size()) return false;
    const Shot& shot = shots[next];
    if (!entered) {
      if (shot.enter) shot.enter(ws);
      entered = true;
      waited = settled = 0;
      since = std::chrono::steady_clock::now();
      return true;
    }
    if (!shot.reached(ws)) {
      settled = 0;
      if (++waited < how.budget || std::chrono::steady_clock::now() - since < how.limit) return true;
      ADD_FAILURE() << shot.file << ": the state was not reached in " << waited << " frames and " << how.limit.count()
                    << " s";
      return false;
    }
    if (++settled < how.settle) return true;
    if (shot.check) shot.check(ws);
    if (how.each) how.each(ws, shot);
    EXPECT_TRUE(save_screenshot(dir / shot.file)) << shot.file;
    ++next;
    entered = false;
    return true;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  return next;
}

}  // namespace tarnwick::app::window_shots
