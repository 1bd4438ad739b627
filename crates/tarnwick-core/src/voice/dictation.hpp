#pragma once
// One dictation as a pure state machine: the session that receives the text
// is fixed when dictation starts, the latest partial transcription replaces
// the one before, the final one replaces them all, and a text that ends while
// the target agent waits for a permission or an answer is held back for
// confirmation instead of being typed into the pending question.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <tarnwick_core/agent_state/agent_state.hpp>

namespace tarnwick_core::voice::dictation {

using agent_state::AgentState;

namespace state {
struct Idle {
  bool operator==(const Idle&) const = default;
};
/// The engine is checking and opening the microphone.
struct Starting {
  std::string target;
  bool operator==(const Starting&) const = default;
};
/// Audio flows; `text` is the latest transcription, empty at first.
struct Listening {
  std::string target;
  std::string text;
  bool operator==(const Listening&) const = default;
};
/// Ended while the target agent waits; `text` is held back.
struct Confirm {
  std::string target;
  std::string text;
  bool operator==(const Confirm&) const = default;
};
/// The engine refused or failed; shown until dismissed.
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
}  // namespace state

using DictationState = std::variant<state::Idle, state::Starting, state::Listening, state::Confirm, state::Failed>;

namespace event {
struct Start { std::string target; };
struct Listening {};
struct Refused { std::string message; };
struct Partial { std::string text; };
struct Final { std::string text; };
struct Failed { std::string message; };
struct Ended {};
struct Focus { std::string target; };
struct Agent { AgentState state; };
struct Commit {};
struct Dismiss {};
}  // namespace event

using DictationEvent = std::variant<event::Start, event::Listening, event::Refused, event::Partial, event::Final,
                                    event::Failed, event::Ended, event::Focus, event::Agent, event::Commit,
                                    event::Dismiss>;

/// A text to type: (session id, text).
using Insert = std::pair<std::string, std::string>;

struct Dictation {
  DictationState state = state::Idle{};
  std::optional<AgentState> agent;  ///< the target's last known agent state

  /// The next dictation and what to type, for one event. No side effects.
  std::pair<Dictation, std::optional<Insert>> step(DictationEvent event) &&;
  /// True while a permission or an answer is awaited.
  bool waiting() const;
  bool operator==(const Dictation&) const = default;
};

/// The state after a dictation ended with `text`: Idle and nothing when the
/// trimmed text is empty; Confirm when the agent waits; else Idle with the
/// trimmed text to type.
std::pair<DictationState, std::optional<Insert>> finish(const std::string& target, std::string_view text, bool waiting);

/// True in Starting and Listening.
bool running(const DictationState& s);

}  // namespace tarnwick_core::voice::dictation
