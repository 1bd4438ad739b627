#pragma once
// Which sessions start or stop waiting for the person between two status
// reports, and which of the new ones get a desktop notification: one per
// wait (again when it switches between permission and question), none for
// a session the person is looking at, taken back when the wait ends.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tarnwick_core/agent_state/agent_state.hpp>

namespace tarnwick::waiting {

using tarnwick_core::agent_state::AgentState;

/// The sessions last seen waiting, with the kind of wait.
struct NotifyTracker {
  std::map<std::string, AgentState> notified;
};

/// What one comparison found.
struct Changes {
  std::vector<std::string> cleared;  ///< stopped waiting
  std::vector<std::string> started;  ///< started waiting (or switched kind) and are not visible
  bool operator==(const Changes&) const = default;
};

/// True for permission and question.
bool is_waiting(AgentState state);

/// Brings the tracker up to date with `states`; a visible session is
/// recorded without being listed as started.
Changes compare(NotifyTracker& tracker, const std::map<std::string, AgentState>& states,
                const std::set<std::string>& visible);

/// The started ids, in order, that get a desktop notification: all of them
/// when `desktop_for_all` or the notch feed shows none, else those the feed
/// does not show.
std::vector<std::string> macos_alert_ids(const std::vector<std::string>& started, bool desktop_for_all,
                                         const std::set<std::string>& feed);

/// The notification body of a waiting state; nothing for the others.
std::optional<std::string> waiting_label(AgentState state);

}  // namespace tarnwick::waiting
