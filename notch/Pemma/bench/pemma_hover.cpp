// Hover to open: the real `pemma` resting small at the top of a private X
// server with opening on hover on, the pointer coming up to it at mouse
// speed (12 px every 8 ms). Measured, 20 times: from the motion that puts
// the pointer inside the island to the first change of the island window's
// bounding shape (ShapeNotify), the opening frame. Counters: median and
// 95th percentile in milliseconds. Anchor: a bare X window of the same size
// that sets its own shape as soon as its EnterNotify arrives, measured the
// same way.

#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "PemmaOnX.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int SAMPLES = 20;
constexpr int CENTRE_X = 800;  // the island's middle on a 1600-pixel screen

/// Waits up to `limit` for a ShapeNotify of the bounding region on `w`;
/// its arrival time, or none.
std::optional<Clock::time_point> nextBoundingChange(Display* d, Window w, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      int shapeEvent = 0, shapeError = 0;
      XShapeQueryExtension(d, &shapeEvent, &shapeError);
      if (e.type == shapeEvent) {
        const auto* s = reinterpret_cast<const XShapeEvent*>(&e);
        if (s->window == w && s->kind == ShapeBounding) return Clock::now();
      }
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, 1);
  }
  return std::nullopt;
}

void drain(Display* d) {
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
  }
}

/// Brings the pointer from below up to the top edge at mouse speed; the
/// time of the first motion inside the top `edge` rows.
Clock::time_point approach(tw_test::PrivateX& x, int edge) {
  std::optional<Clock::time_point> entered;
  for (int y = 400; y >= 12; y -= 12) {
    x.move(CENTRE_X, y);
    if (y < edge) {
      entered = Clock::now();
      break;
    }
    std::this_thread::sleep_for(8ms);
  }
  if (!entered) {
    x.move(CENTRE_X, 12);
    entered = Clock::now();
  }
  return *entered;
}

void report(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) {
    state.SkipWithError("no sample");
    return;
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, std::size_t(double(ms.size()) * 0.95))];
  state.counters["samples"] = double(ms.size());
}

void BM_HoverToOpeningFrame(benchmark::State& state) {
  pemma_test::PemmaOnX p;
  if (!p.x.ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  p.writeDefaults(R"({"openOnHover": true, "absenceInterval": 3600})");
  p.x.move(CENTRE_X, 700);
  if (!p.start() || !p.waitFor([&] { return p.islandIs(240, 24); }, 20s)) {
    state.SkipWithError("pemma did not come to rest");
    return;
  }
  Display* d = XOpenDisplay(p.x.display().c_str());
  XShapeSelectInput(d, p.island, ShapeNotifyMask);
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < SAMPLES; ++i) {
      p.x.move(CENTRE_X, 700);
      if (!p.waitFor([&] { return p.islandIs(240, 24); }, 20s)) break;
      std::this_thread::sleep_for(200ms);
      drain(d);
      const auto entered = approach(p.x, 24);
      const auto changed = nextBoundingChange(d, p.island, 5s);
      if (!changed) break;
      ms.push_back(std::chrono::duration<double, std::milli>(*changed - entered).count());
    }
  }
  XCloseDisplay(d);
  report(state, std::move(ms));
}
BENCHMARK(BM_HoverToOpeningFrame)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_BareWindowEnterToShape(benchmark::State& state) {
  tw_test::PrivateX x("1600x1000x24");
  if (!x.ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  Display* d = XOpenDisplay(x.display().c_str());
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.event_mask = EnterWindowMask;
  const Window w = XCreateWindow(d, DefaultRootWindow(d), CENTRE_X - 120, 0, 240, 24, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  XShapeSelectInput(d, w, ShapeNotifyMask);
  XMapWindow(d, w);
  XSync(d, False);
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < SAMPLES; ++i) {
      x.move(CENTRE_X, 700);
      // The whole window takes the pointer again before each approach.
      XShapeCombineMask(d, w, ShapeBounding, 0, 0, None, ShapeSet);
      std::this_thread::sleep_for(200ms);
      drain(d);
      const auto entered = approach(x, 24);
      // The window's own answer to its enter event: a new bounding shape.
      const auto until = Clock::now() + 5s;
      bool shaped = false;
      while (!shaped && Clock::now() < until) {
        // Stops reading at the enter event: the shape change it answers with
        // is read by nextBoundingChange.
        while (!shaped && XPending(d) > 0) {
          XEvent e;
          XNextEvent(d, &e);
          if (e.type == EnterNotify) {
            XRectangle r{0, 0, 240, 22};
            XShapeCombineRectangles(d, w, ShapeBounding, 0, 0, &r, 1, ShapeSet, Unsorted);
            XFlush(d);
            shaped = true;
          }
        }
        if (!shaped) {
          pollfd pfd{ConnectionNumber(d), POLLIN, 0};
          ::poll(&pfd, 1, 1);
        }
      }
      const auto changed = shaped ? nextBoundingChange(d, w, 5s) : std::nullopt;
      if (!changed) break;
      ms.push_back(std::chrono::duration<double, std::milli>(*changed - entered).count());
    }
  }
  XCloseDisplay(d);
  report(state, std::move(ms));
}
BENCHMARK(BM_BareWindowEnterToShape)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
