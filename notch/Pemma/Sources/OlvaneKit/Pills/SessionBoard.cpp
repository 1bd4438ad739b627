/*
 * Decides how several sessions share one pill: which one the pill shows, which get lines beneath
 * it and which are popped out as pills of their own. Callers change a session through
 * SessionBoard::session, which marks it stale; updateLines later takes those marks to refresh only
 * the text that may have changed. Popped-out sessions stay on the board but are passed over by
 * shown and the lines until fold brings them back. The question queue and the launcher's recent
 * folders are separate state with no link to the board.
 */
#include "SessionBoard.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>

namespace pemma {

namespace {

// The limit is inclusive: at exactly since plus the given seconds the answer is already true.
bool due(Instant since, double seconds, Instant now) { return now >= since + secondsOf(seconds); }

bool isWaiting(const std::set<std::string>& waiting, const std::string& key) { return waiting.count(key) > 0; }

/// The sessions of a pill that get a line: those not popped out, in
/// first-seen order; none when fewer than two.
std::vector<std::pair<const std::string*, const BoardSession*>> linedSessions(const BoardPill& entry) {
  // The pairs point into the entry's order and sessions, so they may be used only until either is
  // changed.
  std::vector<std::pair<const std::string*, const BoardSession*>> result;
  for (const std::string& key : entry.order) {
    if (entry.popped.count(key)) continue;
    auto session = entry.sessions.find(key);
    if (session != entry.sessions.end()) result.emplace_back(&key, &session->second);
  }
  // With a single session left there is nothing to tell apart, so popping out one of two sessions
  // removes both lines.
  if (result.size() < 2) result.clear();
  return result;
}

}  // namespace

void BoardSession::appendStep(std::string step) {
  steps.push_back(std::move(step));
  // Drops from the front, so the newest maxSteps steps remain and back() stays the latest, which
  // lineStep relies on.
  if (steps.size() > maxSteps) steps.erase(steps.begin(), steps.end() - maxSteps);
}

// Turns the latest step into display text. A step made of the marker, a text, a tab and three
// numbers, such as "Edit", tab, "12:3:7", becomes "Edit +12 −3"; the third number is required but
// not shown. A step that departs from that form is returned unchanged.
std::string lineStep(const std::vector<std::string>& steps) {
  if (steps.empty()) return {};
  const std::string& step = steps.back();
  static const std::string marker = "\uE001";
  if (step.rfind(marker, 0) != 0) return step;
  const auto tab = step.find('\t', marker.size());
  if (tab == std::string::npos) return step;
  std::vector<std::string> parts;
  std::size_t from = tab + 1;
  while (true) {
    auto colon = step.find(':', from);
    // The last part has no colon behind it and runs to the end of the step. Empty parts are kept,
    // so "12::7" gives three parts and then fails the digit test.
    parts.push_back(step.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  auto decimal = [](const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  if (parts.size() != 3 || !std::all_of(parts.begin(), parts.end(), decimal)) return step;
  return step.substr(marker.size(), tab - marker.size()) + " +" + parts[0] + " \u2212" + parts[1];
}

std::string popOutPillId(std::string_view pill, int number) {
  return std::string(pill) + "#" + std::to_string(number);
}

// Undoes popOutPillId: "agent_codex#2" gives "agent_codex". The result views the caller's text and
// must not outlive it.
std::string_view basePillId(std::string_view pill) { return pill.substr(0, pill.find('#')); }

// Brings popped-out sessions back into the pill and returns the pill ids that vanish, lowest
// number first. A pop-out folds once foldDelay has passed since it was made, unless its session is
// waiting. recheck is the earliest moment at which another becomes due, so the caller knows when
// to ask again; it stays empty if none is pending.
FoldResult SessionBoard::fold(const std::string& pill, const std::set<std::string>& waiting, Instant now) {
  FoldResult result;
  auto found = pills.find(pill);
  if (found == pills.end()) return result;
  BoardPill& entry = found->second;

  // A sorted copy is walked because entries are erased from popped inside the loop.
  std::vector<std::pair<std::string, PopOut>> byNumber(entry.popped.begin(), entry.popped.end());
  std::sort(byNumber.begin(), byNumber.end(),
            [](const auto& a, const auto& b) { return a.second.number < b.second.number; });
  // When every session is popped out the pill itself has none to show, so all of them fold at
  // once, whatever their age and even while waiting.
  bool allOut = std::all_of(entry.order.begin(), entry.order.end(),
                            [&](const std::string& key) { return entry.popped.count(key) > 0; });
  for (const auto& [key, out] : byNumber) {
    bool foldBack = allOut;
    if (!allOut && !isWaiting(waiting, key)) {
      Instant at = out.since + secondsOf(foldDelay);
      if (now >= at) {
        // A waiting session sets no recheck, as time alone will not fold it; fold has to be called
        // again once it stops waiting.
        foldBack = true;
      } else if (!result.recheck || at < *result.recheck) {
        result.recheck = at;
      }
    }
    if (foldBack) {
      entry.popped.erase(key);
      result.folded.push_back(popOutPillId(pill, out.number));
    }
  }
  return result;
}

// Finds or creates the session, and the pill with it. Each call marks the session stale because
// the caller can alter title and steps through the reference. Fetch it anew for each change: a
// text change made through a reference kept past the next updateLines is not marked.
BoardSession& SessionBoard::session(const std::string& pill, const std::string& key) {
  BoardPill& entry = pills[pill];
  auto [it, added] = entry.sessions.try_emplace(key);
  if (added) entry.order.push_back(key);
  entry.stale.insert(key);
  return it->second;
}

std::vector<std::pair<std::string, BoardSession>> SessionBoard::lines(const std::string& pill) const {
  std::vector<std::pair<std::string, BoardSession>> result;
  auto found = pills.find(pill);
  if (found == pills.end()) return result;
  for (const auto& [key, session] : linedSessions(found->second)) result.emplace_back(*key, *session);
  return result;
}

// Brings the caller's lines up to date and tells whether anything changed. Unchanged session ids
// in the same order are updated in place; otherwise the list is rebuilt around the lines that can
// be reused.
bool SessionBoard::updateLines(const std::string& pill, std::vector<SessionLine>& lines,
                               const std::map<std::string, BotState>& waiting, const std::optional<std::string>& shown) {
  std::vector<std::pair<const std::string*, const BoardSession*>> sessions;
  std::set<std::string> stale;
  if (auto found = pills.find(pill); found != pills.end()) {
    sessions = linedSessions(found->second);
    // The swap empties the board's set, so the marks serve one call only, and the same vector
    // should be passed each time for a pill. Marks used up while no lines exist do no harm, as a
    // session without an old line is built in full.
    stale.swap(found->second.stale);
  }
  auto make = [](SessionLine& line, const std::string& key, const BoardSession& session) {
    bool changed = false;
    // Assigns only on a difference, so a stale session whose text is the same as before does not
    // report a change.
    auto set = [&](auto& field, auto value) {
      if (field == value) return;
      field = std::move(value);
      changed = true;
    };
    set(line.id, key);
    set(line.title, session.title);
    set(line.lastStep, lineStep(session.steps));
    return changed;
  };
  // Runs for every line, stale or not, because the waiting cards and the shown session can change
  // without the session being touched. A waiting card's state takes precedence over the session's
  // own.
  auto mark = [&](SessionLine& line, const std::string& key, const BoardSession& session) {
    auto card = waiting.find(key);
    const BotState state = card == waiting.end() ? session.state : card->second;
    const bool isShown = shown == key;
    const bool changed = line.state != state || line.isShown != isShown;
    line.state = state;
    line.isShown = isShown;
    return changed;
  };

  // The sizes are compared first because this form of std::equal reads as many sessions as there
  // are lines.
  const bool sameSessions =
      lines.size() == sessions.size() &&
      std::equal(lines.begin(), lines.end(), sessions.begin(), [](const SessionLine& line, const auto& session) {
        return line.id == *session.first;
      });
  if (sameSessions) {
    bool changed = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto& [key, session] = sessions[i];
      if (stale.count(*key)) changed |= make(lines[i], *key, *session);
      changed |= mark(lines[i], *key, *session);
    }
    return changed;
  }
  // Sessions came, went or were popped out: the lines of the others move along.
  std::vector<SessionLine> updated;
  updated.reserve(sessions.size());
  // Marks lines already moved from, whose id can no longer be relied on in the search.
  std::vector<bool> taken(lines.size(), false);
  for (const auto& [key, session] : sessions) {
    SessionLine line;
    std::size_t at = 0;
    while (at < lines.size() && (taken[at] || lines[at].id != *key)) ++at;
    // An old line is reused only if its text is still current; a stale session gets a new one.
    if (at < lines.size() && !stale.count(*key)) {
      taken[at] = true;
      line = std::move(lines[at]);
    } else {
      make(line, *key, *session);
    }
    mark(line, *key, *session);
    updated.push_back(std::move(line));
  }
  lines = std::move(updated);
  return true;
}

// Gives the session a pill of its own, or returns nothing if it is unknown or would leave the pill
// without a recently active session. Popping out a session twice returns the same id and does not
// restart its fold delay.
std::optional<std::string> SessionBoard::popOut(const std::string& pill, const std::string& session, Instant now) {
  auto found = pills.find(pill);
  if (found == pills.end()) return std::nullopt;
  BoardPill& entry = found->second;
  if (auto out = entry.popped.find(session); out != entry.popped.end())
    return popOutPillId(pill, out->second.number);
  if (!entry.sessions.count(session)) return std::nullopt;
  // Another session must remain in the pill, not popped out itself and active within
  // recentActivity; one that has been quiet longer does not count.
  bool shared = std::any_of(entry.order.begin(), entry.order.end(), [&](const std::string& key) {
    if (key == session || entry.popped.count(key)) return false;
    auto other = entry.sessions.find(key);
    return other != entry.sessions.end() && !due(other->second.lastActive, recentActivity, now);
  });
  if (!shared) return std::nullopt;
  // Numbers start at 2 and the lowest free one is taken: with 2 and 4 in use the next is 3. A
  // folded number can thus be given out again.
  int number = 2;
  auto used = [&](int n) {
    return std::any_of(entry.popped.begin(), entry.popped.end(), [&](const auto& p) { return p.second.number == n; });
  };
  while (used(number)) ++number;
  entry.popped[session] = PopOut{number, now};
  return popOutPillId(pill, number);
}

std::vector<std::pair<std::string, std::string>> SessionBoard::poppedOut(const std::string& pill) const {
  std::vector<std::pair<std::string, std::string>> result;
  auto found = pills.find(pill);
  if (found == pills.end()) return result;
  std::vector<std::pair<std::string, PopOut>> outs(found->second.popped.begin(), found->second.popped.end());
  // Oldest pop-out first, which can differ from number order since numbers are reused: 3 made at
  // second 10 comes before 2 made at second 20.
  std::sort(outs.begin(), outs.end(), [](const auto& a, const auto& b) {
    if (a.second.since != b.second.since) return a.second.since < b.second.since;
    return a.second.number < b.second.number;
  });
  for (const auto& [key, out] : outs) result.emplace_back(key, popOutPillId(pill, out.number));
  return result;
}

std::optional<std::string> SessionBoard::poppedPill(const std::string& pill, const std::string& session) const {
  auto found = pills.find(pill);
  if (found == pills.end()) return std::nullopt;
  auto out = found->second.popped.find(session);
  if (out == found->second.popped.end()) return std::nullopt;
  return popOutPillId(pill, out->second.number);
}

// A lower rank is shown first: waiting 0, a fresh error 1, a fresh finish 2, states not named here
// 3, older endings 4, and idle, sleeping or dizzy 5. An error counts as fresh for 30 seconds and a
// finish for 5.2; without an endedAt both rank 4.
int SessionBoard::rank(const BoardSession& session, bool waiting, Instant now) {
  if (waiting) return 0;
  auto endedWithin = [&](double seconds) { return session.endedAt && !due(*session.endedAt, seconds, now); };
  switch (session.state) {
    case BotState::idle:
    case BotState::sleeping:
    case BotState::dizzy: return 5;
    case BotState::error: return endedWithin(30) ? 1 : 4;
    case BotState::finished: return endedWithin(5.2) ? 2 : 4;
    default: return 3;
  }
}

// Takes the session out of every part of the entry and returns the id of its pop-out pill, if it
// had one. Anything new that is kept per session must be cleared here as well.
std::optional<std::string> SessionBoard::remove(const std::string& pill, const std::string& session) {
  auto found = pills.find(pill);
  if (found == pills.end()) return std::nullopt;
  BoardPill& entry = found->second;
  std::optional<std::string> popped;
  if (auto out = entry.popped.find(session); out != entry.popped.end()) {
    popped = popOutPillId(pill, out->second.number);
    entry.popped.erase(out);
  }
  entry.order.erase(std::remove(entry.order.begin(), entry.order.end(), session), entry.order.end());
  entry.sessions.erase(session);
  entry.stale.erase(session);
  if (entry.shown == session) entry.shown.reset();
  // This must come last, since entry refers to the element being erased.
  if (entry.order.empty()) pills.erase(found);
  return popped;
}

// Chooses the session the pill shows and remembers the choice, so calling it can change the board.
// The lowest rank wins, then the latest activity, then the earlier place in the order.
std::optional<std::string> SessionBoard::shown(const std::string& pill, const std::set<std::string>& waiting,
                                               Instant now) {
  auto found = pills.find(pill);
  if (found == pills.end()) return std::nullopt;
  BoardPill& entry = found->second;

  const std::string* best = nullptr;
  int bestRank = std::numeric_limits<int>::max();
  Instant bestActive{};
  std::optional<int> shownRank;
  for (const std::string& key : entry.order) {
    if (entry.popped.count(key)) continue;
    auto session = entry.sessions.find(key);
    if (session == entry.sessions.end()) continue;
    int r = rank(session->second, isWaiting(waiting, key), now);
    if (entry.shown == key) shownRank = r;
    if (!best || r < bestRank || (r == bestRank && session->second.lastActive > bestActive)) {
      best = &key;
      bestRank = r;
      bestActive = session->second.lastActive;
    }
  }
  if (!best) return std::nullopt;
  if (entry.shown == *best) return *best;
  // The hold stops the pill from flickering between sessions of equal rank: with two at rank 3,
  // the shown one stays until shownHold has passed, even if the other is more recently active. A
  // better rank switches at once, as 3 <= 0 fails when another session starts waiting. A shown
  // session that was popped out has no shownRank and is not held.
  if (shownRank && *shownRank <= bestRank && !due(entry.shownSince, shownHold, now)) return entry.shown;
  entry.shown = *best;
  entry.shownSince = now;
  return *best;
}

// One session has at most one question per pill. A newer one takes the place and slot of the
// older, which is returned so the caller can deal with it. This comes before the size check, so a
// replacement succeeds even in a full queue.
QuestionQueue::EnqueueResult QuestionQueue::enqueue(QueuedQuestion question, std::size_t maxPending) {
  for (QueuedQuestion& queued : entries) {
    if (queued.sessionId == question.sessionId && queued.pillId == question.pillId) {
      question.slot = queued.slot;
      EnqueueResult result{EnqueueResult::accepted, std::move(queued)};
      queued = std::move(question);
      return result;
    }
  }
  if (entries.size() >= maxPending) return {EnqueueResult::rejectedFull, std::nullopt};
  int slot = 1;
  // Slots are counted per pill and only among entries without a shownPill; with 1 and 3 taken the
  // new question gets 2.
  auto taken = [&](int s) {
    return std::any_of(entries.begin(), entries.end(), [&](const QueuedQuestion& q) {
      return q.pillId == question.pillId && !q.shownPill && q.slot == s;
    });
  };
  while (taken(slot)) ++slot;
  question.slot = slot;
  entries.push_back(std::move(question));
  return {EnqueueResult::accepted, std::nullopt};
}

// The pointer leads into the queue, so it must not be used after remove has taken that entry out.
const QueuedQuestion* QuestionQueue::entry(const Uuid& id) const {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const QueuedQuestion& q) { return q.id == id; });
  return it == entries.end() ? nullptr : &*it;
}

QueuedQuestion* QuestionQueue::entry(const Uuid& id) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const QueuedQuestion& q) { return q.id == id; });
  return it == entries.end() ? nullptr : &*it;
}

