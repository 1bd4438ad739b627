// Spoken data questions through the voice turn and the live data over
// libcurl to local servers speaking the services' JSON: tomorrow's weather
// (geocoder, then forecast, then the caches), the settings that stop it
// before any request, and Stripe's takings of the day beside the balance.

#include <Pemma/Feeds/FeedHttp.hpp>
#include <Pemma/Voice/LiveVoiceInfo.hpp>
#include <Pemma/Voice/VoiceTurn.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Voice/VoiceActionRunner.hpp>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ChatServer.hpp"
#include "ScreenState.hpp"
#include "VoiceResultPrint.hpp"
#include "scoped_env.hpp"

namespace pemma {

namespace {

using Result = VoiceActionResult;

struct Rig {
  pemma_test::ScreenState context;
  pemma_test::ChatServer server;
  tw_test::ScopedEnv env;
  std::map<std::string, std::string> secrets;
  VoiceControls controls;
  VoiceActionRunner runner{controls};
  std::unique_ptr<VoiceTurn> turn;

  Rig() {
    env.set("PEMMA_OPENMETEO_URL", server.origin());
    env.set("PEMMA_STRIPE_URL", server.origin());
    env.set("TZ", "UTC");
    LiveVoiceInfo::Services s;
    s.feeds.queue = &context.queue;
    s.feeds.state = &context.state;
    s.feeds.transport = feedHttpTransport("voice");
    s.feeds.secret = [this](const std::string& a) -> std::optional<std::string> {
      const auto it = secrets.find(a);
      return it == secrets.end() ? std::nullopt : std::optional(it->second);
    };
    s.defaults = &context.defaults;
    runner.info = std::make_shared<LiveVoiceInfo>(std::move(s));
    turn = std::make_unique<VoiceTurn>(VoiceTurn::Parts{.state = &context.state, .bus = &context.bus,
                                                        .queue = &context.queue, .defaults = &context.defaults,
                                                        .runner = &runner});
  }
  // A request may still be out; its answer is posted to this rig's queue.
  ~Rig() { EXPECT_TRUE(waitForFeedRequests(std::chrono::seconds(60))); }
  std::optional<Result> say(const std::string& text) {
    context.state.voiceResult.reset();
    bool answered = false;
    turn->handleVoiceCommand(text, [&] { answered = true; });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered && std::chrono::steady_clock::now() < limit) {
      context.queue.runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return context.state.voiceResult;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.path);
    return out;
  }
};

TEST(VoiceLiveData, TomorrowsWeatherFromTheLocalServices) {
  Rig rig;
  rig.server.route("GET", "/v1/search", [](const pemma_test::HttpExchange&, pemma_test::Reply& reply) {
    reply.send(200, R"({"results":[{"id":2996944,"name":"Lyon","latitude":45.74846,"longitude":4.84671,"country_code":"FR"}],"generationtime_ms":0.4})");
  });
  int forecasts = 0;
  rig.server.route("GET", "/v1/forecast", [&](const pemma_test::HttpExchange&, pemma_test::Reply& reply) {
    if (++forecasts == 1) return reply.send(400, R"({"error":true,"reason":"Too many requests, try later"})");
    reply.send(200, R"({"latitude":45.75,"longitude":4.85,"timezone":"Europe/Paris","current":{"temperature_2m":3.2,"weather_code":45,"wind_speed_10m":5.0},
      "daily":{"time":["2026-12-30","2026-12-31"],"weather_code":[45,73],"temperature_2m_max":[5.1,1.6],
      "temperature_2m_min":[-1.2,-3.5],"precipitation_probability_max":[10,70]}})");
  });
  EXPECT_EQ(rig.say("What's the weather tomorrow?"), Result::success("Turn on weather in tarnwick's settings, Voice section."));
  rig.context.defaults.setBool("voiceWeatherEnabled", true);
  rig.context.defaults.setString("voiceWeatherCity", "  \t");
  EXPECT_EQ(rig.say("What's the weather tomorrow?"), Result::success("Set your city in tarnwick's settings, Voice section."));
  EXPECT_TRUE(rig.server.requests().empty());  // neither asked the network

  rig.context.defaults.setString("voiceWeatherCity", "Lyon");
  EXPECT_EQ(rig.say("What's the weather tomorrow?"), Result::success("I can't get the weather right now."));  // the refusal
  EXPECT_EQ(rig.say("What's the weather tomorrow?"), Result::success("Tomorrow in Lyon: snow, -4 to 2 degrees. 70% chance of rain."));
  EXPECT_EQ(rig.say("Quel temps fait-il ?"), Result::success("In Lyon, 3 degrees, fog. Between -1 and 5 today."));
  // The place once, the refusal never kept, the good forecast kept.
  EXPECT_EQ(rig.paths(), (std::vector<std::string>{"/v1/search", "/v1/forecast", "/v1/forecast"}));
}

TEST(VoiceLiveData, StripesDayBesideTheBalance) {
  Rig rig;
  rig.secrets["stripe-api-key"] = "sk_test_voice";
  rig.context.state.stripeBalance = 125000;
  rig.server.route("GET", "/v1/charges", [](const pemma_test::HttpExchange& ex, pemma_test::Reply& reply) {
    if (ex.target.find("starting_after=ch_2") == std::string::npos) {
      return reply.send(200, R"({"object":"list","url":"/v1/charges","has_more":true,"data":[
        {"id":"ch_1","object":"charge","amount":5000,"amount_refunded":2000,"currency":"eur","paid":true,"status":"succeeded"},
        {"id":"ch_2","object":"charge","amount":900,"amount_refunded":0,"currency":"eur","paid":false,"status":"failed"}]})");
    }
    reply.send(200, R"({"object":"list","url":"/v1/charges","has_more":false,"data":[
      {"id":"ch_3","object":"charge","amount":1000,"amount_refunded":0,"currency":"eur","paid":true,"status":"succeeded"}]})");
  });
  EXPECT_EQ(rig.say("combien de ventes sur stripe aujourd'hui ?"), Result::success("Today: €40.00 from 2 payments. Balance: €1,250.00."));
  const auto requests = rig.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.at("authorization"), "Basic c2tfdGVzdF92b2ljZTo=");
}

}  // namespace
}  // namespace pemma
