/*
 * Keeps the latest state in one slot per kind and pushes a line to the subscribers when a slot
 * changes. The publish calls fill the slots, `subscribe` replays them to a newcomer, and `decide`
 * and `answer` empty one and pass the result to the host. A phone names an item by its fingerprint
 * while the host knows it by its request id, which is not put in the lines. An item that is
 * replaced is announced as resolved before its successor is sent. The private broadcast and expiry
 * helpers rely on the caller holding the lock, and the host is called only after it is let go.
 */
#include "AndroidLinkHub.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>
#include <platform/sha256.hpp>

namespace pemma {

namespace P = AndroidLinkProtocol;
using nlohmann::json;

namespace {

/// Older than the limit: `now` not before `createdAt` and more than the
/// limit after it. A time in the future never counts as old.
bool tooOld(std::uint64_t createdAt, std::uint64_t now) {
  // The order test comes first because the unsigned subtraction would wrap for a future time. An
  // item created at 1000 is still good at 116000 and old at 116001.
  return now >= createdAt && now - createdAt > AndroidLinkHub::MAX_AGE_MS;
}

// Leaves `updatedAt` at 0; `publish` sets it once it has compared the result with the session it
// held before.
AndroidLinkHub::Session normalise(const AndroidSessionIn& in) {
  AndroidLinkHub::Session s;
  s.pillId = in.pillId;
  s.agent = P::clip(in.agent, 64);
  // A state the protocol does not list becomes idle, so subscribers are sent only listed ones.
  s.state = P::states().contains(in.state) ? in.state : "idle";
  s.statusText = P::clip(in.statusText, 200);
  s.stepIndex = in.stepIndex;
  s.stepCount = in.stepCount;
  s.steps = P::cleanSteps(in.steps);
  if (in.finalLine) {
    std::string line = P::clip(*in.finalLine, 200);
    // Blankness is judged after clipping, and a blank line stays unset so that its key is left out
    // of the JSON.
    if (!P::isBlank(line)) s.finalLine = std::move(line);
  }
  if (in.project) s.project = P::projectName(*in.project);
  if (in.color && P::isColor(*in.color)) s.color = in.color;
  return s;
}

// Takes the first session by value so that its time can be overwritten before the whole-struct
// comparison, which also covers fields added later.
bool sameButTime(AndroidLinkHub::Session a, const AndroidLinkHub::Session& b) {
  a.updatedAt = b.updatedAt;
  return a == b;
}

std::optional<json> windowJSON(const std::optional<AndroidUsageWindowIn>& window) {
  // NaN would pass through the clamp and make the conversion to int undefined, so it is stopped
  // here. A reset time of 0 counts as no window.
  if (!window || !std::isfinite(window->usedPct) || window->resetsAt == 0) return std::nullopt;
  // For example 62.5 becomes 63 and 130 becomes 100.
  const double pct = std::round(std::clamp(window->usedPct, 0.0, 100.0));  // halves away from zero
  return json{{"pct", static_cast<int>(pct)}, {"resetsAt", window->resetsAt}};
}

std::optional<json> planJSON(const AndroidUsagePlanIn& plan) {
  json out = json::object();
  if (auto w = windowJSON(plan.fiveHour)) out["fiveHour"] = *w;
  if (auto w = windowJSON(plan.sevenDay)) out["sevenDay"] = *w;
  // A plan needs at least one usable window; a name, credits or a time alone do not make it worth
  // reporting.
  if (out.empty()) return std::nullopt;
  if (plan.resetCredits) out["resetCredits"] = std::clamp<long long>(*plan.resetCredits, 0, 99);
  if (plan.plan) {
    std::string kept;
    // The unsigned type matters: isalnum is undefined for negative values other than EOF, which a
    // plain char can hold for non-ASCII bytes.
    for (unsigned char c : *plan.plan)
      if (std::isalnum(c) || c == ' ' || c == '-') kept += static_cast<char>(c);
    // The cut comes after the filter, so dropped characters do not use up the 20, and before the
    // trim, so a space left at the cut goes too.
    kept = kept.substr(0, 20);
    const std::string trimmed(P::trimSpaces(kept));
    if (!trimmed.empty()) out["plan"] = trimmed;
  }
  if (plan.updatedAt && *plan.updatedAt != 0) out["updatedAt"] = *plan.updatedAt;
  return out;
}

}  // namespace

AndroidLinkHub::AndroidLinkHub(AndroidLinkHost host) : host_(std::move(host)) {}

std::string AndroidLinkHub::fingerprint(const std::string& a, const std::string& b, const std::string& c,
                                        const std::string& d, const std::string& e) {
  // Without a separator, "ab" with "c" and "a" with "bc" would join to the same text and give the
  // same hash.
  const std::string sep = "\x1f";
  return platform::sha256::hex(a + sep + b + sep + c + sep + d + sep + e);
}

std::string AndroidLinkHub::sessionsLine(bool details, const std::vector<Session>& sessions) {
  // The most steps kept per session. While a detailed line is over the target it is rebuilt with
  // 10, 5, 2, 1 and at last 0; the line without steps is returned whatever its size, so the loop
  // ends.
  std::size_t limit = 20;
  for (;;) {
    json list = json::array();
    for (const Session& s : sessions) {
      json o{{"pillId", s.pillId},       {"agent", s.agent},         {"state", s.state},
             {"statusText", s.statusText}, {"stepIndex", s.stepIndex}, {"stepCount", s.stepCount},
             {"updatedAt", s.updatedAt}};
      if (details) {
        const std::size_t keep = std::min(limit, s.steps.size());
        // Keeps the end of the list, so shortening drops the earliest entries first.
        if (keep > 0) o["steps"] = std::vector<std::string>(s.steps.end() - static_cast<long>(keep), s.steps.end());
        if (s.finalLine) o["finalLine"] = *s.finalLine;
        if (s.project) o["project"] = *s.project;
        if (s.color) o["color"] = *s.color;
      }
      list.push_back(std::move(o));
    }
    std::string text = P::json({{"type", "sessions"}, {"sessions", std::move(list)}});
    if (!details || text.size() <= P::SESSIONS_LINE_TARGET || limit == 0) return text;
    limit /= 2;
  }
}

std::string AndroidLinkHub::approvalLine(const Approval& a) {
  return P::json({{"type", "approval"},
                  {"command", a.command},
                  {"createdAt", a.createdAt},
                  {"fingerprint", a.fingerprint},
                  {"pillId", a.pillId},
                  {"tool", a.tool},
                  {"truncated", a.truncated}});
}

std::string AndroidLinkHub::questionLine(const Question& q) {
  json items = json::array();
  for (const auto& item : q.items) {
    json options = json::array();
    for (const auto& option : item.options)
      options.push_back({{"description", option.description}, {"label", option.label}});
    items.push_back({{"multiSelect", item.multiSelect}, {"options", std::move(options)}, {"question", item.question}});
  }
  return P::json({{"type", "question"},
                  {"createdAt", q.createdAt},
                  {"fingerprint", q.fingerprint},
                  {"pillId", q.pillId},
                  {"questions", std::move(items)}});
}

std::optional<std::string> AndroidLinkHub::usageLine(const AndroidUsageIn& usage) {
  json line{{"type", "usage"}};
  bool any = false;
  if (usage.claude)
    if (auto plan = planJSON(*usage.claude)) line["claude"] = *plan, any = true;
  if (usage.codex)
    if (auto plan = planJSON(*usage.codex)) line["codex"] = *plan, any = true;
  // An empty result makes `publishUsage` treat the usage as absent.
  if (!any) return std::nullopt;
  return P::json(line);
}

bool AndroidLinkHub::fitsTheLimits(const std::vector<AndroidQuestionItemIn>& items) {
  if (items.empty() || items.size() > 4) return false;
  for (const auto& item : items) {
    if (P::isBlank(item.question) || P::scalarCount(item.question) > 500) return false;
    if (item.options.empty() || item.options.size() > 8) return false;
    std::set<std::string> labels;
    for (const auto& option : item.options) {
      if (P::isBlank(option.label) || P::scalarCount(option.label) > 120) return false;
      if (P::scalarCount(option.description) > 300) return false;
      // Labels must differ within an item because an answer names its options by label alone.
      if (!labels.insert(option.label).second) return false;
    }
  }
  return true;
}

bool AndroidLinkHub::picksMatch(const std::vector<AndroidQuestionItemIn>& items, const AndroidLinkPicks& picks) {
  // Picks belong to items by position, so the counts must agree before the loop indexes both.
  if (picks.size() != items.size()) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    const auto& pick = picks[i];
    if (pick.empty() || pick.size() > item.options.size()) return false;
    if (!item.multiSelect && pick.size() != 1) return false;
    // Catches a label picked twice, which the count check alone would let through in an item that
    // takes several.
    std::set<std::string> seen;
    for (const auto& label : pick) {
      const bool known = std::any_of(item.options.begin(), item.options.end(),
                                     [&](const AndroidOptionIn& o) { return o.label == label; });
      if (!known || !seen.insert(label).second) return false;
    }
  }
  return true;
}

