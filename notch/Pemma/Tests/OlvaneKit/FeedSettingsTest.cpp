// The integrations page's rules for the feeds: the timer's lengths held
// within their bounds and written back only when they change, and a saved
// GitHub token clearing the readings and polling afresh only when it changed.

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Feeds/FeedSettings.hpp>
#include <OlvaneKit/Feeds/GithubPoller.hpp>
#include <OlvaneKit/Feeds/RarurididaController.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FeedRig.hpp"

namespace pemma {
namespace {

TEST(FeedSettingsTest, TimerLengthsAreHeldWithinTheirBounds) {
  pemma_test::FeedRig rig;
  Bus bus;
  RarurididaController timer({&rig.state, &rig.queue, &bus, &rig.defaults, {}, [&] { return rig.wall; }});
  struct Case {
    std::optional<nlohmann::json> work, rest;
    std::int64_t heldWork, heldRest;
  };
  const Case cases[] = {{0, 90, 1, 60}, {25, 5, 25, 5}, {std::nullopt, std::nullopt, 25, 5}, {"12", -3, 12, 1}};
  for (const Case& c : cases) {
    for (const auto& [key, value] : {std::pair{RarurididaSettings::WORK_KEY, c.work}, std::pair{RarurididaSettings::REST_KEY, c.rest}})
      value ? rig.defaults.setValue(key, *value) : rig.defaults.remove(key);
    applyRaruridida(rig.defaults, timer);
    EXPECT_EQ(rig.defaults.integerValue(RarurididaSettings::WORK_KEY), c.heldWork);
    EXPECT_EQ(rig.defaults.integerValue(RarurididaSettings::REST_KEY), c.heldRest);
  }
}

TEST(FeedSettingsTest, ANewGithubTokenClearsTheReadingsAndPollsAfresh) {
  pemma_test::FeedRig rig;
  rig.secrets["github-token"] = "ghp_new";
  rig.state.setActiveIntegrations({"integration_github"});
  GithubPoller poller(rig.context());
  rig.state.githubPulse = GitHubPulse{};
  rig.state.githubActivity = GitHubActivity{};
  rig.state.githubStats = GitHubStats{3, 9};
  githubTokenSaved(rig.state, poller, "ghp_old", "ghp_old");
  rig.queue.runReady();
  EXPECT_TRUE(rig.state.githubPulse.has_value()) << "the same token changes nothing";
  EXPECT_TRUE(rig.sent.empty());
  githubTokenSaved(rig.state, poller, "ghp_old", "ghp_new");
  rig.queue.runReady();
  EXPECT_FALSE(rig.state.githubPulse.has_value());
  EXPECT_FALSE(rig.state.githubActivity.has_value());
  EXPECT_TRUE(rig.state.githubStats.has_value());
  ASSERT_EQ(rig.sent.size(), 2u) << "a pulse and the activity";
  EXPECT_EQ(poller.tokenGeneration(), 1);
  githubTokenSaved(rig.state, poller, "ghp_new", std::nullopt);
  EXPECT_FALSE(rig.state.githubStats.has_value()) << "a removed token drops the totals";
}

TEST(FeedSettingsTest, CryptoBlockTexts) {
  EXPECT_EQ(cryptoAlertLabel(5), "Alert at 5 % move");
  EXPECT_EQ(cryptoAlertLabel(7.9), "Alert at 7 % move");
  EXPECT_EQ(cryptoExchangeChoices().front(), (std::pair<std::string, std::string>{"coinbase", "Coinbase"}));
  EXPECT_EQ(cryptoCurrencyChoices().back(), (std::pair<std::string, std::string>{"USD", "USD $"}));
}

}  // namespace
}  // namespace pemma
