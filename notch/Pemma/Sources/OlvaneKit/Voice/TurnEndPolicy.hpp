#pragma once
// How long a spoken command may pause before the turn is over, and the
// phrases that close a follow-up conversation. Callers pass text already
// normalised (`WakePhrase::normalise`); `isEndPhrase` also accepts the
// command parser's form, so "c'est bon" and "enlève" count however the
// recogniser wrote them.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "VoiceActions.hpp"

namespace pemma::TurnEndPolicy {

inline constexpr double LONG_ANSWER_DELAY = 3.2;
inline constexpr double EXTENDING_DELAY = 2.6;
inline constexpr double DEFAULT_DELAY = 1.6;

/// The 13 phrases that end a conversation.
const std::set<std::string, std::less<>>& conversationEndPhrases();
/// The 76 words after which the user is likely to go on.
const std::set<std::string, std::less<>>& extendingWords();

/// 3.2 s while a long answer is awaited; else 2.6 s when the last word
/// extends the sentence, 1.6 s otherwise (an empty text included).
double silenceDelay(std::string_view text, bool longAnswer);

/// Whether the question waiting for its answer takes a long one: a mail's
/// recipient, subject or body, or a web query.
bool longAnswerAwaited(const std::optional<PendingVoiceQuestion>& question);

/// The whole heard text, in either normalised form (`WakePhrase::normalise`
/// or `IntentParser::normalise`), is one of `phrases`.
bool isPhrase(const std::set<std::string, std::less<>>& phrases, std::string_view heard);

/// The five phrases that cancel a command being spoken.
const std::set<std::string, std::less<>>& cancelPhrases();

}  // namespace pemma::TurnEndPolicy
