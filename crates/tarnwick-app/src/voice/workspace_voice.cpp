// The Workspace's voice: the requests of the menu and the top bar, the
// frame's voice step, push-to-talk on Space, the strip and the typing of
// dictated text.

#include <tarnwick_app/workspace/workspace.hpp>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/telemetry/telemetry.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/voice/desk.hpp>
#include <tarnwick_app/voice/strip.hpp>

namespace tarnwick::app {

namespace {

using platform::lang::tr;
using tarnwick_core::model::Agent;
using Clock = std::chrono::steady_clock;

// Time left until a mark, never negative: a mark already past gives 0 ms, a repaint at once.
std::chrono::milliseconds until(Clock::time_point at) {
  return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()));
}

}  // namespace

// Created on first use and kept, so later callers share one controller and one Space hold.
voice::Desk& Workspace::voice_desk() {
  if (!voice) voice = std::make_unique<voice::Desk>();
  return *voice;
}

// Only sets a flag; the wake asks for a frame, since a menu click alone may not bring one in which
// the voice step can act on it.
void Workspace::request_dictation() {
  if (keyboard_blocked() || !voice_enabled()) return;
  voice_desk().control.dictate_requested = true;
  platform::window::wake::request();
}

void Workspace::request_read() {
  if (keyboard_blocked() || !voice_enabled()) return;
  voice_desk().control.read_requested = true;
  platform::window::wake::request();
}

// Shape: the clean-up's answer; the agent lane asked for the selected
// session while the metrics panel is not on screen; the tick and its
// output; the Enter after an auto-sent dictation.
void Workspace::voice_phase() {
  voice::Desk& v = voice_desk();
  if (v.cleanup) {
    // The result has two layers: the outer error means the job itself did not complete, the inner
    // one that the clean-up reported a failure. Either is only logged, and the task is dropped so
    // it is polled no more.
    if (auto done = v.cleanup->poll()) {
      if (!*done) app_log::line(tarnwick_core::applog::Level::Error, done->error().text());
      else if (!**done) app_log::line(tarnwick_core::applog::Level::Error, (**done).error());
      v.cleanup.reset();
    }
  }
  const tarnwick_core::model::Session* s = selected_id ? store.session(*selected_id) : nullptr;
  const auto now = clock ? clock() : Clock::now();
  // The panel counts as on screen only when its tab is open outside Chat mode; metrics shown on
  // another tab do not.
  const bool panel_on_screen = metrics_shown && main_mode != tarnwick_core::ui_state::MainMode::Chat &&
                               right_tab == tarnwick_core::ui_state::RightTab::Panel;
  if (voice_enabled() && !panel_on_screen && s && !s->remote && env) {
    if (panel_readings_of != s->id) {
      // On a change of session the old readings go, or the previous session's last reply would be
      // paired with the new id below. Only the status is carried over, as it does not come from
      // the agent lane.
      auto status = std::move(panel_readings.status);
      panel_readings = {};
      panel_readings.status = std::move(status);
      panel_readings_of = s->id;
      panel_agent.last_request.reset();
    }
    std::optional<agent_lane::Reply> reply;
    if (panel_agent.receive(reply) == Heard::Reply) agent_lane::apply(panel_readings, s->id, std::move(*reply));
    // Sends only when the interval has run out, but books a repaint either way, so an idle window
    // still wakes for the next request.
    if (auto request = agent_lane::request_for(*s, *env)) {
      if (panel_agent.due(now, agent_lane::EVERY)) panel_agent.send(*request, now);
      request_repaint_after(panel_agent.wait(now, agent_lane::EVERY));
    }
  }
  voice::control::Inputs in{.target = selected_id, .settings = &store.state.settings};
  if (s) {
    in.agent_kind = s->agent;
    if (auto st = agent_states.find(s->id); st != agent_states.end()) in.agent_state = std::uint8_t(st->second);
  }
  if (!panel_readings_of.empty() && panel_readings.metrics && panel_readings.metrics->last_reply) {
    // The reply travels with the id it was read for, not with the target: for a remote session the
    // block above leaves the readings alone, so the two can differ.
    in.reply_session = panel_readings_of;
    in.reply_text = panel_readings.metrics->last_reply;
  }
  const voice::control::Output out = v.control.tick(in);
  const bool dictating = tarnwick_core::voice::dictation::running(v.control.dictation.state);
  // Counts the step from not dictating to dictating, so one dictation spanning many frames counts
  // once.
  if (dictating && !v.dictating) telemetry().count(telemetry::Count::of(telemetry::Feature::Voice));
  v.dictating = dictating;
  if (auto at = v.control.wake_at()) request_repaint_after(until(*at));
  apply_voice(out);
  // The Enter waits until its due time. If another session is selected meanwhile it is dropped, so
  // it never goes out after the user has moved on; a due time 200 ms ahead just books a repaint
  // for then.
  if (terminals_ && terminals_->pending_submit) {
    const auto& pending = *terminals_->pending_submit;
    if (pending.session_id != selected_id) terminals_->pending_submit.reset();
    else if (pending.due > now) request_repaint_after(until(pending.due));
    else terminals_->send_due_submit(now);
  }
}

