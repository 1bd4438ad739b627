/*
 * Turns a JSON action into mouse and keyboard events on the X display. read_action parses an
 * object or an array into an Action; perform checks it, maps its coordinates through the geometry,
 * asks the Simulator whether the point or the focus is refused, and then sends the events through
 * it. XSimulator, made by new_simulator, sends them with XTest and remembers what it holds down
 * and which spare keys it has remapped. Its destructor releases and restores these, so one
 * simulator must live until the last event of an action.
 */
#include <tarnwick_app/control/input.hpp>

// Before Xlib, whose macros (Bool, None) would clash with the reader's names.
#include <tarnwick_core/json/json.hpp>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <map>
#include <thread>

#include <platform/utf8.hpp>
#include <tarnwick_app/control/own_windows.hpp>

namespace tarnwick::control::input {
namespace {

namespace json = tarnwick_core::json;
using logic::ScreenPoint;
using Button = Simulator::Button;

// The position in this list is the tag used everywhere else: empty_action switches on it and
// SHAPES is indexed by it. A new action must take the same place in all three.
constexpr std::array<std::string_view, 7> TAGS = {"click", "double_click", "right_click", "drag",
                                                  "scroll", "type_text",    "key"};

// The order of these names fixes the index that read_field receives, and also the order of the
// values in the array form.
constexpr std::string_view POINT_FIELDS[] = {"x", "y"};
constexpr std::string_view DRAG_FIELDS[] = {"from_x", "from_y", "to_x", "to_y"};
constexpr std::string_view SCROLL_FIELDS[] = {"x", "y", "dx", "dy"};
constexpr std::string_view TEXT_FIELDS[] = {"text"};
constexpr std::string_view KEY_FIELDS[] = {"key"};

// The layout serves both JSON forms. min_values is for the array form alone, where trailing values
// may be left out: a scroll lists four fields but is accepted with two.
struct VariantShape {
  json::StructShape layout;
  std::size_t min_values;
};

const VariantShape SHAPES[] = {
    {{"variant Action::Click", POINT_FIELDS, 0b11, 2}, 2},
    {{"variant Action::DoubleClick", POINT_FIELDS, 0b11, 2}, 2},
    {{"variant Action::RightClick", POINT_FIELDS, 0b11, 2}, 2},
    {{"variant Action::Drag", DRAG_FIELDS, 0b1111, 4}, 4},
    {{"variant Action::Scroll", SCROLL_FIELDS, 0b11, 2}, 2},
    {{"variant Action::TypeText", TEXT_FIELDS, 0b1, 1}, 1},
    {{"variant Action::Key", KEY_FIELDS, 0b1, 1}, 1},
};

// Makes the variant before its fields are read, so that read_field can tell from the type held
// which member an index means. Fields left out of the input keep the values set here.
Action empty_action(std::size_t tag) {
  switch (tag) {
    case 0: return Click{};
    case 1: return DoubleClick{};
    case 2: return RightClick{};
    case 3: return Drag{};
    case 4: return Scroll{};
    case 5: return TypeText{};
    default: return Key{};
  }
}

// Reads field `i` of the variant held in `a`.
void read_field(json::Reader& r, Action& a, std::size_t i) {
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Click> || std::is_same_v<T, DoubleClick> || std::is_same_v<T, RightClick>) {
          (i == 0 ? v.x : v.y) = r.read_f64();
        } else if constexpr (std::is_same_v<T, Drag>) {
          double* fields[] = {&v.from_x, &v.from_y, &v.to_x, &v.to_y};
          *fields[i] = r.read_f64();
        } else if constexpr (std::is_same_v<T, Scroll>) {
          // Indexes 0 and 1 are the point, read as doubles; 2 and 3 are the scroll amounts, read
          // as 32-bit integers because they count wheel steps.
          if (i < 2) (i == 0 ? v.x : v.y) = r.read_f64();
          else (i == 2 ? v.dx : v.dy) = r.read_i32();
        } else if constexpr (std::is_same_v<T, TypeText>) {
          v.text = r.read_string();
        } else {
          v.key = r.read_string();
        }
      },
      a);
}

