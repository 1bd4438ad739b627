#pragma once
// What muting the speakers while the user dictates changes, worked out from
// what the sound server says about its sinks: which sinks, how each is
// silenced (its mute switch, else its volume down to zero), the record of
// each change kept in the defaults ("flowMuteLeftover") so that a mute left
// behind by a crash is undone at the next start, and how a sink is given
// back what was taken.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pemma {

/// One sink as the sound server reports it.
struct SinkInfo {
  std::string name;  ///< the sink's persistent name (its unique id here)
  bool running = false;
  bool combined = false;  ///< made by module-combine-sink
  bool muted = false;
  std::vector<std::uint32_t> channels;  ///< each channel's volume, the server's units
  bool operator==(const SinkInfo&) const = default;
};

/// What was done to one sink.
struct MuteChange {
  std::string uid;
  bool muted = false;  ///< the mute switch was turned on
  /// For a sink turned down instead: element and the scalar (0…1) it had.
  /// Element 0 is the whole sink (its channels were equal), 1…8 channels 0…7.
  std::vector<std::pair<std::uint32_t, float>> volumes;
  bool operator==(const MuteChange&) const = default;
};

/// The server's full volume.
inline constexpr std::uint32_t SINK_VOLUME_NORM = 0x10000U;

/// The sinks to silence, in order, each once: the default sink (also the
/// system's output), then every running sink not made by combining others.
std::vector<std::string> sinksToMute(std::string_view defaultSink, const std::vector<SinkInfo>& sinks);

/// The volume elements of a sink: 0 when its channels are all equal, else
/// 1… for channels 0…7.
std::vector<std::uint32_t> volumeElements(const std::vector<std::uint32_t>& channels);

/// The volume way for a sink: the channels with every element above zero set
/// to zero, and the change that records them (none when nothing was above zero).
std::optional<std::pair<std::vector<std::uint32_t>, MuteChange>> turnDown(const SinkInfo& sink);

/// The channels of a sink now at `current`, given back the recorded volumes.
std::vector<std::uint32_t> restoredChannels(std::vector<std::uint32_t> current, const MuteChange& change);

/// The stored form: a JSON array of {"uid", "muted", "volumes": [element,
/// volume, …]}.
std::string encodeMuteChanges(const std::vector<MuteChange>& changes);
/// None when the text is not that form (all three keys required).
std::optional<std::vector<MuteChange>> decodeMuteChanges(std::string_view data);

/// The log line of one mute.
std::string mutedLogLine(std::size_t changes);

}  // namespace pemma
