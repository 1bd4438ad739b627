#pragma once
// What a pill's agent is doing, in the island's order of cases.

#include <string_view>

namespace pemma {

enum class BotState {
  idle,
  working,
  thinking,
  searching,
  approval,  ///< the agent waits for an approval
  question,
  error,
  finished,
  ratelimit,
  sleeping,
  dizzy,
};

/// The case's name as written in code and logs ("idle", "working", ...).
std::string_view botStateName(BotState state);

}  // namespace pemma
