/*
 * Maps a card's pill id to a feed and limits how often that feed may be asked again, by
 * remembering when each one last passed.
 */
#include "FocusRefresh.hpp"

namespace pemma {

FocusFeed focusFeed(std::string_view pillId) {
  if (pillId == "integration_github") return FocusFeed::github;
  if (pillId == "integration_stripe") return FocusFeed::stripe;
  if (pillId == "integration_calcom") return FocusFeed::calcom;
  return FocusFeed::none;
}

bool RefreshGate::pass(FocusFeed feed, Instant now, double minSeconds) {
  if (feed == FocusFeed::none) return false;
  const auto found = last_.find(feed);
  if (found != last_.end()) {
    const double since = unixSeconds(now) - unixSeconds(found->second);
    if (since >= 0 && since < minSeconds) return false;
  }
  // Only a pass moves the time, so refusals at 30 s and 59 s don't delay the one due at 60 s.
  last_[feed] = now;
  return true;
}

}  // namespace pemma
