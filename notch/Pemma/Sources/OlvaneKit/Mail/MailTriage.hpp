#pragma once
// The inbox's sorting vocabulary and its pure decisions: the user's triage
// settings (automatic sorting, VIPs, banned terms, ordered rules) with their
// JSON form, the action applied to one message and the reason recorded with
// it, the decision for a newly arrived message, the search box's syntax, and
// the base of the mail scripts (finding one message, applying one action),
// built as text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pemma {

enum class MailRuleField { sender, domain, subject, text, account };

struct MailRuleAction {
  enum class Kind { junk, important, markRead, move };
  Kind kind = Kind::important;
  std::string mailbox;  ///< move only
  bool operator==(const MailRuleAction&) const = default;
};

struct MailReason {
  enum class Kind { vip, banned, rule, manual };
  Kind kind = Kind::manual;
  std::string value;  ///< the entry or the rule's name; empty for manual
  bool operator==(const MailReason&) const = default;
};

struct MailCondition {
  MailRuleField field = MailRuleField::sender;
  std::string value;
  bool operator==(const MailCondition&) const = default;
};

struct MailRule {
  std::string id;  ///< upper-case UUID
  std::string name;
  bool enabled = true;
  std::vector<MailCondition> conditions;
  MailRuleAction action;
  bool operator==(const MailRule&) const = default;
};

struct MailTriageSettings {
  bool autoSort = false;
  std::optional<std::int64_t> autoSortSince;  ///< seconds since the epoch
  std::vector<std::string> banned;
  std::vector<std::string> vip;
  std::vector<MailRule> rules;
  bool operator==(const MailTriageSettings&) const = default;
};

struct MailDecision {
  MailRuleAction action;
  MailReason reason;
  bool operator==(const MailDecision&) const = default;
};

struct MailFacts {
  std::string sender;
  std::string subject;
  std::string account;
  std::optional<std::string> text;
  /// The address between the first "<" and the last ">", else the sender.
  std::string address() const;
};

enum class MailFilter { all, unread, flagged, today };

struct MailQuery {
  std::vector<std::string> from;
  std::vector<std::string> subject;
  std::vector<std::string> words;
  bool operator==(const MailQuery&) const = default;

  static const std::vector<std::string_view>& fromKeys();
  static const std::vector<std::string_view>& subjectKeys();
  static MailQuery parse(std::string_view text);
};

namespace MailTriage {

/// Case folded, marks stripped, compatibility forms mapped, blanks trimmed.
std::string fold(std::string_view text);
std::optional<MailDecision> decide(const MailFacts& facts, const MailTriageSettings& settings);
std::optional<std::string> isVIP(const MailFacts& facts, const std::vector<std::string>& vip);
std::optional<std::string> bannedHit(const MailFacts& facts, const std::vector<std::string>& banned);
bool matches(const MailCondition& condition, const MailFacts& facts);
/// Whether `term` stands in `text` as a whole word (anywhere when it holds
/// "@" or ".").
bool containsWord(std::string_view text, std::string_view term);
bool needsText(const MailTriageSettings& settings);

}  // namespace MailTriage

// JSON forms. Readers give none on a missing key, a wrong kind, an unknown
// field name, or a case object with no known case or more than one.
std::string_view mailRuleFieldName(MailRuleField field);
std::string_view mailFilterName(MailFilter filter);
std::optional<MailFilter> mailFilterNamed(std::string_view name);
nlohmann::json mailActionJson(const MailRuleAction& action);
std::optional<MailRuleAction> mailActionFromJson(const nlohmann::json& value);
nlohmann::json mailReasonJson(const MailReason& reason);
std::optional<MailReason> mailReasonFromJson(const nlohmann::json& value);
nlohmann::json mailSettingsJson(const MailTriageSettings& settings);
std::optional<MailTriageSettings> mailSettingsFromJson(const nlohmann::json& value);

/// ISO 8601 in UTC, whole seconds ("2025-03-07T09:41:00Z"), and back.
std::string isoDate(std::int64_t seconds);
std::optional<std::int64_t> isoDateValue(std::string_view text);

namespace MailScript {

/// The names a junk mailbox goes by, in the order they are tried.
const std::vector<std::string>& junkNames();
/// A script string literal: backslashes doubled, quotes escaped, in quotes.
std::string quoted(std::string_view text);
std::string list(const std::vector<std::string>& names);
std::string findMessage(std::int64_t id, std::string_view reference);
std::string apply(const MailRuleAction& action);
std::string applyScript(std::string_view account, std::string_view mailbox, std::int64_t messageId,
                        const MailRuleAction& action);

}  // namespace MailScript

}  // namespace pemma
