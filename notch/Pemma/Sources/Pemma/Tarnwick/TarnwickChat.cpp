/*
 * Sends one prompt at a time into a session of the feed and reports how it ended. A send goes from
 * the choice of target through the writer into pending_, then waits for a matching result from
 * sendsChanged or for the timer. Both ends meet in resolve, which acts only on the id still
 * pending, so a late answer or time-out for an earlier send does nothing. Status changes go
 * through show, which also runs the timer that clears a success.
 */
#include "TarnwickChat.hpp"

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Shared/Uuid.hpp>
#include <Pemma/Tarnwick/TarnwickFeed.hpp>

#include <platform/text.hpp>

namespace pemma {

TarnwickChat::TarnwickChat(MainQueue& queue, TarnwickSessions& sessions, Writer write)
    : queue_(queue), sessions_(sessions), write_(std::move(write)) {}

// Both timers' callbacks capture `this`, so they are cancelled before the object goes away.
TarnwickChat::~TarnwickChat() {
  if (clearStatus_) clearStatus_->cancel();
  if (timeout_) timeout_->cancel();
}

TarnwickChat& TarnwickChat::shared() {
  static TarnwickChat chat(MainQueue::main(), TarnwickSessions::shared(),
                           [](const link::PemmaRequest& r) { return TarnwickBridge::write(r); });
  return chat;
}

// A chosen id found in no project falls through to the automatic pick instead of giving null. With
// a terminal, an idle A and a B that needs the user, the automatic pick is B; without B it is A.
// The result points into `projects` and dies with that list.
const link::FeedSession* TarnwickChat::target(const std::vector<link::FeedProject>& projects,
                                              const std::optional<std::string>& chosen) {
  if (chosen)
    for (const auto& p : projects)
      for (const auto& s : p.sessions)
        if (s.id == *chosen) return &s;
  const link::FeedSession* first = nullptr;
  for (const auto& p : projects)
    for (const auto& s : p.sessions) {
      if (s.agent == "terminal") continue;
      if (s.mark == link::Mark::NeedsYou) return &s;
      if (!first) first = &s;
    }
  return first;
}

const link::FeedSession* TarnwickChat::target() const { return target(sessions_.projects(), choice_.id); }

std::optional<std::string> TarnwickChat::text(std::string_view text) {
  const std::string_view kept = platform::text::trim(text);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

// A refusal without a reason, or with one not in the table, gets the general text at the end.
std::string_view TarnwickChat::failureKey(const Failure& failure) {
  switch (failure.kind) {
    case Failure::tooLong: return "Too long to send";
    case Failure::noAnswer: return "tarnwick did not answer";
    case Failure::notWritten: return "Could not send to tarnwick";
    case Failure::refused: break;
  }
  static constexpr std::pair<std::string_view, std::string_view> texts[] = {
      {"too_long", "Too long to send"},
      {"no_session", "The session is not in tarnwick"},
      {"no_terminal", "The session's terminal is closed"},
      {"no_pane", "No tmux pane to check the session"},
      {"permission", "The agent waits for a permission"},
      {"paste_failed", "Could not type in the session"},
      {"stopped", "The session is stopped"},
      {"shell", "The session is a terminal"},
      {"empty", "Nothing to send"},
      {"unsafe", "A message cannot start with «/» or «!» or hold control characters"},
  };
  if (failure.reason)
    for (const auto& [reason, shown] : texts)
      if (reason == *failure.reason) return shown;
  return "Could not send to tarnwick";
}

void TarnwickChat::changed() {
  // The loop runs over a copy because an observer may call onChange, which can reallocate
  // observers_.
  auto observers = observers_;
  for (auto& fn : observers) fn();
}

// The pin keeps the target from moving while the user types, even if another session starts to
// need them. Going from "" to "h" with session "a" on top stores {a, false}; emptying the prompt
// resets that, while {a, true} stays.
void TarnwickChat::textChanged(std::string_view previous, std::string_view now) {
  Choice next = choice_;
  if (previous.empty() && !now.empty() && !choice_.id) {
    const auto* pinned = target();
    next = {pinned ? std::optional(pinned->id) : std::nullopt, false};
  } else if (now.empty() && !choice_.byHand) {
    next = {};
  }
  if (next == choice_) return;
  choice_ = std::move(next);
  changed();
}

void TarnwickChat::choose(const std::string& id) {
  // Choosing the session already pinned is still a change, because byHand goes from false to true.
  Choice next{id, true};
  if (next == choice_) return;
  choice_ = std::move(next);
  changed();
}

// With a send pending or no target this returns without a status, and `onSent` is dropped
// uncalled.
void TarnwickChat::send(const std::string& text, std::function<void()> onSent) {
  if (pending_) return;
  const auto* to = target();
  if (!to) return;
  // The limit counts bytes, not characters: "é" takes two in UTF-8.
  if (text.size() > link::SEND_TEXT_LIMIT) {
    show({SendStatus::failed, {}, {Failure::tooLong, std::nullopt}});
    return;
  }
  std::string id = Uuid::random().text();
  if (!write_(link::Send{to->id, text, id})) {
    show({SendStatus::failed, {}, {Failure::notWritten, std::nullopt}});
    return;
  }
  // Set only after the write succeeded, so a failed one leaves the chat free to send again. The
  // name is copied because the session may leave the feed before the answer comes.
  pending_ = Pending{id, to->name, std::move(onSent)};
  if (timeout_) timeout_->cancel();
  // The queue outlives no chat of the program; a test's chat cancels it when dropped.
  timeout_ = queue_.after(ANSWER_SECONDS, [this, id] { resolve(id, std::nullopt); });
  show({SendStatus::sending, {}, {}});
}

void TarnwickChat::sendsChanged(const link::FeedSends& sends) {
  if (!pending_) return;
  for (auto it = sends.results.rbegin(); it != sends.results.rend(); ++it)
    if (it->id == pending_->id) {
      // Copied because resolve takes the id by reference and moves pending_ away while still
      // running.
      std::string id = pending_->id;
      resolve(id, *it);
      return;
    }
}

void TarnwickChat::resolve(const std::string& id, std::optional<link::SendResult> result) {
  if (!pending_ || pending_->id != id) return;
  // Moved out and cleared first, so observers and onSent find no send pending and may start the
  // next one.
  Pending done = std::move(*pending_);
  pending_.reset();
  if (timeout_) timeout_->cancel();
  timeout_.reset();
  if (!result) show({SendStatus::failed, {}, {Failure::noAnswer, std::nullopt}});
  else if (result->ok) {
    show({SendStatus::sent, done.name, {}});
    if (done.onSent) done.onSent();
  } else {
    std::optional<std::string> reason;
    if (result->reason) reason = std::string(link::REFUSAL_NAMES[std::size_t(*result->reason)]);
    show({SendStatus::failed, {}, {Failure::refused, std::move(reason)}});
  }
}

void TarnwickChat::show(SendStatus status) {
  // Without this, the timer of an earlier success would wipe the newer status.
  if (clearStatus_) clearStatus_->cancel();
  clearStatus_.reset();
  const bool sent = status.kind == SendStatus::sent;
  status_ = std::move(status);
  if (sent)
    clearStatus_ = queue_.after(SENT_SECONDS, [this] {
      status_.reset();
      changed();
    });
  changed();
}

}  // namespace pemma
