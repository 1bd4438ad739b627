#pragma once
// The intro played when the window opens and the outro played before it
// closes: a sun with a glow, two rings, eight rays and the product word,
// drawn over everything on an opaque backdrop. The scene is a pure function
// of the animation time; drawing and the phase step use it.

#include <imgui.h>

#include <array>
#include <optional>

namespace tarnwick::splash {

/// The splash's phases.
enum class Phase { Intro, Running, Outro, Closing };

/// The splash state kept by the application object.
struct Splash {
  Phase phase = Phase::Intro;
  std::optional<double> start{};  ///< phase start (Intro, Outro) or close time (Closing), seconds
  bool skip_requested = false;  ///< a key or button was pressed during the intro
  bool operator==(const Splash&) const = default;
};

/// The drawn scene for one animation time.
struct Scene {
  float D = 0;  ///< backdrop opacity
  float E = 0;  ///< opacity of sun, glow and rays
  float W = 1;  ///< sun scale
  float H = 0;  ///< sun disc size
  float C = 0;  ///< glow strength
  float B = 0, Z = 0;  ///< first ring: radius factor, opacity
  float A = 0, X = 0;  ///< second ring: radius factor, opacity
  float G = 0;         ///< rotation of the ray fan, radians
  std::array<float, 8> L{};  ///< length factor of each ray
  std::array<float, 8> P{};  ///< opacity of each ray
  float LP = 0;  ///< progress of the word's letters
  float LY = 0;  ///< opacity of the word
};

float ease_out(float x);
float ease_out_back(float x);
float back_in(float x);
float ease_in_out(float x);

/// The intro scene at time t (seconds since the intro began).
Scene intro_scene(float t);
/// The outro scene at time t.
Scene outro_scene(float t);
/// The blank backdrop shown while the window closes.
Scene final_scene();

/// Seconds of the intro that a key or click can skip.
inline constexpr float INTRO_SKIP_TO = 1.45f;
/// Length of the intro and the outro, and how long a close may take.
inline constexpr float INTRO_END = 2.1f;
inline constexpr float OUTRO_END = 1.25f;
inline constexpr double CLOSE_GRACE = 1.0;

/// What one phase step asks of the frame.
struct Step {
  std::optional<Scene> scene;  ///< the scene to draw, or none
  bool close_window = false;   ///< send the close after drawing (this frame only)
};

/// Runs the phase step at `now` (seconds of the input clock).
Step step(Splash& splash, double now);

/// Sizes derived from the content rectangle.
struct Layout {
  float S = 0;            ///< scene size, 72 … 168 points
  ImVec2 centre;          ///< centre of the sun
  float font_size = 20;   ///< size of the word, 20 … 40 points
};
/// The layout of the scene in a content rectangle.
Layout layout(ImVec2 min, ImVec2 max);

/// Draws a scene over the rectangle with the current theme's colours;
/// `mono` is the monospace font for the word (ImGui's default when null).
/// Without `backdrop` the scene's backdrop is left out: the caller fills
/// the rectangle with it another way (an opaque one as the frame's clear).
void draw(ImDrawList* draw, ImVec2 min, ImVec2 max, const Scene& scene, ImFont* mono, bool backdrop = true);

}  // namespace tarnwick::splash
