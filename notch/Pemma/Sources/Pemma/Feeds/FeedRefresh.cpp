/*
 * Turns per-frame calls into one refresh request when the GitHub pill gains the focus, not one for
 * each frame it stays there.
 */
#include "FeedRefresh.hpp"

#include <OlvaneKit/Feeds/GithubPoller.hpp>

namespace pemma {

void OverviewFeedRefresh::shown(std::string_view focusId, int frame, GithubPoller& poller) {
  // Only the part before '#' counts; an id without one is compared whole.
  const bool github = focusId.substr(0, focusId.find('#')) == "integration_github";
  // A skipped frame means the overview was closed in between, so the next one counts as opening
  // again.
  const bool continued = frame == lastFrame_ + 1 || frame == lastFrame_;
  if (github && !(continued && lastWasGithub_)) poller.refreshIfStale(60);
  lastFrame_ = frame;
  lastWasGithub_ = github;
}

}  // namespace pemma
