/*
 * Turns raw values from services into what the cards draw: cleaned text, money, state colours and
 * labels, links and ages. Each function works on its arguments alone, and the colour functions
 * share the two constants below. States are matched exactly, case included, and whatever is not
 * the one success word gets the red colour.
 */
#include "CardTexts.hpp"

#include <platform/utf8.hpp>

#include <cctype>
#include <cstdio>

namespace pemma {

namespace {

constexpr std::string_view GREEN = "#22C55E";
constexpr std::string_view RED = "#F4505E";

// These invisible marks change the direction of the text around them, so one left in a service's
// text could reorder what is drawn next to it.
bool bidiMark(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string cardText(std::string_view text, std::size_t limit, bool keepLines) {
  std::string out;
  std::size_t kept = 0;
  std::size_t at = 0;
  // The limit counts characters kept, not bytes read: dropped ones are free, so "a", a control
  // character and "bc" with limit 3 give "abc".
  while (at < text.size() && kept < limit) {
    char32_t c = platform::utf8::next(text, at).value_or(U'\uFFFD');
    if (keepLines && c == '\n') {
      out += '\n';
      ++kept;
      continue;
    }
    // Must come before the control test, which would drop these three and run the words on either
    // side together.
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || bidiMark(c)) continue;
    platform::utf8::append(out, c);
    ++kept;
  }
  return out;
}

std::string moneyText(std::int64_t minorUnits) {
  // The longest result has a sign, 17 digits, the point and two decimals, well within 48.
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.2f", double(minorUnits) / 100.0);
  return buffer;
}

std::string_view vercelStateColor(std::string_view state) { return state == "READY" ? GREEN : RED; }

std::string_view vercelStateLabel(std::string_view state) {
  if (state == "READY") return "Ready";
  if (state == "CANCELED") return "Canceled";
  return "Error";
}

std::optional<std::string> vercelLink(std::string_view url) {
  const std::size_t slash = url.find('/');
  const std::string_view host = url.substr(0, slash);
  // Without a slash, substr(0, npos) makes the whole text the host. An empty text, or one starting
  // with "/", leaves no host and is refused.
  if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.') return std::nullopt;
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return std::nullopt;
  if (slash != std::string_view::npos) {
    constexpr std::string_view allowed = "-._~/?#[]@!$&'()*+,;=%:";
    for (char c : url.substr(slash))
      if (!(std::isalnum(static_cast<unsigned char>(c)) || allowed.find(c) != std::string_view::npos)) return std::nullopt;
  }
  return "https://" + std::string(url);
}

std::string agoText(std::string_view timeAgo) {
  if (timeAgo == "just now") return std::string(timeAgo);
  return std::string(timeAgo) + " ago";
}

std::string_view resendStatusColor(std::string_view lastEvent) { return lastEvent == "delivered" ? GREEN : RED; }
std::string_view stripeStatusColor(std::string_view status) { return status == "succeeded" ? GREEN : RED; }

}  // namespace pemma
