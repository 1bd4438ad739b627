#pragma once
// The data behind a spoken answer, read from the central state at the
// moment of the question and worded for speech in French or English (ICU's
// fr_FR or en_US formatters for money, ages, dates and durations). Stripe's
// takings of the day and the weather come from the network and are added by
// the live provider.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "../Shared/Instant.hpp"
#include "../Agents/PlanUsage.hpp"
#include "VoiceIntent.hpp"
#include "VoiceSnapshot.hpp"

namespace pemma {

class AppState;

namespace VoiceFormat {
/// Minor units as money in the currency (upper-cased code): "1 234,56 €",
/// "$1,234.56"; without a formatter the whole units, a space and the code.
std::string money(std::int64_t minorUnits, const std::string& currency, bool french);
/// How long ago, one unit of day, hour or minute, at least a minute: "3 hours".
std::string age(Instant date, Instant now, bool french);
/// A start time with relative days ("tomorrow, 10:00").
std::string when(Instant date, bool french);
/// A duration in at most two units of day, hour and minute; none when not ahead.
std::optional<std::string> until(Instant moment, Instant now, bool french);
/// A plan usage as the answers read it.
std::optional<VoiceSnapshot::Plan> plan(const std::optional<PlanUsage>& usage, Instant now, bool french);
}  // namespace VoiceFormat

struct SnapshotSources {
  /// The cached keychain value of an account (none: not stored).
  std::function<std::optional<std::string>(const std::string&)> secret;
  /// What plays now (Music first, then Spotify), title and artist.
  std::function<std::optional<VoiceSnapshot::Track>()> nowPlaying;
  Instant now{};
};

/// The topic's fields from the central state (Stripe without today's total,
/// weather left to the caller); `configured` false when the topic's key is
/// not stored.
VoiceSnapshot snapshotFromState(VoiceTopic topic, bool french, const AppState& state, const SnapshotSources& sources);

/// The keychain account an integration topic needs; none for the others.
std::optional<std::string> topicAccount(VoiceTopic topic);

}  // namespace pemma