std::optional<std::size_t> read_tag(json::Reader& r) { return json::read_variant(r, TAGS, "variant identifier"); }

std::string input_error(const std::string& description) { return "the input event failed: " + description; }

// The pointer goes to the place before a button goes down. A double click is two full press and
// release pairs sent without a pause, so that they fall within the desktop's double-click time.
std::expected<void, std::string> click_at(Simulator& sim, ScreenPoint p, Button b, int count) {
  if (auto moved = sim.move(p); !moved) return moved;
  for (int i = 0; i < count; ++i) {
    if (auto down = sim.button(b, true); !down) return down;
    if (auto up = sim.button(b, false); !up) return up;
  }
  return {};
}

// Once the button is down, a failed pause or move only ends the loop, so the release is still sent
// and the button does not stay held. The step's error is reported ahead of one from the release.
std::expected<void, std::string> drag(Simulator& sim, ScreenPoint s, ScreenPoint e) {
  if (auto moved = sim.move(s); !moved) return moved;
  if (auto down = sim.button(Button::Left, true); !down) return down;
  std::expected<void, std::string> step;
  for (ScreenPoint p : drag_path(s, e)) {
    if (step = sim.pause_ms(10); !step) break;
    if (step = sim.move(p); !step) break;
  }
  auto up = sim.button(Button::Left, false);
  if (!step) return step;
  return up;
}

// X has no scroll distance, so a wheel step is a press and release of a wheel button. An amount of
// -3 sends three clicks of the negative button. perform has bounded the amount, so negating it
// cannot overflow.
std::expected<void, std::string> scroll_lines(Simulator& sim, std::int32_t amount, Button positive, Button negative) {
  const Button b = amount > 0 ? positive : negative;
  for (std::int32_t i = 0; i < (amount > 0 ? amount : -amount); ++i) {
    if (auto down = sim.button(b, true); !down) return down;
    if (auto up = sim.button(b, false); !up) return up;
  }
  return {};
}

logic::Key modifier_key(logic::Modifier m) {
  // Command and Control are both Control here: "cmd+c" copies in Linux programs.
  switch (m) {
    case logic::Modifier::Command:
    case logic::Modifier::Control: return logic::NamedKey::ControlL;
    case logic::Modifier::Option: return logic::NamedKey::AltL;
    case logic::Modifier::Shift: return logic::NamedKey::ShiftL;
  }
  return logic::NamedKey::ControlL;
}

// Modifiers go down in the order given and come up in reverse. Just those that really went down
// are released, also when a later key fails, and the first error is the one returned.
std::expected<void, std::string> press_combo(Simulator& sim, const logic::KeyCombo& combo) {
  std::vector<logic::Key> pressed;
  std::expected<void, std::string> result;
  for (logic::Modifier m : combo.modifiers) {
    const logic::Key k = modifier_key(m);
    result = sim.key(k, true);
    if (!result) break;
    pressed.push_back(k);
  }
  if (result) {
    result = sim.key(combo.key, true);
    if (result) result = sim.key(combo.key, false);
  }
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
    auto released = sim.key(*it, false);
    if (result && !released) result = released;
  }
  return result;
}

// The checks come before the first key, so a refused text leaves nothing half typed. The limit
// counts characters, not bytes, and a malformed sequence is typed as U+FFFD.
std::expected<void, std::string> type_text(Simulator& sim, std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("type_text needs a nonempty text"));
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size();) {
    auto c = platform::utf8::next(text, i);
    chars.push_back(c ? *c : char32_t(0xFFFD));
  }
  if (chars.size() > TEXT_LIMIT) return std::unexpected(fmt::format("type_text accepts at most {} characters", TEXT_LIMIT));
  if (auto refused = sim.refuse_keys()) return std::unexpected(*refused);
  for (char32_t c : chars) {
    // A line feed and a tab become the Return and Tab keys, because programs expect those keys
    // rather than a control character.
    logic::Key k = c;
    if (c == '\n') k = logic::NamedKey::Return;
    else if (c == '\t') k = logic::NamedKey::Tab;
    if (auto down = sim.key(k, true); !down) return down;
    if (auto up = sim.key(k, false); !up) return up;
  }
  return {};
}

