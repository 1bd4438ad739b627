#pragma once
// The wake phrase's text rules: "ok" or "hey" and the assistant's name, as
// the recogniser writes them (with the name's two-word form and its usual
// mis-hearings), split from the command that follows; and the reasons a
// wake is dropped because the island needs the user's hands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../Island/IslandModel.hpp"

namespace pemma {

namespace WakePhrase {

/// The name after normalisation, its two-word form, the spellings the
/// recogniser hears for it and the fragments that make a word "near" it.
inline constexpr std::string_view NAME = "olvane";
const std::vector<std::string>& twoWordName();
const std::vector<std::pair<std::string, std::string>>& rewrites();
const std::vector<std::string>& nearWakeFragments();

/// Lower case, punctuation deleted (no space put in its place), white
/// space trimmed at both ends; inner spaces and accents stay.
std::string normalise(std::string_view text);

/// One word as the spotter compares it: normalised, then the mis-hearing
/// rewrites ("okay" becomes "ok").
std::string matchForm(std::string_view word);

struct SplitResult {
  bool found = false;
  std::string command;  ///< the words after the last wake phrase, as heard
  bool operator==(const SplitResult&) const = default;
};

/// Finds the last wake phrase in `text` and returns what follows it.
SplitResult split(std::string_view text);

/// Words of `text` cut at single spaces, empty pieces left out.
std::vector<std::string_view> spaceWords(std::string_view text);

}  // namespace WakePhrase

namespace VoiceWakeFilter {

/// Why a wake must be ignored now, or none: "approval shown", "question
/// shown" or "chat shown".
std::optional<std::string> wakeBlocked(IslandView view, IslandMode mode, bool pendingApproval);

}  // namespace VoiceWakeFilter

}  // namespace pemma
