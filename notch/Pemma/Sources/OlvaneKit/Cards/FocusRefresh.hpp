#pragma once
// The feeds a card asks for when it comes into view: the GitHub pulse
// (which keeps its own age), Stripe and Cal.com, which nothing else
// refreshes once loaded, at most once a minute each.

#include <map>
#include <string_view>

#include "../Shared/Instant.hpp"

namespace pemma {

enum class FocusFeed { none, github, stripe, calcom };

/// The feed behind a pill id (exact ids only).
FocusFeed focusFeed(std::string_view pillId);

/// Lets a refresh through when none of its feed passed in the last
/// `minSeconds` (a clock that went back lets it through too).
class RefreshGate {
 public:
  bool pass(FocusFeed feed, Instant now, double minSeconds = 60);

 private:
  std::map<FocusFeed, Instant> last_;
};

}  // namespace pemma
