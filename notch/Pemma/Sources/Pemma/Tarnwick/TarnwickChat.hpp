#pragma once
// The island's prompt while Pemma runs beside Tarnwick: what the user types
// goes into one of Tarnwick's sessions. The chat picks the session (chosen
// by hand, else pinned when typing starts, else the first that needs the
// user), writes the send request into the inbox, waits for Tarnwick's answer
// in "sends.json" (5 s at most) and keeps the short status the picker under
// the prompt shows. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Pemma/Tarnwick/TarnwickBridge.hpp>

namespace pemma {

class DelayedStep;
class MainQueue;
class TarnwickSessions;

class TarnwickChat {
 public:
  /// The session the user chose (`byHand`) or the prompt pinned.
  struct Choice {
    std::optional<std::string> id;
    bool byHand = false;
    bool operator==(const Choice&) const = default;
  };
  struct Failure {
    enum Kind { refused, notWritten, tooLong, noAnswer } kind = notWritten;
    std::optional<std::string> reason;  ///< Tarnwick's refusal name, for `refused`
    bool operator==(const Failure&) const = default;
  };
  struct SendStatus {
    enum Kind { sent, failed, sending } kind = sending;
    std::string name;  ///< the session reached, for `sent`
    Failure failure;   ///< for `failed`
    bool operator==(const SendStatus&) const = default;
  };
  using Writer = std::function<bool(const link::PemmaRequest&)>;

  /// How long a send waits for its answer, and how long "Sent to" shows.
  static constexpr double ANSWER_SECONDS = 5;
  static constexpr double SENT_SECONDS = 3;

  TarnwickChat(MainQueue& queue, TarnwickSessions& sessions, Writer write);
  ~TarnwickChat();
  TarnwickChat(const TarnwickChat&) = delete;
  TarnwickChat& operator=(const TarnwickChat&) = delete;
  /// The program's chat: the main queue, the feed's sessions, the inbox.
  static TarnwickChat& shared();

  /// The session a send goes to among `projects`: the one with `chosen`
  /// when it is there (any agent); else, terminals left out, the first that
  /// needs the user, else the first.
  static const link::FeedSession* target(const std::vector<link::FeedProject>& projects,
                                         const std::optional<std::string>& chosen);
  const link::FeedSession* target() const;
  /// The text with white space cut from both ends; none when nothing remains.
  static std::optional<std::string> text(std::string_view text);
  /// The text shown for a failure.
  static std::string_view failureKey(const Failure& failure);

  const Choice& choice() const { return choice_; }
  const std::optional<SendStatus>& status() const { return status_; }
  bool pending() const { return pending_.has_value(); }

  /// The prompt's text changed: typing into an empty prompt pins the target,
  /// emptying it drops a pin that was not made by hand.
  void textChanged(std::string_view previous, std::string_view now);
  /// A session chosen in the picker's list.
  void choose(const std::string& id);
  /// Sends `text` to the target; `onSent` runs once Tarnwick typed it. One
  /// send at a time; a text over 8192 bytes is refused here.
  void send(const std::string& text, std::function<void()> onSent);
  /// A changed "sends.json": the pending send's latest result resolves it.
  void sendsChanged(const link::FeedSends& sends);
  /// The answer to send `id`; none is the time-out.
  void resolve(const std::string& id, std::optional<link::SendResult> result);

  /// Runs after every change of the choice or the status.
  void onChange(std::function<void()> fn) { observers_.push_back(std::move(fn)); }

 private:
  struct Pending {
    std::string id;
    std::string name;
    std::function<void()> onSent;
  };
  void show(SendStatus status);
  void changed();

  MainQueue& queue_;
  TarnwickSessions& sessions_;
  Writer write_;
  Choice choice_;
  std::optional<SendStatus> status_;
  std::optional<Pending> pending_;
  std::shared_ptr<DelayedStep> clearStatus_;
  std::shared_ptr<DelayedStep> timeout_;
  std::vector<std::function<void()>> observers_;
};

}  // namespace pemma
