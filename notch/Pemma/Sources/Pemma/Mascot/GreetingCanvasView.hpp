#pragma once
// The greeting played when the user comes back: a 640 × 150 canvas drawn
// each frame from the greeting's pose. It plays the greeting sound when it
// appears, posts "lumkin.greetComplete" once (by the frame check at 4.6 s or
// the fallback step at 4.65 s) and, on "lumkin.greetingInterrupt",
// collapses into the resting island and posts nothing.

#include <imgui.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <OlvaneKit/Mascot/GreetingPose.hpp>

#include "CairoCanvas.hpp"

typedef struct _cairo cairo_t;

namespace pemma {

class Bus;
class DelayedStep;
class MainQueue;

/// The interface sounds the greeting plays and fades.
struct GreetingSounds {
  std::function<void(std::string_view)> play;
  std::function<void(std::string_view, double)> fadeOut;
};

class GreetingCanvas {
 public:
  static constexpr double WIDTH = 640, HEIGHT = 150;
  /// Appears: the sound plays and the fallback is queued.
  GreetingCanvas(MainQueue& queue, Bus& bus, GreetingSounds sounds = {});
  /// Disappears: the fallback is dropped and the sound fades out.
  ~GreetingCanvas();
  GreetingCanvas(const GreetingCanvas&) = delete;
  GreetingCanvas& operator=(const GreetingCanvas&) = delete;

  double elapsed() const;
  /// When the interruption happened (greeting seconds; infinity: none).
  double interruptedAt() const { return tc_; }
  bool completed() const { return fired_; }
  /// True while an interrupted greeting still collapses.
  bool collapsing() const;

  /// One frame for the resting island `layout`: the completion check, then the drawing.
  void frame(IslandRestingLayout layout);
  /// Shows the last frame with its top left at `at`.
  void show(ImDrawList* dl, ImVec2 at) { picture_.show(dl, at); }
  const CairoCanvas& picture() const { return picture_; }

 private:
  void fireComplete();
  MainQueue& queue_;
  Bus& bus_;
  GreetingSounds sounds_;
  double start_;
  double tc_ = GREET_NEVER_INTERRUPTED;
  bool fired_ = false;
  std::shared_ptr<DelayedStep> doneWork_;
  std::vector<int> tokens_;
  CairoCanvas picture_;
};

/// Draws the greeting at `t` (interrupted at `tc`) on a 640 × 150 context.
void drawGreetingFrame(cairo_t* cr, double t, double tc, IslandRestingLayout layout);

}  // namespace pemma
