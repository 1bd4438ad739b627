/*
 * Chooses each session's figure and lays out grid cells with functions that share no state. A
 * matching custom agent's look wins; otherwise the id's hash decides, so an id keeps its figure
 * across runs.
 */
#include <tarnwick_core/office/office.hpp>

#include <fmt/format.h>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick_core::office {

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Unsigned, since a negative char would sign-extend and flip the hash's upper bits.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

Look hashed_look(std::string_view session_id) {
  const std::uint64_t h = fnv1a64(session_id);
  // The moduli must match those in `reduced`.
  return {std::uint8_t(h % 4), std::uint8_t((h >> 8) % 5), std::uint8_t((h >> 24) % 3)};
}

Look session_look(const model::Session& session, std::span<const settings::CustomAgent> custom_agents) {
  if (session.custom_agent) {
    // An id that matches no agent falls through to the hash.
    for (const auto& agent : custom_agents)
      if (agent.id == *session.custom_agent) return reduced({agent.look.skin, agent.look.hair, agent.look.style});
  }
  return hashed_look(session.id);
}

std::string debug_text(Look look) {
  return fmt::format("Look {{ skin: {}, hair: {}, style: {} }}", look.skin, look.hair, look.style);
}

std::vector<Cell> iso_grid(std::size_t count) {
  std::vector<Cell> cells;
  if (count == 0) return cells;
  // Counting up avoids floating-point rounding: 5 cells give 3 columns, the last at (1, 1).
  std::size_t columns = 0;
  while (columns * columns < count) ++columns;
  cells.reserve(count);
  for (std::size_t i = 0; i < count; ++i) cells.emplace_back(std::uint16_t(i % columns), std::uint16_t(i / columns));
  return cells;
}

}  // namespace tarnwick_core::office
