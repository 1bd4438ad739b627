#pragma once
// One listed inbox message, and the list text every inbox read answers
// with: record 0 the unread count, then one record per message of eight
// fields (id, account, mailbox, sender, subject, local date
// yyyy-MM-ddTHH:mm:ss, read, flagged) joined by U+001F, records joined by
// U+001E.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

/// Seconds since the Unix epoch; the distant past when a date is unreadable.
inline constexpr std::int64_t MAIL_DISTANT_PAST = -62135596800;  // 0001-01-01T00:00:00Z

struct MailMessage {
  std::int64_t messageId = 0;  ///< the message's number within its mailbox (its IMAP UID)
  std::string account;
  std::string mailbox;
  std::string sender;
  std::string subject;
  std::int64_t date = MAIL_DISTANT_PAST;  ///< received, seconds since the epoch
  bool isRead = false;
  bool isFlagged = false;

  bool operator==(const MailMessage&) const = default;

  /// account + "/" + mailbox + "/" + messageId.
  std::string id() const;
  std::string senderName() const;
  std::string senderAddress() const;
  /// "now" under a minute (or in the future), then "Nm", "Nh", "Nd".
  std::string timeAgo(std::int64_t now) const;
};

inline constexpr std::string_view MAIL_RS = "\x1e";
inline constexpr std::string_view MAIL_US = "\x1f";

struct MailList {
  std::optional<std::int64_t> unread;
  std::vector<MailMessage> messages;
};

/// Reads a list text; records with fewer than 7 fields or a non-numeric id
/// are skipped, later duplicates of an id dropped.
MailList parseList(std::string_view text);

/// The local date text of a list record ("yyyy-MM-ddTHH:mm:ss", this
/// machine's time zone); empty for the distant past.
std::string mailLocalDateText(std::int64_t date);
/// The reverse; none when unreadable.
std::optional<std::int64_t> mailLocalDate(std::string_view text);

/// Writes a list text that `parseList` reads back. The separators and line
/// breaks are taken out of every field so a field can never shift the next.
std::string listText(std::optional<std::int64_t> unread, const std::vector<MailMessage>& messages);

/// The text with U+001E, U+001F, CR, LF and NUL taken out (a decoded header).
std::string mailFieldText(std::string_view text);

}  // namespace pemma
