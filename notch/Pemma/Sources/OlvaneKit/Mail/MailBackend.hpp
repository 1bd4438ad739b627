#pragma once
// What the inbox and the mail agent ask of the user's mail, in place of a
// mail program's scripting: list the inboxes, read a message, flag, mark
// read, move or junk it, append a reply draft, send. Every answer is one of
// three outcomes, as a script run's would be: success with one text, a
// refused sign-in, or an error with the reason. Calls block; the inbox makes
// them on its one mail worker, one at a time.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "MailMessage.hpp"
#include "MailMime.hpp"
#include "MailTriage.hpp"

namespace pemma {

struct MailAccount;

enum class MailOutcome { success, denied, error };

/// What a refused sign-in to the incoming mail server says.
inline constexpr const char* MAIL_SIGN_IN_REFUSED = "The mail server refused the sign-in";
/// The settings box of the mail accounts (a settings section's anchor).
inline constexpr const char* MAIL_ACCOUNT_SETTINGS = "integrations.mail";

struct MailResult {
  MailOutcome outcome = MailOutcome::error;
  std::string text;  ///< success: the answer; error: why, for the user

  static MailResult ok(std::string text) { return {MailOutcome::success, std::move(text)}; }
  static MailResult failed(std::string why) { return {MailOutcome::error, std::move(why)}; }
  static MailResult refused(std::string why) { return {MailOutcome::denied, std::move(why)}; }
  bool operator==(const MailResult&) const = default;
};

/// What `apply` does to one message.
struct MailChange {
  enum class Kind { flag, unflag, markRead, junk, move };
  Kind kind = Kind::flag;
  std::string mailbox;  ///< move: the target
};

/// The change that carries out a sorting action.
inline MailChange mailChange(const MailRuleAction& action) {
  switch (action.kind) {
    case MailRuleAction::Kind::important: return {MailChange::Kind::flag, {}};
    case MailRuleAction::Kind::markRead: return {MailChange::Kind::markRead, {}};
    case MailRuleAction::Kind::junk: return {MailChange::Kind::junk, {}};
    case MailRuleAction::Kind::move: return {MailChange::Kind::move, action.mailbox};
  }
  return {};
}

class MailBackend {
 public:
  virtual ~MailBackend() = default;
  /// "name U+001F address" per line, one line per enabled account.
  virtual MailResult accounts() = 0;
  /// The list text (`listText`) of the newest `perInbox` messages of every
  /// enabled inbox after skipping the `skip` newest; the unread count summed.
  virtual MailResult list(int perInbox, int skip) = 0;
  /// The attachment names one per line, U+001E, then the text cut to `limit`
  /// characters. Never marks the message read.
  virtual MailResult details(const MailMessage& message, std::size_t limit) = 0;
  /// `details` of each message with its limit, in order; a back-end may
  /// read several in one round trip.
  virtual std::vector<MailResult> detailsOfEach(const std::vector<MailMessage>& messages,
                                                const std::vector<std::size_t>& limits) {
    std::vector<MailResult> out;
    for (std::size_t i = 0; i < messages.size(); ++i) out.push_back(details(messages[i], limits[i]));
    return out;
  }
  /// The change applied; the message's Message-ID without angle brackets.
  virtual MailResult apply(const MailMessage& message, const MailChange& change) = 0;
  /// The whole message as the server keeps it (RFC 822 bytes, at most 25
  /// MiB), for a mail program to open. Never marks the message read.
  virtual MailResult source(const MailMessage&) { return MailResult::failed("This mail server cannot give the message"); }
  /// Writes the message's attachments (all, or those named `onlyName`)
  /// into `folder` as new files, never over one; the names written, one a
  /// line. Never marks the message read.
  virtual MailResult saveAttachments(const MailMessage&, const std::string&, const std::optional<std::string>&) {
    return MailResult::failed("This mail server cannot give the attachments");
  }
  /// A reply saved as a draft of the message's account; its Message-ID.
  virtual MailResult replyDraft(const MailMessage& message, const std::string& body) = 0;
  /// Sends from the account named `accountName` (the first enabled one when
  /// empty) and keeps a copy in its sent mailbox; the Message-ID.
  virtual MailResult send(const std::string& accountName, mime::Outgoing mail) = 0;
  /// Signs in to both servers of `account` with `password`: "Connected: N
  /// messages in INBOX".
  virtual MailResult test(const MailAccount& account, const std::string& password) = 0;
  /// The UIDVALIDITY of each account's inbox (by account name) at the last
  /// list read; a change means its message numbers name other messages.
  virtual std::map<std::string, std::string> inboxValidity() const { return {}; }
};

}  // namespace pemma
