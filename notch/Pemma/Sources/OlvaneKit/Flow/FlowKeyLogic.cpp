/*
 * Turns presses and releases of one watched key into recording actions, and those into effects the
 * caller carries out. Events enter through handle, which sends the watched key to keyDown or keyUp
 * and reads other key presses as a cancel or a paste shortcut. The answer passes through act,
 * which adds the time the caller must call tick; tick then ends a tap that got no second press.
 * All of them share the one phase, so the times passed in must come from the same clock.
 */
#include "FlowKeyLogic.hpp"

#include <array>

#include <platform/lang.hpp>

namespace pemma {

using Action = FlowKeyLogic::Action;
using Kind = FlowKeyLogic::Phase::Kind;

Action FlowKeyLogic::keyDown(double now) {
  switch (phase.kind) {
    case Kind::holding:
      // Repeated downs of a key still held must not move the start of the hold.
      return Action::noAction;
    case Kind::tapWait:
      // The deadline itself still counts: a window open until 10.4 locks at 10.4, and tick cancels
      // only after it. A later press arriving before tick has run drops the old recording and
      // starts afresh.
      if (now <= phase.at) {
        phase = Phase::locked();
        return Action::lockRecording;
      }
      phase = Phase::holding(now);
      return Action::restartRecording;
    case Kind::locked:
      phase = Phase::idle();
      return Action::endRecording;
    case Kind::idle:
      phase = Phase::holding(now);
      return Action::startRecording;
  }
  return Action::noAction;
}

Action FlowKeyLogic::keyUp(double now) {
  // The releases that follow a locking or an ending press land here, in locked or idle, and change
  // nothing.
  if (phase.kind != Kind::holding) return Action::noAction;
  if (now - phase.at >= HOLD_SECONDS) {
    phase = Phase::idle();
    return Action::endRecording;
  }
  if (oneTap) {
    phase = Phase::locked();
    return Action::lockRecording;
  }
  // Recording began on the press and runs on through the window, so a second tap only has to lock
  // it. Pressed at 5.0 and released at 5.1, the window lasts until 5.5.
  phase = Phase::tapWait(now + TAP_WINDOW_SECONDS);
  return Action::noAction;
}

namespace {

struct FlowKeyRow {
  FlowKey key;
  std::string_view raw;
  std::optional<std::uint8_t> keycode;
};

// Rows must stay in the order of the FlowKey enumerators, because rawValue and flowKeyCode use the
// enumerator's value as the index.
constexpr std::array<FlowKeyRow, 5> FLOW_KEYS{{
    {FlowKey::rightOption, "rightOption", 108},
    {FlowKey::rightCommand, "rightCommand", 134},
    {FlowKey::rightControl, "rightControl", 105},
    {FlowKey::fn, "fn", std::nullopt},
    {FlowKey::custom, "custom", std::nullopt},
}};

}  // namespace

std::string_view rawValue(FlowKey key) { return FLOW_KEYS[static_cast<std::size_t>(key)].raw; }

std::optional<FlowKey> flowKeyFromRaw(std::string_view raw) {
  for (const auto& row : FLOW_KEYS)
    if (row.raw == raw) return row.key;
  return std::nullopt;
}

std::optional<std::uint8_t> flowKeyCode(FlowKey key) { return FLOW_KEYS[static_cast<std::size_t>(key)].keycode; }

std::string flowKeyLabel(FlowKey key, std::string_view chordText) {
  using platform::lang::tr;
  switch (key) {
    case FlowKey::rightOption:
      return std::string(tr("Right Alt", "Alt derecha"));
    case FlowKey::rightCommand:
      return std::string(tr("Right Super", "Súper derecha"));
    case FlowKey::rightControl:
      return std::string(tr("Right Ctrl", "Ctrl derecha"));
    case FlowKey::fn:
      return "fn";
    case FlowKey::custom:
      if (!chordText.empty()) return std::string(chordText);
      return std::string(tr("Custom shortcut", "Atajo propio"));
  }
  return {};
}

FlowReaction FlowKeyWatch::act(Action action) {
  FlowReaction reaction;
  switch (action) {
    case Action::noAction: break;
    case Action::startRecording: reaction.effect = FlowEffect::begin; break;
    case Action::lockRecording: reaction.effect = FlowEffect::lock; break;
    case Action::endRecording: reaction.effect = FlowEffect::finish; break;
    case Action::dropRecording: reaction.effect = FlowEffect::abort; break;
    case Action::restartRecording: reaction.effect = FlowEffect::abortThenBegin; break;
  }
  // The phase is read after the transition, and even noAction reports an open window's deadline
  // again, so the caller's timer survives unrelated events.
  if (logic.phase.kind == Kind::tapWait) reaction.tickAt = logic.phase.at;
  return reaction;
}

FlowReaction FlowKeyWatch::handle(const FlowKeyEvent& event, double now) {
  if (watched && event.keycode == *watched)
    return act(event.down ? logic.keyDown(now) : logic.keyUp(now));
  // Releases and other modifiers change nothing, and keep the tap window's
  // timer: without it a tap followed by Shift would record on.
  if (!event.down || event.isModifier) return act(Action::noAction);
  const Kind kind = logic.phase.kind;
  if (event.keycode == X_ESCAPE_KEYCODE) {
    if (kind == Kind::idle) return {};
    logic.phase = FlowKeyLogic::Phase::idle();
    return {FlowEffect::abort, std::nullopt};
  }
  if (kind == Kind::holding || kind == Kind::tapWait) {
    logic.phase = FlowKeyLogic::Phase::idle();
    return {FlowEffect::abort, std::nullopt};
  }
  // Hands-free recording lets other keys be typed; of those, Escape alone was handled above and
  // cancels it.
  if (kind == Kind::locked) return {};
  const FlowModifiers& m = event.modifiers;
  if (m.alt && m.super && !m.shift && !m.control && (event.text == "v" || event.text == "V"))
    return {FlowEffect::pasteAgain, std::nullopt};
  return {};
}

FlowReaction FlowKeyWatch::tick(double now) {
  FlowReaction reaction;
  if (logic.phase.kind == Kind::tapWait && now > logic.phase.at) {
    logic.phase = FlowKeyLogic::Phase::idle();
    reaction.effect = FlowEffect::abort;
  }
  if (logic.phase.kind == Kind::tapWait) reaction.tickAt = logic.phase.at;
  return reaction;
}

}  // namespace pemma