std::optional<QueuedQuestion> QuestionQueue::remove(const Uuid& id) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const QueuedQuestion& q) { return q.id == id; });
  if (it == entries.end()) return std::nullopt;
  // Moved out before the erase destroys the entry. The remaining questions keep their slots, and
  // the freed one can go to a later question.
  QueuedQuestion removed = std::move(*it);
  entries.erase(it);
  return removed;
}

// Built on the first call and kept until the program ends, so all callers work on the same recent
// folders.
SessionLauncher& SessionLauncher::shared() {
  static SessionLauncher launcher;
  return launcher;
}

// Moves the folder to the front without duplicates: A, B, C becomes B, A, C after B. An empty
// folder ends the call before the terminal is looked at, so the terminal is not remembered either.
void SessionLauncher::remember(const std::string& folder, const std::string& terminal) {
  if (folder.empty()) return;
  recentProjects.erase(std::remove(recentProjects.begin(), recentProjects.end(), folder), recentProjects.end());
  recentProjects.insert(recentProjects.begin(), folder);
  if (recentProjects.size() > maxRecent) recentProjects.resize(maxRecent);
  // Only the first folder fills an unset selection; later calls leave the selected folder as it
  // is.
  if (!selectedFolder) selectedFolder = folder;
  // Without a save callback the values are kept in memory only.
  if (save) save("launcher.recentProjects", nlohmann::json(recentProjects));
  if (!terminal.empty()) {
    lastTerminal = terminal;
    if (save) save("launcher.lastTerminal", nlohmann::json(terminal));
  }
}

}  // namespace pemma
