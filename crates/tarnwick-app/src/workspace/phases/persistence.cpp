// The end-of-frame saves: the selected session, the window's size and the
// interface state. Each is written only when it differs from what was last
// written; a failed save is reported once and tried again only after the
// next change. The window's size and position count once they have stayed
// the same for half a second, so a drag writes the state once, at its end.

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <platform/lang.hpp>
#include <platform/window/raw_input.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds SETTLE{500};

// The GLFW window in screen coordinates (never scaled by the zoom). Each
// question is a round trip to the display server, so they are asked again
// only after the window reported a move, resize or iconification.
WindowGeometry glfw_geometry() {
  struct Known {
    GLFWwindow* window;
    unsigned long changes;
    WindowGeometry geometry;
  };
  static std::optional<Known> known;
  GLFWwindow* w = window();
  if (w == nullptr) return {};
  const unsigned long changes = platform::window::raw_input::geometry_changes();
  if (known && known->window == w && known->changes == changes) return known->geometry;
  WindowGeometry g;
  int x = 0, y = 0;
  glfwGetWindowSize(w, &x, &y);
  g.size = {x, y};
  glfwGetWindowPos(w, &x, &y);
  g.position = {x, y};
  g.minimized = glfwGetWindowAttrib(w, GLFW_ICONIFIED) != 0;
  g.full_screen = glfwGetWindowMonitor(w) != nullptr;
  known = Known{w, changes, g};
  return g;
}

// Records `value` as seen now (keeping the first moment while it stays the
// same) and tells whether it has stayed the same for SETTLE. While it has
// not and differs from the saved value, asks for a frame when it will have.
template <typename T>
bool settled(const T& value, T& seen, std::optional<Clock::time_point>& since, Clock::time_point now,
             bool differs_from_saved) {
  if (value != seen || !since) since = now;
  seen = value;
  Clock::duration age = now - *since;
  if (age >= SETTLE) return true;
  if (differs_from_saved) request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(SETTLE - age));
  return false;
}

std::uint16_t to_u16(int v) { return std::uint16_t(std::clamp(v, 0, 65535)); }

std::string failed(std::string_view en, std::string_view es, const tarnwick_core::store::StoreError& e) {
  return fmt::format(fmt::runtime(tr(en, es)), e.text());
}

}  // namespace

void Workspace::end_of_frame_saves() {
  const Clock::time_point now = clock ? clock() : Clock::now();
  // The selected session.
  if (selected_id != saved.selected) {
    saved.selected = selected_id;
    tarnwick_core::layout::PanelWidths layout = store.layout();
    if (layout.selected != selected_id) {
      layout.selected = selected_id;
      if (auto saved = store.save_layout(std::move(layout)); !saved) {
        report(failed("Could not save the selected session: {}", "No se pudo guardar la sesión elegida: {}",
                      saved.error()));
      }
    }
  }
  const WindowGeometry geometry = read_window ? read_window() : glfw_geometry();
  const bool measurable = !geometry.minimized && !geometry.full_screen;
  // The window's size.
  if (geometry.size && measurable) {
    const std::array<std::uint16_t, 2> size = {to_u16((*geometry.size)[0]), to_u16((*geometry.size)[1])};
    if (settled(size, saved.seen_size, saved.seen_size_since, now, saved.window != size) && saved.window != size) {
      saved.window = size;
      tarnwick_core::layout::PanelWidths layout = store.layout();
      layout.window = size;
      if (auto saved = store.save_layout(std::move(layout)); !saved) {
        report(failed("Could not save the window size: {}", "No se pudo guardar el tamaño de la ventana: {}",
                      saved.error()));
      }
    }
  }
  // The interface state, with the window's position.
  tarnwick_core::ui_state::UiState current{view.sidebar_shown, metrics.shown, view.main_mode, saved.ui.window_position,
                                           view.left_tab,      view.right_tab,     view.doc_ratio};
  if (geometry.position && measurable) {
    const std::array<std::int32_t, 2> position = {(*geometry.position)[0], (*geometry.position)[1]};
    if (settled(position, saved.seen_position, saved.seen_position_since, now, saved.ui.window_position != position)) {
      current.window_position = position;
    }
  }
  if (current == saved.ui) return;
  saved.ui = current;
  tarnwick_core::ui_state::UiState previous = std::exchange(store.state.ui, current);
  if (auto written = store.write_state(false); !written) {
    store.state.ui = std::move(previous);
    report(failed("Could not save the interface state: {}", "No se pudo guardar el estado de la interfaz: {}",
                  written.error()));
  }
}

}  // namespace tarnwick::app
