#pragma once
// The pure parts of the chat's mail context: the block of accounts and
// numbered recent messages appended to a request, the guess of which
// messages the request names, and the breaking of anything in the mail's
// own text that could pass for the block's edges or a plan's fence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pemma::MailAgentPrompt {

struct Line {
  int number = 0;
  std::string sender;
  std::string subject;
  std::int64_t date = 0;
  bool isRead = false;
  std::string account;
  std::vector<std::string> attachments;
  std::optional<std::string> text;
};

using Account = std::pair<std::string, std::string>;  ///< name, address

/// "<mail>" and "</mail>" written apart in every spelling a model reads as
/// them (any case, white space, invisible characters, full-width forms,
/// "&lt;"), and fences of backticks or tildes as "ʼʼʼ": text from a mail can
/// no longer close the block or open a plan.
std::string neutralised(std::string_view text);

/// "\n\n<mail>\nAccounts: …\n[n] yyyy-MM-dd HH:mm · read · account · from S ·
/// \"subject\" · attachments: …\n    text: …\n</mail>"; every field from the
/// mail neutralised.
std::string snapshot(const std::vector<Line>& lines, const std::vector<Account>& accounts);

/// Up to `limit` indexes of the messages whose sender (2 points a word) or
/// subject (1 point) hold the request's words of more than 3 characters,
/// best first, equal scores in list order.
std::vector<std::size_t> mentioned(std::string_view request, const std::vector<std::string>& senders,
                                   const std::vector<std::string>& subjects, std::size_t limit);

}  // namespace pemma::MailAgentPrompt