template <class Wants>
void AndroidLinkHub::broadcast(const std::string& line, Wants wants) {
  const AndroidLinkOut out = AndroidLinkOut::makeLine(line);
  // Failed ids are gathered first and erased after the loop, since erasing during it would
  // invalidate the iteration.
  std::vector<std::uint64_t> failed;
  for (const Sub& sub : subs_)
    if (wants(sub.caps) && !sub.send(out)) failed.push_back(sub.id);
  if (failed.empty()) return;
  std::erase_if(subs_, [&](const Sub& sub) { return std::find(failed.begin(), failed.end(), sub.id) != failed.end(); });
}

void AndroidLinkHub::broadcastSessions() {
  // Each form is built when the first subscriber needs it and then reused, so a broadcast
  // serialises the sessions at most twice.
  std::optional<std::string> plain, detailed;
  std::vector<std::uint64_t> failed;
  for (const Sub& sub : subs_) {
    auto& line = sub.caps.details ? detailed : plain;
    if (!line) line = sessionsLine(sub.caps.details, sessions_);
    if (!sub.send(AndroidLinkOut::makeLine(*line))) failed.push_back(sub.id);
  }
  std::erase_if(subs_, [&](const Sub& sub) { return std::find(failed.begin(), failed.end(), sub.id) != failed.end(); });
}

