#pragma once
// The query recognisers the command parser asks before its own word rules:
// an e-mail to write, a web search, a status question and an application to
// open. Each is given the transcript unchanged and answers only when the
// text is plainly that request.

#include <optional>
#include <string>
#include <string_view>

#include "VoiceIntent.hpp"

namespace pemma::VoiceQuery {

std::optional<MailRequest> mail(std::string_view transcript);
std::optional<std::string> webQuery(std::string_view transcript);
std::optional<VoiceTopic> topic(std::string_view transcript);
std::optional<std::string> appToOpen(std::string_view transcript);

}  // namespace pemma::VoiceQuery
