/*
 * Maps each BotState to a fixed lowercase text. The views point at string literals, so they stay
 * valid for the whole run.
 */
#include "BotState.hpp"

namespace pemma {

std::string_view botStateName(BotState state) {
  switch (state) {
    case BotState::idle: return "idle";
    case BotState::working: return "working";
    case BotState::thinking: return "thinking";
    case BotState::searching: return "searching";
    case BotState::approval: return "approval";
    case BotState::question: return "question";
    case BotState::error: return "error";
    case BotState::finished: return "finished";
    case BotState::ratelimit: return "ratelimit";
    case BotState::sleeping: return "sleeping";
    case BotState::dizzy: return "dizzy";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "idle";
}

}  // namespace pemma
