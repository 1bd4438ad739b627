#pragma once
// The mascot's shared value types: the look of each agent state, the eye
// shapes and badges, particles, tweens with their easing curves, and the
// constant palette.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Shared/BotState.hpp>

namespace pemma {

/// A colour in the generic RGB space. `components` counts the stored
/// components as a graphics colour would (4: red, green, blue, alpha; 2: a
/// grey and its alpha, then `r` holds the grey).
struct BotColor {
  double r = 1, g = 1, b = 1, a = 1;
  int components = 4;
  static constexpr BotColor rgb(double r, double g, double b, double a = 1) { return {r, g, b, a, 4}; }
  static constexpr BotColor grey(double w, double a = 1) { return {w, w, w, a, 2}; }
  static constexpr BotColor white() { return grey(1); }
  bool operator==(const BotColor&) const = default;
};

/// The three colour components of a mascot colour.
struct RGB {
  double r = 0, g = 0, b = 0;
  bool operator==(const RGB&) const = default;
};

enum class EyeShape { pill, wide, dot, line, flat, happy, closed, spiral, heart, star, tired, wink, cup };
inline constexpr std::array<std::string_view, 13> EYE_SHAPE_NAMES{
    "pill", "wide", "dot", "line", "flat", "happy", "closed", "spiral", "heart", "star", "tired", "wink", "cup"};
std::string_view rawValue(EyeShape shape);
/// The shape named exactly `text`; none for any other text.
std::optional<EyeShape> eyeShapeNamed(std::string_view text);

/// The small mark beside the mascot, drawn in its colour.
struct BadgeType {
  enum class Kind { dots, bang, question, dot, arrow };
  Kind kind = Kind::dot;
  BotColor color;
  /// Badges are the same mark whatever their colours.
  bool operator==(const BadgeType& other) const { return kind == other.kind; }
};

/// The badge's key text ("none", "dots-59.158.255", "bang-?", ...).
std::string badgeString(const std::optional<BadgeType>& badge);

struct Particle {
  enum class ParticleType { heart, star, spark, sweat, z };
  ParticleType type = ParticleType::spark;
  double x = 0, y = 0;
  double vx = 0, vy = 0;
  double age = 0;
  double life = 0;
  double rot = 0;
  double size = 0;
};

using Ease = double (*)(double);
double linear(double x);
double easeOutCubic(double x);
double easeInOutCubic(double x);
double easeOutBack(double x);

/// One segment of a property animation: reach `target` in `duration` ms.
struct TweenKey {
  double target = 0;
  double duration = 0;
  Ease ease = linear;
};

/// One running animation of one named property.
struct Tween {
  std::string property;
  std::vector<TweenKey> keys;
  int keyIndex = 0;
  double from = 0;
  double startTime = 0;  ///< milliseconds of the engine clock
  std::function<void()> onComplete;
  std::uint64_t serial = 0;  ///< which start of the property this is
};

/// The look and behaviour of one agent state.
struct BotStateCfg {
  BotColor color;
  double tint = 0;
  EyeShape eye = EyeShape::pill;
  std::optional<BadgeType> badge;
  BotColor badgeColor;
  BotColor glow;
  double glowOpacity = 0;
  bool bounces = false;
  bool scans = false;
  bool breathes = false;
  bool zz = false;
  bool sweat = false;
  struct Point {
    double x = 0, y = 0;
  };
  std::optional<Point> look;
  double tilt = 0;
  std::optional<std::string_view> sound;
};

/// The configuration of `state`; every state has one.
const BotStateCfg& botStateCfg(BotState state);
/// The number of configured states (one per case).
int botStatesCount();

/// One blink of the "open" property: shut in 70 ms, open in 130 ms.
const std::vector<TweenKey>& blinkKeys();

namespace TuffetConst {
inline constexpr RGB baseTop{0.929, 0.929, 0.937};
inline constexpr RGB baseBottom{0.769, 0.773, 0.792};
inline constexpr RGB ink{0.102, 0.082, 0.071};
inline constexpr RGB miniInk{0.063, 0.075, 0.102};
}  // namespace TuffetConst

}  // namespace pemma
