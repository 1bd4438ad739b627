// The portfolio's card and settings block drawn by the real renderer on a
// private X server: the card loading, with accounts (a failed one in red,
// holdings with price lines and changes) and with none; the settings block
// with an exchange that can trade and a wallet, the exchange sheet after a
// failed test, the wallet sheet, and the removal alert. Saved under
// build/screenshots/pemma-portfolio-*.png; texts and colours are checked.

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Portfolio/PortfolioController.hpp>
#include <Pemma/Portfolio/PortfolioSettingsView.hpp>
#include <Pemma/Portfolio/PortfolioViews.hpp>

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include "ScreenState.hpp"
#include "drawn_text.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

// Draws portfolio cards and the settings block into a real window and checks the result twice: by
// the texts drawn and by counting pixels near a colour. A Rig holds one portfolio with its own
// state, settings and pending requests, and its work() answers those from a table of URL parts.
// What is drawn thus depends on whether work() ran before the frame: left out, the card or sheet
// is caught while it waits. The card test stacks three rigs in one window, while the settings test
// takes one rig through a series of sheets.
constexpr int WIDTH = 660;
// The window is three of these high, and card i fills rows i * 200 up to (i + 1) * 200, so a pixel
// count can be kept to one card.
constexpr int CARD_H = 200;

// The controller holds pointers into the rig and the submit lambda captures `this`, so a rig must
// not move once built; the card test keeps its rigs behind unique_ptr for that.
struct Rig {
  pemma_test::ScreenState s;
  KeychainStore store;
  PortfolioSettings settings{store, s.defaults};
  std::vector<std::function<void(const PortfolioSend&)>> jobs;
  // Keyed by a part of the URL. The map is walked in string order and the first part found wins,
  // so two keys that fit the same URL would be decided by their spelling.
  std::map<std::string, FeedAnswer> answers;
  std::unique_ptr<PortfolioController> portfolio;

