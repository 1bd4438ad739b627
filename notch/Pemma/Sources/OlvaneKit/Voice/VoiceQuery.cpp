// The recognisers belong to the voice understanding module, which fills
// them in; until it does, no transcript is taken for one of these requests
// and every command goes on to the parser's word rules.
#include "VoiceQuery.hpp"

namespace pemma::VoiceQuery {

std::optional<MailRequest> mail(std::string_view) { return std::nullopt; }
std::optional<std::string> webQuery(std::string_view) { return std::nullopt; }
std::optional<VoiceTopic> topic(std::string_view) { return std::nullopt; }
std::optional<std::string> appToOpen(std::string_view) { return std::nullopt; }

}  // namespace pemma::VoiceQuery
