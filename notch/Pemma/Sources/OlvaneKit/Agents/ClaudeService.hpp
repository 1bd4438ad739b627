#pragma once
// The island chat's client. A turn appends the assistant's answer to
// `AppState.chatHistory` (streaming services fill one message as the text
// arrives) and clears `stateOverride` when it is over; a failed turn shows
// its text on the note screen. The program's service is LiveClaudeService
// (Pemma/Chat); tests put scripted ones in.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ChatRecords.hpp"

namespace pemma {

class AppState;

class ClaudeService {
 public:
  virtual ~ClaudeService() = default;
  /// Runs one turn for `query` with `context`; calls `done` on the main
  /// thread once the turn is over, whatever its outcome.
  virtual void chat(const std::string& query, const std::optional<PromptContext>& context, AppState& state,
                    std::function<void()> done) = 0;
  /// Stops the turn in flight, if any: nothing more of it reaches the chat
  /// and its `done` is not called.
  virtual void cancel() {}

  /// What was sent to the model and to subscription command lines; a new
  /// conversation empties both.
  std::vector<ChatMessage> conversationMessages;
  std::vector<ChatMessage> relayHistory;
};

/// The failure path: the mascot's error state, `text` on the note screen.
/// The user's message stays in the history.
void failChatTurn(AppState& state, std::string text);

/// A streamed answer: an empty assistant message appended now, its id
/// returned; each `streamAnswer` replaces its content with the text so far
/// (the first non-empty text ends the "thinking" look); `endAnswer` ends the
/// turn.
std::string beginStreamedAnswer(AppState& state);
void streamAnswer(AppState& state, std::string_view messageId, std::string textSoFar);
void endAnswer(AppState& state);

}  // namespace pemma
