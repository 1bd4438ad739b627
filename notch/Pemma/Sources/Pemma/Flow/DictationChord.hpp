#pragma once
// The custom dictation chord watched in every program. Its ordinary keys
// are grabbed passively on the root window (GrabModeSync, under the
// chord's own modifier mask, with and without Caps Lock and Num Lock), so
// each such press arrives frozen: the chord filter judges
// it and the keyboard thaws at once, dropping the press (AsyncKeyboard) or
// handing it on to the focused window (ReplayKeyboard). Modifiers and
// releases come from XInput2 raw events; the held state is the hardware's
// (XQueryKeymap). It all runs on a thread of its own with its own
// connection; a press the thread cannot judge within 50 ms, or any press
// when the thread ends, is handed on, so the keyboard is never left frozen.
// A key another program already grabbed is BadAccess: the chord "can't be
// watched" and nothing is grabbed.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace pemma {

class MainQueue;

class DictationChord {
 public:
  static constexpr int JUDGE_LIMIT_MS = 50;

  /// `keys`: the chord's Mac key codes. `onEdge(down)` runs on `queue`.
  DictationChord(std::set<std::uint16_t> keys, MainQueue& queue, std::function<void(bool down)> onEdge);
  ~DictationChord();
  DictationChord(const DictationChord&) = delete;
  DictationChord& operator=(const DictationChord&) = delete;

  /// Grabs and starts the thread; false (logged) when the keys can't be
  /// watched: no display, a key without a keycode, or another program's grab.
  bool start();
  void stop();
  bool running() const;
  /// The chord's X keycodes (after `start`).
  std::set<unsigned> keycodes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pemma
