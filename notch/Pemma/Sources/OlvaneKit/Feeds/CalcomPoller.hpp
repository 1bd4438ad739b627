#pragma once
// The user's upcoming Cal.com bookings for the next 60 days, fetched once
// each time the Cal.com card's Refresh asks (`poll`) and published in
// `AppState` (bookings, loaded flag, error text). Only the latest poll's
// answer is published: an older one that arrives late is dropped. When the
// page of 50 comes back full, `calcomMore` tells the card there are more.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../Agents/ChatRecords.hpp"
#include "FeedTransport.hpp"

namespace date {
class time_zone;
}

namespace pemma {

/// Local midnight of `now`'s day in `zone` and 60 calendar days later.
struct CalcomWindow {
  Instant start;
  Instant end;
};
CalcomWindow calcomWindow(Instant now, const date::time_zone* zone);

/// "2026-12-14T23:00:00Z": UTC, whole seconds.
std::string internetTimeText(Instant at);

class CalcomPoller {
 public:
  explicit CalcomPoller(FeedContext context);
  ~CalcomPoller() { *alive_ = false; }
  CalcomPoller(const CalcomPoller&) = delete;
  CalcomPoller& operator=(const CalcomPoller&) = delete;

  static CalcomPoller& shared();
  static void configureShared(FeedContext context);

  /// One request with the stored "calcom-api-key"; nothing during the demo
  /// mode, without a key, or while Cal.com asked to wait.
  void poll();

  /// The request `poll` sends for `now` in `zone`.
  static FeedRequest request(const std::string& key, Instant now, const date::time_zone* zone);
  /// The text a failed answer shows; none for a 200.
  static std::optional<std::string> errorText(const FeedAnswer& answer);
  /// The usable bookings of "data", in the answer's order; none when the
  /// body is not an object with a "data" list of objects.
  static std::optional<std::vector<CalcomBooking>> parseBookings(std::string_view body);
  /// How many bookings one page holds.
  static constexpr int PAGE = 50;

 private:
  FeedContext context_;
  std::uint64_t generation_ = 0;
  std::optional<Instant> holdUntil_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pemma
