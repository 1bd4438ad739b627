#pragma once
// The rule-based reader of a finished voice transcript in French or English:
// the status question it asks, whether it reads as a question, its language,
// a web search, an application to open, an e-mail to write, a spoken
// address, and the clean-up of the answers of the mail conversation. Pure
// functions of the text; no state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VoiceIntent.hpp"

namespace pemma::VoiceQuery {

/// One word of a transcript: its normalised form and where it stands in the
/// text as received (byte offsets).
struct Token {
  std::string norm;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const Token&) const = default;
};

std::optional<VoiceTopic> topic(std::string_view transcript);
bool looksLikeQuestion(std::string_view transcript);
bool looksFrench(std::string_view text);
/// None when the transcript is no web-search request; empty when it is one
/// that names nothing to look up.
std::optional<std::string> webQuery(std::string_view transcript);
/// The application an opening verb asks for, in the user's own wording.
std::optional<std::string> appToOpen(std::string_view transcript);
std::vector<Token> tokens(std::string_view transcript);
std::vector<std::string> rawWords(std::string_view transcript);
/// The text without any leading run of the lead-ins (longest first, whole
/// words, case and accents ignored) and the punctuation around them.
std::string stripLead(std::string_view text, const std::vector<std::string_view>& leadIns);
/// A text heard twice over ("Paul Martin Paul Martin") given once.
std::string collapseRepeat(std::string_view text);

std::optional<MailRequest> mail(std::string_view transcript);
/// The address a text spells out ("paul point martin arobase gmail point com").
std::optional<std::string> spokenEmail(std::string_view text);
/// The names to look a spoken contact up under, best first.
std::vector<std::string> contactCandidates(std::string_view text);
/// A short complete mail (greeting, the sentence, closing) from an instruction.
std::string simpleMail(std::string_view instruction);
std::string recipientAnswer(std::string_view answer);
/// Empty when the user wants no subject.
std::string subjectAnswer(std::string_view answer);
struct BodyAnswer {
  std::optional<std::string> body;
  std::optional<std::string> instruction;
  bool operator==(const BodyAnswer&) const = default;
};
BodyAnswer bodyAnswer(std::string_view answer);
std::optional<std::string> attachmentAnswer(std::string_view answer);
std::string instructionText(std::string_view text);

}  // namespace pemma::VoiceQuery