// Converts first and asks afterwards, since the refusal is about real screen coordinates and not
// those of the caller's image.
std::expected<ScreenPoint, std::string> acting_point(Simulator& sim, const std::optional<logic::Geometry>& g, double x,
                                                     double y) {
  auto p = point(g, x, y);
  if (!p) return p;
  if (auto refused = sim.refuse_point(*p)) return std::unexpected(*refused);
  return p;
}

}  // namespace

// Accepts an object with an "action" key or an array that starts with the tag. Errors are recorded
// in the reader, so the Action returned after a failure is a filler and the caller must check the
// reader before using it.
Action read_action(json::Reader& r) {
  const json::Kind kind = r.peek();
  if (kind == json::Kind::Array) {
    r.begin_array("internally tagged enum Action");
    if (!r.next_element()) {
      if (r.ok()) r.fail("invalid length 0, expected internally tagged enum Action");
      return Click{};
    }
    const auto tag = read_tag(r);
    if (!tag) return Click{};
    Action a = empty_action(*tag);
    const VariantShape& shape = SHAPES[*tag];
    std::size_t n = 0;
    while (r.ok() && n < shape.layout.fields.size() && r.next_element()) read_field(r, a, n++);
    if (!r.ok()) return a;
    if (n == shape.layout.fields.size()) {
      if (r.next_element()) r.fail_at_peek("trailing characters");
    } else if (n < shape.min_values) {
      r.fail(fmt::format("invalid length {}, expected struct {} with {} element{}", n, shape.layout.name,
                         shape.layout.fields.size(), shape.layout.fields.size() == 1 ? "" : "s"));
    }
    return a;
  }
  if (kind != json::Kind::Object) {
    r.invalid_type("internally tagged enum Action");
    return Click{};
  }
  // The tag may come after the fields it gives meaning to, as in {"x": 1, "y": 2, "action":
  // "click"}. The object is therefore read twice: once to find the tag, then from this mark with
  // the right layout.
  const json::Reader::Mark start = r.mark();
  std::optional<std::size_t> tag;
  r.begin_object("internally tagged enum Action");
  std::string key;
  while (r.next_key(key)) {
    if (key == "action" && !tag) {
      tag = read_tag(r);
      if (!tag) return Click{};
    } else {
      r.skip_value();
    }
  }
  if (!r.ok()) return Click{};
  if (!tag) {
    r.fail("missing field `action`");
    return Click{};
  }
  r.rewind(start);
  Action a = empty_action(*tag);
  json::read_struct(r, SHAPES[*tag].layout, [&](std::size_t i) { read_field(r, a, i); });
  return a;
}

std::expected<ScreenPoint, std::string> point(const std::optional<logic::Geometry>& g, double x, double y) {
  return logic::to_screen(g, x, y);
}

// Twelve points in equal parts, without the start, where drag has already put the pointer. From x
// 0 to 100 they are 8, 16, 25 and so on; the last is exactly the end, since i / 12 is then 1. The
// steps let programs see a movement instead of a jump.
std::vector<ScreenPoint> drag_path(ScreenPoint s, ScreenPoint e) {
  std::vector<ScreenPoint> out;
  for (std::int32_t i = 1; i <= 12; ++i)
    out.push_back({std::int32_t(s.x + std::int64_t(e.x - s.x) * i / 12), std::int32_t(s.y + std::int64_t(e.y - s.y) * i / 12)});
  return out;
}

