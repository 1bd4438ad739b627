#pragma once
// The island chat's records: a turn of the conversation, what is attached to
// the prompt (a window or a dropped file) and the dropped file itself; and
// the small records the integration cards, the dictation and the mail agent
// exchange, with the derived texts their cards show ("5m", "2025-03-07").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../Shared/Instant.hpp"

namespace pemma {

enum class ChatRole { user, assistant };

struct ChatMessage {
  std::string id;  ///< a random UUID
  ChatRole role = ChatRole::user;
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};

/// A new message with a fresh id.
ChatMessage chatMessage(ChatRole role, std::string content);

/// What the prompt carries along: another program's window, or a file.
struct PromptContext {
  enum class Kind { window, file };
  Kind kind = Kind::file;
  std::string appName;               ///< window
  std::string title;                 ///< window
  std::optional<std::string> url;    ///< window
  std::string name;                  ///< file
  std::optional<std::string> fileURL;  ///< file, an absolute path
  bool operator==(const PromptContext&) const = default;
};

/// A program that came to the front: its window as the window manager named
/// it when it became active.
struct RunningApp {
  unsigned long window = 0;
  std::optional<int> pid;
  std::string appId;  ///< the window's class instance ("firefox"), may be empty
  std::string name;   ///< the program's name as the desktop shows it ("Firefox"), may be empty
  bool operator==(const RunningApp&) const = default;
};

/// The chip's text: a file's name; a window's program name, with " · " and
/// the host when its address has one.
std::string contextLabel(const PromptContext& context);


struct DroppedFile {
  std::string path;  ///< absolute
  std::string name;  ///< the path's last component
  bool operator==(const DroppedFile&) const = default;
};

/// The last non-empty component of `path` (the path itself when it has none).
std::string lastPathComponent(std::string_view path);

/// One row of a search result.
struct ResultItem {
  std::string label;
  std::string detail;
  std::optional<std::string> url;
  bool operator==(const ResultItem&) const = default;
};

/// What the result card shows.
struct SearchResult {
  std::string title;
  std::vector<ResultItem> items;
  std::optional<std::string> note;
  bool operator==(const SearchResult&) const = default;
};

/// The last message whose content is not empty, searching from the end.
const ChatMessage* lastMessageWithContent(const std::vector<ChatMessage>& history);

/// How long ago `date` was, as a card shows it: "just now" under a minute
/// (also for a date in the future), else whole minutes ("5m"), hours
/// ("3h") or days ("2d"). `justNow` replaces "just now" (Notion's "now").
std::string timeAgo(Instant date, Instant now, std::string_view justNow = "just now");

struct N8nRun {
  std::string workflow;
  std::optional<std::string> detail;
  bool success = false;
  Instant date;
  bool operator==(const N8nRun&) const = default;
};

struct NotionPage {
  std::string id;
  std::string title;
  std::optional<std::string> emoji;  ///< the page icon
  Instant lastEditedAt;
  std::string url;
  bool operator==(const NotionPage&) const = default;
  /// "now" under a minute, else like every other card.
  std::string timeAgo(Instant now = std::chrono::system_clock::now()) const {
    return pemma::timeAgo(lastEditedAt, now, "now");
  }
};

struct CalcomBooking {
  std::int64_t id = 0;
  std::string title;
  Instant startTime;
  Instant endTime;
  std::string status;
  std::optional<std::string> attendeeName;
  std::optional<std::string> attendeeEmail;
  std::optional<std::string> attendeeNotes;
  bool operator==(const CalcomBooking&) const = default;
  /// The day it starts on in the local time zone, "YYYY-MM-DD".
  std::string dayKey() const;
};

struct StripePayment {
  std::string id;
  std::int64_t amount = 0;  ///< the currency's smallest unit
  std::string currency;
  std::optional<std::string> description;
  Instant createdAt;
  std::string status;
  bool operator==(const StripePayment&) const = default;
  std::string timeAgo(Instant now = std::chrono::system_clock::now()) const {
    return pemma::timeAgo(createdAt, now);
  }
};

struct GitHubStats {
  int totalRepos = 0;
  int totalStars = 0;
  bool operator==(const GitHubStats&) const = default;
};

struct ResendEmail {
  std::string id;
  std::vector<std::string> to;
  std::string subject;
  Instant createdAt;
  std::string lastEvent;  ///< the latest delivery event
  bool operator==(const ResendEmail&) const = default;
  std::string timeAgo(Instant now = std::chrono::system_clock::now()) const {
    return pemma::timeAgo(createdAt, now);
  }
  /// The first recipient's part before its first "@" (a recipient without
  /// one whole); "?" without recipients.
  std::string recipientShort() const;
};

struct VercelDeployment {
  std::string id;
  std::string projectName;
  std::string url;
  std::string state;
  Instant createdAt;
  std::optional<std::string> commitMessage;
  std::optional<std::string> branch;
  bool operator==(const VercelDeployment&) const = default;
  std::string timeAgo(Instant now = std::chrono::system_clock::now()) const {
    return pemma::timeAgo(createdAt, now);
  }
};

/// What the dictation recogniser has heard: its finished segments'
/// text, the timed pieces, and the segment still in progress.
struct DictationTranscript {
  struct Piece {
    double start = 0;  ///< seconds
    double end = 0;
    std::string text;
    bool operator==(const Piece&) const = default;
  };
  std::string committed;
  std::vector<Piece> pieces;
  std::string current;
  bool operator==(const DictationTranscript&) const = default;

  /// Takes one result (its whole hypothesis): a restart after a pause keeps
  /// the earlier text in `committed`; otherwise old timed pieces the new ones
  /// do not cover are merged in.
  void absorb(const std::string& text, const std::vector<Piece>& newPieces);
  /// The dictated text: `committed` and `current` joined.
  std::string text() const { return join(committed, current); }
  /// The recogniser started over: a shorter text beginning with another word.
  static bool isRestart(const std::string& previous, const std::string& next);
  /// Lower case, every non-letter non-digit a space, single spaces.
  static std::string normalized(const std::string& text);
  static std::string join(const std::string& a, const std::string& b);
};

struct CryptoQuote {
  std::string symbol;
  double price = 0;
  double open24h = 0;  ///< the price 24 hours earlier
  std::vector<double> spark;  ///< recent prices for the sparkline
  bool operator==(const CryptoQuote&) const = default;
};

/// One recipient of a mail merge, whose fields fill the placeholders.
struct MailMergeRecipient {
  std::string email;
  std::string name;
  std::string key;
  bool operator==(const MailMergeRecipient&) const = default;
};

}  // namespace pemma
