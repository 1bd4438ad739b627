#pragma once
// The mail scripts a plan's steps stand for (send, reply draft, a message's
// attachments and text, saving its attachments), written as the mail
// program's own script text; the check of merge pages against recipients;
// and the file names of a merge's pages. All pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../Agents/ChatRecords.hpp"

namespace pemma {

namespace MailScript {

std::string sendScript(const std::optional<std::string>& from, const std::vector<std::string>& to,
                       const std::vector<std::string>& cc, std::string_view subject, std::string_view body,
                       const std::vector<std::string>& attachments);
std::string replyDraftScript(std::string_view account, std::string_view mailbox, std::int64_t messageId,
                             std::string_view body);
std::string detailsScript(std::string_view account, std::string_view mailbox, std::int64_t messageId,
                          std::int64_t textLimit);
std::string saveAttachmentsScript(std::string_view account, std::string_view mailbox, std::int64_t messageId,
                                  std::string_view folder, const std::optional<std::string>& onlyName);

}  // namespace MailScript

namespace MailMergeMatching {

struct Assignment {
  MailMergeRecipient recipient;
  std::optional<std::size_t> page;  ///< 0-based
  bool ambiguous = false;
  bool operator==(const Assignment&) const = default;
};

/// One assignment per recipient: by order the i-th page, by key the first
/// page not yet given whose text holds the key as a word.
std::vector<Assignment> assign(const std::vector<std::string>& pages, const std::vector<MailMergeRecipient>& recipients,
                               bool byKey);
/// "<base without extension> - <key or pN>.pdf", "/" and ":" as "-".
std::string pageFileName(std::string_view base, std::string_view key, std::size_t page);

}  // namespace MailMergeMatching

}  // namespace pemma
