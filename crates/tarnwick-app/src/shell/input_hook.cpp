/*
 * Edits one frame's input in place, in steps whose order matters. An own drag's files go first,
 * with a button release added when it ends; a close request may then switch the splash to its
 * outro; the phase, as just changed, decides last which events stay. Hence the frame that starts
 * the outro already loses its events.
 */
#include <tarnwick_app/shell/input_hook.hpp>

#include <algorithm>
#include <filesystem>

namespace tarnwick::input_hook {
namespace {

using platform::window::raw_input::Event;
using platform::window::raw_input::File;
using platform::window::raw_input::RawInput;

bool is_press(const Event& e) {
  return (e.kind == Event::Kind::Key || e.kind == Event::Kind::Button) && e.pressed;
}

bool same_path(const File& file, const std::vector<std::filesystem::path>& paths) {
  if (!file.path) return false;
  // path's operator== compares component by component.
  return std::find(paths.begin(), paths.end(), *file.path) != paths.end();
}

}  // namespace

void hook(HookState& st, RawInput& in) {
  // 1. Tarnwick's own drag never comes back as a hovered or dropped file.
  if (st.drag && (st.drag->dragging || st.drag->ended)) {
    // Copied before the list is cleared below: the frame that ends the drag still has to filter
    // its files.
    std::vector<std::filesystem::path> paths = st.drag->paths;
    bool ended = st.drag->ended;
    st.drag->ended = false;
    if (ended) st.drag->paths.clear();
    std::erase_if(in.dropped_files, [&](const File& f) { return same_path(f, paths); });
    std::erase_if(in.hovered_files, [&](const File& f) { return same_path(f, paths); });
    if (ended) {
      auto [x, y] = in.pointer.value_or(std::pair{0.0, 0.0});
      // Gives the interface a release of button 0 for the drag that ended, at 0, 0 when the
      // pointer has no position.
      in.events.push_back({.kind = Event::Kind::Button, .pressed = false, .button = 0, .x = x, .y = y});
    }
  }
  // 2. A close request plays the outro unless something else decides it.
  using splash::Phase;
  if (in.close_requested) {
    // A further request during the outro is held back too, without restarting it; in Closing it
    // passes. A running merge or unsaved text counts only while a workspace exists.
    bool let_through = st.reduced_motion || st.splash.phase == Phase::Closing || st.closing_for_update ||
                       (st.workspace_exists && (st.merge_running || st.editor_unsaved));
    if (!let_through) {
      in.close_requested = false;
      if (st.splash.phase == Phase::Intro || st.splash.phase == Phase::Running) {
        st.splash = splash::Splash{.phase = Phase::Outro};
      }
      st.cancel_close = true;
    }
  }
  // 3. Input by splash phase.
  switch (st.splash.phase) {
    case Phase::Intro:
      // Releases do not skip the intro, and the press that does is dropped with the rest.
      if (std::any_of(in.events.begin(), in.events.end(), is_press)) st.splash.skip_requested = true;
      in.events.clear();
      st.pending_events.clear();
      break;
    case Phase::Running:
      for (Event& e : st.pending_events) {
        if (e.kind == Event::Kind::Key) {
          // Modifiers of held keys are ORed in, so those already down in this frame stay set.
          in.modifiers.ctrl |= e.mods.ctrl;
          in.modifiers.shift |= e.mods.shift;
          in.modifiers.alt |= e.mods.alt;
          in.modifiers.super |= e.mods.super;
        }
        in.events.push_back(std::move(e));
      }
      st.pending_events.clear();
      break;
    case Phase::Outro:
    case Phase::Closing:
      in.events.clear();
      st.pending_events.clear();
      break;
  }
}

}  // namespace tarnwick::input_hook
