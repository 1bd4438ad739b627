/*
 * Runs each frame's input through a four-state machine and rewrites the batch in place. Idle lets
 * events pass until a plain Space press, which Pressed keeps in the held list; release or another
 * key gives it back, and the 3-second mark drops it and enters Talking. Passthrough lets
 * everything by until Space comes up. State lives in the caller's SpaceHold between frames, so the
 * filter must see every batch in order.
 */
#include <tarnwick_app/voice/space_hold.hpp>

#include <GLFW/glfw3.h>

namespace tarnwick::voice::space_hold {

namespace {

enum class Class { SpaceDown, SpaceRepeat, SpaceUp, SpaceText, OtherKey, Other };

Class classify(const Event& e) {
  using K = Event::Kind;
  if (e.kind == K::Key && e.key == GLFW_KEY_SPACE) {
    if (!e.pressed) return Class::SpaceUp;
    // Checked after the release test, so letting Space go with Shift down still ends a hold, while
    // pressing Ctrl+Space counts as an ordinary key.
    if (e.mods != platform::window::keys::Mods{}) return Class::OtherKey;
    return e.repeat ? Class::SpaceRepeat : Class::SpaceDown;
  }
  // Releasing a letter that was already down when Space was pressed does not break the hold; only
  // a new press does.
  if (e.kind == K::Key) return e.pressed ? Class::OtherKey : Class::Other;
  if (e.kind == K::Char) return e.codepoint == ' ' ? Class::SpaceText : Class::OtherKey;
  return Class::Other;
}

void give_back(SpaceHold& h, std::vector<Event>& out) {
  out.insert(out.end(), h.held.begin(), h.held.end());
  h.held.clear();
}

}  // namespace

// Shape: reset when inactive or on another session; the 3-second mark;
// then every event by its class and the state, as the table goes.
Requests filter(SpaceHold& h, std::vector<Event>& events, bool active, bool keys_to_terminal,
                const std::optional<std::string>& selected, Clock::time_point now) {
  using S = SpaceHold::State;
  Requests asks;
  std::vector<Event> out;
  if (!active || h.session != selected) {
    if (h.state == S::Talking) asks.stop = true;
    if (h.state == S::Pressed && keys_to_terminal) give_back(h, out);
    h.held.clear();
    h.state = S::Idle;
    h.session = selected;
    // When only the session changed, the batch goes on through the filter from Idle.
    if (!active) {
      out.insert(out.end(), events.begin(), events.end());
      events = std::move(out);
      return asks;
    }
  }
  // Runs before the events, so a release in the same batch as the mark finds Talking and types no
  // space.
  if (h.state == S::Pressed && now - h.pressed_at >= TALK_AFTER) {
    h.held.clear();
    h.state = S::Talking;
    asks.start = true;
  }
  for (const Event& e : events) {
    const Class c = classify(e);
    switch (h.state) {
      case S::Idle:
        if (c == Class::SpaceDown) {
          h.held = {e};
          h.state = S::Pressed;
          h.pressed_at = now;
        } else {
          out.push_back(e);
        }
        break;
      case S::Pressed:
        if (c == Class::SpaceUp || c == Class::OtherKey) {
          give_back(h, out);
          out.push_back(e);
          h.state = c == Class::SpaceUp ? S::Idle : S::Passthrough;
        } else if (c == Class::SpaceText) {
          // Key repeat can bring many texts; keeping one makes a short hold type a single space.
          if (h.held.size() == 1) h.held.push_back(e);
        } else if (c == Class::Other) {
          out.push_back(e);
        }
        break;
      case S::Passthrough:
        out.push_back(e);
        if (c == Class::SpaceUp) h.state = S::Idle;
        break;
      case S::Talking:
        if (c == Class::SpaceUp) {
          h.state = S::Idle;
          // Start and release in one batch cancel out, so neither is asked.
          if (asks.start) asks.start = false;
          else asks.stop = true;
        } else if (c == Class::OtherKey || c == Class::Other) {
          out.push_back(e);
        }
        break;
    }
  }
  events = std::move(out);
  return asks;
}

std::optional<Clock::time_point> next_mark(const SpaceHold& h, Clock::time_point now) {
  if (h.state != SpaceHold::State::Pressed) return std::nullopt;
  for (auto mark : {std::chrono::milliseconds(500), std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
                    TALK_AFTER})
    if (h.pressed_at + mark > now) return h.pressed_at + mark;
  // Past the last mark the answer is now, so the filter runs again without delay.
  return now;
}

std::optional<int> countdown(const SpaceHold& h, Clock::time_point now) {
  if (h.state != SpaceHold::State::Pressed || now - h.pressed_at < HINT_AFTER) return std::nullopt;
  const auto left = std::max(Clock::duration::zero(), TALK_AFTER - (now - h.pressed_at));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  // Rounds up: held 0.5 s leaves 2500 ms, (2500 + 999) / 1000 = 3.
  return std::max<int>(1, int((ms + 999) / 1000));
}

}  // namespace tarnwick::voice::space_hold
