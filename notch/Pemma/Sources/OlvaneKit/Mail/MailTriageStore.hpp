#pragma once
// What the inbox remembers between runs: the sorting settings, a journal of
// every action applied to a message, the mails the mail agent sent, and the
// keys of the messages the sorting run has looked at, each a small JSON file
// in $XDG_DATA_HOME/Pemma/Mail (folder 0700, files 0600, written whole and
// renamed into place); and today's count of looked-at messages in the
// defaults. A file that is there but does not read is moved aside and
// logged before anything is written, so a change never writes defaults over
// the user's rules. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "MailTriage.hpp"

namespace pemma {

class Defaults;

struct MailJournalEntry {
  std::string id;
  std::int64_t date = 0;
  std::string account;
  std::string fromMailbox;
  std::string sender;
  std::string subject;
  std::string rfcId;
  MailRuleAction action;
  MailReason reason;
  bool undone = false;
  bool operator==(const MailJournalEntry&) const = default;
};

struct MailSentEntry {
  std::string id;
  std::int64_t date = 0;
  std::vector<std::string> to;
  std::string subject;
  std::vector<std::string> attachments;
  bool operator==(const MailSentEntry&) const = default;
};

class MailTriageStore {
 public:
  static constexpr std::size_t JOURNAL_CAP = 500, SENT_CAP = 500, SEEN_CAP = 4000;

  struct Hooks {
    std::function<void(const std::string&)> log;  ///< a line for lk.log
    std::function<void()> autoSortChanged;        ///< polling follows automatic sorting
    std::function<std::int64_t()> now;            ///< seconds since the epoch
  };

  /// "$XDG_DATA_HOME/Pemma/Mail".
  static std::filesystem::path standardFolder();
  /// The local date's "year-month-day" without leading zeros ("2025-3-7").
  static std::string dayKey(std::int64_t now);

  MailTriageStore(std::filesystem::path folder, Defaults& defaults, Hooks hooks);

  const MailTriageSettings& settings() const { return settings_; }
  /// Saves and, when automatic sorting changed, tells polling; an equal value
  /// writes nothing.
  void setSettings(MailTriageSettings value);
  const std::vector<MailJournalEntry>& journal() const { return journal_; }
  const std::vector<MailSentEntry>& sent() const { return sent_; }
  std::int64_t checkedToday() const { return checkedToday_; }

  bool isSeen(const std::string& key) const { return seenSet_.contains(key); }
  void record(MailJournalEntry entry);
  void recordSent(MailSentEntry entry);
  void markSeen(const std::vector<std::string>& keys);
  void countChecked(std::int64_t n);
  void addVIP(std::string_view value);
  void addBanned(std::string_view value);
  /// A new UIDVALIDITY of an account's inbox: its seen keys no longer name
  /// the same messages.
  void forgetSeen(const std::string& keyPrefix);
  /// Remembers the UIDVALIDITY of an account's inbox (defaults key
  /// "mailInboxValidity"); a value other than the one remembered drops the
  /// inbox's seen keys and answers true.
  bool noteValidity(const std::string& account, const std::string& mailbox, const std::string& value);

 private:
  void save(const std::string& file, const std::string& text);
  void saveJournal();
  void saveSent();
  void saveSeen();
  void addTo(std::vector<std::string> MailTriageSettings::*list, std::string_view value);
  std::optional<std::string> readFile(const std::string& file);

  std::filesystem::path folder_;
  Defaults& defaults_;
  Hooks hooks_;
  MailTriageSettings settings_;
  std::vector<MailJournalEntry> journal_;
  std::vector<MailSentEntry> sent_;
  std::vector<std::string> seen_;
  std::unordered_set<std::string> seenSet_;
  std::int64_t checkedToday_ = 0;
};

nlohmann::json mailJournalEntryJson(const MailJournalEntry& entry);
std::optional<MailJournalEntry> mailJournalEntryFromJson(const nlohmann::json& value);

}  // namespace pemma
