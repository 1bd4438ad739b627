// The Stripe poller over a transport the test answers: the two requests
// and their basic authentication, the balance's currency and sum, the
// error texts, the first load, a new payment's pill line, badge, sound,
// count-up and reset, and the pill switched off.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Feeds/StripePoller.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FeedRig.hpp"

namespace pemma {
namespace {

using nlohmann::json;

// Builds a complete charge and then lays extra over it. The update replaces top-level keys whole,
// so a given billing_details takes the place of the default object and is not merged into it.
json charge(const char* id, std::int64_t amount, json extra = json::object()) {
  json c = {{"id", id}, {"object", "charge"}, {"amount", amount}, {"currency", "usd"}, {"status", "succeeded"},
            {"created", 1'700'000'000}, {"description", nullptr}, {"billing_details", {{"name", nullptr}}}};
  c.update(extra);
  return c;
}
std::string list(json charges) {
  return json{{"object", "list"}, {"data", charges}, {"has_more", false}, {"url", "/v1/charges"}}.dump();
}
// The first available currency is usd, so the sum is 500 + 250 = 750 and the 100 in eur is left
// out.
const char* BALANCE = R"({"object":"balance","livemode":false,
  "available":[{"amount":500,"currency":"usd","source_types":{"card":500}}],
  "pending":[{"amount":250,"currency":"usd"},{"amount":100,"currency":"eur"}]})";

struct StripePollerTest : ::testing::Test, pemma_test::FeedRig {
  std::unique_ptr<StripePoller> poller;
  void SetUp() override {
    secrets["stripe-api-key"] = "sk_test_123";
    // The Stripe pill comes last on purpose: a later test switches it off with pop_back().
    state.tasks = {AgentTask{.id = "integration_claude"},
                   AgentTask{.id = "integration_stripe", .name = "Stripe", .isIntegration = true}};
    poller = std::make_unique<StripePoller>(context());
  }
  // The result of the search is used without a check, so this may be called only while the Stripe
  // pill is in the list.
  AgentTask& pill() { return *std::ranges::find(state.tasks, std::string("integration_stripe"), &AgentTask::id); }
  // One refresh answered with a balance and a charge list.
  void refreshWith(const std::string& balance, const std::string& charges) {
    // Requests pile up in sent, so the new pair is found from the size before the refresh. The
    // balance request is the first of the two and the charges the second.
    const std::size_t first = sent.size();
    poller->refresh();
    ASSERT_EQ(sent.size(), first + 2);
    answer(first, 200, balance);
    answer(first + 1, 200, charges);
  }
};

TEST_F(StripePollerTest, RefreshSendsBalanceThenChargesWithTheKeyAsBasicUser) {
  poller->refresh();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].request.url, "https://api.stripe.com/v1/balance");
  EXPECT_EQ(sent[1].request.url, "https://api.stripe.com/v1/charges?limit=3");
  for (const auto& s : sent) {
    EXPECT_EQ(s.request.method, "GET");
    // Basic authentication joins user and password with a colon. The key is the user and the
    // password is empty, hence the colon at the end.
    EXPECT_EQ(s.request.headers, (std::vector<std::pair<std::string, std::string>>{
                                     {"Authorization", "Basic " + base64Encode("sk_test_123:")}}));
    EXPECT_EQ(s.request.timeoutSeconds, 10);
  }
  sent.clear();
  // Two reasons to send nothing, tried one at a time: first paused with a key, then running
  // without one.
  for (auto set : {std::function<void()>([this] { paused = true; }), std::function<void()>([this] {
                     paused = false;
                     secrets.clear();
                   })}) {
    set();
    poller->refresh();
    EXPECT_TRUE(sent.empty());
  }
}

