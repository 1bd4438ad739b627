#pragma once
// The voice assistant's follow-up context: the last intent it carried out,
// against which a fragment ("et Codex aussi", "annule ça", a pill's name)
// becomes a whole intent.

#include <optional>
#include <span>
#include <string_view>

#include "VoiceIntent.hpp"

namespace pemma {

struct PillDefinition;

struct ConversationContext {
  std::optional<VoiceIntent> lastIntent;

  /// The fragment as the same action on another pill, or as the inverse of
  /// the last action; none when it is neither.
  std::optional<VoiceIntent> resolveRelative(std::string_view text, std::span<const PillDefinition> pills) const;
};

}  // namespace pemma
