/*
 * Applies the steps of a chat turn to the shared AppState and signals each change. A streamed turn
 * begins with an empty message, fills it by id and then ends.
 */
#include "ClaudeService.hpp"

#include "../Shared/AppState.hpp"

namespace pemma {

void failChatTurn(AppState& state, std::string text) {
  state.stateOverride = BotState::error;
  state.noteMessage = std::move(text);
  state.view = IslandView::note;
  state.signalChange();
}

std::string beginStreamedAnswer(AppState& state) {
  state.chatHistory.push_back(chatMessage(ChatRole::assistant, ""));
  state.signalChange();
  return state.chatHistory.back().id;
}

void streamAnswer(AppState& state, std::string_view messageId, std::string textSoFar) {
  for (auto& message : state.chatHistory) {
    if (message.id != messageId) continue;
    // Only the thinking look is cleared, so another override such as error survives late text. An
    // unknown id changes nothing.
    if (!textSoFar.empty() && state.stateOverride == BotState::thinking) state.stateOverride.reset();
    message.content = std::move(textSoFar);
    state.signalChange();
    return;
  }
}

void endAnswer(AppState& state) {
  state.stateOverride.reset();
  state.signalChange();
}

}  // namespace pemma
