#pragma once
// What the Stripe account took in since local midnight, for the voice
// answers: the succeeded, paid charges created today, net of refunds. Every
// page of the day is read (up to ten of 100); a page that fails, or a day
// longer than ten pages, gives no total rather than a short one.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "../Feeds/FeedTransport.hpp"

namespace pemma::StripeToday {

struct Total {
  std::int64_t amount = 0;  ///< minor units, net of refunds
  std::int64_t count = 0;
  std::optional<std::string> currency;  ///< of the first counted charge that names one
  bool operator==(const Total&) const = default;
};

inline constexpr int MAX_PAGES = 10;
inline constexpr std::size_t MAX_PAGE_BODY = 1u << 20;

/// Local midnight of the day of `now` in the process's time zone (TZ).
std::int64_t startOfDay(std::time_t now);

/// Reads the key "stripe-api-key" from the context's secrets; `done` runs on
/// the main queue (at once when no key is stored).
void fetch(const FeedContext& context, std::function<void(std::optional<Total>)> done);

}  // namespace pemma::StripeToday
