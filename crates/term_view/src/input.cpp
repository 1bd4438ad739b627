/*
 * Translates widget events into terminal commands and clipboard text. handle_input takes the
 * events one by one; actions_for builds a short-lived Step for each, whose run picks a handler by
 * event type, and the handlers append to out. TerminalViewState links events to each other: press
 * sets is_selecting or mouse_reported_down, moved and release read them to continue the same
 * gesture, and mouse_point supplies a cell to handlers whose event has no usable position.
 * Handlers don't touch the terminal's state through process_command; handle_input does that after
 * the handler has returned.
 */
#include <term_view/input.hpp>

#include <cmath>
#include <limits>
#include <optional>

namespace term_view::input {

namespace cmd = backend::command;
using bindings::BindingAction;
using bindings::InputKind;
using bindings::MouseButton;

namespace {

// Lines from a float, saturating; NaN is 0.
int32_t to_lines(double n) {
  // The range checks come before the cast because converting an out-of-range or NaN double to
  // int32_t is undefined behaviour.
  if (std::isnan(n)) return 0;
  if (n >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (n <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(n);
}

// The grid point under (x, y), or nothing while the cell size is 0.
std::optional<grid::Point> grid_point(const InputTarget& target, const Rect& rect, float x, float y) {
  const auto& g = target.geometry();
  if (g.cell_width == 0 || g.cell_height == 0) return std::nullopt;
  float dx = std::max(0.0f, x - rect.x0), dy = std::max(0.0f, y - rect.y0);
  uint32_t column = std::min<uint32_t>(uint32_t(dx / float(g.cell_width)), uint32_t(std::max<int>(g.columns, 1) - 1));
  int32_t line = int32_t(std::min<uint32_t>(uint32_t(dy / float(g.cell_height)), uint32_t(std::max<int>(g.lines, 1) - 1)));
  return grid::Point{line - int32_t(target.display_offset()), column};
}

// Primary press and release reports pass keep_alt as false; reports_primary has already required
// alt to be up there, so nothing is lost.
backend::MouseModifiers mouse_modifiers(const Modifiers& m, bool keep_alt) {
  return backend::MouseModifiers{m.shift, keep_alt && m.alt, m.command};
}

action::BackendCall call(backend::TerminalCommand command) { return action::BackendCall{std::move(command)}; }

// Handles one event. It holds references to the caller's objects, so it must not outlive the
// actions_for call.
struct Step {
  InputTarget& target;
  const bindings::BindingsLayout& layout;
  float font_size;
  const Rect& rect;
  const FrameInput& frame;
  TerminalViewState& state;
  std::vector<InputAction> out;

  void write(std::string bytes) { out.push_back(call(cmd::Write{std::move(bytes)})); }

  // Text that is also a key's name may be bound. A matching binding swallows the text unless it is
  // PassThrough, so a key that sends bytes through key() isn't typed a second time here. Text
  // events carry no modifiers, hence the frame's.
  void text(const event::Text& e) {
    if (auto key = bindings::key_from_name(e.text)) {
      if (auto a = layout.action_for(InputKind::key(*key), frame.modifiers, target.modes())) {
        if (a->kind == BindingAction::Kind::PassThrough) write(e.text);
        return;
      }
    }
    write(e.text);
  }

  void key(const event::Key& e) {
    if (!e.pressed) return;
    auto a = layout.action_for(InputKind::key(e.key), e.modifiers, target.modes());
    if (!a) return;
    // Other binding kinds write nothing here: PassThrough leaves the typing to the text event, and
    // OpenLink is acted on in release.
    if (a->kind == BindingAction::Kind::SendChar || a->kind == BindingAction::Kind::SendBytes) write(a->bytes);
  }

  void wheel(const event::Wheel& e) {
    int32_t n = 0;
    switch (e.unit) {
      case WheelUnit::Points: {
        // Scrolling by points builds up until it fills a line of font_size, and the rest stays in
        // scroll_pixels. At size 14, starting from 0, dy = 20 gives acc = -20, whole = -1, n = 1
        // and a rest of -6; a further dy = 10 gives acc = -16, so n = 1 again and -2 remains.
        double acc = double(state.scroll_pixels) - double(e.dy);
        double whole = std::trunc(acc / double(font_size));
        n = to_lines(-whole);
        state.scroll_pixels = float(acc - whole * double(font_size));
        if (n == 0) return;
        break;
      }
      case WheelUnit::Lines:
        // Rounds away from zero, so a fraction of a line still scrolls: 0.3 gives 1 and -0.3 gives
        // -1.
        n = to_lines(e.dy >= 0 ? std::ceil(double(e.dy)) : -std::ceil(-double(e.dy)));
        break;
      case WheelUnit::Pages: return;
    }
    if (target.modes().mouse_reporting()) {
      uint8_t code = n > 0 ? 64 : 65;
      // Widened before abs because to_lines can return the lowest int32_t, whose absolute value
      // doesn't fit in 32 bits. One report goes out per line, at the last known pointer cell since
      // wheel events have no position.
      int64_t count = std::abs(int64_t(n));
      for (int64_t i = 0; i < count; ++i) {
        out.push_back(call(cmd::ReportMouse{code, mouse_modifiers(e.modifiers, true), state.mouse_point, true}));
      }
    } else {
      out.push_back(call(cmd::Scroll{n}));
    }
  }

  // Holding alt, or local selection being on, keeps the button for the view even when the program
  // has asked for the mouse.
  bool reports_primary(const Modifiers& m) const {
    return target.modes().mouse_reporting() && !m.alt && !target.local_selection();
  }

  void press(const event::PointerButton& e) {
    auto point = grid_point(target, rect, e.x, e.y);
    if (!point) {
      out.push_back(action::Ignore{});
      return;
    }
    state.mouse_point = *point;
    bool link = false;
    // Looked up only for command without shift or alt. A press on a link is not reported to the
    // program, so the release can reach the OpenLink binding.
    if (e.modifiers.command && !e.modifiers.shift && !e.modifiers.alt) link = target.link_at(*point);
    if (reports_primary(e.modifiers) && !link) {
      out.push_back(call(cmd::ReportMouse{0, mouse_modifiers(e.modifiers, false), *point, true}));
      state.mouse_reported_down = true;
      return;
    }
    FrameInput single = frame;
    single.clicked = false;  // a press always starts a plain selection
    out.push_back(call(build_start_select_command(single, rect, e.x, e.y)));
    state.is_selecting = true;
  }

  void release(const event::PointerButton& e) {
    // A gesture that began as a selection ends as one: is_selecting blocks the report even if
    // modes or modifiers changed during the drag.
    if (reports_primary(e.modifiers) && !state.is_selecting) {
      out.push_back(call(cmd::ReportMouse{0, mouse_modifiers(e.modifiers, false), state.mouse_point, false}));
      state.mouse_reported_down = false;
      return;
    }
    // Click counts are known at the release, so a double or triple click replaces the plain
    // selection begun by the press. It is tested before the link binding, so a double click on a
    // link selects instead of opening it.
    bool multi = frame.clicked && (frame.release_click_count == 2 || frame.release_click_count == 3);
    auto a = layout.action_for(InputKind::mouse(MouseButton::Primary), e.modifiers, target.modes());
    if (multi) {
      out.push_back(call(build_start_select_command(frame, rect, e.x, e.y)));
    } else if (a && a->kind == BindingAction::Kind::OpenLink) {
      out.push_back(call(cmd::Link{backend::LinkGesture::Open, state.mouse_point}));
    } else if (target.local_selection() && state.is_selecting) {
      std::string text = target.selectable_content();
      if (!text.empty()) out.push_back(action::WriteToClipboard{std::move(text)});
    }
    state.is_selecting = false;
  }

  void moved(const event::PointerMoved& e) {
    auto point = grid_point(target, rect, e.x, e.y);
    if (!point) {
      out.push_back(action::Ignore{});
      return;
    }
    state.mouse_point = *point;
    TerminalModes m = target.modes();
    if (state.is_selecting) {
      // Sent relative to the widget but not clamped, unlike the cell in mouse_point, so values can
      // be negative or beyond the far edge.
      out.push_back(call(cmd::ExtendSelection{e.x - rect.x0, e.y - rect.y0}));
    } else if ((m.has(Mode::MouseMotion) || m.has(Mode::MouseDrag)) && state.mouse_reported_down) {
      out.push_back(call(cmd::ReportMouse{32, mouse_modifiers(frame.modifiers, true), *point, true}));
    }
    const Modifiers& k = frame.modifiers;
    // Independent of the branches above: a hover can follow a selection or report command from the
    // same move.
    if (k.command && !k.alt && !k.shift) out.push_back(call(cmd::Link{backend::LinkGesture::Hover, *point}));
  }

  void run(const Event& event) {
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, event::Copy>) {
            std::string text = target.selectable_content();
            if (!text.empty()) out.push_back(action::WriteToClipboard{std::move(text)});
          } else if constexpr (std::is_same_v<T, event::Paste>) {
            write(paste_bytes(e.text, target.modes()));
          } else if constexpr (std::is_same_v<T, event::Text>) {
            text(e);
          } else if constexpr (std::is_same_v<T, event::Key>) {
            key(e);
          } else if constexpr (std::is_same_v<T, event::Wheel>) {
            if (frame.pointer_inside) wheel(e);
          } else if constexpr (std::is_same_v<T, event::PointerMoved>) {
            // A gesture in progress keeps receiving moves and the release outside the widget;
            // otherwise the pointer must be inside.
            if (state.is_selecting || frame.pointer_inside || state.mouse_reported_down) moved(e);
          } else if constexpr (std::is_same_v<T, event::PointerButton>) {
            if (e.button != MouseButton::Primary) {
              out.push_back(action::Ignore{});
            } else if (e.pressed) {
              if (frame.pointer_inside) press(e);
            } else if (state.is_selecting || frame.pointer_inside || state.mouse_reported_down) {
              release(e);
            }
          }
        },
        event);
  }
};

}  // namespace

