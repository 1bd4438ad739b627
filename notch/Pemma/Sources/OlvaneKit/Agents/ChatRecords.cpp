/*
 * Builds chat messages with fresh ids and derives the short texts the cards and the prompt chip
 * show. The functions keep no state; what they return depends on the arguments, plus a random id
 * for a new message and the local time zone for a booking's day.
 */
#include "ChatRecords.hpp"

#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "../Shared/Uuid.hpp"
#include "../Shared/WebAddress.hpp"

namespace pemma {

ChatMessage chatMessage(ChatRole role, std::string content) {
  return ChatMessage{Uuid::random().text(), role, std::move(content)};
}

std::string contextLabel(const PromptContext& context) {
  if (context.kind == PromptContext::Kind::file) return context.name;
  if (context.url) {
    if (auto address = webAddress(*context.url)) return context.appName + " \xC2\xB7 " + address->host;
  }
  return context.appName;
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  // Trailing slashes are already gone, so "/a/b//" gives "b"; the size check keeps a lone "/" from
  // becoming empty.
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

const ChatMessage* lastMessageWithContent(const std::vector<ChatMessage>& history) {
  for (auto it = history.rbegin(); it != history.rend(); ++it)
    if (!it->content.empty()) return &*it;
  return nullptr;
}

std::string timeAgo(Instant date, Instant now, std::string_view justNow) {
  // A future date gives a negative count, which also falls under 60. Division drops the remainder,
  // so 3599 seconds show as "59m".
  const auto x = std::chrono::duration_cast<std::chrono::seconds>(now - date).count();
  if (x < 60) return std::string(justNow);
  if (x < 3600) return fmt::format("{}m", x / 60);
  if (x < 86400) return fmt::format("{}h", x / 3600);
  return fmt::format("{}d", x / 86400);
}

std::string CalcomBooking::dayKey() const {
  const std::time_t t = std::chrono::system_clock::to_time_t(startTime);
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string ResendEmail::recipientShort() const {
  if (to.empty()) return "?";
  const std::string& first = to.front();
  // Without an "@", find gives npos and substr keeps the whole text.
  return first.substr(0, first.find('@'));
}

}  // namespace pemma