  Rig() {
    PortfolioParts p;
    p.queue = &s.queue;
    p.state = &s.state;
    p.settings = &settings;
    p.submit = [this](std::function<void(const PortfolioSend&)> job) { jobs.push_back(std::move(job)); };
    p.now = [] { return 1'800'000'000.0; };
    portfolio = std::make_unique<PortfolioController>(std::move(p));
    s.queue.runReady();
  }
  // Goes on until no job is left, as delivering one answer can submit further requests. The jobs
  // are moved out before they run, so that a new submit does not change the list being walked.
  void work() {
    s.queue.runReady();
    while (!jobs.empty()) {
      auto now = std::move(jobs);
      jobs.clear();
      for (auto& job : now)
        job([this](const FeedRequest& r) {
          for (const auto& [part, answer] : answers)
            if (r.url.find(part) != std::string::npos) return answer;
          // A URL without a prepared answer fails as an HTTP error, so a test needs to list just
          // the answers it cares about.
          return FeedAnswer{404, R"({"message":"NotFound"})", {}, {}};
        });
      s.queue.runReady();
    }
  }
};

class PortfolioShot : public tw_test::GlWindow {
 protected:
  PortfolioShot() : GlWindow(WIDTH, CARD_H * 3) {}
  // Larger than the 660 by 600 window, so that all of it fits on the screen.
  tw_test::PrivateX x{"800x800x24"};
  // Returns nothing because ASSERT_TRUE needs a void function. A failed write ends save() alone;
  // the test is marked failed and goes on to its other checks.
  void save(const char* name) {
    const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(platform::window::png_io::write_file(dir / name, picture()).has_value());
  }
  // Counts the pixels in rows y0 up to, but not including, y1 whose red, green and blue each lie
  // within 13 of `hex`. The margin takes in slight differences from blending at edges. `hex` needs
  // its leading #, which is skipped: "#F4505E" gives 244, 80 and 94.
  int pixels(const char* hex, int y0, int y1) {
    const unsigned v = std::stoul(std::string(hex + 1), nullptr, 16);
    int n = 0;
    for (int yy = y0; yy < y1; ++yy)
      for (int xx = 0; xx < WIDTH; ++xx) {
        const auto p = at(xx, yy);
        if (std::abs(p.r - int(v >> 16)) < 14 && std::abs(p.g - int((v >> 8) & 255)) < 14 && std::abs(p.b - int(v & 255)) < 14) ++n;
      }
    return n;
  }
};

TEST_F(PortfolioShot, TheCardsStates) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  std::vector<std::unique_ptr<Rig>> rigs;
  for (int i = 0; i < 3; ++i) rigs.push_back(std::make_unique<Rig>());
  // 0: loading (answers held back); 1: accounts; 2: nothing configured.
  rigs[0]->settings.addWallet({WalletKind::bitcoin, "1Boat", "Cold"});
  Rig& full = *rigs[1];
  full.settings.save(ExchangeKind::binance, "k", "s", "");
  full.settings.save(ExchangeKind::kraken, "k", "a2V5", "");
  full.settings.addWallet({WalletKind::ethereum, "0x5290", "Ledger"});
  // Kraken reports its failure inside a 200, so the error has to be found in the body. The
  // Ethereum balance is hexadecimal wei, here 2 * 10^18, which is 2 ETH. The candles come newest
  // first, with the close as the fifth value, so a price line must be drawn from the last entry to
  // the first.
  full.answers = {
      {"api.binance.com", {200, R"({"balances":[{"asset":"BTC","free":"0.42","locked":"0"},{"asset":"SOL","free":"12.5","locked":"0"},{"asset":"USDT","free":"830.12","locked":"0"}]})", {}, {}}},
      {"api.kraken.com", {200, R"({"error":["EAPI:Invalid key"]})", {}, {}}},
      {"ethereum-rpc", {200, R"({"result":"0x1BC16D674EC80000"})", {}, {}}},
      {"exchange-rates", {200, R"({"data":{"rates":{}}})", {}, {}}},
      {"/products/BTC-USD/stats", {200, R"({"open":"62000","last":"64321"})", {}, {}}},
      {"/products/BTC-USD/candles", {200, "[[7,0,0,0,64321,1],[6,0,0,0,63010,1],[5,0,0,0,63800,1],[4,0,0,0,61900,1],[3,0,0,0,62500,1],[2,0,0,0,60100,1],[1,0,0,0,61000,1]]", {}, {}}},
      {"/products/SOL-USD/stats", {200, R"({"open":"150","last":"142.5"})", {}, {}}},
      {"/products/SOL-USD/candles", {200, "[[3,0,0,0,142.5,1],[2,0,0,0,149,1],[1,0,0,0,151,1]]", {}, {}}},
      {"/products/ETH-USD/stats", {200, R"({"open":"3000","last":"3090"})", {}, {}}},
      {"/products/ETH-USD/candles", {200, "[[2,0,0,0,3090,1],[1,0,0,0,2950,1]]", {}, {}}},
  };
  for (auto& r : rigs) {
    r->s.state.setActiveIntegrations({PortfolioController::PILL});
    r->s.queue.runReady();
  }
  // rigs[0] gets no work(): its wallet request stays in `jobs`, which keeps its card loading.
  full.work();
  rigs[2]->work();
  ASSERT_TRUE(full.portfolio->loaded());
  std::vector<CardRegistry> registries(3);
  std::vector<IntegrationCard> cards(3);
  const AgentTask pill{.id = PortfolioController::PILL, .name = "Portfolio", .color = "#FFD700", .isIntegration = true};
  for (int i = 0; i < 3; ++i) {
    // The lambdas copy this pointer and are called later, while drawing, when the loop variables
    // are gone.
    Rig* r = rigs[i].get();
    addPortfolioCards(registries[i], [r] { return r->portfolio.get(); }, [r] { return &r->settings; }, r->s.defaults);
  }
  // Dear ImGui carries layout over from one frame to the next, so the second pass is the one that
  // counts.
  for (int pass = 0; pass < 2; ++pass)
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(WIDTH), float(CARD_H * 3)});
      ImGui::Begin("##cards", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled({0, 0}, {float(WIDTH), float(CARD_H * 3)}, IM_COL32(0, 0, 0, 255));
      for (int i = 0; i < 3; ++i) {
        // Leaves 10 pixels at the sides and 6 above and below: card 1 runs from (10, 206) to (650,
        // 394).
        const ImVec2 a{10, float(i * CARD_H + 6)}, b{float(WIDTH - 10), float((i + 1) * CARD_H - 6)};
        drawIntegrationCard(dl, a, b, cards[i], registries[i], pill, rigs[i]->s.state, rigs[i]->s.bus, nullptr);
      }
      ImGui::End();
    });
  save("pemma-portfolio-cards.png");
  const std::string all = tw_test::drawn_text();
  // Worked from the answers above: 0.42 BTC * 64321 = 27014.82, shown as $27,015, and 2 ETH * 3090
  // = $6,180. The changes compare last with open: 64321 / 62000 is +3.7%, 142.5 / 150 is -5.0% and
  // 3090 / 3000 is +3.0%.
  for (const char* t : {"Loading…", "No accounts yet", "Portfolio", "Binance", "Kraken", "EAPI:Invalid key", "Ledger",
                        "BTC", "SOL", "USDT", "$27,015", "+3.7%", "-5.0%", "+3.0%", "$6,180", "0.42000000"})
    EXPECT_TRUE(tw_test::drew(t)) << t << "\n" << all;
  // Rows 200 to 399 are the card with accounts, so the other two cannot add to these counts.
  EXPECT_GT(pixels("#F4505E", CARD_H, 2 * CARD_H), 8) << "the red error and the falling line";
  EXPECT_GT(pixels("#4CAF50", CARD_H, 2 * CARD_H), 40) << "the rising lines and changes";
  EXPECT_GT(pixels("#FFD700", 0, CARD_H), 10) << "the pill's dot";
  ::unsetenv("LC_ALL");
}

