#pragma once
// The input actions of computer control: the Action record as an agent writes
// it in JSON, the tools' argument records and their decoding, and the
// simulator that posts pointer and key events through XTest.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarnwick_app/control/logic.hpp>

namespace tarnwick_core::json {
class Reader;
}

namespace tarnwick::control::input {

struct Click {
  double x = 0, y = 0;
  bool operator==(const Click&) const = default;
};
struct DoubleClick {
  double x = 0, y = 0;
  bool operator==(const DoubleClick&) const = default;
};
struct RightClick {
  double x = 0, y = 0;
  bool operator==(const RightClick&) const = default;
};
struct Drag {
  double from_x = 0, from_y = 0, to_x = 0, to_y = 0;
  bool operator==(const Drag&) const = default;
};
struct Scroll {
  double x = 0, y = 0;
  std::int32_t dx = 0, dy = 0;
  bool operator==(const Scroll&) const = default;
};
struct TypeText {
  std::string text;
  bool operator==(const TypeText&) const = default;
};
struct Key {
  std::string key;
  bool operator==(const Key&) const = default;
};

/// One input action, tagged by "action" in JSON.
using Action = std::variant<Click, DoubleClick, RightClick, Drag, Scroll, TypeText, Key>;

/// Reads one Action (object with "action", or the array form ["click", x, y]).
/// Failures go to the reader with the messages the agent sees.
Action read_action(tarnwick_core::json::Reader& r);

/// The most characters one type_text takes; the most lines one scroll moves.
inline constexpr std::size_t TEXT_LIMIT = 5000;
inline constexpr std::int32_t SCROLL_LIMIT = 50;

/// Rule A for the pointer actions.
std::expected<logic::ScreenPoint, std::string> point(const std::optional<logic::Geometry>& g, double x, double y);

/// What posts the events. `XSimulator` is the real one; tests record.
class Simulator {
 public:
  enum class Button : std::uint8_t { Left = 1, Middle = 2, Right = 3, WheelUp = 4, WheelDown = 5, WheelLeft = 6, WheelRight = 7 };
  virtual ~Simulator() = default;
  virtual std::expected<void, std::string> move(logic::ScreenPoint p) = 0;
  virtual std::expected<void, std::string> button(Button b, bool press) = 0;
  /// A named key or a character: press or release.
  virtual std::expected<void, std::string> key(const logic::Key& k, bool press) = 0;
  virtual std::expected<void, std::string> pause_ms(int ms) = 0;
  /// Nothing when the pointer at `p` may act; else the refusal.
  virtual std::optional<std::string> refuse_point(logic::ScreenPoint p) = 0;
  /// Nothing when keys may go to the focused window; else the refusal.
  virtual std::optional<std::string> refuse_keys() = 0;
};

/// Opens the XTest simulator on $DISPLAY: fails with the missing
/// Accessibility text without XTEST, "could not start the input events: …"
/// when the display does not open.
std::expected<std::unique_ptr<Simulator>, std::string> new_simulator();

/// Runs one action: checks, then its events. Failures of the simulator are
/// "the input event failed: …".
std::expected<void, std::string> perform(Simulator& sim, const std::optional<logic::Geometry>& g, const Action& action);

/// The drag's twelve steps from `s` to `e`.
std::vector<logic::ScreenPoint> drag_path(logic::ScreenPoint s, logic::ScreenPoint e);

/// The refusal for Tarnwick's own windows.
inline constexpr std::string_view OWN_WINDOW =
    "computer control never acts on Tarnwick's own windows: the point lies in a window of Tarnwick or Pemma";
inline constexpr std::string_view OWN_FOCUS =
    "computer control never acts on Tarnwick's own windows: a window of Tarnwick or Pemma has the keyboard focus";

}  // namespace tarnwick::control::input
