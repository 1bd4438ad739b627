/*
 * Works out which sinks to silence, the channel volumes that do it and how to bring them back,
 * without touching the sound server. sinksToMute picks the sinks, and turnDown gives a sink's new
 * channels along with a MuteChange that remembers the old levels. The changes can be written as
 * JSON and read back later, and restoredChannels then applies one to the sink's channels as they
 * are at that moment.
 */
#include "MutePlan.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace pemma {

std::vector<std::string> sinksToMute(std::string_view defaultSink, const std::vector<SinkInfo>& sinks) {
  std::vector<std::string> out;
  auto add = [&](std::string_view name) {
    // A default sink that is also running would otherwise be listed twice.
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  };
  // The default sink only when the server has it.
  for (const SinkInfo& s : sinks)
    if (s.name == defaultSink) add(s.name);
  // The default sink is already in, even when idle or combined; these conditions apply to the
  // others.
  for (const SinkInfo& s : sinks)
    if (s.running && !s.combined) add(s.name);
  return out;
}

// Element 0 stands for all channels together, n for channel n - 1. Volumes {5, 5} give {0}, {5, 7}
// give {1, 2}. Unequal channels past the eighth get no element.
std::vector<std::uint32_t> volumeElements(const std::vector<std::uint32_t>& channels) {
  if (channels.empty()) return {};
  if (std::all_of(channels.begin(), channels.end(), [&](std::uint32_t v) { return v == channels.front(); })) return {0};
  std::vector<std::uint32_t> out;
  for (std::uint32_t c = 0; c < channels.size() && c < 8; ++c) out.push_back(c + 1);
  return out;
}

std::optional<std::pair<std::vector<std::uint32_t>, MuteChange>> turnDown(const SinkInfo& sink) {
  std::vector<std::uint32_t> channels = sink.channels;
  MuteChange change{.uid = sink.name};
  for (std::uint32_t element : volumeElements(channels)) {
    const std::uint32_t before = element == 0 ? channels.front() : channels[element - 1];
    // A silent channel is not recorded, so restoring leaves it as it is then. If nothing was
    // audible, there is no change at all.
    if (before == 0) continue;
    // Stored as a share of the normal volume, not as the raw number.
    change.volumes.emplace_back(element, float(double(before) / SINK_VOLUME_NORM));
    if (element == 0) std::fill(channels.begin(), channels.end(), 0U);
    else channels[element - 1] = 0;
  }
  if (change.volumes.empty()) return std::nullopt;
  return std::pair{std::move(channels), std::move(change)};
}

// The channel count may have changed since: element 0 fills however many there are now, and
// elements beyond the end are skipped.
std::vector<std::uint32_t> restoredChannels(std::vector<std::uint32_t> current, const MuteChange& change) {
  for (const auto& [element, scalar] : change.volumes) {
    const auto value = std::uint32_t(std::lround(std::clamp(double(scalar), 0.0, 16.0) * SINK_VOLUME_NORM));
    if (element == 0) std::fill(current.begin(), current.end(), value);
    else if (element <= current.size()) current[element - 1] = value;
  }
  return current;
}

std::string encodeMuteChanges(const std::vector<MuteChange>& changes) {
  nlohmann::json out = nlohmann::json::array();
  for (const MuteChange& c : changes) {
    nlohmann::json volumes = nlohmann::json::array();
    for (const auto& [element, scalar] : c.volumes) {
      // Pairs are written flat: (1, 0.5) and (2, 0.25) become [1, 0.5, 2, 0.25]. decodeMuteChanges
      // relies on this order and on the even length.
      volumes.push_back(element);
      volumes.push_back(scalar);
    }
    out.push_back({{"uid", c.uid}, {"muted", c.muted}, {"volumes", volumes}});
  }
  return out.dump();
}

std::optional<std::vector<MuteChange>> decodeMuteChanges(std::string_view data) {
  // With exceptions switched off, broken text comes back as a discarded value.
  const auto json = nlohmann::json::parse(data, nullptr, false);
  if (json.is_discarded() || !json.is_array()) return std::nullopt;
  std::vector<MuteChange> out;
  for (const auto& item : json) {
    // One bad entry rejects the whole list, so a caller never gets part of it. An empty array is
    // valid and gives an empty list.
    if (!item.is_object()) return std::nullopt;
    const auto uid = item.find("uid");
    const auto muted = item.find("muted");
    const auto volumes = item.find("volumes");
    if (uid == item.end() || !uid->is_string() || muted == item.end() || !muted->is_boolean() ||
        volumes == item.end() || !volumes->is_array() || volumes->size() % 2 != 0)
      return std::nullopt;
    MuteChange c{.uid = uid->get<std::string>(), .muted = muted->get<bool>()};
    for (std::size_t i = 0; i < volumes->size(); i += 2) {
      const auto& element = (*volumes)[i];
      const auto& scalar = (*volumes)[i + 1];
      // The range is checked in 64 bits first, because narrowing to 32 would silently wrap a
      // larger number.
      if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 0xffffffffULL || !scalar.is_number())
        return std::nullopt;
      c.volumes.emplace_back(element.get<std::uint32_t>(), scalar.get<float>());
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::string mutedLogLine(std::size_t changes) {
  return "[Zare] Mac muted while listening (" + std::to_string(changes) + " output(s))";
}

}  // namespace pemma
