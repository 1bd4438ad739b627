// The end-of-frame saves: the selected session, the window's size and the
// interface state. Each is saved only when it differs from what was last
// saved; a failed save is reported once and tried again only after the
// next change. The window's size and position count once they have stayed
// the same for half a second, so a drag writes the state once, at its end.
// These and the other changes of arrangement made during the frame (panel
// widths and order, the grid) go to the writer thread as one snapshot at the
// frame's end; every other write of the window's store goes there when it is
// asked for (the store's hand-off): the frame never waits on the disk.

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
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

// What an arrangement save was for, and the text of its failure.
struct SaveRow {
  SaveKind kind;
  std::string_view en;
  std::string_view es;
};

constexpr std::array<SaveRow, 7> SAVE_ROWS = {{
    {SaveKind::Change, "Could not save the changes: {}", "No se pudieron guardar los cambios: {}"},
    {SaveKind::Selection, "Could not save the selected session: {}", "No se pudo guardar la sesión elegida: {}"},
    {SaveKind::WindowSize, "Could not save the window size: {}", "No se pudo guardar el tamaño de la ventana: {}"},
    {SaveKind::Interface, "Could not save the interface state: {}", "No se pudo guardar el estado de la interfaz: {}"},
    {SaveKind::PanelWidth, "Could not save the panel width: {}", "No se pudo guardar el ancho del panel: {}"},
    {SaveKind::PanelOrder, "Could not save the panel order: {}", "No se pudo guardar el orden del panel: {}"},
    {SaveKind::Grid, "Could not save the grid: {}", "No se pudo guardar la cuadrícula: {}"},
}};

}  // namespace

void Workspace::save_arrangement(SaveKind kind) {
  if (writer) {
    unsaved_kinds |= tarnwick_core::store::SaveKinds(kind);
    return;
  }
  if (auto written = store.write_state(false); !written) {
    take_save_failure({tarnwick_core::store::SaveKinds(kind), written.error()});
  }
}

void Workspace::take_save_failure(const tarnwick_core::store::SaveFailure& failure) {
  for (const SaveRow& row : SAVE_ROWS) {
    if ((failure.kinds & tarnwick_core::store::SaveKinds(row.kind)) == 0) continue;
    const std::string text = fmt::format(fmt::runtime(tr(row.en, row.es)), failure.error.text());
    // It comes a frame or more after what asked for the save: a notice shown
    // meanwhile stays, with the failure under it.
    const std::optional<std::string> shown = notice;
    report(text);
    if (shown && !shown->empty() && !shown->ends_with(text)) notice = *shown + "\n" + text;
    return;
  }
}

void Workspace::take_save_failures() {
  if (!writer) return;
  for (const tarnwick_core::store::SaveFailure& failure : writer->take_failures()) take_save_failure(failure);
}

void Workspace::end_of_frame_saves() {
  const Clock::time_point now = clock ? clock() : Clock::now();
  take_save_failures();
  // The selected session.
  if (selected_id != saved_selected) {
    saved_selected = selected_id;
    if (store.state.layout.selected != selected_id) {
      store.state.layout.selected = selected_id;
      save_arrangement(SaveKind::Selection);
    }
  }
  const WindowGeometry geometry = read_window ? read_window() : glfw_geometry();
  const bool measurable = !geometry.minimized && !geometry.full_screen;
  // The window's size, in pixels as the window system measures it: it
  // opens the same on this desktop, and the files saved before read alike.
  if (geometry.size && measurable) {
    const std::array<std::uint16_t, 2> size = {to_u16((*geometry.size)[0]), to_u16((*geometry.size)[1])};
    if (settled(size, seen_size, seen_size_since, now, saved_window != size) && saved_window != size) {
      saved_window = size;
      store.state.layout.window = size;
      save_arrangement(SaveKind::WindowSize);
    }
  }
  // The interface state, with the window's position.
  tarnwick_core::ui_state::UiState current{sidebar_shown, metrics_shown, main_mode, saved_ui.window_position,
                                           left_tab,      right_tab,     doc_ratio};
  if (geometry.position && measurable) {
    const std::array<std::int32_t, 2> position = {(*geometry.position)[0], (*geometry.position)[1]};
    if (settled(position, seen_position, seen_position_since, now, saved_ui.window_position != position)) {
      current.window_position = position;
    }
  }
  if (current != saved_ui) {
    saved_ui = current;
    store.state.ui = current;
    save_arrangement(SaveKind::Interface);
  }
  // One snapshot for everything the frame changed; comparing it with the
  // last one is the frame's whole share of the save. When the store's
  // content generation is the one this save last saw, nothing but the
  // arrangement changed since (every other change of the store makes a new
  // one), and the writer compares the arrangement alone, not every session.
  // The arrangement's own mark leaves the content generation, so the
  // sidebar and the status list do not look over every session either.
  if (const tarnwick_core::store::SaveKinds kinds = std::exchange(unsaved_kinds, 0); kinds != 0 && writer) {
    const bool arrangement_only = store.content_generation() == arranged_generation;
    store.touch_arrangement();
    arranged_generation = store.content_generation();
    if (arrangement_only) writer->save_arrangement(store.state, kinds);
    else writer->save(store.state, false, kinds);
  }
}

}  // namespace tarnwick::app