// Shape: whether the selected agent session's terminal has the keys and
// dictation can start; the filter over the batch; its requests; the
// repaints the countdown needs.
void Workspace::hold_space(std::vector<platform::window::raw_input::Event>& events) {
  voice::Desk& v = voice_desk();
  const tarnwick_core::model::Session* s = selected_id ? store.session(*selected_id) : nullptr;
  const auto buttons = v.control.buttons(store.state.settings);
  GLFWwindow* w = window();
  // Without a window the focus test is passed over; with one, a window in the background never
  // takes the Space key.
  const bool keys = s && terminals_ && !keyboard_blocked() && !terminals_->keyboard_blocked &&
                    terminals_->keyboard_session() == s->id && (!w || glfwGetWindowAttrib(w, GLFW_FOCUSED));
  // Kept apart from the keys test: if dictation becomes unavailable while Space is down, the
  // terminal still has the keys and gets the held space back; if the terminal lost the keys, it is
  // dropped.
  const bool active = keys && s->agent != Agent::Shell && buttons && !buttons->dictate_disabled;
  const auto now = Clock::now();
  const auto asks = voice::space_hold::filter(v.hold, events, active, keys, selected_id, now);
  if (asks.start) v.control.hold_started = true;
  if (asks.stop) v.control.hold_released = true;
  if (asks.start || asks.stop) platform::window::wake::request();
  // A key held still may bring no events, so a repaint is booked for the next mark; otherwise the
  // countdown would stand still and the 3-second start would wait for other input.
  if (auto mark = voice::space_hold::next_mark(v.hold, now)) request_repaint_after(until(*mark));
}

void Workspace::show_voice_strip() {
  if (!voice_enabled()) return;
  voice::Desk& v = voice_desk();
  const auto model = voice::strip::model(v.control, v.hold, Clock::now());
  if (!model) return;
  switch (voice::strip::show(*model)) {
    case voice::strip::Answer::None: break;
    case voice::strip::Answer::Dismiss: v.control.dismiss(); break;
    case voice::strip::Answer::Commit:
      // Insert takes the same path as text from the tick, so auto-send and the failure report work
      // alike; an empty result from the commit types nothing.
      if (auto typed = v.control.commit()) apply_voice(voice::control::Output{.dictated = typed});
      break;
  }
}

void Workspace::apply_voice(const voice::control::Output& out) {
  if (out.dictated) {
    // The text goes to the session it names, which need not be the one selected now.
    const auto& [id, text] = *out.dictated;
    const tarnwick_core::model::Session* s = store.session(id);
    const bool auto_send = voice_enabled() && store.state.settings.voice_auto_send == true;
    // A session that is gone, no terminals, or a terminal that refuses the text all end in the
    // same report, so dictated words are not lost silently.
    const bool typed = s && terminals_ && terminals_->insert_dictation(id, s->agent, text, auto_send, Clock::now());
    if (!typed)
      report(std::string(tr("The dictated text was not written: the session terminal is not open.",
                            "El texto dictado no se escribió: la terminal de la sesión no está abierta.")));
  }
  if (!out.messages.empty()) report(fmt::format("{}", fmt::join(out.messages, "\n")));
}

}  // namespace tarnwick::app
