#pragma once
// The spoken answer to a data question: fixed French and English sentences
// with a snapshot's values put in.

#include <string>
#include <string_view>

#include "VoiceIntent.hpp"
#include "VoiceSnapshot.hpp"

namespace pemma::VoiceAnswer {

std::string text(VoiceTopic topic, const VoiceSnapshot& snapshot, bool french);
/// What a session in that state is doing ("is working").
std::string stateText(std::string_view state, bool french);
/// The words for a WMO weather code ("partly cloudy").
std::string weatherText(int code, bool french);
/// The name the answers give the topic's integration.
std::string serviceName(VoiceTopic topic);

}  // namespace pemma::VoiceAnswer

namespace pemma::VoiceQuery {
/// A model's answer made fit to be read aloud: links down to their labels,
/// addresses, citation marks, headings, bullets and emphasis gone, one line.
std::string spokenText(std::string_view text);
}  // namespace pemma::VoiceQuery
