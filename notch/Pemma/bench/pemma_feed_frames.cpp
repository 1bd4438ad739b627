// The island's overview frames with the crypto card focused while the
// feeds wait on a service that answers after 5 s: the crypto tickers, a
// GitHub pulse and Stripe's balance and charges are in flight through the
// program's libcurl transport, against a local server. Beside it, the same
// 600 headless frames with no feed (nothing sent; the tickers' requests
// kept unanswered, so the card is the same). The frame must not feel the
// feeds: at most 1.1x.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include <OlvaneKit/Feeds/CryptoController.hpp>
#include <OlvaneKit/Feeds/CryptoExchange.hpp>
#include <OlvaneKit/Feeds/GithubPoller.hpp>
#include <OlvaneKit/Feeds/StripePoller.hpp>
#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Feeds/CryptoViews.hpp>
#include <Pemma/Feeds/FeedHttp.hpp>
#include <Pemma/Screens/IslandScreens.hpp>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "SlowHttp.hpp"

namespace {

using namespace pemma;
using namespace std::chrono_literals;

constexpr int FRAMES = 600;
constexpr const char* GITHUB = "integration_github";
constexpr const char* STRIPE = "integration_stripe";

/// Every feed's service: 5 s before any answer.
pemma_test::SlowHttp& slowService() {
  static auto* shared = new pemma_test::SlowHttp(5000ms, [](const std::string&) { return std::string("{}"); });
  return *shared;  // its threads outlive the run
}

/// The overview on the crypto pill, with or without feeds behind it.
struct Overview {
  pemma_test::ScreenFrames frames;
  pemma_test::ScreenState s;
  CardRegistry cards;
  std::unique_ptr<CryptoController> crypto;
  std::unique_ptr<GithubPoller> github;
  std::unique_ptr<StripePoller> stripe;

  explicit Overview(bool feeds) {
    if (feeds) {
      const std::string origin = slowService().origin();
      for (const char* variable : {"PEMMA_COINBASE_URL", "PEMMA_GITHUB_URL", "PEMMA_STRIPE_URL"})
        ::setenv(variable, origin.c_str(), 1);
    }
    s.screens.clock = [] { return 0.0; };
    s.defaults.setString(CryptoSettings::COINS_KEY, "btc, eth, sol, ada, dot, ltc, xrp, doge");
    s.state.tasks = {AgentTask{.id = CryptoController::PILL, .name = "Crypto", .color = "#F7931A", .isIntegration = true},
                     AgentTask{.id = GITHUB, .name = "GitHub", .color = "#6E5494", .isIntegration = true},
                     AgentTask{.id = STRIPE, .name = "Stripe", .color = "#635BFF", .isIntegration = true}};
    // With no feed nothing goes out: the tickers are kept unanswered, so the
    // card shows the same "Loading…" either way.
    FeedTransport kept = [held = std::make_shared<std::vector<std::function<void(FeedAnswer)>>>()](
                             FeedRequest, std::function<void(FeedAnswer)> done) { held->push_back(std::move(done)); };
    crypto = std::make_unique<CryptoController>(CryptoController::Parts{
        &s.state, &s.queue, &s.bus, &s.defaults, feeds ? feedHttpTransport("crypto") : std::move(kept)});
    addCryptoCards(cards, *crypto, s.defaults);
    s.screens.card.registry = &cards;
    if (feeds) {
      FeedContext context;
      context.queue = &s.queue;
      context.state = &s.state;
      context.transport = feedHttpTransport("feeds");
      context.secret = [](const std::string& account) -> std::optional<std::string> {
        if (account == "github-token") return "ghp_bench";
        if (account == "stripe-api-key") return "sk_test_bench";
        return std::nullopt;
      };
      github = std::make_unique<GithubPoller>(context);
      stripe = std::make_unique<StripePoller>(context);
    }
    s.state.setActiveIntegrations({CryptoController::PILL, GITHUB, STRIPE});
    s.state.setFocus(CryptoController::PILL);
    s.state.view = IslandView::overview;
    s.queue.runReady();
    if (github) github->triggerPulseNow();
    if (stripe) stripe->refresh();
    s.queue.runReady();
  }
  bool inFlight() const { return crypto->fetching() && github && github->pulseInFlight(); }
  void frame() {
    s.queue.runReady();
    frames.frame([&] {
      drawIslandScreen(s.screens, s.state, s.bus, ImGui::GetWindowDrawList(), {8, 40}, {632, 292});
      return true;
    });
  }
};

void OverviewFrames(benchmark::State& state, bool feeds) {
  Overview overview(feeds);
  if (feeds) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!overview.inFlight() && std::chrono::steady_clock::now() < limit) overview.frame();
    if (!overview.inFlight()) return state.SkipWithError("the feeds are not in flight");
  }
  for (int i = 0; i < FRAMES; ++i) overview.frame();  // warm, the same for both
  for (auto _ : state)
    for (int i = 0; i < FRAMES; ++i) overview.frame();
  if (feeds && !overview.inFlight()) state.SkipWithError("an answer came during the frames: they did not all wait");
  state.SetLabel(feeds ? "feeds waiting on the service" : "no feed");
}
BENCHMARK_CAPTURE(OverviewFrames, feeds_waiting, true)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(5);
BENCHMARK_CAPTURE(OverviewFrames, no_feed, false)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(5);

}  // namespace
