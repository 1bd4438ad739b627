// The dashboard feeds' answers as the services send them: an exchange's
// ticker and hourly candles (Coinbase, OKX), GitHub's pulse and contribution
// queries, Stripe's balance and charges, Cal.com's bookings, and the headers
// of a refusing answer. The first byte picks the reader; for the readers of
// a whole answer the next byte is its status and the rest, up to a blank
// line, its header lines. No crash, no hang; a price is never NaN.

#include <platform/rfc3339.hpp>
#include <OlvaneKit/Feeds/CalcomPoller.hpp>
#include <OlvaneKit/Feeds/CryptoExchange.hpp>
#include <OlvaneKit/Feeds/FeedTransport.hpp>
#include <OlvaneKit/Feeds/GitHubActivity.hpp>
#include <OlvaneKit/Feeds/GitHubPulse.hpp>
#include <OlvaneKit/Feeds/StripePoller.hpp>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

using namespace pemma;

namespace {

const Instant NOW = instantFromUnix(1'797'000'000);

/// "<status byte><name: value lines>\n\n<body>" as an answer.
FeedAnswer answerOf(std::string_view text) {
  FeedAnswer answer;
  if (text.empty()) return answer;
  static constexpr long STATUSES[] = {200, 401, 403, 404, 429, 500, 0, 301};
  answer.status = STATUSES[std::uint8_t(text[0]) % std::size(STATUSES)];
  text.remove_prefix(1);
  const auto end = text.find("\n\n");
  std::string_view head = end == text.npos ? std::string_view() : text.substr(0, end);
  answer.body = std::string(end == text.npos ? text : text.substr(end + 2));
  while (!head.empty()) {
    const auto nl = head.find('\n');
    const std::string_view line = head.substr(0, nl);
    if (const auto colon = line.find(':'); colon != line.npos) {
      std::string name(line.substr(0, colon));
      for (char& c : name) c = char(std::tolower(std::uint8_t(c)));
      std::string_view value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      answer.headers.emplace_back(std::move(name), std::string(value));
    }
    if (nl == head.npos) break;
    head.remove_prefix(nl + 1);
  }
  return answer;
}

void readTicker(CryptoExchange exchange, std::string_view body) {
  if (auto prices = parseTicker(exchange, body); prices && (std::isnan(prices->first) || std::isnan(prices->second)))
    fuzz_support::fault("pemma_feeds", "a ticker read NaN as a price", body);
  for (double close : parseCandles(exchange, body))
    if (std::isnan(close)) fuzz_support::fault("pemma_feeds", "a candle read NaN as a close", body);
}

void readHold(std::string_view text) {
  const FeedAnswer answer = answerOf(text);
  if (auto until = feedHoldUntil(answer, NOW); until && (*until < NOW || *until > NOW + std::chrono::hours(1) + std::chrono::seconds(1)))
    fuzz_support::fault("pemma_feeds", "a hold outside the next hour", text);
  (void)StripePoller::balanceError(answer);
  (void)CalcomPoller::errorText(answer);
}

void readPulses(std::string_view text) {
  const auto parts = fuzz_support::pieces(text, 2);
  const auto old = GitHubPulse::parse(parts[0], NOW);
  if (parts.size() < 2) return;
  if (const auto fresh = GitHubPulse::parse(parts[1], NOW)) (void)GitHubPulse::events(old, *fresh);
}

void readActivity(std::string_view text) {
  if (const auto activity = GitHubActivity::parse(text, NOW)) {
    (void)activity->lastWeeks(4);
    (void)activity->lastWeeks(60);
    (void)activity->lastDays(30);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 9) {
    case 0: readTicker(CryptoExchange::coinbase, text); break;
    case 1: readTicker(CryptoExchange::okx, text); break;
    case 2: readPulses(text); break;
    case 3: readActivity(text); break;
    case 4: (void)StripePoller::parseBalance(text); break;
    case 5: (void)StripePoller::parseCharges(text); break;
    case 6: (void)CalcomPoller::parseBookings(text); break;
    case 7:
      (void)platform::rfc3339::parse(text);
      (void)strictNumber(text);
      (void)CryptoSettings::parseCoins(text);
      break;
    case 8: readHold(text); break;
  }
  return 0;
}
