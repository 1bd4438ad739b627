#include "ChatRecords.hpp"

#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "../Shared/Uuid.hpp"

namespace pemma {

ChatMessage chatMessage(ChatRole role, std::string content) {
  return ChatMessage{Uuid::random().text(), role, std::move(content)};
}

std::optional<std::string> urlHost(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
  for (char c : url.substr(0, scheme))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, close + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  for (char c : rest)
    if (static_cast<unsigned char>(c) <= ' ') return std::nullopt;
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::string contextLabel(const PromptContext& context) {
  if (context.kind == PromptContext::Kind::file) return context.name;
  if (context.url) {
    if (auto host = urlHost(*context.url)) return context.appName + " \xC2\xB7 " + *host;
  }
  return context.appName;
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

const ChatMessage* lastMessageWithContent(const std::vector<ChatMessage>& history) {
  for (auto it = history.rbegin(); it != history.rend(); ++it)
    if (!it->content.empty()) return &*it;
  return nullptr;
}

std::string timeAgo(Instant date, Instant now, std::string_view justNow) {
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
  return first.substr(0, first.find('@'));
}

}  // namespace pemma