std::expected<void, std::string> perform(Simulator& sim, const std::optional<logic::Geometry>& g, const Action& action) {
  return std::visit(
      [&](const auto& a) -> std::expected<void, std::string> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Click> || std::is_same_v<T, DoubleClick> || std::is_same_v<T, RightClick>) {
          auto p = acting_point(sim, g, a.x, a.y);
          if (!p) return std::unexpected(p.error());
          const Button b = std::is_same_v<T, RightClick> ? Button::Right : Button::Left;
          return click_at(sim, *p, b, std::is_same_v<T, DoubleClick> ? 2 : 1);
        } else if constexpr (std::is_same_v<T, Drag>) {
          auto s = acting_point(sim, g, a.from_x, a.from_y);
          if (!s) return std::unexpected(s.error());
          // Both ends are converted and checked before anything is sent, so a refused end does not
          // leave a drag begun at the start.
          auto e = acting_point(sim, g, a.to_x, a.to_y);
          if (!e) return std::unexpected(e.error());
          return drag(sim, *s, *e);
        } else if constexpr (std::is_same_v<T, Scroll>) {
          auto p = acting_point(sim, g, a.x, a.y);
          if (!p) return std::unexpected(p.error());
          // The amounts are checked before the pointer moves, so a rejected scroll has no visible
          // effect. This also catches the array form with dx and dy left out when their defaults
          // are zero.
          if (a.dx == 0 && a.dy == 0) return std::unexpected(std::string("scroll needs a nonzero dx or dy"));
          auto over = [](std::int32_t v) { return v > SCROLL_LIMIT || v < -SCROLL_LIMIT; };
          if (over(a.dx) || over(a.dy)) return std::unexpected(fmt::format("scroll amounts must be at most {} lines", SCROLL_LIMIT));
          if (auto moved = sim.move(*p); !moved) return moved;
          // The vertical part goes first, and a failure there skips the horizontal one. Positive
          // amounts mean down and right.
          if (a.dy != 0)
            if (auto v = scroll_lines(sim, a.dy, Button::WheelDown, Button::WheelUp); !v) return v;
          if (a.dx != 0) return scroll_lines(sim, a.dx, Button::WheelRight, Button::WheelLeft);
          return {};
        } else if constexpr (std::is_same_v<T, TypeText>) {
          return type_text(sim, a.text);
        } else {
          auto combo = logic::parse_key(a.key);
          if (!combo) return std::unexpected(combo.error());
          if (auto refused = sim.refuse_keys()) return std::unexpected(*refused);
          return press_combo(sim, *combo);
        }
      },
      action);
}

// ---- the XTest simulator ----------------------------------------------------

namespace {

// Xlib's default handler ends the process on a protocol error. This one ignores the error, and
// Xlib does not use the returned value.
int quiet_errors(Display*, XErrorEvent*) { return 0; }

KeySym keysym_of(const logic::Key& k) {
  if (const auto* named = std::get_if<logic::NamedKey>(&k)) {
    using N = logic::NamedKey;
    switch (*named) {
      case N::Return: return XK_Return;
      case N::Tab: return XK_Tab;
      case N::Escape: return XK_Escape;
      case N::Space: return XK_space;
      // Delete here is the key that erases backwards, which X calls BackSpace; ForwardDelete maps
      // to the X Delete key.
      case N::Delete: return XK_BackSpace;
      case N::ForwardDelete: return XK_Delete;
      case N::Up: return XK_Up;
      case N::Down: return XK_Down;
      case N::Left: return XK_Left;
      case N::Right: return XK_Right;
      case N::Home: return XK_Home;
      case N::End: return XK_End;
      case N::PageUp: return XK_Prior;
      case N::PageDown: return XK_Next;
      case N::ControlL: return XK_Control_L;
      case N::AltL: return XK_Alt_L;
      case N::ShiftL: return XK_Shift_L;
      // Function keys are mapped by their distance from F1, so they must follow one another in
      // NamedKey as they do in X: F5 is 4 past F1 and gives XK_F5. Any name added to the enum
      // outside that run needs its own case.
      default: return XK_F1 + (int(*named) - int(N::F1));
    }
  }
  const char32_t c = std::get<char32_t>(k);
  if (c == ' ') return XK_space;
  // For printable Latin-1 the keysym equals the code point. Other characters use X's Unicode
  // range, so the euro sign U+20AC becomes 0x010020AC.
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return KeySym(c);
  return KeySym(0x01000000 | c);
}

// Owns the display connection and closes it. The held lists exist for the destructor, which cleans
// up after an action that stopped halfway; down_ and pressed_shift_ pair a release with its press.
class XSimulator final : public Simulator {
 public:
  explicit XSimulator(Display* d) : d_(d) {}
  ~XSimulator() override {
    // Everything still held goes up, and the borrowed key gets its old symbols back.
    for (auto it = held_keys_.rbegin(); it != held_keys_.rend(); ++it) XTestFakeKeyEvent(d_, *it, False, CurrentTime);
    for (unsigned b : held_buttons_) XTestFakeButtonEvent(d_, b, False, CurrentTime);
    restore_spares();
    // Waits until the server has handled the releases and the restored mapping before the
    // connection closes.
    XSync(d_, False);
    XCloseDisplay(d_);
  }

