// The real `pemma` on a private X server with the Crypto pill on and
// Coinbase's market data on a local server in its own wire format: the card
// asks for each coin's 24-hour stats and hourly candles, shows the coin's
// row with its rise in green, and a click on the row opens the coin's trade
// page (recorded by an `xdg-open` stand-in on the PATH).
// Screenshot: build/screenshots/pemma-crypto-card.png.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>

#include "ChatServer.hpp"
#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;
using namespace std::chrono_literals;

bool greenText(unsigned long p) {
  const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
  // Green must lead both other channels, not just be bright: white text (255, 255, 255) passes the
  // first check but fails 255 > 255 + 50.
  return g > 140 && g > r + 50 && g > b + 40;
}

// No text is read here: the pill is found by its orange and the coin's row by the first green
// pixel, whose height then serves as the place to click.
TEST(PemmaCryptoOnX, TheCardShowsTheServedPriceAndARowOpensItsTradePage) {
  ChatServer coinbase;
  coinbase.route("GET", "/products/BTC-USD/stats", [](const HttpExchange&, Reply& reply) {
    // The rise comes from last against open: (51000 - 50000) / 50000 = +2 %, which the card draws
    // in green.
    reply.send(200, R"({"open":"50000.00","high":"51500.00","low":"49800.00","last":"51000.00","volume":"1234.5","volume_30day":"40000.1"})");
  });
  coinbase.route("GET", "/products/BTC-USD/candles", [](const HttpExchange&, Reply& reply) {
    nlohmann::json candles = nlohmann::json::array();
    // Newest first, an hour apart, as time, low, high, open, close, volume. Row 0 runs from 50000
    // to 51000, ending at the last price the stats give; row 23 runs from 50920 to 50080.
    for (int i = 0; i < 24; ++i) candles.push_back({1766880000 - i * 3600, 49800, 51500, 50000 + i * 40, 51000 - i * 40, 12.5});
    reply.send(200, candles.dump());
  });
  PemmaOnX pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "Xvfb did not start";
  const fs::path bin = pemma.home.path() / "stub-bin", opened = pemma.home.path() / "opened.txt";
  fs::create_directories(bin);
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the program can run it. It appends one line per argument, so repeated clicks add up
  // instead of overwriting each other.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
  // A PATH lookup takes only executable files, and a newly written file has no execute bit.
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
  // Compares the path exactly; the second test searches the target instead, because there the coin
  // stands in the query.
  const auto asked = [&](const std::string& path) {
    for (const auto& r : coinbase.requests())
      if (r.path == path) return true;
    return false;
  };
  EXPECT_TRUE(coinbase.waitFor([&] { return asked("/products/BTC-USD/stats") && asked("/products/BTC-USD/candles"); }, 60s))
      << "the pill on asks for the coin's stats and candles";
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s)) << "the greeting ends";
  // The middle of the resting island: 240 by 24, centred at the top of a 1600-pixel screen.
  pemma.click(800, 12);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) << "the island opens";
  const Box island = pemma.shapeExtents(ShapeBounding);
  // The pills are looked for in the right half and the coin's row in the left, so neither search
  // can hit the other's colours. With the island at x 480 and 640 wide, this area starts at 800
  // and the card's runs from 592 to 792.
  const Box grid{island.x + island.w / 2, island.y + 36, island.w / 2 - 10, island.h - 40};
  const Box card{island.x + 112, island.y + 40, island.w / 2 - 120, 100};
  // Scans row by row and returns the topmost match, leftmost within its row, in screen
  // coordinates. No image gives the same empty answer as no match, so a polling caller simply
  // tries again.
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
      // Each channel may be off by up to 7, so red passes from 240 to 254. The casts to int
      // matter: an unsigned difference would wrap round instead of going negative.
      return std::abs(int((p >> 16) & 255) - 0xF7) < 8 && std::abs(int((p >> 8) & 255) - 0x93) < 8 && std::abs(int(p & 255) - 0x1A) < 8;
    });
    // The pixel found lies on the pill's upper edge, so the click goes a little down and right of
    // it.
    if (pill) pemma.click(pill->first + 3, pill->second + 3);
    std::this_thread::sleep_for(600ms);
    // The place is kept outside the lambda because the row click further down takes its height
    // from it.
    return (rise = find(card, greenText)).has_value();
  }, 60s)) << "the card's row with its rise" << (pemma.screenshot("pemma-crypto-card.png", island.x - 20, 0, island.w + 40, island.h + 20), "");
  // The picture in the message above is taken only on failure, since gtest evaluates a streamed
  // message only then; this one is for the passing run.
  pemma.screenshot("pemma-crypto-card.png", island.x - 20, 0, island.w + 40, island.h + 20);
  // A click on the row (left of its rise) opens the coin's trade page.
  const std::string page = coinbase.origin() + "/advanced-trade/spot/BTC-USD";
  EXPECT_TRUE(pemma.waitFor([&] {
    // Until the first page is opened the file does not exist; the read then yields an empty string
    // and the loop goes on to click.
    std::ifstream in(opened);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.find(page) != std::string::npos) return true;
    // Reading rise is valid here, as the ASSERT above ends the test when it is empty.
    pemma.click(card.x + 40, rise->second + 3);
    std::this_thread::sleep_for(1s);
    return false;
  }, 60s)) << "xdg-open " << page;
}

