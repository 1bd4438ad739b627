/*
 * Feeds single frames of raw input to `hook` and checks how it rewrites them in place and what it
 * leaves in the splash, the close flag, the key queue and the drag state. The splash phase decides
 * most outcomes: a close request while running starts the outro, the intro and the outro swallow
 * events, and the running phase merges queued keys into the frame. Files of the program's own drag
 * are filtered out until that drag has ended. No window is opened; GLFW only supplies key codes.
 */
#include <tarnwick_app/shell/input_hook.hpp>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

namespace tarnwick::input_hook {
namespace {

using platform::desktop::drag_out::DragState;
using platform::window::raw_input::Event;
using platform::window::raw_input::File;
using platform::window::raw_input::RawInput;
using platform::window::raw_input::key_event;
using splash::Phase;

// `state` refers to the members above it, so a test can change `f.splash` or `f.pending` and
// `hook` sees it. It has to stay declared last, and a copied Fixture would still refer to the
// original's members.
struct Fixture {
  splash::Splash splash{.phase = Phase::Running};
  std::vector<Event> pending;
  bool cancel_close = false;
  DragState drag;
  HookState state{.splash = splash, .pending_events = pending, .cancel_close = cancel_close, .drag = &drag};
};

Event click() { return {.kind = Event::Kind::Button, .pressed = true, .button = 0, .x = 5, .y = 5}; }

TEST(CloseRequest, BecomesTheOutro) {
  Fixture f;
  RawInput in{.close_requested = true};
  hook(f.state, in);
  EXPECT_FALSE(in.close_requested);
  EXPECT_EQ(f.splash.phase, Phase::Outro);
  // The outro's start time is left unset at this point; only the phase changes.
  EXPECT_FALSE(f.splash.start);
  EXPECT_TRUE(f.cancel_close);
}

TEST(CloseRequest, PassesWhenSomethingElseDecides) {
  struct Case {
    const char* name;
    void (*set)(Fixture&);
  };
  // The last two cases also set `workspace_exists`, because the merge and editor flags have no
  // effect without it.
  const Case cases[] = {
      {"reduced motion", [](Fixture& f) { f.state.reduced_motion = true; }},
      {"closing phase", [](Fixture& f) { f.splash.phase = Phase::Closing; }},
      {"update", [](Fixture& f) { f.state.closing_for_update = true; }},
      {"merge", [](Fixture& f) { f.state.workspace_exists = f.state.merge_running = true; }},
      {"unsaved editor", [](Fixture& f) { f.state.workspace_exists = f.state.editor_unsaved = true; }},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.set(f);
    RawInput in{.close_requested = true};
    hook(f.state, in);
    EXPECT_TRUE(in.close_requested) << c.name;
    EXPECT_FALSE(f.cancel_close) << c.name;
  }
}

TEST(CloseRequest, WithoutAWorkspaceTheEditorFlagsDoNotCount) {
  Fixture f;
  f.state.merge_running = true;  // no Workspace: the failure text is shown
  RawInput in{.close_requested = true};
  hook(f.state, in);
  EXPECT_FALSE(in.close_requested);
  EXPECT_EQ(f.splash.phase, Phase::Outro);
}

TEST(CloseRequest, DuringTheOutroIsSwallowedAndTheAnimationGoesOn) {
  Fixture f;
  f.splash = {.phase = Phase::Outro, .start = 3.0};
  RawInput in{.close_requested = true};
  hook(f.state, in);
  EXPECT_FALSE(in.close_requested);
  // A second close request must not touch the start time, or each one would play the outro from
  // the beginning again.
  EXPECT_EQ(f.splash.start, 3.0);
}

TEST(Intro, APressSkipsAndNothingReachesTheViews) {
  Fixture f;
  f.splash.phase = Phase::Intro;
  // The queued key must go as well as the frame's click; left in the queue, this Ctrl+Z would act
  // once the intro is over.
  f.pending.push_back(key_event(GLFW_KEY_Z, true, {.ctrl = true}));
  RawInput in{.events = {click()}};
  hook(f.state, in);
  EXPECT_TRUE(f.splash.skip_requested);
  EXPECT_TRUE(in.events.empty());
  EXPECT_TRUE(f.pending.empty());
}

TEST(Intro, MovesWithoutPressesDoNotSkip) {
  Fixture f;
  f.splash.phase = Phase::Intro;
  // A key release is no press either, so a key let go during the intro does not skip it.
  RawInput in{.events = {Event{.kind = Event::Kind::Move, .x = 3, .y = 4}, key_event(GLFW_KEY_A, false, {})}};
  hook(f.state, in);
  EXPECT_FALSE(f.splash.skip_requested);
}

TEST(Running, QueuedEditingKeysJoinTheFrameWithTheirModifiers) {
  Fixture f;
  f.pending = {key_event(GLFW_KEY_Z, true, {.ctrl = true}), key_event(GLFW_KEY_Z, false, {.ctrl = true})};
  RawInput in{.events = {click()}};
  hook(f.state, in);
  // One click plus two queued events make three, with the queued ones after the frame's own. The
  // frame came in without modifiers, so its `ctrl` is taken from the queued keys.
  ASSERT_EQ(in.events.size(), 3u);
  EXPECT_EQ(in.events[1].key, GLFW_KEY_Z);
  EXPECT_TRUE(in.modifiers.ctrl);
  EXPECT_TRUE(f.pending.empty());
}

TEST(Outro, InputIsLost) {
  Fixture f;
  f.splash.phase = Phase::Outro;
  f.pending.push_back(key_event(GLFW_KEY_A, true, {}));
  RawInput in{.events = {key_event(GLFW_KEY_A, true, {})}};
  hook(f.state, in);
  EXPECT_TRUE(in.events.empty());
  EXPECT_TRUE(f.pending.empty());
}

TEST(OwnDrag, HiddenFromHoveredAndDroppedFilesThenReleased) {
  Fixture f;
  f.drag = {.paths = {"/tmp/a/doc.md"}, .dragging = true};
  // A file without a path can't be matched to the drag and stays. The dropped path has a doubled
  // slash and is still recognised, so the comparison is not on the raw text.
  RawInput in{.hovered_files = {File{"/tmp/a/doc.md"}, File{"/tmp/b.md"}, File{}},
              .dropped_files = {File{"/tmp/a//doc.md"}}};
  hook(f.state, in);
  EXPECT_EQ(in.hovered_files, (std::vector{File{"/tmp/b.md"}, File{}}));
  EXPECT_TRUE(in.dropped_files.empty());
  EXPECT_TRUE(in.events.empty());
  // The drag ends: the paths are forgotten and the button is released.
  f.drag.dragging = false;
  // The drop arrives in the same frame as the end of the drag, so the paths may be forgotten only
  // after the files have been filtered.
  f.drag.ended = true;
  RawInput end{.dropped_files = {File{"/tmp/a/doc.md"}}, .pointer = std::pair{40.0, 50.0}};
  hook(f.state, end);
  EXPECT_TRUE(end.dropped_files.empty());
  // This frame came in with no events: the release is made by `hook`, at the pointer's position.
  ASSERT_EQ(end.events.size(), 1u);
  EXPECT_EQ(end.events[0].kind, Event::Kind::Button);
  EXPECT_FALSE(end.events[0].pressed);
  EXPECT_EQ(end.events[0].x, 40.0);
  // `ended` is cleared once handled, so the next frame does not release the button again.
  EXPECT_FALSE(f.drag.ended);
  EXPECT_TRUE(f.drag.paths.empty());
  // A later drop of the same file from elsewhere is accepted.
  RawInput later{.dropped_files = {File{"/tmp/a/doc.md"}}};
  hook(f.state, later);
  EXPECT_EQ(later.dropped_files.size(), 1u);
}

}  // namespace
}  // namespace tarnwick::input_hook
