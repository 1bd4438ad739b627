#pragma once
// The voice command parser: a French or English transcript becomes voice
// intents by fixed word rules, with no model and no network. `normalise` is
// the one canonical form of spoken text the whole voice system compares.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VoiceIntent.hpp"

namespace pemma {

struct PillDefinition;

namespace IntentParser {

/// Lower case, apostrophes and hyphens turned into spaces, accents removed,
/// only letters, numbers and single spaces kept.
std::string normalise(std::string_view text);

/// The words of the unchanged text as transcribed (case, accents and
/// attached punctuation kept), split where `normalise` splits; pieces with
/// no letter or number left out.
std::vector<std::string> buildRawWords(std::string_view text);

/// The two word lists the parser's rules read, changed together.
struct Words {
  std::vector<std::string> words;  ///< normalised
  std::vector<std::string> raw;    ///< as transcribed, at the same indices
  bool operator==(const Words&) const = default;
};

/// The parser's preparation of a text: fillers, a trailing location and a
/// trailing "instead" removed, leading interjections and one politeness
/// prefix dropped, French verb forms turned into the command form. None
/// when fillers or the trailing phrases leave no word (the parse ends on
/// `unknown`); the word list may still come back empty.
std::optional<Words> prepare(std::string_view text);

/// One spoken command as exactly one intent (`unknown` when no rule
/// understands it). `pills` are the pills the names may mean.
VoiceIntent parse(std::string_view text, std::span<const PillDefinition> pills);

/// A command that chains actions, cut into clauses parsed one by one; none
/// unless it gives at least two intents and every clause is understood.
std::optional<std::vector<VoiceIntent>> parseMultiAction(std::string_view text, std::span<const PillDefinition> pills);

/// The clauses of one piece of text, cut before each action verb after the
/// first, connector words trimmed from both ends.
std::vector<std::string> splitOnActionVerbs(std::string_view piece);

}  // namespace IntentParser
}  // namespace pemma
