// The overview's pulse refresh: when the GitHub pill becomes the focused
// one, or the overview opens on it, and not on every frame it stays.

#include <Pemma/Feeds/FeedRefresh.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Feeds/GithubPoller.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace pemma {
namespace {

TEST(OverviewFeedRefresh, FocusingOrOpeningOnGithubRefreshesTheStalePulse) {
  tw_test::TempHome home;
  MainQueue queue{[] { return 0.0; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  state.setActiveIntegrations({"integration_github"});
  int requests = 0;
  FeedContext c;
  c.queue = &queue;
  c.state = &state;
  c.secret = [](const std::string&) { return std::optional<std::string>("ghp_x"); };
  c.transport = [&](FeedRequest, std::function<void(FeedAnswer)> done) {
    ++requests;
    FeedAnswer a;
    a.status = 503;
    done(a);
  };
  GithubPoller poller(c);
  OverviewFeedRefresh refresh;
  struct Step {
    const char* focus;
    int frame;
    int requests;
  };
  const Step steps[] = {
      {"integration_claude", 1, 0},
      {"integration_github", 2, 1},  // focused
      {"integration_github", 3, 1},  // stays: no new request
      {"integration_github", 4, 1},
      {"integration_github", 9, 2},  // the island opened again on it
      {"integration_claude", 10, 2},
      {"integration_github#2", 11, 3},
  };
  for (const Step& s : steps) {
    refresh.shown(s.focus, s.frame, poller);
    queue.runReady();
    EXPECT_EQ(requests, s.requests) << s.focus << " at frame " << s.frame;
  }
}

}  // namespace
}  // namespace pemma
