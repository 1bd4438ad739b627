/*
 * Looks up two marker texts for the agent and searches the pane from the bottom up for both,
 * giving false for an agent without markers.
 */
#include <tarnwick_core/supervision/trust_pane.hpp>

#include <optional>

#include <tarnwick_core/lang/pane_lines.hpp>

namespace tarnwick_core::trust_pane {

namespace {

struct Markers {
  std::string_view first;
  std::string_view second;
};

std::optional<Markers> markers(model::Agent agent) {
  switch (agent) {
    case model::Agent::Cursor: return Markers{"[a] Trust this workspace", "[q] Quit"};
    case model::Agent::Gemini: return Markers{"1. Trust folder (", "Don't trust"};
    case model::Agent::Antigravity: return Markers{"Yes, I trust this folder", "No, exit"};
    default: return std::nullopt;
  }
}

}  // namespace

bool trust_prompt(model::Agent agent, std::string_view pane) {
  auto m = markers(agent);
  if (!m) return false;
  auto lines = pane_lines::split(pane);
  bool first = false;
  bool second = false;
  int kept = 0;
  // Blank lines don't use up the twelve, so empty space below the prompt can't push it out of
  // reach.
  for (auto it = lines.rbegin(); it != lines.rend() && kept < 12; ++it) {
    if (pane_lines::blank(*it)) continue;
    ++kept;
    // Each marker is remembered once seen, so they may stand on different lines and in either
    // order.
    first = first || it->find(m->first) != std::string_view::npos;
    second = second || it->find(m->second) != std::string_view::npos;
  }
  return first && second;
}

}  // namespace tarnwick_core::trust_pane
