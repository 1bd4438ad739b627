// The focus timer's and the crypto card's states drawn by the real renderer
// on a private X server, one card above the other: the idle timer, a
// running work phase with its banner, a paused rest; the crypto card
// loading, with rows (an alert first, a coin not listed), and unavailable.
// Saved as build/screenshots/pemma-feed-cards.png; each card's texts and
// its accent's pixels are checked.

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Feeds/CryptoViews.hpp>
#include <Pemma/Feeds/RarurididaViews.hpp>

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Feeds/CryptoController.hpp>
#include <OlvaneKit/Feeds/RarurididaController.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ScreenState.hpp"
#include "drawn_text.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

constexpr int WIDTH = 660;
constexpr int CARD_H = 110;
constexpr int CARDS = 6;

class FeedCardsShot : public tw_test::GlWindow {
 protected:
  FeedCardsShot() : GlWindow(WIDTH, CARD_H * CARDS) {}
  tw_test::PrivateX x{"800x800x24"};
  pemma_test::ScreenState s;
  Instant wall = instantFromUnix(1767607200);
  using Prices = std::map<std::string, std::pair<double, double>>;

  /// An exchange answering at once from `prices` (none: it never answers).
  FeedTransport exchange(std::shared_ptr<Prices> prices) {
    return [prices](FeedRequest r, std::function<void(FeedAnswer)> done) {
      FeedAnswer a;
      const auto at = r.url.find("/products/") + 10;
      const std::string coin = r.url.substr(at, r.url.find('-', at) - at);
      if (!prices) return;
      if (r.url.find("/candles") != std::string::npos) {
        a.status = 200;
        a.body = coin == "BTC" ? "[[1,0,0,0,64321],[1,0,0,0,63900],[1,0,0,0,64100],[1,0,0,0,63500],[1,0,0,0,63000]]"
                               : "[[1,0,0,0,2900],[1,0,0,0,2950],[1,0,0,0,3010],[1,0,0,0,3000]]";
      } else if (prices->contains(coin)) {
        a.status = 200;
        const auto [last, open] = prices->at(coin);
        a.body = nlohmann::json{{"last", fmt::format("{}", last)}, {"open", fmt::format("{}", open)}}.dump();
      } else {
        a.status = 404;
      }
      done(a);
    };
  }
  void save(const char* name) {
    const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(platform::window::png_io::write_file(dir / name, picture()).has_value());
  }
};

TEST_F(FeedCardsShot, TimerAndCryptoCardStates) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  // Six cards: three timers and three crypto cards, each with its own controller.
  std::vector<std::unique_ptr<RarurididaController>> timers;
  std::vector<std::unique_ptr<CryptoController>> cryptos;
  s.state.setActiveIntegrations({RarurididaController::PILL, CryptoController::PILL});
  for (int i = 0; i < 3; ++i)
    timers.push_back(std::make_unique<RarurididaController>(
        RarurididaController::Parts{&s.state, &s.queue, &s.bus, &s.defaults, {}, [this] { return wall; }}));
  s.defaults.setString(CryptoSettings::COINS_KEY, "BTC, ETH, DOGE");
  s.defaults.setString(CryptoSettings::CURRENCY_KEY, "USD");
  s.defaults.setBool(CryptoSettings::ALERT_ENABLED_KEY, true);
  s.defaults.setDouble(CryptoSettings::ALERT_PERCENT_KEY, 2);
  // Crypto 0 never hears back (loading); crypto 1 has rows and an ETH alert; every coin of crypto 2 is gone.
  auto rows = std::make_shared<Prices>(Prices{{"BTC", {64321.4, 63000}}, {"ETH", {3000, 2990}}});
  for (auto prices : {std::shared_ptr<Prices>(), rows, std::make_shared<Prices>()})
    cryptos.push_back(std::make_unique<CryptoController>(
        CryptoController::Parts{&s.state, &s.queue, &s.bus, &s.defaults, exchange(prices), [this] { return wall; }}));
  s.queue.runReady();
  s.queue.runReady();
  (*rows)["ETH"] = {2900, 2990};
  cryptos[1]->refresh();
  s.queue.runReady();
  ASSERT_EQ(cryptos[1]->alertSymbol(), "ETH");
  // Timer 1 runs with its banner; timer 2 rests, paused.
  timers[1]->begin();
  wall += std::chrono::seconds(3);
  timers[2]->begin();
  wall += std::chrono::seconds(1500 + 53);
  timers[2]->rearm();
  timers[2]->pause();
  wall -= std::chrono::seconds(1500 + 53);

  std::vector<CardRegistry> registries(CARDS);
  std::vector<IntegrationCard> cards(CARDS);
  std::vector<AgentTask> pills(CARDS);
  for (int i = 0; i < CARDS; ++i) {
    if (i < 3) {
      addRarurididaCards(registries[i], *timers[i], s.defaults);
      pills[i] = AgentTask{.id = RarurididaController::PILL, .name = "Raruridida", .color = "#0EA5E9", .isIntegration = true};
    } else {
      addCryptoCards(registries[i], *cryptos[i - 3], s.defaults);
      pills[i] = AgentTask{.id = CryptoController::PILL, .name = "Crypto", .color = "#F7931A", .isIntegration = true};
    }
    cards[i].services.now = [this] { return wall; };
  }
  std::vector<std::vector<std::string>> texts(CARDS);
  for (int pass = 0; pass < 2; ++pass)
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(WIDTH), float(CARD_H * CARDS)});
      ImGui::Begin("##cards", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled({0, 0}, {float(WIDTH), float(CARD_H * CARDS)}, IM_COL32(0, 0, 0, 255));
      for (int i = 0; i < CARDS; ++i) {
        const ImVec2 a{10, float(i * CARD_H + 6)}, b{float(WIDTH - 10), float((i + 1) * CARD_H - 6)};
        drawIntegrationCard(dl, a, b, cards[i], registries[i], pills[i], s.state, s.bus, nullptr);
      }
      ImGui::End();
    });
  save("pemma-feed-cards.png");
  const std::string all = tw_test::drawn_text();
  for (const char* t : {"Ready", "25:00", "Start", "Work", "Raruridida · Work", "Pause", "Stop", "Paused", "Resume",
                        "04:07", "Loading", "Coinbase", "24h", "$64,321", "+2.10 %", "Not listed: DOGE",
                        "Coinbase is not answering"})
    EXPECT_TRUE(tw_test::drew(t)) << t << "\n" << all;
  // The timer's filled Start button in its accent, in the first card.
  int accent = 0;
  for (int yy = 0; yy < CARD_H; ++yy)
    for (int xx = 0; xx < WIDTH; ++xx) {
      const auto p = at(xx, yy);
      if (std::abs(p.r - 0x0E) < 12 && std::abs(p.g - 0xA5) < 12 && std::abs(p.b - 0xE9) < 12) ++accent;
    }
  EXPECT_GT(accent, 150) << "the Start button and the dot";
  ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace pemma