void AndroidLinkHub::publish(const std::vector<AndroidSessionIn>& sessions,
                             const std::optional<AndroidApprovalIn>& approval, std::uint64_t now) {
  std::lock_guard guard(lock_);
  std::vector<Session> next;
  for (const auto& in : sessions) {
    if (in.pillId.empty()) continue;
    // Sessions without an id were skipped above and do not use up one of the 16 places; anything
    // after the sixteenth kept session is ignored.
    if (next.size() == 16) break;
    Session s = normalise(in);
    const auto old = std::find_if(sessions_.begin(), sessions_.end(), [&](const Session& o) { return o.pillId == s.pillId; });
    // An unchanged session keeps its old time. Otherwise `now` would make each list differ from
    // the last and every publish would send a line.
    s.updatedAt = old != sessions_.end() && sameButTime(s, *old) ? old->updatedAt : now;
    next.push_back(std::move(s));
  }
  // The comparison covers the order too, so moving a session within the list is also sent.
  if (next != sessions_) {
    sessions_ = std::move(next);
    broadcastSessions();
  }

  const auto everyone = [](const AndroidLinkCaps&) { return true; };
  // The same request is neither sent again nor given a new time, so its age runs from when it was
  // first published. This return must stay below the session part, which has to run in any case.
  if (approval_ && approval && approval->requestId == approval_->requestId) return;
  // Reached when the approval is gone or another took its place; the old one is withdrawn first.
  if (approval_) {
    const std::string old = approval_->fingerprint;
    approval_.reset();
    broadcast(P::resolvedLine(old), everyone);
  }
  if (approval && !approval->requestId.empty()) {
    Approval a;
    a.requestId = approval->requestId;
    a.pillId = approval->pillId;
    a.tool = P::clip(approval->tool, 64);
    a.command = P::clip(approval->command, 500);
    // Measured on the full text, since the clipped command no longer shows that something was cut.
    // `decide` uses the flag to refuse an allow.
    a.truncated = P::scalarCount(approval->command) > 500;
    // Hashes the clipped tool and command, which are the texts the phone is shown. The request id
    // keeps two requests for the same command apart.
    a.fingerprint = fingerprint(a.pillId, approval->sessionId, a.tool, a.command, a.requestId);
    a.createdAt = now;
    approval_ = a;
    broadcast(approvalLine(a), everyone);
  }
}