TEST_F(StripePollerTest, TheBalanceSumsTheFirstCurrencyOfAvailableThenPending) {
  struct Case {
    const char* body;
    std::optional<std::pair<std::string, std::int64_t>> balance;
  };
  // With nothing available, the currency comes from the pending list. The amount 1.5 is not whole
  // and is skipped, which leaves 9. The yen amount does not fit in 32 bits. An amount without a
  // currency gives no balance at all.
  const Case cases[] = {
      {BALANCE, std::pair<std::string, std::int64_t>{"usd", 750}},
      {R"({"available":[],"pending":[{"amount":9,"currency":"eur"},{"amount":1.5,"currency":"eur"}]})",
       std::pair<std::string, std::int64_t>{"eur", 9}},
      {R"({"available":[{"amount":3000000000000,"currency":"jpy"}]})", std::pair<std::string, std::int64_t>{"jpy", 3000000000000}},
      {R"({"available":[],"pending":[]})", std::nullopt},
      {R"({"available":[{"amount":5}]})", std::nullopt},
      {R"({"available":"x","pending":null})", std::nullopt},
      {"<html>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(StripePoller::parseBalance(c.body), c.balance) << c.body;
}

TEST_F(StripePollerTest, BalanceFailuresShowTheirTextAndKeepTheBalance) {
  // A good balance is loaded first, so the loop can show that failures leave the 750 in place.
  refreshWith(BALANCE, list(json::array()));
  struct Case {
    long status;
    std::optional<std::string> transport;
    const char* text;
  };
  const Case cases[] = {
      {401, std::nullopt, "Invalid API key (401)"},
      {403, std::nullopt, "Use secret key (sk_live_… not pk_live_…)"},
      {500, std::nullopt, "API error 500"},
      {0, std::nullopt, "No connection"},
      {0, "The request timed out.", "The request timed out."},
  };
  for (const Case& c : cases) {
    poller->refresh();
    FeedAnswer a;
    a.status = c.status;
    a.transportError = c.transport;
    // The same body goes with every case, yet the expected texts follow from the status or the
    // transport error and not from the message in it.
    a.body = R"({"error":{"type":"invalid_request_error","message":"Invalid API Key provided: sk_test_***123"}})";
    // Both requests of the latest refresh fail in the same way; the balance is the last but one in
    // the list.
    sent[sent.size() - 2].done(a);
    sent[sent.size() - 1].done(a);
    queue.runReady();
    EXPECT_EQ(state.stripeError, c.text);
    EXPECT_EQ(state.stripeBalance, 750);
    EXPECT_EQ(state.stripeCurrency, "usd");
  }
  poller->refresh();
  // Only the balance is answered, so clearing the text does not depend on the charges.
  answer(sent.size() - 2, 200, BALANCE);
  EXPECT_EQ(state.stripeError, std::nullopt) << "a good balance clears the text";
}

TEST_F(StripePollerTest, ChargesKeepTheirFieldsAndDropIncompleteOnes) {
  const auto charges = StripePoller::parseCharges(list(json::array({
      charge("ch_1", 1234, {{"description", "Pro plan"}}),
      charge("ch_2", 99, {{"billing_details", {{"name", "Ana Ruiz"}}}}),
      [] { auto c = charge("ch_3", 5); c.erase("created"); return c; }(),
      charge("ch_4", 5, {{"amount", "5"}}),
      [] { auto c = charge("ch_5", 5); c.erase("status"); return c; }(),
      charge("ch_6", 7, {{"created", 1e300}}),
  })));
  ASSERT_TRUE(charges);
  // Two of the six are dropped: ch_4, whose amount is a string, and ch_5, which has no status. A
  // missing or impossible creation time is no reason to drop a charge, so ch_3 and ch_6 stay at
  // places 2 and 3.
  ASSERT_EQ(charges->size(), 4u);
  EXPECT_EQ((*charges)[0], (StripePayment{"ch_1", 1234, "usd", "Pro plan", instantFromUnix(1'700'000'000), "succeeded"}));
  EXPECT_EQ((*charges)[1].description, "Ana Ruiz") << "a null description falls back to the billing name";
  EXPECT_EQ((*charges)[2].createdAt, instantFromUnix(0)) << "no creation time: 1 January 1970";
  EXPECT_EQ((*charges)[2].description, std::nullopt);
  EXPECT_EQ((*charges)[3].createdAt, instantFromUnix(0)) << "a creation time past what the clock holds is none";
  // Data that is not a list gives no result, which is different from a result with no charges.
  EXPECT_FALSE(StripePoller::parseCharges(R"({"data":{}})"));
}

TEST_F(StripePollerTest, TheFirstLoadFillsQuietlyAndAnUnchangedNewestDoesNothing) {
  refreshWith(BALANCE, list(json::array({charge("ch_2", 200), charge("ch_1", 100)})));
  EXPECT_EQ(state.stripePayments.size(), 2u);
  EXPECT_EQ(poller->lastChargeId(), "ch_2");
  // On the first load the shown balance is set at once, without the half-second wait that a new
  // payment brings.
  EXPECT_EQ(state.stripeDisplayBalance, 750);
  EXPECT_TRUE(state.stripeLoaded);
  EXPECT_TRUE(sounds.empty());
  EXPECT_EQ(pill().state, BotState::idle);
  refreshWith(BALANCE, list(json::array({charge("ch_2", 200), charge("ch_1", 100)})));
  EXPECT_EQ(state.stripePayments.size(), 2u);
  EXPECT_TRUE(sounds.empty());
}

TEST_F(StripePollerTest, ANewPaymentGreetsOnThePillCountsUpAndResetsAMinuteLater) {
  refreshWith(BALANCE, list(json::array({charge("ch_1", 100)})));
  for (int i = 2; i <= 4; ++i) {
    const std::string id = "ch_" + std::to_string(i);
    // The balance grows with each round: 750 + 4 * 1234 = 5686 after the last. The clock does not
    // move in the loop, so none of the waiting changes has happened yet.
    refreshWith(json{{"available", {{{"amount", 750 + i * 1234}, {"currency", "usd"}}}}}.dump(),
                list(json::array({charge(id.c_str(), 1234), charge("ch_1", 100)})));
    EXPECT_EQ(state.stripePayments.front().id, id);
  }
  ASSERT_EQ(state.stripePayments.size(), 3u) << "newest first, at most three";
  // The last reply listed just ch_4 and ch_1, so ch_3 can only come from the poller's own list.
  // New charges are put in front of it, and ch_1 has fallen off the end.
  EXPECT_EQ(state.stripePayments[1].id, "ch_3");
  EXPECT_EQ(pill().state, BotState::finished);
  EXPECT_EQ(pill().steps, (std::vector<std::string>{"12.34"})) << "no description: the amount with two decimals";
  EXPECT_EQ(pill().pillBadge, PillBadge::finished);
  EXPECT_EQ(sounds, (std::vector<std::string>{"finish", "finish", "finish"}));
  EXPECT_EQ(state.stripeDisplayBalance, 750) << "the shown balance waits half a second";
  pass(0.5);
  EXPECT_EQ(state.stripeDisplayBalance, 750 + 4 * 1234);
  // With the half second above, this is past the minute after the payments, so the pill is reset.
  pass(60);
  EXPECT_EQ(pill().state, BotState::idle);
  EXPECT_TRUE(pill().steps.empty());
  EXPECT_EQ(pill().pillBadge, std::nullopt);
}

TEST_F(StripePollerTest, TheFocusedPillGetsNoBadgeAndAChangedStateIsNotUndone) {
  refreshWith(BALANCE, list(json::array({charge("ch_1", 100)})));
  state.focusId = "integration_stripe";
  refreshWith(BALANCE, list(json::array({charge("ch_2", 500, {{"description", "Seat"}})})));
  EXPECT_EQ(pill().pillBadge, std::nullopt);
  EXPECT_EQ(pill().steps, (std::vector<std::string>{"Seat"}));
  EXPECT_EQ(sounds, (std::vector<std::string>{"finish"}));
  // Stands for other work taking over the pill. The reset finds it no longer finished and leaves
  // both state and steps alone.
  pill().state = BotState::working;
  pass(61);
  EXPECT_EQ(pill().state, BotState::working);
  EXPECT_EQ(pill().steps, (std::vector<std::string>{"Seat"}));
}

TEST_F(StripePollerTest, WithThePillOffANewChargeOnlyMovesTheLastSeenId) {
  refreshWith(BALANCE, list(json::array({charge("ch_1", 100)})));
  state.tasks.pop_back();
  refreshWith(BALANCE, list(json::array({charge("ch_2", 100)})));
  // The id moves on although the payment is not listed, so the same charge will not count as new
  // at the next refresh.
  EXPECT_EQ(poller->lastChargeId(), "ch_2");
  EXPECT_EQ(state.stripePayments.size(), 1u);
  EXPECT_TRUE(sounds.empty());
}

TEST_F(StripePollerTest, ChargeErrorsAreSilentAndATooManyRequestsHoldsTheNextRefresh) {
  poller->refresh();
  // The wait comes from the retry-after header of the balance reply; the charges reply carries
  // none.
  answer(0, 429, R"({"error":{"message":"Too many requests"}})", {{"retry-after", "30"}});
  answer(1, 429, "");
  EXPECT_EQ(state.stripeError, "API error 429");
  EXPECT_TRUE(state.stripePayments.empty());
  poller->refresh();
  EXPECT_EQ(sent.size(), 2u) << "held for the named 30 seconds";
  // 31 seconds is just past the 30 asked for, so the next refresh sends its two requests again.
  pass(31);
  poller->refresh();
  EXPECT_EQ(sent.size(), 4u);
}

}  // namespace
}  // namespace pemma
