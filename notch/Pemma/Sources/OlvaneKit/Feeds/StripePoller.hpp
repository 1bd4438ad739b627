#pragma once
// The Stripe balance and latest charges for the Stripe pill and card,
// fetched with the user's secret key when the card asks (`refresh`). A new
// charge after the first load goes to the head of the payments with the
// sound "finish", a line on the pill and a balance that counts up. Main
// thread only; the answers are read on the transport's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../Agents/ChatRecords.hpp"
#include "FeedTransport.hpp"

namespace pemma {

class StripePoller {
 public:
  explicit StripePoller(FeedContext context);
  ~StripePoller() { *alive_ = false; }
  StripePoller(const StripePoller&) = delete;
  StripePoller& operator=(const StripePoller&) = delete;

  static StripePoller& shared();
  static void configureShared(FeedContext context);

  /// Both requests with the stored "stripe-api-key"; nothing during the demo
  /// mode, without a key, or while Stripe asked to wait.
  void refresh();
  /// GET /v1/balance; the outcome lands in `AppState` later.
  void fetchBalance(const std::string& key);
  /// GET /v1/charges?limit=3; only a 200 answer counts.
  void fetchCharges(const std::string& key);
  /// Applies the latest charges, newest first (main thread).
  void handleCharges(const std::vector<StripePayment>& charges);

  /// The text a failed balance answer shows; none for a 200.
  static std::optional<std::string> balanceError(const FeedAnswer& answer);
  /// The first currency of "available" then "pending" and the sum of the
  /// amounts in it; none without a JSON object, entries or that currency.
  static std::optional<std::pair<std::string, std::int64_t>> parseBalance(std::string_view body);
  /// The charges of "data" that have an id, an amount, a currency and a
  /// status; none when the body is not an object with a "data" list.
  static std::optional<std::vector<StripePayment>> parseCharges(std::string_view body);

  const std::string& lastChargeId() const { return lastChargeId_; }

 private:
  FeedRequest request(const std::string& path, const std::string& key) const;
  void hold(const FeedAnswer& answer);

  FeedContext context_;
  std::string lastChargeId_;
  std::optional<Instant> holdUntil_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pemma