// Both exchanges in their own wire formats, three coins of which one is not
// listed ("ZZZ": Coinbase's 404, OKX's code "51001" with empty data): the
// card shows the two listed coins with their 24-hour change and names the
// missing one; a row opens its coin's trade page and the card's open button
// the first coin's. On OKX, a price alert: ETH moves 10 % between two polls
// with alerts at 5 %, and the next opening of the island shows the Crypto
// card with ETH first, without a tap.
TEST(PemmaCryptoOnX, EachExchangeFillsTheCardNamesMissingCoinsAndOpensTradePages) {
  struct Exchange {
    const char* name;
    bool alert;
  };
  // A fatal assertion returns from the whole test, so one in the coinbase round also skips the okx
  // round.
  for (const Exchange& exchange : {Exchange{"coinbase", false}, Exchange{"okx", true}}) {
    SCOPED_TRACE(exchange.name);
    const bool okx = std::string_view(exchange.name) == "okx";
    // Atomic because the server's handlers read it while the test changes it. 2940 against an open
    // of 3000 is -2 %; the later 3300 is +10 %.
    std::atomic<double> ethLast{2940};
    ChatServer server;
    // Returns the last price and the 24-hour open; an empty result stands for an unlisted coin,
    // which each route turns into its exchange's own error.
    const auto price = [&](std::string_view coin) -> std::optional<std::pair<double, double>> {
      if (coin == "BTC") return std::pair{51000.0, 50000.0};
      if (coin == "ETH") return std::pair{ethLast.load(), 3000.0};
      return std::nullopt;
    };
    const auto candles = [](double last, bool wrapped) {
      nlohmann::json rows = nlohmann::json::array();
      for (int i = 0; i < 24; ++i) {
        // Each hour back is 0.1 % of the last price lower, so BTC goes from 51000 at row 0 to
        // 49827 at row 23.
        const double close = last * (1 - 0.001 * i);
        // The wrapped form has millisecond times, numbers as strings and open, high, low, close;
        // the plain one has seconds, bare numbers and low, high, open, close.
        if (wrapped)
          rows.push_back({std::to_string(1766880000000LL - i * 3600000LL), std::to_string(close), std::to_string(close * 1.01),
                          std::to_string(close * 0.99), std::to_string(close), "12.5", "600000", "600000", "1"});
        else
          rows.push_back({1766880000 - i * 3600, close * 0.99, close * 1.01, close, close, 12.5});
      }
      return wrapped ? nlohmann::json{{"code", "0"}, {"msg", ""}, {"data", rows}}.dump() : rows.dump();
    };
    if (okx) {
      // instId=BTC-USDT: the coin is what comes before the dash.
      const auto coinOf = [](const HttpExchange& e) {
        const auto at = e.target.find("instId=");
        // For "instId=BTC-USDT" the name starts 7 after the match and the dash stands 10 after it,
        // which leaves a length of 3.
        return at == std::string::npos ? std::string() : e.target.substr(at + 7, e.target.find('-', at) - at - 7);
      };
      // coinOf is captured by copy because it goes out of scope with this block, before the
      // program sends its first request.
      server.route("GET", "/api/v5/market/ticker", [&, coinOf](const HttpExchange& e, Reply& reply) {
        const std::string coin = coinOf(e);
        if (auto p = price(coin))
          reply.send(200, nlohmann::json{{"code", "0"}, {"msg", ""},
                                         {"data", {{{"instType", "SPOT"}, {"instId", coin + "-USDT"}, {"last", std::to_string(p->first)},
                                                    {"open24h", std::to_string(p->second)}, {"high24h", "0"}, {"low24h", "0"},
                                                    {"ts", "1766880000000"}}}}}
                                .dump());
        else
          reply.send(200, R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})");
      });
      server.route("GET", "/api/v5/market/candles", [&, coinOf](const HttpExchange& e, Reply& reply) {
        if (auto p = price(coinOf(e))) reply.send(200, candles(p->first, true));
        else reply.send(200, R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})");
      });
    } else {
      for (const char* coin : {"BTC", "ETH", "ZZZ"}) {
        const std::string c = coin;
        // The coin's name is copied into the handler, as the loop's string is gone by the time a
        // request arrives.
        server.route("GET", "/products/" + c + "-USD/stats", [&, c](const HttpExchange&, Reply& reply) {
          if (auto p = price(c))
            reply.send(200, nlohmann::json{{"open", std::to_string(p->second)}, {"last", std::to_string(p->first)},
                                           {"high", "0"}, {"low", "0"}, {"volume", "1"}}
                                .dump());
          else
            reply.send(404, R"({"message":"NotFound"})");
        });
        server.route("GET", "/products/" + c + "-USD/candles", [&, c](const HttpExchange&, Reply& reply) {
          if (auto p = price(c)) reply.send(200, candles(p->first, false));
          else reply.send(404, R"({"message":"NotFound"})");
        });
      }
    }
    PemmaOnX pemma;
    if (!pemma.x.ok()) GTEST_FAIL() << "Xvfb did not start";
    pemma.readTexts = true;
    const fs::path bin = pemma.home.path() / "stub-bin", opened = pemma.home.path() / "opened.txt";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    pemma.extraEnv = {{"PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
                      {okx ? "PEMMA_OKX_URL" : "PEMMA_COINBASE_URL", server.origin()},
                      {"PEMMA_COINBASE_WEB_URL", server.origin()}};
    nlohmann::json settings{{"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_crypto"])")}}},
                            {"cryptoCoins", "BTC, ETH, ZZZ"},
                            {"cryptoCurrency", "USD"},
                            {"cryptoExchange", exchange.name}};
    // From 2940 to 3300 is a move of about 12 % between polls, well over the 5 % set here.
    if (exchange.alert) settings.update({{"cryptoAlertEnabled", true}, {"cryptoAlertPercent", 5.0}});
    pemma.writeDefaults(settings.dump());
    ASSERT_TRUE(pemma.start()) << pemma.log();
    // Counts matches rather than answering yes or no, so that the alert branch can tell a new poll
    // from the first.
    const auto asked = [&](std::string_view what) {
      int n = 0;
      for (const auto& r : server.requests())
        if (r.target.find(what) != std::string::npos) ++n;
      return n;
    };
    const std::string eth = okx ? "instId=ETH-USDT" : "/products/ETH-USD/stats";
    // In the alert round this first poll also gives the program the old price that the later move
    // is measured against.
    ASSERT_TRUE(server.waitFor([&] { return asked(eth) >= 1; }, 60s)) << "the pill on asks for its coins";
    ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s)) << "the greeting ends";
    const std::string tradeBase = server.origin() + (okx ? "/trade-spot/" : "/advanced-trade/spot/");
    const auto page = [&](const char* coin) {
      std::string pair = std::string(coin) + (okx ? "-usdt" : "-USD");
      if (okx)
        for (char& ch : pair) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      return tradeBase + pair;
    };
    const auto openedPages = [&] {
      std::ifstream in(opened);
      return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    // Gives -1 for a coin not on screen. Callers check for >= 0 before comparing, or a missing row
    // would count as the topmost.
    const auto rowY = [&](const char* coin) {
      const auto t = pemma.shown(coin);
      return t ? t->y : -1;
    };
    if (exchange.alert) {
      // ETH moves 10 % before the next poll (a minute apart).
      ethLast = 3300;
      // Counted after the price is changed, so any request beyond this count is answered with
      // 3300.
      const int before = asked(eth);
      ASSERT_TRUE(server.waitFor([&] { return asked(eth) > before; }, 120s)) << "the next poll";
      std::this_thread::sleep_for(1s);  // its answers handled on the main thread
      pemma.click(800, 12);
      ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) << "the island opens";
      EXPECT_TRUE(pemma.waitFor([&] { return pemma.shown("+10.00 %") && rowY("ETH") >= 0 && rowY("ETH") < rowY("BTC"); }, 60s))
          << "the alerting coin first, on the card the island opened on\n" << pemma.shownList();
      const Box b = pemma.shapeExtents(ShapeBounding);
      pemma.screenshot(std::string("pemma-crypto-card-alert.png"), b.x - 20, 0, b.w + 40, b.h + 20);
    } else {
      pemma.click(800, 12);
      ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) << "the island opens";
      // The "24h" header marks the card as up. It is checked before each tap, and each tap gets 2
      // s to take effect before the next.
      ASSERT_TRUE(pemma.waitFor([&] {
        if (pemma.shown("24h")) return true;
        if (auto at = pemma.pillIn("Crypto")) pemma.click(at->first, at->second);
        return pemma.waitFor([&] { return pemma.shown("24h").has_value(); }, 2s);
      }, 60s)) << pemma.shownList();
      // The sign is U+2212, the true minus, so a search with an ASCII hyphen would not match.
      // Without an alert the rows keep the order of cryptoCoins.
      EXPECT_TRUE(pemma.waitFor([&] { return pemma.shown("\u22122.00 %") && rowY("BTC") >= 0 && rowY("BTC") < rowY("ETH"); }, 60s))
          << pemma.shownList();
    }
    EXPECT_TRUE(pemma.shown("+2.00 %")) << pemma.shownList();
    EXPECT_TRUE(pemma.waitFor([&] { return pemma.shown("Not listed: ZZZ").has_value(); }, 30s)) << pemma.shownList();
    const Box b = pemma.shapeExtents(ShapeBounding);
    pemma.screenshot(std::string("pemma-crypto-card-") + exchange.name + ".png", b.x - 20, 0, b.w + 40, b.h + 20);

    // A click on ETH's row opens ETH's page.
    EXPECT_TRUE(pemma.waitFor([&] {
      if (openedPages().find(page("ETH")) != std::string::npos) return true;
      if (auto t = pemma.shown("ETH")) pemma.click(t->x + 40, t->middle().second);
      return pemma.waitFor([&] { return openedPages().find(page("ETH")) != std::string::npos; }, 2s);
    }, 60s)) << page("ETH") << "; opened: " << openedPages();
    // The open button at the card's top right (26 points in from the
    // header's end, which "24h" ends 36 before) opens the first coin's.
    EXPECT_TRUE(pemma.waitFor([&] {
      if (openedPages().find(page("BTC")) != std::string::npos) return true;
      // The header can only be read off the open card, so an island that has closed since the last
      // click is opened again first.
      if (pemma.shapeExtents(ShapeBounding).w != 640) pemma.click(800, 12);
      // If "24h" ends at x 700, the header ends at 736 and the button starts at 710; the click at
      // 718 falls inside it. BTC's page is expected in the alert round too, although ETH's row was
      // seen on top.
      if (auto t = pemma.shown("24h")) pemma.click(t->x + t->w + 36 - 18, t->y + 4);
      return pemma.waitFor([&] { return openedPages().find(page("BTC")) != std::string::npos; }, 2s);
    }, 60s)) << page("BTC") << "; opened: " << openedPages();
  }
}

}  // namespace