TEST_F(PortfolioShot, TheSettingsBlockItsSheetsAndTheAlert) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  Rig rig;
  rig.settings.save(ExchangeKind::okx, "k", "s", "p");
  // Set by hand, as no request runs before the first picture; Coinbase below keeps its default and
  // shows as read-only.
  rig.settings.setCanTrade(ExchangeKind::okx, true);
  rig.settings.save(ExchangeKind::coinbase, "k", "s", "");
  // With no label the row shows the first 8 and last 6 of these 44 characters.
  rig.settings.addWallet({WalletKind::solana, "83astBRguLMdt2h5U1Tpdq5tjFoJ6noeGwaY3mDLVcri", ""});
  PortfolioSettingsServices services;
  services.settings = &rig.settings;
  services.controller = [&] { return rig.portfolio.get(); };
  // The section shares the rig's job list, so rig.work() answers its requests too.
  services.submit = [&](std::function<void(const PortfolioSend&)> job) { rig.jobs.push_back(std::move(job)); };
  services.queue = &rig.s.queue;
  PortfolioSettingsSection section(services);
  const auto draw = [&](int frames) {
    for (int i = 0; i < frames; ++i)
      frame([&](ImDrawList*) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({float(WIDTH), float(CARD_H * 3)});
        ImGui::Begin("Integrations", nullptr, ImGuiWindowFlags_NoDecoration);
        section.draw();
        ImGui::End();
      });
  };
  draw(2);
  save("pemma-portfolio-settings.png");
  for (const char* t : {"Portfolio", "OKX", "can trade", "Coinbase", "read-only", "83astBRg…DLVcri", "Solana", "Remove",
                        "Add exchange", "Add wallet"})
    EXPECT_TRUE(tw_test::drew(t)) << t << "\n" << tw_test::drawn_text();
  EXPECT_GT(pixels("#F4505E", 0, CARD_H * 3), 4) << "can trade and Remove in red";

  // A 200 with a retCode other than 0 is a failed test as well; the sheet then shows its own
  // "Unexpected answer", not the retMsg.
  rig.answers = {{"api.bybit.com", {200, R"({"retCode":10003,"retMsg":"API key is invalid.","result":{}})", {}, {}}}};
  section.openExchangeSheet();
  section.exchangeSheet.selected = ExchangeKind::bybit;
  section.exchangeSheet.key = "typed-key";
  section.exchangeSheet.secret = "typed-secret";
  section.testAndSave();
  // Drawn before rig.work(), while the request is still waiting, to catch the sheet in its testing
  // state.
  draw(2);
  EXPECT_TRUE(tw_test::drew("Testing…")) << tw_test::drawn_text();
  rig.work();
  draw(2);
  save("pemma-portfolio-exchange-sheet.png");
  for (const char* t : {"Add exchange", "Bybit", "API Key", "API Secret", "Read-Only", "Unexpected answer", "Test and save", "Cancel"})
    EXPECT_TRUE(tw_test::drew(t)) << t << "\n" << tw_test::drawn_text();
  EXPECT_FALSE(tw_test::drew("typed-secret")) << "a secret field hides what is typed";
  section.closeSheets();

  section.openWalletSheet();
  // The address field's example text follows the chain: "addr1…" is Cardano's.
  section.walletSheet.kind = WalletKind::cardano;
  draw(3);
  save("pemma-portfolio-wallet-sheet.png");
  for (const char* t : {"Add wallet", "Cardano", "addr1…", "My wallet", "Verify and save"})
    EXPECT_TRUE(tw_test::drew(t)) << t << "\n" << tw_test::drawn_text();
  section.closeSheets();

  // Takes the exchange's raw value and opens the alert, which names it as "OKX". No button is
  // pressed, so nothing is removed.
  section.confirmRemove = "okx";
  draw(3);
  save("pemma-portfolio-remove-alert.png");
  EXPECT_TRUE(tw_test::drew("Remove OKX?")) << tw_test::drawn_text();
}

}  // namespace
}  // namespace pemma
