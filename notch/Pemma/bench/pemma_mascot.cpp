// One island frame of mascots: the large mascot (busy and hot, in a santa hat) and nine
// minis, each stepped and drawn into its own surface, against replaying the
// same frame's Cairo operations, recorded once, into same-size surfaces.
// The goal: the live frame takes at most 1.5 times the replay.

#include <Pemma/Mascot/BotCanvasView.hpp>
#include <Pemma/Mascot/BotDrawing.hpp>

#include <OlvaneKit/Shared/MainQueue.hpp>

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <memory>
#include <vector>

namespace {

using namespace pemma;

constexpr int BIG_W = 167, BIG_H = 267, MINI_W = 38;

// The queue's clock callback captures `this` and the engines are handed a pointer to the queue, so
// a Scene has to stay where it was built. The order of the members matters too: the engines come
// last, so they are destroyed while the queue and the clock still exist.
struct Scene {
  double clock = 100;
  MainQueue queue{[this] { return clock; }};
  std::unique_ptr<BotEngine> big;
  std::vector<std::unique_ptr<BotEngine>> minis;
  Scene() {
    auto quiet = [](std::string_view) {};
    big = std::make_unique<BotEngine>(BotEngineServices{&queue, quiet, quiet, 1});
    big->setState(BotState::working, true);
    big->moodTarget = {1, 1, 0.5, 0, false};
    big->particleOverhang = 100;
    big->setOutfit(Outfit::santaHat, false);
    // The last service value differs for each engine: 1 for the large mascot, 2 to 10 for the
    // minis. Odd indexes think and even ones idle, which gives four thinking minis and five idle
    // ones.
    for (int i = 0; i < 9; ++i) {
      minis.push_back(std::make_unique<BotEngine>(BotEngineServices{&queue, quiet, quiet, std::uint64_t(i + 2)}));
      minis.back()->isMini = true;
      minis.back()->bodyColor = RGB{0.23, 0.51, 0.96};
      minis.back()->setState(i % 2 ? BotState::thinking : BotState::idle, true);
    }
    // Sixty steps move the clock on by one second, from 100 to about 101, before anything is drawn
    // or timed.
    for (int i = 0; i < 60; ++i) step();
  }
  void step() {
    // The clock moves first, so that work falling due at the new time runs before the engines
    // update.
    clock += 1.0 / 60;
    queue.runReady();
    big->update(0.05);
    for (auto& m : minis) m->update(0.05);
  }
};

// The surfaces are reused from one iteration to the next, so the last frame must be wiped. Going
// back to OVER matters: with CLEAR still set, later drawing would erase instead of paint.
void clear(cairo_t* cr) {
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

// Target 0 takes the large mascot and target i takes mini i - 1, so `targets` may hold at most ten
// surfaces, in that order. They can be image or recording surfaces.
void drawScene(Scene& s, const std::vector<cairo_surface_t*>& targets) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    cairo_t* cr = cairo_create(targets[i]);
    clear(cr);
    if (i == 0)
      drawBotFrame(cr, *s.big, BIG_W, BIG_H, s.clock, true);
    else
      drawBotFrame(cr, *s.minis[i - 1], MINI_W, MINI_W, s.clock, false);
    cairo_destroy(cr);
  }
}

// The caller owns the surfaces and hands them back through release().
std::vector<cairo_surface_t*> surfaces() {
  std::vector<cairo_surface_t*> out{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, BIG_W, BIG_H)};
  for (int i = 0; i < 9; ++i) out.push_back(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, MINI_W, MINI_W));
  return out;
}

void release(std::vector<cairo_surface_t*>& v) {
  for (auto* s : v) cairo_surface_destroy(s);
}

void BM_IslandMascotFrame(benchmark::State& state) {
  Scene scene;
  auto targets = surfaces();
  for (auto _ : state) {
    scene.step();
    drawScene(scene, targets);
  }
  release(targets);
}
BENCHMARK(BM_IslandMascotFrame)->Unit(benchmark::kMicrosecond);

void BM_ReplayedMascotFrame(benchmark::State& state) {
  Scene scene;
  // The same frame's operations, recorded once per canvas.
  std::vector<cairo_surface_t*> recordings;
  for (int i = 0; i < 10; ++i) {
    // Each recording is bounded to the size of the target it is later painted into.
    const double w = i == 0 ? BIG_W : MINI_W, h = i == 0 ? BIG_H : MINI_W;
    cairo_rectangle_t extents{0, 0, w, h};
    recordings.push_back(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
  }
  // Drawn once from the scene as its constructor left it; the loop below never steps it, so each
  // iteration replays the same frame.
  drawScene(scene, recordings);
  auto targets = surfaces();
  for (auto _ : state) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      cairo_t* cr = cairo_create(targets[i]);
      clear(cr);
      // Painting with a recording surface as the source runs its stored operations again on the
      // target.
      cairo_set_source_surface(cr, recordings[i], 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
    }
  }
  release(targets);
  release(recordings);
}
BENCHMARK(BM_ReplayedMascotFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