void AndroidLinkHub::publishQuestion(const std::optional<AndroidQuestionIn>& question, std::uint64_t now) {
  std::lock_guard guard(lock_);
  // A question outside the limits is treated as none: it is not shown, and one that is pending is
  // withdrawn.
  const bool counts = question && !question->requestId.empty() && fitsTheLimits(question->questions);
  const auto answering = [](const AndroidLinkCaps& caps) { return caps.answers; };
  if (question_ && counts && question->requestId == question_->requestId) return;
  if (question_) {
    const std::string old = question_->fingerprint;
    question_.reset();
    broadcast(P::resolvedLine(old), answering);
  }
  if (!counts) return;
  // The question texts are joined by line breaks into the single text that goes into the
  // fingerprint, so "A" and "B" give A, a line break and B.
  std::string texts;
  for (std::size_t i = 0; i < question->questions.size(); ++i) {
    if (i) texts += '\n';
    texts += question->questions[i].question;
  }
  Question q;
  q.requestId = question->requestId;
  q.pillId = question->pillId;
  q.items = question->questions;
  q.createdAt = now;
  q.fingerprint = fingerprint(q.pillId, question->sessionId, "AskUserQuestion", texts, q.requestId);
  question_ = q;
  broadcast(questionLine(q), answering);
}

void AndroidLinkHub::publishUsage(const std::optional<AndroidUsageIn>& usage) {
  std::lock_guard guard(lock_);
  const std::optional<std::string> text = usage ? usageLine(*usage) : std::nullopt;
  // Compares the finished lines, so a change that rounds away, such as 41.2 to 41.4 percent, is
  // not sent.
  if (text == usage_) return;
  const auto usageSubs = [](const AndroidLinkCaps& caps) { return caps.usage; };
  usage_ = text;
  // When there is nothing left to report, a line with only the type goes out to tell subscribers
  // so.
  broadcast(text ? *text : P::json({{"type", "usage"}}), usageSubs);
}

// The caller must hold the lock; taking it here again would deadlock, as the mutex is not
// recursive.
void AndroidLinkHub::expire(std::uint64_t now) {
  if (question_ && tooOld(question_->createdAt, now)) {
    const std::string old = question_->fingerprint;
    question_.reset();
    broadcast(P::resolvedLine(old), [](const AndroidLinkCaps& caps) { return caps.answers; });
  }
  if (approval_ && tooOld(approval_->createdAt, now)) {
    const std::string old = approval_->fingerprint;
    approval_.reset();
    broadcast(P::resolvedLine(old), [](const AndroidLinkCaps&) { return true; });
  }
}

