#pragma once
// A mail plan as the chat model writes it: one fenced "```olvane-mail" block
// of JSON after a sentence or two. The reader splits a reply into its prose
// and its plan (also while the reply is still streaming in), reads every
// action type with its aliases and loose value forms, and names the first
// fault in a fixed English text. Nothing here runs a plan.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "../Agents/ChatRecords.hpp"
#include "MailTriage.hpp"

namespace pemma {

struct MailOutgoing {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string body;
  std::optional<std::int64_t> attachmentsFrom;
  std::vector<std::string> files;
  bool operator==(const MailOutgoing&) const = default;
};

struct MailMerge {
  std::optional<std::int64_t> fromMessage;
  std::optional<std::string> attachment;
  bool splitPages = true;
  bool matchByKey = true;
  std::vector<MailMergeRecipient> recipients;
  std::string subject;
  std::string body;
  std::optional<std::string> file;
  bool operator==(const MailMerge&) const = default;
};

struct MailPlanSort {
  MailRuleAction action;
  std::vector<std::int64_t> messages;
  bool operator==(const MailPlanSort&) const = default;
};
struct MailPlanReply {
  std::int64_t message = 0;
  std::string body;
  bool operator==(const MailPlanReply&) const = default;
};
struct MailPlanSave {
  std::int64_t message = 0;
  std::string folder;
  bool operator==(const MailPlanSave&) const = default;
};

using MailPlanAction = std::variant<MailPlanSort, MailPlanReply, MailOutgoing, MailMerge, MailPlanSave>;

struct MailPlan {
  std::string summary;
  std::vector<MailPlanAction> actions;
  bool operator==(const MailPlan&) const = default;
};

namespace MailPlanParser {

inline constexpr std::string_view FENCE = "```olvane-mail";

struct Split {
  std::string prose;
  std::optional<MailPlan> plan;
  std::optional<std::string> error;
};

/// The prose around the first block, and its plan or the reason it is none.
Split extract(std::string_view reply);
/// The plan in a block's text, or the first fault.
std::expected<MailPlan, std::string> decode(std::string_view body);

}  // namespace MailPlanParser

/// The plan step's wording of a sort action.
std::string ruleLine(const MailRuleAction& action);

/// An assistant reply's text as the chat shows it (markdown): its prose
/// (a plan shows as its card below it), and for a block that does not read
/// the reason. A block still streaming in is hidden.
std::string mailReplyText(std::string_view reply);

}  // namespace pemma
