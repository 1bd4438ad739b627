/*
 * Tracks the sessions reported under each pill and answers whose project the pill shows and what
 * an ending ends. note, endTurn and end each sweep the pill's silent sessions before applying
 * their own change, so their answers rest on current entries. The const queries take no time and
 * do not sweep; they see what the last of those calls left. Each pill keeps an order list beside
 * its session map, and both must be changed together.
 */
#include "PillSessionRegistry.hpp"

#include <algorithm>

namespace pemma {

namespace {

// Both limits are exclusive: a session silent for exactly 1800 seconds still counts as working,
// one silent for 1801 does not. Losing the working flag leaves lastWorked alone, so the session
// can still own the display.
void sweep(PillSessionRegistry::Pill& pill, Instant now) {
  for (auto it = pill.sessions.begin(); it != pill.sessions.end();) {
    const double silence = Seconds(now - it->second.lastSeen).count();
    if (silence > PillSessionRegistry::forgetAfter) {
      // The id is taken from the map node, so the order list must be cleaned before that node is
      // erased.
      std::erase(pill.order, it->first);
      it = pill.sessions.erase(it);
      continue;
    }
    if (it->second.isWorking && silence > PillSessionRegistry::idleAfter) it->second.isWorking = false;
    ++it;
  }
}

PillSessionRegistry::Display displayOf(const std::string& id, const PillSessionRegistry::Session& s) {
  return {id, s.projectName, s.cwd, s.hostApp, s.bundleId};
}

}  // namespace

// Because the sweep runs first, a session returning after more than 12 hours is added afresh at
// the end of the order with none of its old details.
void PillSessionRegistry::note(const std::string& pill, const Display& display, bool working, Instant now) {
  Pill& entry = pills[pill];
  sweep(entry, now);
  auto [it, added] = entry.sessions.try_emplace(display.session);
  Session& session = it->second;
  if (added) {
    entry.order.push_back(display.session);
    session.lastSeen = now;
  }
  // The project name is replaced even by an empty one, while an empty folder or bundle id, or an
  // absent host app, keeps the value already known.
  session.projectName = display.projectName;
  if (!display.cwd.empty()) session.cwd = display.cwd;
  if (display.hostApp) session.hostApp = display.hostApp;
  if (!display.bundleId.empty()) session.bundleId = display.bundleId;
  if (working) {
    session.isWorking = true;
    session.lastWorked = now;
  }
  session.lastSeen = now;
}

// An unknown session is not added. The result is session while another session of the pill still
// works, otherwise pill, even if idle sessions remain registered.
TerminalScope PillSessionRegistry::endTurn(const std::string& pill, const std::string& session, Instant now) {
  Pill& entry = pills[pill];
  sweep(entry, now);
  if (auto it = entry.sessions.find(session); it != entry.sessions.end()) {
    it->second.isWorking = false;
    it->second.lastSeen = now;
    it->second.lastWorked = now;
  }
  const bool working = std::any_of(entry.sessions.begin(), entry.sessions.end(),
                                   [](const auto& s) { return s.second.isWorking; });
  // Indexing the map above creates an entry for an unknown pill, and the sweep may empty a known
  // one; neither is left behind.
  if (entry.order.empty()) pills.erase(pill);
  return working ? TerminalScope::session : TerminalScope::pill;
}

// Unlike endTurn, any remaining session, idle or not, keeps the pill: with A ended and B idle the
// result is session.
TerminalScope PillSessionRegistry::end(const std::string& pill, const std::string& session, Instant now) {
  Pill& entry = pills[pill];
  sweep(entry, now);
  std::erase(entry.order, session);
  entry.sessions.erase(session);
  if (!entry.order.empty()) return TerminalScope::session;
  pills.erase(pill);
  return TerminalScope::pill;
}

int PillSessionRegistry::workingCount(const std::string& pill) const {
  auto it = pills.find(pill);
  if (it == pills.end()) return 0;
  return static_cast<int>(std::count_if(it->second.sessions.begin(), it->second.sessions.end(),
                                        [](const auto& s) { return s.second.isWorking; }));
}

std::optional<PillSessionRegistry::Display> PillSessionRegistry::display(const std::string& pill,
                                                                        const std::string& session) const {
  auto it = pills.find(pill);
  if (it == pills.end()) return std::nullopt;
  auto found = it->second.sessions.find(session);
  if (found == it->second.sessions.end()) return std::nullopt;
  return displayOf(session, found->second);
}

std::optional<PillSessionRegistry::Display> PillSessionRegistry::displayOwner(const std::string& pill) const {
  auto it = pills.find(pill);
  if (it == pills.end() || it->second.order.empty()) return std::nullopt;
  const Pill& entry = it->second;
  const std::string* owner = nullptr;
  Instant latest = Instant::min();
  for (const std::string& id : entry.order) {
    auto found = entry.sessions.find(id);
    if (found == entry.sessions.end()) continue;
    if (found->second.isWorking) return displayOf(id, found->second);
    // The null test lets a session that never worked be chosen, since its lastWorked equals the
    // starting value. The strict comparison keeps the earlier noted session on a tie: with work at
    // 10, 20 and 20, the second one wins.
    if (owner == nullptr || found->second.lastWorked > latest) {
      owner = &id;
      latest = found->second.lastWorked;
    }
  }
  if (owner == nullptr) return std::nullopt;
  return displayOf(*owner, entry.sessions.at(*owner));
}

}  // namespace pemma
