#include "FeedTransport.hpp"

#include <charconv>
#include <cstdlib>

#include <platform/text.hpp>

namespace pemma {

namespace {

constexpr double LONGEST_HOLD = 3600;
constexpr double DEFAULT_HOLD = 60;

std::optional<double> wholeNumber(std::string_view text) {
  text = platform::text::trim(text);
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return static_cast<double>(value);
}

}  // namespace

std::optional<std::string> feedHeader(const FeedAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers)
    if (key == name) return value;
  return std::nullopt;
}

std::optional<Instant> feedHoldUntil(const FeedAnswer& answer, Instant now) {
  const auto retryAfter = feedHeader(answer, "retry-after");
  const auto remaining = feedHeader(answer, "x-ratelimit-remaining");
  const bool exhausted = remaining && wholeNumber(*remaining) == 0.0;
  if (answer.status != 429 && !(answer.status == 403 && (retryAfter || exhausted))) return std::nullopt;
  double wait = DEFAULT_HOLD;
  if (retryAfter && wholeNumber(*retryAfter)) {
    wait = *wholeNumber(*retryAfter);
  } else if (exhausted) {
    if (const auto reset = feedHeader(answer, "x-ratelimit-reset"); reset && wholeNumber(*reset))
      wait = *wholeNumber(*reset) - unixSeconds(now);
  }
  if (wait < 1) wait = 1;
  if (wait > LONGEST_HOLD) wait = LONGEST_HOLD;
  return now + secondsOf(wait);
}

std::string feedOrigin(const char* variable, std::string_view publicHost) {
  const char* named = std::getenv(variable);
  std::string text = named != nullptr ? std::string(platform::text::trim(named)) : std::string();
  while (text.ends_with('/')) text.pop_back();
  return text.empty() ? std::string(publicHost) : text;
}

std::string feedQuery(const std::vector<std::pair<std::string, std::string>>& items) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  auto encode = [](std::string_view part, std::string& out) {
    for (unsigned char ch : part) {
      if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
          ch == '_' || ch == '~') {
        out += static_cast<char>(ch);
      } else {
        out += '%';
        out += HEX[ch >> 4];
        out += HEX[ch & 15];
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : items) {
    out += out.empty() ? '?' : '&';
    encode(key, out);
    out += '=';
    encode(value, out);
  }
  return out;
}

}  // namespace pemma
