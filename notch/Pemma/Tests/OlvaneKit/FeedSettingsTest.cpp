// The integrations page's rules for the feeds: the timer's lengths held
// within their bounds and written back only when they change, and the
// crypto block's texts. (A new GitHub token is tried through the program's
// integrations page, IntegrationsPaneTest.)

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Feeds/FeedSettings.hpp>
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

TEST(FeedSettingsTest, CryptoBlockTexts) {
  EXPECT_EQ(cryptoAlertLabel(5), "Alert at 5 % move");
  EXPECT_EQ(cryptoAlertLabel(7.9), "Alert at 7 % move");
  EXPECT_EQ(cryptoExchangeChoices().front(), (std::pair<std::string, std::string>{"coinbase", "Coinbase"}));
  EXPECT_EQ(cryptoCurrencyChoices().back(), (std::pair<std::string, std::string>{"USD", "USD $"}));
}

}  // namespace
}  // namespace pemma