std::uint64_t AndroidLinkHub::subscribe(AndroidLinkCaps caps, std::uint64_t now, Send send) {
  std::lock_guard guard(lock_);
  // Runs before the snapshot so that the newcomer is not shown an item too old to answer, and
  // before it joins, so that only earlier subscribers hear of the removal.
  expire(now);
  const std::uint64_t id = nextSub_++;
  // Snapshot and joining happen under one hold of the lock, so no change can fall between them and
  // be missed or arrive ahead of the snapshot.
  send(AndroidLinkOut::makeLine(sessionsLine(caps.details, sessions_)));
  if (approval_) send(AndroidLinkOut::makeLine(approvalLine(*approval_)));
  if (question_ && caps.answers) send(AndroidLinkOut::makeLine(questionLine(*question_)));
  if (usage_ && caps.usage) send(AndroidLinkOut::makeLine(*usage_));
  subs_.push_back({id, std::move(send), caps});
  return id;
}

void AndroidLinkHub::unsubscribe(std::uint64_t id) {
  std::lock_guard guard(lock_);
  std::erase_if(subs_, [&](const Sub& sub) { return sub.id == id; });
}

void AndroidLinkHub::kickAll(const std::string& code, const std::string& message) {
  std::vector<Sub> taken;
  {
    std::lock_guard guard(lock_);
    // Once the list is swapped out, later broadcasts no longer reach these subscribers, and the
    // closes can be sent without holding the lock.
    taken.swap(subs_);
  }
  const AndroidLinkOut out = AndroidLinkOut::makeClose(code, message);
  for (const Sub& sub : taken) sub.send(out);
}

std::size_t AndroidLinkHub::subscriberCount() const {
  std::lock_guard guard(lock_);
  return subs_.size();
}

AndroidLinkOutcome AndroidLinkHub::decide(const std::string& fp, const std::string& decision, std::uint64_t now) {
  if (decision != "allow" && decision != "deny") return AndroidLinkOutcome::invalid;
  const bool allow = decision == "allow";
  Approval taken;
  {
    std::lock_guard guard(lock_);
    if (!approval_ || !waConstantTimeEqual(approval_->fingerprint, fp)) return AndroidLinkOutcome::noMatch;
    // Checked before the approval is taken, so it stays pending and can still be denied.
    if (allow && approval_->truncated) return AndroidLinkOutcome::truncatedCommand;
    taken = *approval_;
    // Cleared under the same lock as the match, so of two decisions arriving together one is
    // forwarded and the other finds no match.
    approval_.reset();
    broadcast(P::resolvedLine(taken.fingerprint), [](const AndroidLinkCaps&) { return true; });
  }
  // By now the item is removed and announced as resolved; being too old only keeps the decision
  // from the host.
  if (tooOld(taken.createdAt, now)) return AndroidLinkOutcome::expired;
  // Called without the lock, so a host that calls back into the hub does not deadlock.
  if (host_.decide) host_.decide(taken.requestId, allow);
  return AndroidLinkOutcome::forwarded;
}

AndroidLinkOutcome AndroidLinkHub::answer(const std::string& fp, const AndroidLinkPicks& picks, std::uint64_t now) {
  Question taken;
  {
    std::lock_guard guard(lock_);
    if (!question_ || !waConstantTimeEqual(question_->fingerprint, fp)) return AndroidLinkOutcome::noMatch;
    // Picks that do not fit leave the question pending, so another answer can still be given.
    if (!picksMatch(question_->items, picks)) return AndroidLinkOutcome::invalid;
    taken = *question_;
    question_.reset();
    broadcast(P::resolvedLine(taken.fingerprint), [](const AndroidLinkCaps& caps) { return caps.answers; });
  }
  // As in `decide`, a late answer uses up the question but does not reach the host.
  if (tooOld(taken.createdAt, now)) return AndroidLinkOutcome::expired;
  if (host_.answer) host_.answer(taken.requestId, picks);
  return AndroidLinkOutcome::forwarded;
}

}  // namespace pemma