std::string paste_bytes(std::string_view text, TerminalModes modes) {
  std::string out;
  if (modes.has(Mode::BracketedPaste)) {
    // The two markers take 6 bytes each.
    out.reserve(text.size() + 12);
    out += "\x1b[200~";
    for (char c : text) {
      // Without ESC, the pasted text can't contain the closing marker and end the bracket early.
      // Line endings stay as they are in this mode.
      if (c != '\x1b') out.push_back(c);
    }
    out += "\x1b[201~";
    return out;
  }
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The pair is consumed together so that it yields one CR: "a\r\nb\n" becomes "a\rb\r". A lone
    // CR is copied unchanged.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back('\r');
      ++i;
    } else if (text[i] == '\n') {
      out.push_back('\r');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

cmd::BeginSelection build_start_select_command(const FrameInput& frame, const Rect& rect, float x, float y) {
  core::SelectionKind kind = core::SelectionKind::Simple;
  // The count matters only together with clicked; press clears clicked to get Simple whatever the
  // count.
  if (frame.clicked && frame.release_click_count == 2) kind = core::SelectionKind::Word;
  else if (frame.clicked && frame.release_click_count == 3) kind = core::SelectionKind::Lines;
  return cmd::BeginSelection{kind, x - rect.x0, y - rect.y0};
}

std::vector<InputAction> actions_for(InputTarget& target, const bindings::BindingsLayout& layout, float font_size,
                                     const Rect& rect, const FrameInput& frame, TerminalViewState& state,
                                     const Event& event) {
  // wheel divides by the font size, so zero, negative and NaN sizes fall back to 14.
  Step step{target, layout, font_size > 0 ? font_size : 14.0f, rect, frame, state, {}};
  step.run(event);
  // A member isn't moved implicitly on return; without std::move the vector would be copied.
  return std::move(step.out);
}

void handle_input(InputTarget& target, const bindings::BindingsLayout& layout, float font_size, const Rect& rect,
                  const FrameInput& frame, TerminalViewState& state, const std::function<void(std::string)>& copy) {
  for (const Event& event : frame.events) {
    for (InputAction& a : actions_for(target, layout, font_size, rect, frame, state, event)) {
      // Ignore matches neither branch and has no effect. An empty copy callback drops the
      // clipboard text.
      if (auto* c = std::get_if<action::BackendCall>(&a)) target.process_command(c->command);
      else if (auto* w = std::get_if<action::WriteToClipboard>(&a)) {
        if (copy) copy(std::move(w->text));
      }
    }
  }
}

}  // namespace term_view::input
