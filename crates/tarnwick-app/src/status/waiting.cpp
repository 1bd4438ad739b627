/*
 * Compares each new map of agent states with the sessions remembered as waiting, then helps choose
 * which new waits raise a desktop alert and with what text.
 */
#include <tarnwick_app/status/waiting.hpp>

#include <tarnwick_app/status/status.hpp>

namespace tarnwick::waiting {

bool is_waiting(AgentState state) { return state == AgentState::Permission || state == AgentState::Question; }

Changes compare(NotifyTracker& tracker, const std::map<std::string, AgentState>& states,
                const std::set<std::string>& visible) {
  Changes changes;
  // A session missing from states counts as no longer waiting, so a deleted one is cleared too.
  std::erase_if(tracker.notified, [&](const auto& entry) {
    auto now = states.find(entry.first);
    if (now != states.end() && is_waiting(now->second)) return false;
    changes.cleared.push_back(entry.first);
    return true;
  });
  for (const auto& [id, state] : states) {
    if (!is_waiting(state)) continue;
    auto [slot, inserted] = tracker.notified.try_emplace(id, state);
    const bool changed = inserted || slot->second != state;
    slot->second = state;
    // Permission turning into Question is listed again. A visible session was recorded above, so
    // looking away later during the same wait does not list it.
    if (changed && !visible.contains(id)) changes.started.push_back(id);
  }
  return changes;
}

std::vector<std::string> macos_alert_ids(const std::vector<std::string>& started, bool desktop_for_all,
                                         const std::set<std::string>& feed) {
  if (desktop_for_all || feed.empty()) return started;
  std::vector<std::string> ids;
  for (const std::string& id : started) {
    if (!feed.contains(id)) ids.push_back(id);
  }
  return ids;
}

std::optional<std::string> waiting_label(AgentState state) {
  if (!is_waiting(state)) return std::nullopt;
  return std::string(status::agent_state_label(state));
}

}  // namespace tarnwick::waiting
