#pragma once
// The computer-control server's rules that need no display: where the last
// screenshot lies and how its pixels map to screen points, the key grammar,
// the batch sentence, the lines of the accessibility outline, the
// permissions' texts, and the recognition of running servers in a process
// listing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::control::logic {

/// Where the last screenshot lies on the screen: the captured output's
/// origin and size in screen pixels (whole numbers held as doubles), the
/// width of the capture and the size of the picture the agent got.
struct Geometry {
  double origin_x = 0, origin_y = 0;
  double width = 0, height = 0;
  std::uint32_t capture_width = 0;
  std::uint32_t picture_width = 0, picture_height = 0;
  bool operator==(const Geometry&) const = default;
};

/// A Geometry from the output's bounds as the display reports them: the
/// origin truncated and kept in the 32-bit signed range (not a number: 0),
/// the size with negatives as 0, at most 4294967295, truncated.
Geometry geometry_of(double origin_x, double origin_y, double width, double height, std::uint32_t capture_width,
                     std::uint32_t picture_width, std::uint32_t picture_height);

/// The long side of a screenshot: captures beyond it are scaled down.
inline constexpr std::uint32_t LONG_SIDE = 1568;

struct Size {
  std::uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
/// The picture size of a w x h capture: unchanged up to LONG_SIDE, else the
/// long side becomes LONG_SIDE (rounded half away from zero, at least 1).
Size scaled_size(std::uint32_t w, std::uint32_t h);

/// The "screenshot" result's JSON text item.
std::string screenshot_text(const Geometry& g);

struct ScreenPoint {
  std::int32_t x = 0, y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

/// Rule A: a pixel of the last picture to a screen point. Fails with "call
/// screenshot first: …" without a geometry and "the point (x, y) is outside
/// the last screenshot (WxH); …" off the picture.
std::expected<ScreenPoint, std::string> to_screen(const std::optional<Geometry>& g, double x, double y);

struct PixelRect {
  double x = 0, y = 0, w = 0, h = 0;  ///< whole numbers
  bool operator==(const PixelRect&) const = default;
};
/// Rule B: a screen rectangle to picture pixels, or nothing when its corner
/// lies outside the picture.
std::optional<PixelRect> to_picture(const Geometry& g, double x, double y, double w, double h);

/// The decimal form of a double that reads back the same, without exponent
/// and without a trailing ".0" (1568, 12.5).
std::string plain_number(double v);

// ---- batch ----------------------------------------------------------------

/// The most actions one batch runs.
inline constexpr std::size_t BATCH_LIMIT = 50;

struct BatchReport {
  std::size_t failed_index = 0;
  std::optional<std::string> error;
  std::size_t total = 0;
  std::size_t done = 0;
  /// "batch done: D of T steps ran" or "batch failed: step … Steps not run: …."
  std::string text() const;
};

// ---- keys -----------------------------------------------------------------

enum class Modifier : std::uint8_t { Command, Control, Option, Shift };

/// "cmd"/"command"/"meta"/"super", "ctrl"/"control", "alt"/"opt"/"option",
/// "shift" in any ASCII case; anything else fails with "unknown modifier
/// "<name>"; use cmd, ctrl, option or shift".
std::expected<Modifier, std::string> parse_modifier(std::string_view name);

enum class NamedKey : std::uint8_t {
  Return, Tab, Escape, Space, Delete, ForwardDelete, Up, Down, Left, Right, Home, End, PageUp, PageDown,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  // The keys the modifiers press; no key text names them.
  ControlL, AltL, ShiftL,
};

/// A named key or one character (lower-cased).
using Key = std::variant<NamedKey, char32_t>;

struct KeyCombo {
  std::vector<Modifier> modifiers;  ///< in the order written, repeats kept
  Key key = NamedKey::Return;
  bool operator==(const KeyCombo&) const = default;
};

/// The grammar of the "key" tool: modifiers joined by "+", then the key
/// ("cmd++" is Command with "+"). Modifier failures come before key failures.
std::expected<KeyCombo, std::string> parse_key(std::string_view text);

// ---- accessibility outline ------------------------------------------------

/// The tree's depth and node limits.
inline constexpr std::size_t DEFAULT_DEPTH = 8, MAX_DEPTH = 20;
inline constexpr std::size_t DEFAULT_NODES = 400, MAX_NODES = 2000;

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

/// What is read of one element.
struct AxNode {
  std::optional<Rect> frame;  ///< screen pixels, when position and size were read
  std::string role = "(no role)";
  std::optional<std::string> title, value, description;
  bool operator==(const AxNode&) const = default;
};

/// A text cut to 120 characters (then "…"), in double quotes with \" \\ \t
/// \r \n \0 and \u{…} for other control and unprintable characters.
std::string quoted(std::string_view text);

/// " frame=(x,y wxh)" in picture pixels when the corner lies on the last
/// picture, else " frame_points=(x,y wxh)" in screen pixels.
std::string frame_part(const Rect& frame, const std::optional<Geometry>& g);

/// One line of the outline: indentation, role, the present non-empty texts
/// and the frame, then a line feed.
std::string node_line(const AxNode& node, std::size_t depth, const std::optional<Geometry>& g);

/// "… truncated: the limit of N nodes was reached; …" and a line feed.
std::string truncated_line(std::size_t max_nodes);

/// The walk of one tree, generic over the element and its two readers:
/// `info(element) -> AxNode` and `children(element) -> expected<vector<E>, string>`
/// (the error being the text inside "(children unreadable: …)").
template <class E, class Info, class Children>
struct Walker {
  std::string out;
  std::size_t max_depth = DEFAULT_DEPTH;
  std::size_t max_nodes = DEFAULT_NODES;
  std::optional<Geometry> geometry;
  std::size_t count = 0;
  bool truncated = false;
  Info info;
  Children children;

  void walk(const E& element, std::size_t depth) {
    if (count == max_nodes) {
      truncated = true;
      return;
    }
    ++count;
    out += node_line(info(element), depth, geometry);
    if (depth == max_depth) return;
    auto kids = children(element);
    if (!kids) {
      out.append((depth + 1) * 2, ' ');
      out += "(children unreadable: " + kids.error() + ")\n";
      return;
    }
    for (const E& child : *kids) {
      walk(child, depth + 1);
      if (truncated) break;
    }
  }
};

// ---- permissions ----------------------------------------------------------

enum class Permission : std::uint8_t { ScreenRecording, Accessibility };
inline constexpr Permission PERMISSIONS[] = {Permission::ScreenRecording, Permission::Accessibility};

/// "Screen Recording", "Accessibility".
std::string_view permission_name(Permission p);
/// What the user does to turn the permission on here.
std::string_view instruction(Permission p);
/// The failure of a tool that lacks the permission.
std::string missing_text(Permission p);

struct Status {
  bool screen_recording = false;
  bool accessibility = false;
  bool stopped = false;
};
/// The compact JSON of "control_status".
std::string status_json(const Status& s);

// ---- servers in a process listing ------------------------------------------

/// The ids of the listing's lines ("<pid> <command>") whose command ends
/// with `suffix`, the caller's own id left out.
std::vector<std::uint32_t> server_pids(std::string_view listing, std::uint32_t own_pid, std::string_view suffix);

}  // namespace tarnwick::control::logic
