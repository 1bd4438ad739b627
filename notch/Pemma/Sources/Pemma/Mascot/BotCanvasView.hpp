#pragma once
// The views that host mascot engines: one Cairo surface per canvas, drawn
// each frame and shown as an ImGui image (its one texture is refreshed in
// place). The island's canvas copies the central state into its engine and
// answers the bus's mascot notifications; a mini stands for one task.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <OlvaneKit/Island/IslandModel.hpp>
#include <OlvaneKit/Mascot/BotEngine.hpp>

#include <platform/window/motion.hpp>

#include "CairoCanvas.hpp"

namespace pemma {

class AppState;
class Bus;
class MainQueue;

/// One canvas: its engine, surface and texture.
class BotCanvas {
 public:
  explicit BotCanvas(BotEngineServices services = {});
  BotCanvas(const BotCanvas&) = delete;
  BotCanvas& operator=(const BotCanvas&) = delete;

  BotEngine engine;

  /// Draws the engine's frame on a canvas of W × H points (one pixel a
  /// point): the full-size layers or a mini's body alone, `scale` times
  /// their size about the canvas's centre.
  void render(int W, int H, bool full, double scale = 1);
  /// The same at the clock's time `t` (what spins and pulses).
  void render(int W, int H, bool full, double scale, double t);
  /// The last frame's pixels, straight-alpha RGBA, rows top to bottom.
  const std::vector<std::uint8_t>& pixels() const { return picture_.pixels(); }
  int width() const { return picture_.width(); }
  int height() const { return picture_.height(); }
  /// Shows the last frame with its top left at `at` (nothing without a GL context).
  void show(ImDrawList* dl, ImVec2 at, float scale = 1) { picture_.show(dl, at, scale); }

 private:
  CairoCanvas picture_;
};

/// The island's large mascot.
class IslandBotCanvas {
 public:
  IslandBotCanvas(MainQueue& queue, Bus& bus);
  ~IslandBotCanvas();
  IslandBotCanvas(const IslandBotCanvas&) = delete;
  IslandBotCanvas& operator=(const IslandBotCanvas&) = delete;

  /// The side of a mini's canvas for a body of `diameter` points.
  static int widthFor(double diameter);
  /// The side of the island mascot's canvas for a mascot of `diameter`
  /// points; the canvas is PARTICLE_OVERHANG points taller.
  static int islandWidthFor(double diameter);
  static constexpr double PARTICLE_OVERHANG = 40;

  /// One frame: inputs from `state`, a step, the drawing. `screenCentre` is
  /// the mascot's centre on the screen (top-left origin) for the gaze.
  void frame(AppState& state, double diameter, std::pair<double, double> screenCentre);
  /// Shows the frame centred on the mascot's place `centre`.
  void show(ImDrawList* dl, ImVec2 centre);
  /// True once the last frames drew the very same picture and nothing is
  /// under way (a blink, a particle): nothing moves until the next blink,
  /// the rays' next wobble step or a change of what the mascot is shown.
  bool atRest() const;
  /// Seconds until the resting mascot's picture next changes by itself: its
  /// next blink or the rays' next wobble step (0 when one is due).
  double secondsToNextChange() const;
  BotCanvas canvas;
  /// The microphone's level 0…1 while the island listens (none: silent).
  std::function<double()> micLevel;
  /// The words the listening has heard so far (none: nothing heard).
  std::function<std::string()> commandTranscript;

 private:
  Bus& bus_;
  std::vector<int> tokens_;
  bool appeared_ = false;
  BotState shown_ = BotState::idle;
  IslandView view_ = IslandView::overview;
  IslandMode mode_ = IslandMode::compact;
  bool voiceActive_ = false;
  std::uint64_t lastPicture_ = 0;  ///< a hash of the last frame's pixels
  int stillFrames_ = 0;
  double raysClock_ = -1;  ///< the rays' wobble step the last frame drew
  double bodyUnit_ = 1;    ///< the last frame's body unit, in pixels
  std::uint64_t pictureHash() const;
  bool heardWords() const;
};

/// A task's small mascot.
class MiniBotCanvas {
 public:
  explicit MiniBotCanvas(const AgentTask& task, BotEngineServices services = {});
  /// One frame of a mini `diameter` points across (the body's diameter):
  /// its engine steps STEPS_PER_SECOND times a second of the clock, however
  /// often frames come, and its picture is drawn again PICTURES_PER_SECOND
  /// times a second, or at once when its state or colour changes. Returns
  /// the seconds until its next picture is due.
  double frame(const AgentTask& task, double diameter, bool dancing = false);
  static constexpr double STEPS_PER_SECOND = 30;
  /// A mini is a couple of dozen pixels across: its breathing and glances
  /// read as motion at ten pictures a second, and cost a third of the frames.
  static constexpr double PICTURES_PER_SECOND = 10;
  /// Shows the frame centred on `centre`, `scale` times its size.
  void show(ImDrawList* dl, ImVec2 centre, float scale = 1);
  BotCanvas canvas;
  /// The microphone's level 0…1 while the island listens (none: silent).
  std::function<double()> micLevel;
  std::uint64_t lastFrame = 0;

 private:
  BotState state_;
  std::string color_;
  double stepped_ = -1;     ///< the clock's time the engine has stepped to
  double nextPicture_ = 0;  ///< when the picture is next drawn
  bool changed_ = true;     ///< the state or colour changed since the last picture
};

/// Whether the island's mascot dances: music or Spotify plays (with its pill
/// switched on), the mascot shows a calm or busy state, and the island is
/// small, or open on the overview of the playing pill.
bool islandMascotDances(const AppState& state, BotState effective, bool spotifyPlaying);

/// The state the large mascot shows: the override, else the focused task's, else idle.
BotState effectiveState(const AppState& state);

/// Whether the mascot can be seen: the island shows, or it lives on the
/// desktop (the machine's vitals are sampled only then).
bool mascotSeen(const AppState& state);

/// The body colour a task's colour gives its mini (none: unreadable).
std::optional<RGB> miniBodyColor(const std::string& hex);

/// Every canvas of one island: its mascot and the minis of its tasks.
struct MascotCanvases {
  MascotCanvases(MainQueue& queue, Bus& bus) : island(queue, bus), queue_(&queue) {}
  IslandBotCanvas island;
  bool drewThisFrame = false;
  /// The island mascot's centre and diameter springing to where the island
  /// puts it (`placed` once they hold a first place), and its glow's red,
  /// green, blue and opacity easing to the mascot state's.
  platform::window::motion::Tracked x, y, diameter;
  std::array<platform::window::motion::Tracked, 4> glow;
  bool placed = false;
  /// The mini for `task` under `host` (each host keeps its own).
  MiniBotCanvas& mini(const std::string& host, const AgentTask& task);
  /// Ends a frame: minis not drawn in it are let go.
  void endFrame();

 private:
  MainQueue* queue_;
  std::map<std::string, std::unique_ptr<MiniBotCanvas>> minis_;
  std::uint64_t frame_ = 1;
};

/// The process's minis for hosts without an island of their own.
MascotCanvases& sharedMascotCanvases();

/// Draws `task`'s mini centred on `centre` with body radius `radius`
/// (points); the seconds until its next picture is due.
double drawMiniMascot(ImDrawList* dl, MascotCanvases& canvases, const std::string& host, const AgentTask& task,
                    ImVec2 centre, float radius);

}  // namespace pemma
