#pragma once
// The office scene's shared vocabulary: the speech bubbles, the figure each
// session shows on every screen (office, snapshot, the notch's faces), and
// the grid that places desks in the worlds other than the office.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_core/office/office_look.hpp>

namespace tarnwick_core::settings {
struct CustomAgent;
}
namespace tarnwick_core::model {
struct Session;
}

namespace tarnwick_core::office {

/// The speech bubble over a person; the order indexes the bubble sprites.
enum class Bubble : std::uint8_t { Permission, Question, Error, Debate };

/// 64-bit FNV-1a of the bytes (the published offset basis and prime).
std::uint64_t fnv1a64(std::string_view bytes);

/// The look derived from a session id alone.
Look hashed_look(std::string_view session_id);

/// The person of a session: the stored look of the first custom agent that
/// its `custom_agent` names (the agent's id, as sessions keep it; reduced
/// into range), else the hashed look of its id.
Look session_look(const model::Session& session, std::span<const settings::CustomAgent> custom_agents);

/// "Look { skin: 1, hair: 2, style: 0 }".
std::string debug_text(Look look);

/// A grid cell, (column, row).
using Cell = std::pair<std::uint16_t, std::uint16_t>;

/// `count` cells on ceil(sqrt(count)) columns, row by row.
std::vector<Cell> iso_grid(std::size_t count);

}  // namespace tarnwick_core::office
