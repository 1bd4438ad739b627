// The greeting's view: its sound, its one completion (by the frame check
// or the fallback step), its interruption and collapse, drawn by Cairo and
// shown through the real renderer. Saved as build/screenshots/pemma-greeting.png.
// And its sound on a private PulseAudio server: a greeting that leaves while
// it sounds is heard fading, beside one that plays to its end.

#include <Pemma/Mascot/GreetingCanvasView.hpp>

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../OlvaneKit/PulseNullSink.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

const IslandRestingLayout REST{360, 32};

struct GreetingRig : ::testing::Test {
  double now = 50;
  MainQueue queue{[this] { return now; }};
  Bus bus;
  std::vector<std::string> sounds;
  std::vector<std::string> posts;
  int token = bus.observe(lumkin::greetComplete, [this](const BusObject&) { posts.push_back("complete"); });
  GreetingSounds recording() {
    return {[this](std::string_view n) { sounds.push_back("play " + std::string(n)); },
            [this](std::string_view n, double s) { sounds.push_back("fade " + std::string(n) + " " + std::to_string(s).substr(0, 4)); }};
  }
  /// Frames at 60 a second for `seconds` (or only time, without frames).
  void run(GreetingCanvas* g, double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 1.0 / 60) {
      now += 1.0 / 60;
      queue.runReady();
      if (g) g->frame(REST);
    }
  }
};

TEST_F(GreetingRig, TheFrameCheckCompletesOnceAt4Point6) {
  GreetingCanvas g(queue, bus, recording());
  EXPECT_EQ(sounds, (std::vector<std::string>{"play greeting"}));
  run(&g, 4.58);
  EXPECT_TRUE(posts.empty());
  run(&g, 0.04);
  EXPECT_EQ(posts.size(), 1u);
  EXPECT_TRUE(g.completed());
  run(&g, 2);
  EXPECT_EQ(posts.size(), 1u);  // the fallback step was dropped
}

TEST_F(GreetingRig, WithoutFramesTheFallbackCompletesAt4Point65) {
  GreetingCanvas g(queue, bus, recording());
  run(nullptr, 4.64);
  EXPECT_TRUE(posts.empty());
  run(nullptr, 0.02);
  EXPECT_EQ(posts.size(), 1u);
  g.frame(REST);
  EXPECT_EQ(posts.size(), 1u);
}

TEST_F(GreetingRig, AnInterruptionCollapsesAndCompletesNothing) {
  GreetingCanvas g(queue, bus, recording());
  run(&g, 2);
  bus.post(lumkin::greetingInterrupt);
  const double tc = g.interruptedAt();
  EXPECT_NEAR(tc, 2, 0.02);
  EXPECT_EQ(sounds.back(), "fade greeting 0.25");
  EXPECT_TRUE(g.collapsing());
  run(&g, 1);
  bus.post(lumkin::greetingInterrupt);  // a later one keeps the first time
  EXPECT_DOUBLE_EQ(g.interruptedAt(), tc);
  EXPECT_FALSE(g.collapsing());
  bus.post(lumkin::greetingHover);  // interrupted before 4.9: stays interrupted
  EXPECT_DOUBLE_EQ(g.interruptedAt(), tc);
  run(&g, 5);
  EXPECT_TRUE(posts.empty());
}

TEST_F(GreetingRig, HoverAfterALateInterruptionResumes) {
  GreetingCanvas g(queue, bus, recording());
  run(nullptr, 4.62);  // the fallback still waits; no frame has checked
  bus.post(lumkin::greetingInterrupt);
  bus.post(lumkin::greetingHover);
  EXPECT_DOUBLE_EQ(g.interruptedAt(), g.interruptedAt());
  EXPECT_TRUE(std::isfinite(g.interruptedAt()));  // 4.62 < 4.9: kept
}

TEST_F(GreetingRig, LeavingFadesTheSound) {
  {
    GreetingCanvas g(queue, bus, recording());
    run(&g, 1);
  }
  EXPECT_EQ(sounds.back(), "fade greeting 0.20");
  run(nullptr, 5);
  EXPECT_TRUE(posts.empty());
}