  std::expected<void, std::string> move(ScreenPoint p) override {
    // Screen -1 means the screen the pointer is on. The flush sends the request now instead of
    // leaving it in Xlib's buffer during a pause.
    if (!XTestFakeMotionEvent(d_, -1, p.x, p.y, CurrentTime)) return std::unexpected(input_error("the pointer did not move"));
    XFlush(d_);
    return {};
  }

  std::expected<void, std::string> button(Button b, bool press) override {
    const unsigned n = unsigned(b);
    if (!XTestFakeButtonEvent(d_, n, press ? True : False, CurrentTime))
      return std::unexpected(input_error(fmt::format("button {} was refused", n)));
    if (press) held_buttons_.push_back(n);
    else std::erase(held_buttons_, n);
    XFlush(d_);
    return {};
  }

  // A press records the keycode it used, and the release looks it up there instead of asking
  // code_for again, which could pick another key once the mapping has changed. Releasing a symbol
  // that is not down succeeds without an event.
  std::expected<void, std::string> key(const logic::Key& k, bool press) override {
    const KeySym sym = keysym_of(k);
    if (press) {
      auto code = code_for(sym);
      if (!code) return std::unexpected(code.error());
      if (code->shift) {
        // The symbol sits on the shifted level of its key, so Shift goes down first and is noted
        // under the symbol. The release lets go of the key first and of Shift after it.
        const KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L);
        if (shift != 0 && fake_key(shift, true)) pressed_shift_[sym] = shift;
      }
      if (!fake_key(code->code, true)) return std::unexpected(input_error("the key press was refused"));
      down_[sym] = code->code;
      XSync(d_, False);
      return {};
    }
    auto it = down_.find(sym);
    if (it == down_.end()) return {};
    const bool ok = fake_key(it->second, false);
    down_.erase(it);
    if (auto s = pressed_shift_.find(sym); s != pressed_shift_.end()) {
      fake_key(s->second, false);
      pressed_shift_.erase(s);
    }
    XSync(d_, False);
    if (!ok) return std::unexpected(input_error("the key release was refused"));
    return {};
  }

  std::expected<void, std::string> pause_ms(int ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return {};
  }

  std::optional<std::string> refuse_point(ScreenPoint p) override {
    if (own_windows::at_point(d_, p.x, p.y)) return std::string(OWN_WINDOW);
    return std::nullopt;
  }

  std::optional<std::string> refuse_keys() override {
    if (own_windows::focused(d_)) return std::string(OWN_FOCUS);
    return std::nullopt;
  }

 private:
  struct Code {
    KeyCode code = 0;
    bool shift = false;
  };

  bool fake_key(KeyCode code, bool press) {
    if (!XTestFakeKeyEvent(d_, code, press ? True : False, CurrentTime)) return false;
    if (press) held_keys_.push_back(code);
    else std::erase(held_keys_, code);
    return true;
  }

