#include <platform/window/raw_input.hpp>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cstddef>
#include <mutex>

#include <platform/window/wake.hpp>

namespace platform::window::raw_input {
namespace {

// Drags of files from other programs as a receiver on its own thread
// reports them; they wait here for the next batch.
struct Drags {
  std::mutex mutex;
  bool hovering = false;
  std::vector<File> dropped;
  std::optional<std::pair<int, int>> screen;  ///< the drag's last place, while it lasts
};
Drags& drags() {
  static Drags d;
  return d;
}

// The batch being collected by GLFW's callbacks (main thread only).
RawInput& collecting() {
  static RawInput batch;
  return batch;
}

// Releases held back from the previous batch.
std::vector<Event>& deferred() {
  static std::vector<Event> held;
  return held;
}

// Pointer buttons as the filtered input left them (the backend polls the
// device; the filtered state wins).
std::array<bool, 5>& buttons() {
  static std::array<bool, 5> down{};
  return down;
}

keys::Mods mods_of(int bits) {
  return {.ctrl = (bits & GLFW_MOD_CONTROL) != 0,
          .shift = (bits & GLFW_MOD_SHIFT) != 0,
          .alt = (bits & GLFW_MOD_ALT) != 0,
          .super = (bits & GLFW_MOD_SUPER) != 0};
}

void on_key(GLFWwindow*, int key, int, int action, int bits) {
  RawInput& in = collecting();
  in.events.push_back({.kind = Event::Kind::Key, .key = key, .pressed = action != GLFW_RELEASE,
                       .repeat = action == GLFW_REPEAT, .mods = mods_of(bits)});
  // The modifier bits GLFW reports lag the modifier key itself by one event.
  keys::Mods m = mods_of(bits);
  bool down = action != GLFW_RELEASE;
  if (key == GLFW_KEY_LEFT_CONTROL || key == GLFW_KEY_RIGHT_CONTROL) m.ctrl = down;
  if (key == GLFW_KEY_LEFT_SHIFT || key == GLFW_KEY_RIGHT_SHIFT) m.shift = down;
  if (key == GLFW_KEY_LEFT_ALT || key == GLFW_KEY_RIGHT_ALT) m.alt = down;
  if (key == GLFW_KEY_LEFT_SUPER || key == GLFW_KEY_RIGHT_SUPER) m.super = down;
  in.modifiers = m;
}

// GLFW reports the character a key types while Ctrl or Alt is held only
// here: such a character types nothing into a field, but a terminal sends
// Alt's as ESC and the character (see `meta_characters`).
void on_char(GLFWwindow*, unsigned codepoint, int bits) {
  collecting().events.push_back({.kind = Event::Kind::Char, .mods = mods_of(bits), .codepoint = codepoint});
}

// The characters typed with Alt in this frame.
std::vector<unsigned>& meta() {
  static std::vector<unsigned> typed;
  return typed;
}

void on_button(GLFWwindow* window, int button, int action, int bits) {
  double x = 0, y = 0;
  glfwGetCursorPos(window, &x, &y);
  collecting().events.push_back({.kind = Event::Kind::Button, .pressed = action == GLFW_PRESS, .mods = mods_of(bits),
                                 .button = button, .x = x, .y = y});
}

void on_scroll(GLFWwindow*, double dx, double dy) {
  collecting().events.push_back({.kind = Event::Kind::Scroll, .x = dx, .y = dy});
}

void on_move(GLFWwindow*, double x, double y) {
  RawInput& in = collecting();
  in.pointer = {x, y};
  in.events.push_back({.kind = Event::Kind::Move, .x = x, .y = y});
}

void on_drop(GLFWwindow*, int count, const char** paths) {
  RawInput& in = collecting();
  for (int i = 0; i < count; ++i) in.dropped_files.push_back({std::filesystem::path(paths[i])});
  wake::request();
}

std::atomic<unsigned long> GEOMETRY_CHANGES{0};

void on_geometry(GLFWwindow*, int, int) { GEOMETRY_CHANGES.fetch_add(1, std::memory_order_relaxed); }
void on_iconify(GLFWwindow*, int) { GEOMETRY_CHANGES.fetch_add(1, std::memory_order_relaxed); }

void on_close(GLFWwindow* window) {
  // The decision is the hook's: keep the window open until it lets the request through.
  glfwSetWindowShouldClose(window, GLFW_FALSE);
  collecting().close_requested = true;
}

}  // namespace

Event key_event(int key, bool pressed, keys::Mods mods) {
  return {.kind = Event::Kind::Key, .key = key, .pressed = pressed, .mods = mods};
}

void install(GLFWwindow* window) {
  glfwSetKeyCallback(window, on_key);
  glfwSetCharModsCallback(window, on_char);
  glfwSetMouseButtonCallback(window, on_button);
  glfwSetScrollCallback(window, on_scroll);
  glfwSetCursorPosCallback(window, on_move);
  glfwSetDropCallback(window, on_drop);
  glfwSetWindowCloseCallback(window, on_close);
  glfwSetWindowSizeCallback(window, on_geometry);
  glfwSetWindowPosCallback(window, on_geometry);
  glfwSetWindowIconifyCallback(window, on_iconify);
  glfwSetWindowFocusCallback(window, ImGui_ImplGlfw_WindowFocusCallback);
  glfwSetCursorEnterCallback(window, ImGui_ImplGlfw_CursorEnterCallback);
}

unsigned long geometry_changes() { return GEOMETRY_CHANGES.load(std::memory_order_relaxed); }

void request_close() {
  collecting().close_requested = true;
  wake::request();
}

RawInput take() {
  RawInput out = std::move(collecting());
  collecting() = RawInput{.modifiers = out.modifiers, .pointer = out.pointer};
  std::lock_guard lock(drags().mutex);
  // A drag over the window: its files are known only once they are dropped.
  if (drags().hovering && out.hovered_files.empty()) out.hovered_files.push_back(File{});
  const bool dropped = !drags().dropped.empty();
  for (File& f : drags().dropped) out.dropped_files.push_back(std::move(f));
  drags().dropped.clear();
  if (drags().hovering || dropped) out.drag_screen = drags().screen;
  if (!drags().hovering) drags().screen.reset();
  return out;
}

bool has_deferred() { return !deferred().empty(); }

void post_drag(bool hovering, std::vector<File> dropped, std::optional<std::pair<int, int>> screen) {
  {
    std::lock_guard lock(drags().mutex);
    drags().hovering = hovering;
    if (screen) drags().screen = screen;
    for (File& f : dropped) drags().dropped.push_back(std::move(f));
  }
  wake::request();
}

const std::vector<unsigned>& meta_characters() { return meta(); }

void apply(ImGuiIO& io, const RawInput& in) {
  meta().clear();
  std::vector<Event> held = std::move(deferred());
  deferred().clear();
  std::vector<Event> events = std::move(held);
  events.insert(events.end(), in.events.begin(), in.events.end());
  std::array<bool, 512> pressed_now{}, released_now{};
  std::array<bool, 5> clicked_now{};
  // ImGui's text fields, and the terminal, take a frame's typed text before
  // its keys. Text typed after a key that types nothing (Enter, Tab,
  // Backspace, an arrow, a shortcut) in one batch would come out before it,
  // and a key pressed again in the frame it was let go would not be seen
  // pressed; so from there on the batch waits for the next frame.
  bool key_without_text = false;
  keys::Mods with_keys{};  // held with the keys pressed in this frame
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    const bool again = e.kind == Event::Kind::Key && e.pressed && e.key >= 0 && e.key < int(pressed_now.size()) &&
                       (pressed_now[std::size_t(e.key)] || released_now[std::size_t(e.key)]);
    if ((e.kind == Event::Kind::Char && key_without_text) || again) {
      deferred().insert(deferred().end(), events.begin() + std::ptrdiff_t(i), events.end());
      break;
    }
    switch (e.kind) {
      case Event::Kind::Key:
        if (e.key < 0 || e.key >= int(pressed_now.size())) break;
        if (!e.pressed && pressed_now[std::size_t(e.key)]) {
          deferred().push_back(e);
        } else {
          io.KeysDown[e.key] = e.pressed;
          (e.pressed ? pressed_now : released_now)[std::size_t(e.key)] = true;
          if (e.pressed) {
            with_keys.ctrl |= e.mods.ctrl;
            with_keys.shift |= e.mods.shift;
            with_keys.alt |= e.mods.alt;
          }
          // A key that types a character is followed by it.
          const bool types = i + 1 < events.size() && events[i + 1].kind == Event::Kind::Char;
          const bool modifier = e.key >= GLFW_KEY_LEFT_SHIFT && e.key <= GLFW_KEY_MENU;
          if (e.pressed && !types && !modifier) key_without_text = true;
        }
        break;
      case Event::Kind::Char:
        if (e.mods.alt && !e.mods.ctrl) meta().push_back(e.codepoint);
        else if (!e.mods.alt && !e.mods.ctrl) io.AddInputCharacter(e.codepoint);
        break;
      case Event::Kind::Button:
        if (e.button < 0 || e.button >= 5) break;
        if (!e.pressed && clicked_now[std::size_t(e.button)]) {
          deferred().push_back(e);
        } else {
          buttons()[std::size_t(e.button)] = e.pressed;
          if (e.pressed) clicked_now[std::size_t(e.button)] = true;
        }
        break;
      case Event::Kind::Scroll:
        io.MouseWheelH += float(e.x);
        io.MouseWheel += float(e.y);
        break;
      case Event::Kind::Move:
        break;
    }
  }
  for (std::size_t b = 0; b < buttons().size(); ++b) io.MouseDown[b] = buttons()[b];
  io.KeyCtrl = in.modifiers.ctrl;
  io.KeyShift = in.modifiers.shift;
  io.KeyAlt = in.modifiers.alt;
  io.KeySuper = in.modifiers.super;
  // A key pressed in this frame, injected or held back from the last
  // batch, carries the modifiers held with it.
  io.KeyCtrl |= with_keys.ctrl;
  io.KeyShift |= with_keys.shift;
  io.KeyAlt |= with_keys.alt;
  if (has_deferred()) wake::request();
}

}  // namespace platform::window::raw_input