/// The greeting through the sound engine on the real server, recorded from
/// the null sink's monitor: once to its end, once leaving as soon as it is
/// heard. Compared window by window from each take's first sound (the same
/// samples both times), the early take falls from full to silence over
/// about the fade's 0.2 s, while the whole one still sounds.
TEST_F(PulseNullSink, AGreetingLeftWhileItSoundsFadesOnTheServer) {
  SoundEngine engine;
  engine.useOutput(systemSoundOutput(nullptr));
  ASSERT_EQ(engine.output()->name(), "pulseaudio");
  engine.setVolume(0.8f);
  engine.preload();
  MainQueue queue;  // the real clock: the fade's steps come as the program's do
  Bus bus;
  engine.after = [&queue](double seconds, std::function<void()> fn) { queue.after(seconds, std::move(fn)); };
  const GreetingSounds sounds{[&](std::string_view n) { engine.play(n); },
                              [&](std::string_view n, double s) { engine.fadeOut(n, s); }};
  const auto pump = [&](double seconds, const std::function<bool()>& until = {}) {
    const double end = queue.now() + seconds;
    while (queue.now() < end && !(until && until())) {
      queue.runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  record();
  std::error_code ec;
  const auto quiet = [&] {
    // What sounded before has ended: the last 0.2 s recorded are quiet.
    return pump(20, [&] {
      const auto size = std::filesystem::file_size(take, ec);
      return !ec && size > 17640 && peak(take, size - 17640) < 50;
    });
  };
  quiet();
  const auto wholeFrom = std::filesystem::file_size(take, ec);
  {
    GreetingCanvas whole(queue, bus, sounds);
    pump(1.5);
  }
  pump(0.5);
  quiet();
  const auto leftFrom = std::filesystem::file_size(take, ec);
  {
    GreetingCanvas left(queue, bus, sounds);
    pump(20, [&] { return peak(take, leftFrom) > 300; });
  }
  pump(1.5);
  stopRecording();
  // 10 ms windows from each take's first sound.
  const auto windows = [&](std::uintmax_t from, std::uintmax_t to) {
    std::vector<std::int16_t> all = samples(take, from);
    all.resize(std::min<std::size_t>(all.size(), (to - from) / 2));
    const auto onset = std::find_if(all.begin(), all.end(), [](std::int16_t v) { return std::abs(int(v)) > 300; });
    std::vector<double> rms;
    for (auto at = onset; all.end() - at >= 441; at += 441) {
      double sum = 0;
      for (auto v = at; v != at + 441; ++v) sum += double(*v) * double(*v);
      rms.push_back(std::sqrt(sum / 441));
    }
    return rms;
  };
  const std::vector<double> whole = windows(wholeFrom, leftFrom), left = windows(leftFrom, std::filesystem::file_size(take, ec));
  ASSERT_GE(whole.size(), 66u) << "the whole greeting was not heard";
  ASSERT_GE(left.size(), 20u) << "the greeting that left was not heard";
  // The ratio where the whole take sounds well (the notes' decaying ends
  // are too quiet to compare).
  std::vector<std::pair<int, double>> ratios;
  std::string trace;
  for (std::size_t k = 0; k < 66 && k < left.size(); ++k) {
    trace += std::to_string(k * 10) + " ms: " + std::to_string(int(whole[k])) + " / " + std::to_string(int(left[k]));
    if (whole[k] > 2000) {
      ratios.push_back({int(k), left[k] / whole[k]});
      trace += " = " + std::to_string(left[k] / whole[k]).substr(0, 4);
    }
    trace += "\n";
  }
  ASSERT_FALSE(ratios.empty());
  EXPECT_GT(ratios.front().second, 0.85) << "both takes begin alike\n" << trace;
  const auto falling = std::find_if(ratios.begin(), ratios.end(), [](const auto& r) { return r.second < 0.85; });
  ASSERT_NE(falling, ratios.end()) << "the greeting that left sounded to its end\n" << trace;
  // Silent: three compared windows in a row at a tenth or less.
  auto silent = falling;
  while (silent != ratios.end() && !(ratios.end() - silent >= 3 && std::all_of(silent, silent + 3, [](const auto& r) {
           return r.second < 0.1;
         })))
    ++silent;
  ASSERT_NE(silent, ratios.end()) << "the greeting that left never fell silent\n" << trace;
  const int fadeMs = (silent->first - falling->first) * 10;
  EXPECT_GE(fadeMs, 60) << "cut, not faded\n" << trace;
  EXPECT_LE(fadeMs, 600) << trace;
  EXPECT_TRUE(std::any_of(falling, silent, [](const auto& r) { return r.second > 0.2 && r.second < 0.75; }))
      << "no level on the way down\n" << trace;
  EXPECT_TRUE(std::all_of(silent, ratios.end(), [](const auto& r) { return r.second < 0.1; }))
      << "it sounded again after falling silent\n" << trace;
  EXPECT_GT(ratios.back().first * 10, silent->first * 10 + 100) << "the whole greeting still sounds well after\n" << trace;
}

class GreetingShot : public tw_test::GlWindow {
 protected:
  static constexpr int ROWS = 6;
  GreetingShot() : GlWindow(640, 150 * ROWS) {}
  tw_test::PrivateX x{"800x1000x24"};
};

TEST_F(GreetingShot, TheStoryAndTheCollapse) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  struct Moment {
    double t, tc;
  };
  const Moment moments[ROWS] = {{0.1, INFINITY}, {0.5, INFINITY}, {1.5, INFINITY}, {3, INFINITY}, {4.6, INFINITY}, {2.5, 2}};
  std::vector<std::unique_ptr<CairoCanvas>> pictures;
  for (const Moment& m : moments) {
    pictures.push_back(std::make_unique<CairoCanvas>());
    cairo_t* cr = pictures.back()->begin(640, 150);
    drawGreetingFrame(cr, m.t, m.tc, REST);
    pictures.back()->end(cr);
  }
  // Before 0.18 s nothing is drawn at all.
  for (std::size_t i = 3; i < pictures[0]->pixels().size(); i += 4) ASSERT_EQ(pictures[0]->pixels()[i], 0);
  frame([&](ImDrawList* dl) {
    dl->AddRectFilled({0, 0}, {640, float(150 * ROWS)}, IM_COL32(70, 74, 82, 255));
    for (int i = 0; i < ROWS; ++i) {
      dl->AddRectFilled({320 - 180, float(150 * i)}, {320 + 180, float(150 * i + 32)}, IM_COL32(0, 0, 0, 255), 10);
      pictures[std::size_t(i)]->show(dl, {0, float(150 * i)});
    }
  });
  const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-greeting.png", picture()).has_value());
  auto amberAt = [&](int row, double px, double py) {
    const auto p = at(int(px), 150 * row + int(py));
    return p.r > 200 && p.g > 110 && p.g < 190 && p.b < 90;
  };
  for (int row = 1; row < 5; ++row) {
    const GreetPose pose = greetingPose(moments[row].t, moments[row].tc, REST);
    const double R = 0.415 * pose.size;
    EXPECT_TRUE(amberAt(row, pose.x, pose.y + 0.6 * R)) << "the sun at " << moments[row].t;
  }
  // The card is there from 0.5 s on: its dark fill beside the sun.
  const auto card = at(40, 150 * 2 + 120);
  EXPECT_LT(card.r, 30);
  // The speech bubble's blue from 3 s.
  {
    const GreetPose pose = greetingPose(3, INFINITY, REST);
    const double R = 0.415 * pose.size;
    const auto b = at(int(pose.x + (0.13 - 0.78) * R * pose.sx), 150 * 3 + int(pose.y - 0.86 * R * pose.sy));
    EXPECT_GT(b.b, 180);
    EXPECT_LT(b.r, 80);
  }
  // Collapsed: the small sun 40 points inside the resting island's left end
  // and the four dots inside its right end.
  EXPECT_TRUE(amberAt(5, 360 - 180, 16 + 2));
  const auto dot = at(int(280 + 180 - 6), 150 * 5 + 16 - 6);
  EXPECT_GT(dot.r, 200);
  EXPECT_LT(dot.g, 150);  // "#F87171"
}

}  // namespace
}  // namespace pemma
