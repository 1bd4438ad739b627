// A weather turn: `handleVoiceCommand("What's the weather tomorrow?")` to
// `AppState.voiceResult` set, with cold caches (a new live data provider
// each time) against a local server speaking Open-Meteo's JSON, beside two
// `curl` runs of the same two addresses one after the other. The goal: the
// turn at most 1.3 times the two curls.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Voice/VoiceActionRunner.hpp>
#include <Pemma/Feeds/FeedHttp.hpp>
#include <Pemma/Voice/LiveVoiceInfo.hpp>
#include <Pemma/Voice/VoiceTurn.hpp>
#include <platform/process.hpp>

#include "ChatServer.hpp"
#include "ScreenState.hpp"
#include "scoped_env.hpp"

namespace {

using namespace pemma;
using Clock = std::chrono::steady_clock;

struct Services {
  pemma_test::ChatServer server;
  tw_test::ScopedEnv env;
  Services() {
    env.set("PEMMA_OPENMETEO_URL", server.origin());
    env.set("TZ", "UTC");
    server.route("GET", "/v1/search", [](const pemma_test::HttpExchange&, pemma_test::Reply& reply) {
      reply.send(200, R"({"results":[{"id":2996944,"name":"Lyon","latitude":45.74846,"longitude":4.84671,"country_code":"FR"}],"generationtime_ms":0.4})");
    });
    server.route("GET", "/v1/forecast", [](const pemma_test::HttpExchange&, pemma_test::Reply& reply) {
      reply.send(200, R"({"latitude":45.75,"longitude":4.85,"timezone":"Europe/Paris","current":{"temperature_2m":3.2,"weather_code":45,"wind_speed_10m":5.0},
        "daily":{"time":["2026-12-30","2026-12-31"],"weather_code":[45,73],"temperature_2m_max":[5.1,1.6],
        "temperature_2m_min":[-1.2,-3.5],"precipitation_probability_max":[10,70]}})");
    });
  }
};

Services& services() {
  static Services s;
  return s;
}

// One turn with everything new: the provider, its caches, the runner; a
// negative time when the answer is not the forecast.
double oneTurn() {
  pemma_test::ScreenState context;
  context.defaults.setBool("voiceWeatherEnabled", true);
  context.defaults.setString("voiceWeatherCity", "Lyon");
  VoiceControls controls;
  VoiceActionRunner runner{controls};
  LiveVoiceInfo::Services s;
  s.feeds.queue = &context.queue;
  s.feeds.state = &context.state;
  s.feeds.transport = feedHttpTransport("voice");
  s.defaults = &context.defaults;
  runner.info = std::make_shared<LiveVoiceInfo>(std::move(s));
  VoiceTurn turn({.state = &context.state, .bus = &context.bus, .queue = &context.queue, .defaults = &context.defaults,
                  .runner = &runner});
  const auto start = Clock::now();
  turn.handleVoiceCommand("What's the weather tomorrow?");
  const auto limit = start + std::chrono::seconds(30);
  while (!context.state.voiceResult && Clock::now() < limit) {
    context.queue.runReady();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const bool forecast = context.state.voiceResult && context.state.voiceResult->message.starts_with("Tomorrow in Lyon");
  return forecast ? seconds : -1;
}

void BM_WeatherTurnCold(benchmark::State& state) {
  services();
  for (auto _ : state) {
    const double seconds = oneTurn();
    if (seconds < 0) return state.SkipWithError("the turn gave no forecast");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_WeatherTurnCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_TwoCurlRuns(benchmark::State& state) {
  Services& s = services();
  oneTurn();  // the two addresses the turn asks for
  std::vector<std::string> urls;
  for (const auto& r : s.server.requests())
    if (urls.size() < 2) urls.push_back(s.server.origin() + r.target);
  if (urls.size() < 2) return state.SkipWithError("the turn asked nothing");
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const std::string& url : urls) platform::process::run({.argv = {"curl", "-s", "-o", "/dev/null", url}});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_TwoCurlRuns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
