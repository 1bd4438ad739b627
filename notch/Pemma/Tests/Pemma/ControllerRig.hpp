#pragma once
// The island controller without a window: a fake surface and pointer, a
// fake clock, a defaults file in a temporary folder, and a bus of its own.

#include <Pemma/Island/IslandController.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>

#include <algorithm>

#include "temp_home.hpp"

namespace pemma {

struct FakeSurface : IslandSurface {
  std::optional<std::pair<double, double>> at{{10, 900}};
  bool takes = false;
  int keyTaken = 0;
  int keyResigned = 0;
  /// The island's display: frame and work area (none: unknown).
  std::optional<std::pair<Rect, Rect>> screen;
  std::optional<std::pair<double, double>> pointer() override { return at; }
  Rect panelFrame() const override { return {440, 0, PANEL_WIDTH, PANEL_HEIGHT}; }
  void setTakesPointer(bool t) override { takes = t; }
  int displays = 0;  ///< how often the island was asked to draw
  void needsDisplay() override { ++displays; }
  void resignKey() override { ++keyResigned; }
  void takeKey() override { ++keyTaken; }
  std::optional<std::pair<Rect, Rect>> islandScreen() const override { return screen; }
  /// Another program's window under every point (none: the bare desktop).
  std::optional<PromptContext> windowUnder;
  std::optional<PromptContext> windowContextAt(std::pair<double, double>) override { return windowUnder; }
  /// That window's rectangle, and how often it was asked for.
  std::optional<Rect> windowRect;
  int windowSearches = 0;
  std::optional<Rect> windowBoundsAt(std::pair<double, double>) override {
    ++windowSearches;
    return windowRect;
  }
  /// Every showing of the drag's marks, in order.
  std::vector<DragMarks> marksShown;
  void showDragMarks(const DragMarks& m) override { marksShown.push_back(m); }
};

struct ControllerRig {
  tw_test::TempHome home;
  double now = 1000;
  MainQueue queue{[this] { return now; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  FakeSurface surface;
  IslandController island{state, queue, bus, surface};

  void advance(double seconds) {
    // Step in small slices so repeating steps (the poll) run as they would.
    for (double left = seconds; left > 1e-9; left -= 0.05) {
      now += std::min(0.05, left);
      queue.runReady();
    }
  }
};

}  // namespace pemma
