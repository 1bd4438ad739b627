/*
 * Chooses how long a silence to wait for after what was heard, and holds the phrase tables for
 * ending or cancelling an exchange. The delay depends first on the kind of question pending, then
 * on the last word spoken. The tables are built on first use and shared by reference from then on.
 * Lookups try more than one form of the text, so accents and capitals need not match the entries.
 */
#include "TurnEndPolicy.hpp"

#include <vector>

#include "IntentParser.hpp"
#include "WakePhrase.hpp"

namespace pemma::TurnEndPolicy {

namespace {

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t space = text.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? text.size() : space;
    // Consecutive spaces give no empty word.
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Tries the text as it is first, then its normalised form, so the tables must hold normalised
// entries.
bool matchesEither(const std::set<std::string, std::less<>>& table, std::string_view text) {
  return table.contains(text) || table.contains(IntentParser::normalise(text));
}

}  // namespace

const std::set<std::string, std::less<>>& conversationEndPhrases() {
  static const std::set<std::string, std::less<>> phrases{
      "merci", "c est bon", "c'est bon", "that s all", "that's all", "stop",    "laisse tomber",
      "annule", "annuler",  "cancel",    "never mind", "bye",        "au revoir"};
  return phrases;
}

const std::set<std::string, std::less<>>& extendingWords() {
  static const std::set<std::string, std::less<>> table{
      // conjunctions
      "et", "puis", "ensuite", "mais", "ou", "and", "then", "but", "or",
      // hesitations and fillers
      "euh", "heu", "hum", "hmm", "mmm", "bah", "ben", "bon", "genre", "enfin", "attends", "um", "uh", "uhm", "erm",
      "er", "like", "well", "wait",
      // articles and prepositions
      "de", "du", "le", "la", "les", "des", "un", "une", "a", "au", "aux", "sur", "dans", "avec", "pour", "the", "to",
      "on", "of", "in", "at", "with", "for",
      // verbs that expect an object
      "ajoute", "enleve", "retire", "supprime", "desactive", "active", "mets", "met", "lance", "joue", "balance",
      "demarre", "monte", "baisse", "coupe", "arrete", "add", "remove", "disable", "enable", "play", "start",
      "increase", "decrease", "set"};
  return table;
}

// An open question for a web search or a mail field counts as long, except the attachment step.
bool longAnswerAwaited(const std::optional<PendingVoiceQuestion>& q) {
  if (!q) return false;
  if (q->kind == PendingVoiceQuestion::Kind::webQuery) return true;
  return q->kind == PendingVoiceQuestion::Kind::mailStep && q->field != PendingVoiceQuestion::MailField::attachment;
}

// A long answer takes precedence over the words. Otherwise "ajoute le" ends in an extending word
// and gets EXTENDING_DELAY, while "ajoute la musique" gets DEFAULT_DELAY.
double silenceDelay(std::string_view text, bool longAnswer) {
  if (longAnswer) return LONG_ANSWER_DELAY;
  const auto pieces = words(trimSpacesAndTabs(text));
  if (pieces.empty()) return DEFAULT_DELAY;
  return matchesEither(extendingWords(), pieces.back()) ? EXTENDING_DELAY : DEFAULT_DELAY;
}

const std::set<std::string, std::less<>>& cancelPhrases() {
  static const std::set<std::string, std::less<>> phrases{"annule", "annuler", "cancel", "laisse tomber",
                                                          "never mind"};
  return phrases;
}

// The whole utterance must equal an entry: "stop" is one of the ending phrases, "stop the music"
// is not. Either of the two normalisations may produce the match.
bool isPhrase(const std::set<std::string, std::less<>>& phrases, std::string_view heard) {
  return phrases.contains(WakePhrase::normalise(heard)) || phrases.contains(IntentParser::normalise(heard));
}

}  // namespace pemma::TurnEndPolicy
