/*
 * Runs one dictation from start to typed text, as values in and values out. Each event goes to
 * Dictation::step, which consumes the old value and returns the next one, with an Insert when text
 * is ready to be typed. Text leaves Listening through finish, which either releases it or parks it
 * in Confirm while the agent waits. The caller must keep the returned Dictation and do the typing
 * itself.
 */
#include <tarnwick_core/voice/dictation.hpp>

#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick_core::voice::dictation {

namespace {

// Joins several lambdas into one callable, so std::visit picks the one whose parameter fits the
// current state.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;  // clang 14 deduces no aggregate by itself

// An agent state not yet known equals neither value and so counts as not waiting.
bool is_waiting(const std::optional<AgentState>& a) {
  return a == AgentState::Permission || a == AgentState::Question;
}

}  // namespace

bool Dictation::waiting() const { return is_waiting(agent); }

bool running(const DictationState& s) {
  return std::holds_alternative<state::Starting>(s) || std::holds_alternative<state::Listening>(s);
}

// Emptiness is tested before waiting, so a silent dictation ends in Idle and asks for no
// confirmation.
std::pair<DictationState, std::optional<Insert>> finish(const std::string& target, std::string_view text,
                                                        bool waiting) {
  const std::string_view trimmed = agent_text::trim(text);
  if (trimmed.empty()) return {state::Idle{}, std::nullopt};
  if (waiting) return {state::Confirm{target, std::string(trimmed)}, std::nullopt};
  return {state::Idle{}, Insert{target, std::string(trimmed)}};
}

// Shape: the agent state first (every event keeps it but Agent), then one
// transition by the current state; pairs not handled change nothing.
std::pair<Dictation, std::optional<Insert>> Dictation::step(DictationEvent ev) && {
  // The new agent state must be stored before waiting() is read: the very event that ends the wait
  // then releases a text held in Confirm.
  if (auto* a = std::get_if<event::Agent>(&ev)) agent = a->state;
  const bool wait = waiting();
  Dictation next = std::move(*this);
  std::optional<Insert> out;
  // The lambdas below hold references into next.state, and this assignment ends their validity.
  // The new state is built from copies before the call, and nothing may read the old one
  // afterwards.
  auto become = [&](DictationState s) { next.state = std::move(s); };
  auto finished = [&](const std::string& target, std::string_view text) {
    auto [s, insert] = finish(target, text, wait);
    become(std::move(s));
    out = std::move(insert);
  };
  // Focus on another session drops the dictation and its text; focus on the same target changes
  // nothing.
  auto other_focus = [&](const std::string& target) {
    if (auto* f = std::get_if<event::Focus>(&ev); f && f->target != target) become(state::Idle{});
  };
  std::visit(Overload{
                 [&](state::Idle&) {
                   if (auto* s = std::get_if<event::Start>(&ev)) become(state::Starting{s->target});
                 },
                 [&](state::Failed&) {
                   if (auto* s = std::get_if<event::Start>(&ev)) become(state::Starting{s->target});
                   else if (std::holds_alternative<event::Dismiss>(ev)) become(state::Idle{});
                 },
                 [&](state::Starting& st) {
                   if (std::holds_alternative<event::Listening>(ev)) become(state::Listening{st.target, ""});
                   else if (auto* r = std::get_if<event::Refused>(&ev)) become(state::Failed{r->message});
                   else if (auto* f = std::get_if<event::Failed>(&ev)) become(state::Failed{f->message});
                   else if (std::holds_alternative<event::Ended>(ev) || std::holds_alternative<event::Dismiss>(ev))
                     become(state::Idle{});
                   else other_focus(st.target);
                 },
                 [&](state::Listening& st) {
                   // When the engine ends or the user commits without a final text, the latest
                   // partial one is used in its place.
                   if (auto* p = std::get_if<event::Partial>(&ev)) become(state::Listening{st.target, p->text});
                   else if (auto* f = std::get_if<event::Final>(&ev)) finished(st.target, f->text);
                   else if (std::holds_alternative<event::Ended>(ev) || std::holds_alternative<event::Commit>(ev))
                     finished(st.target, st.text);
                   else if (auto* f = std::get_if<event::Failed>(&ev)) become(state::Failed{f->message});
                   else if (std::holds_alternative<event::Dismiss>(ev)) become(state::Idle{});
                   else other_focus(st.target);
                 },
                 [&](state::Confirm& st) {
                   // Commit while the agent still waits does not force the text out; the state
                   // stays Confirm. An agent event releases it as soon as the new state is neither
                   // Permission nor Question.
                   const bool release = (std::holds_alternative<event::Agent>(ev) || std::holds_alternative<event::Commit>(ev)) && !wait;
                   if (release) {
                     // The text is copied out before become, which destroys the state that st
                     // refers to.
                     out = Insert{st.target, st.text};
                     become(state::Idle{});
                   } else if (std::holds_alternative<event::Dismiss>(ev)) {
                     become(state::Idle{});
                   } else {
                     other_focus(st.target);
                   }
                 },
             },
             next.state);
  return {std::move(next), std::move(out)};
}

}  // namespace tarnwick_core::voice::dictation
