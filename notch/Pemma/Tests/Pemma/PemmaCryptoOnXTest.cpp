// The real `pemma` on a private X server with the Crypto pill on and
// Coinbase's market data on a local server in its own wire format: the card
// asks for each coin's 24-hour stats and hourly candles, shows the coin's
// row with its rise in green, and a click on the row opens the coin's trade
// page (recorded by an `xdg-open` stand-in on the PATH).
// Screenshot: build/screenshots/pemma-crypto-card.png.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Defaults.hpp>

#include "ChatServer.hpp"
#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;
using namespace std::chrono_literals;

bool greenText(unsigned long p) {
  const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
  return g > 140 && g > r + 50 && g > b + 40;
}

TEST(PemmaCryptoOnX, TheCardShowsTheServedPriceAndARowOpensItsTradePage) {
  ChatServer coinbase;
  coinbase.route("GET", "/products/BTC-USD/stats", [](const HttpExchange&, Reply& reply) {
    reply.send(200, R"({"open":"50000.00","high":"51500.00","low":"49800.00","last":"51000.00","volume":"1234.5","volume_30day":"40000.1"})");
  });
  coinbase.route("GET", "/products/BTC-USD/candles", [](const HttpExchange&, Reply& reply) {
    nlohmann::json candles = nlohmann::json::array();
    for (int i = 0; i < 24; ++i) candles.push_back({1766880000 - i * 3600, 49800, 51500, 50000 + i * 40, 51000 - i * 40, 12.5});
    reply.send(200, candles.dump());
  });
  PemmaOnX pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "Xvfb did not start";
  const fs::path bin = pemma.home.path() / "stub-bin", opened = pemma.home.path() / "opened.txt";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  pemma.extraEnv = {{"PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
                    {"PEMMA_COINBASE_URL", coinbase.origin()},
                    {"PEMMA_COINBASE_WEB_URL", coinbase.origin()}};
  pemma.writeDefaults(nlohmann::json{{"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_crypto"])")}}},
                                     {"cryptoCoins", "BTC"},
                                     {"cryptoCurrency", "USD"},
                                     {"cryptoExchange", "coinbase"}}
                          .dump());
  ASSERT_TRUE(pemma.start()) << pemma.log();
  const auto asked = [&](const std::string& path) {
    for (const auto& r : coinbase.requests())
      if (r.path == path) return true;
    return false;
  };
  EXPECT_TRUE(coinbase.waitFor([&] { return asked("/products/BTC-USD/stats") && asked("/products/BTC-USD/candles"); }, 60s))
      << "the pill on asks for the coin's stats and candles";
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s)) << "the greeting ends";
  pemma.click(800, 12);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) << "the island opens";
  const Box island = pemma.shapeExtents(ShapeBounding);
  const Box grid{island.x + island.w / 2, island.y + 36, island.w / 2 - 10, island.h - 40};
  const Box card{island.x + 112, island.y + 40, island.w / 2 - 120, 100};
  const auto find = [&](Box area, const std::function<bool(unsigned long)>& test) -> std::optional<std::pair<int, int>> {
    XImage* image = pemma.quietImage(DefaultRootWindow(pemma.x.x()), area.x, area.y, area.w, area.h);
    if (image == nullptr) return std::nullopt;
    std::optional<std::pair<int, int>> at;
    for (int yy = 0; yy < area.h && !at; ++yy)
      for (int xx = 0; xx < area.w && !at; ++xx)
        if (test(XGetPixel(image, xx, yy))) at = std::pair{area.x + xx, area.y + yy};
    XDestroyImage(image);
    return at;
  };
  // The Crypto pill (its orange, #F7931A) tapped until its card shows the
  // coin's rise (+2 %) in green.
  std::optional<std::pair<int, int>> rise;
  ASSERT_TRUE(pemma.waitFor([&] {
    const auto pill = find(grid, [](unsigned long p) {
      return std::abs(int((p >> 16) & 255) - 0xF7) < 8 && std::abs(int((p >> 8) & 255) - 0x93) < 8 && std::abs(int(p & 255) - 0x1A) < 8;
    });
    if (pill) pemma.click(pill->first + 3, pill->second + 3);
    std::this_thread::sleep_for(600ms);
    return (rise = find(card, greenText)).has_value();
  }, 60s)) << "the card's row with its rise" << (pemma.screenshot("pemma-crypto-card.png", island.x - 20, 0, island.w + 40, island.h + 20), "");
  pemma.screenshot("pemma-crypto-card.png", island.x - 20, 0, island.w + 40, island.h + 20);
  // A click on the row (left of its rise) opens the coin's trade page.
  const std::string page = coinbase.origin() + "/advanced-trade/spot/BTC-USD";
  EXPECT_TRUE(pemma.waitFor([&] {
    std::ifstream in(opened);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.find(page) != std::string::npos) return true;
    pemma.click(card.x + 40, rise->second + 3);
    std::this_thread::sleep_for(1s);
    return false;
  }, 60s)) << "xdg-open " << page;
}

}  // namespace
