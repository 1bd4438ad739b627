#pragma once
// The terminal view's input step: while the widget holds keyboard focus, each
// event of the frame becomes, in arrival order, a few actions carried out at
// once: backend commands or text for the clipboard. Keys go through the
// binding table; the primary button selects locally, is reported to a
// program that asked for the mouse, or opens a link.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <term_view/backend.hpp>
#include <term_view/bindings.hpp>

namespace term_view::input {

using bindings::Modifiers;

enum class WheelUnit : uint8_t { Points, Lines, Pages };

namespace event {
struct Copy {};
struct Paste { std::string text; };
struct Text { std::string text; };
struct Key { bindings::Key key; bool pressed = true; Modifiers modifiers; };
struct PointerMoved { float x = 0, y = 0; };
struct PointerButton { bindings::MouseButton button; bool pressed = true; float x = 0, y = 0; Modifiers modifiers; };
struct Wheel { WheelUnit unit = WheelUnit::Lines; float dy = 0; Modifiers modifiers; };
}  // namespace event

using Event = std::variant<event::Copy, event::Paste, event::Text, event::Key, event::PointerMoved,
                           event::PointerButton, event::Wheel>;

/// One frame's input as the view sees it.
struct FrameInput {
  std::vector<Event> events;
  Modifiers modifiers;          ///< keyboard modifiers of the whole frame
  bool pointer_inside = false;  ///< the pointer is over the widget's rectangle
  bool clicked = false;         ///< the widget was clicked (pressed and released on it) this frame
  int release_click_count = 0;  ///< click count of a primary release this frame (2 double, 3 triple)
};

/// The rectangle of the widget, in points.
struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

/// What the view keeps between frames.
struct TerminalViewState {
  grid::Point mouse_point;
  float scroll_pixels = 0;
  bool is_selecting = false;
  bool mouse_reported_down = false;
  bool operator==(const TerminalViewState&) const = default;
};

namespace action {
struct BackendCall { backend::TerminalCommand command; };
struct WriteToClipboard { std::string text; };
struct Ignore {};
}  // namespace action

using InputAction = std::variant<action::BackendCall, action::WriteToClipboard, action::Ignore>;

/// What the input step reads from and does to the terminal: the backend in
/// the program, a recorder in tests.
class InputTarget {
 public:
  virtual ~InputTarget() = default;
  virtual const backend::GridGeometry& geometry() const = 0;
  virtual TerminalModes modes() const = 0;  ///< as of the last sync
  virtual size_t display_offset() const = 0;
  virtual bool local_selection() const = 0;
  virtual std::string selectable_content() = 0;
  virtual bool link_at(grid::Point point) = 0;
  virtual void process_command(const backend::TerminalCommand& command) = 0;
};

/// The backend as an input target.
class BackendTarget : public InputTarget {
 public:
  explicit BackendTarget(backend::TerminalBackend& backend) : backend_(backend) {}
  const backend::GridGeometry& geometry() const override { return backend_.geometry(); }
  TerminalModes modes() const override { return backend_.last_content().modes; }
  size_t display_offset() const override { return backend_.last_content().grid.display_offset; }
  bool local_selection() const override { return backend_.local_selection(); }
  std::string selectable_content() override { return backend_.selectable_content(); }
  bool link_at(grid::Point point) override { return backend_.link_at(point); }
  void process_command(const backend::TerminalCommand& command) override { backend_.process_command(command); }

 private:
  backend::TerminalBackend& backend_;
};

/// Bytes for pasted text: inside ESC[200~ ... ESC[201~ with every ESC removed
/// when the program asked for bracketed paste; otherwise CR LF and LF become CR.
std::string paste_bytes(std::string_view text, TerminalModes modes);

/// The BeginSelection for a press or release at (x, y): Word after a double
/// click, Lines after a triple click, else Simple.
backend::command::BeginSelection build_start_select_command(const FrameInput& frame, const Rect& rect, float x, float y);

/// Runs the frame's events in order, carrying out each one's actions before
/// the next: commands go to `target`, clipboard text to `copy`.
void handle_input(InputTarget& target, const bindings::BindingsLayout& layout, float font_size, const Rect& rect,
                  const FrameInput& frame, TerminalViewState& state, const std::function<void(std::string)>& copy);

/// The actions of one event (exposed for tests).
std::vector<InputAction> actions_for(InputTarget& target, const bindings::BindingsLayout& layout, float font_size,
                                     const Rect& rect, const FrameInput& frame, TerminalViewState& state,
                                     const Event& event);

}  // namespace term_view::input