  // The key that gives `sym` at level 1 or 2 (Shift); else a spare key
  // (one with no symbols) given `sym` for the rest of this call. Spares are
  // handed out in turn, so a program that reads the keyboard map late still
  // finds each one as it was when its key went down.
  std::expected<Code, std::string> code_for(KeySym sym) {
    if (KeyCode code = XKeysymToKeycode(d_, sym); code != 0) {
      // XKeysymToKeycode may name a key that holds the symbol on a level this class cannot reach,
      // so the level is checked. On a US layout "a" matches level 0 and "A" matches level 1 with
      // Shift; a symbol found on neither goes on to a spare key.
      if (XkbKeycodeToKeysym(d_, code, 0, 0) == sym) return Code{code, false};
      if (XkbKeycodeToKeysym(d_, code, 0, 1) == sym) return Code{code, true};
    }
    // A character that still has its spare uses it again, so repeated characters cost no new
    // mapping.
    if (auto it = borrowed_.find(sym); it != borrowed_.end()) return Code{it->second, false};
    if (spares_.empty() && !find_spares()) return std::unexpected(input_error("no free key to type this character"));
    const KeyCode code = spares_[next_spare_++ % spares_.size()];
    // The spare may still be listed for an earlier character. With 8 spares the ninth new
    // character takes the first key again, and the old entry must go, or that earlier character
    // would later type the new one.
    std::erase_if(borrowed_, [&](const auto& entry) { return entry.second == code; });
    // The symbol is put on both levels, so the key gives the same character whether or not Shift
    // is down.
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(d_, code, 2, syms, 1);
    XSync(d_, False);
    borrowed_[sym] = code;
    return Code{code, false};
  }

  // Looks from the highest keycode down and stops at 8. An empty result leaves spares_ empty, so
  // the next character that needs one searches again.
  bool find_spares() {
    int low = 0, high = 0;
    XDisplayKeycodes(d_, &low, &high);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d_, KeyCode(low), high - low + 1, &per);
    if (map == nullptr) return false;
    for (int code = high; code >= low && spares_.size() < 8; --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i)
        if (map[(code - low) * per + i] != NoSymbol) empty = false;
      if (empty) spares_.push_back(KeyCode(code));
    }
    XFree(map);
    return !spares_.empty();
  }

  // The borrowed keys get their empty symbols back, after the programs that
  // got their characters have had a moment to read them.
  void restore_spares() {
    if (borrowed_.empty()) return;
    XSync(d_, False);
    // Programs look up the character in the keyboard map after the key event reaches them.
    // Clearing the key at once could make a slow one read no symbol.
    std::this_thread::sleep_for(std::chrono::milliseconds(RESTORE_DELAY_MS));
    KeySym none[1] = {NoSymbol};
    for (const auto& entry : borrowed_) XChangeKeyboardMapping(d_, entry.second, 1, none, 1);
    XSync(d_, False);
    borrowed_.clear();
  }

  static constexpr int RESTORE_DELAY_MS = 100;

  Display* d_;
  std::vector<KeyCode> held_keys_;
  std::vector<unsigned> held_buttons_;
  std::map<KeySym, KeyCode> down_;
  std::map<KeySym, KeyCode> pressed_shift_;
  std::vector<KeyCode> spares_;
  std::size_t next_spare_ = 0;
  std::map<KeySym, KeyCode> borrowed_;
};

}  // namespace

// The error handler is set for the whole process, not for this connection alone. A null display
// name makes Xlib use the DISPLAY variable.
std::expected<std::unique_ptr<Simulator>, std::string> new_simulator() {
  XSetErrorHandler(quiet_errors);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::unexpected(std::string("could not start the input events: the X display does not open"));
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    // No XSimulator owns the connection yet, so this path has to close it itself.
    XCloseDisplay(d);
    return std::unexpected(logic::missing_text(logic::Permission::Accessibility));
  }
  // Lets this client's requests go through even while another client has grabbed the server;
  // otherwise the events would wait until that grab ends.
  XTestGrabControl(d, True);
  return std::unique_ptr<Simulator>(std::make_unique<XSimulator>(d));
}

}  // namespace tarnwick::control::input
