// The real `pemma` with its keys in a real Secret Service (gnome-keyring in a
// private session bus) and the portfolio's services on the local HTTPS
// server, driven as a user drives it through XTest and xdotool: the opened
// island's Portfolio card shows "Loading…", then the accounts; in Settings ▸
// Integrations, "Add exchange" with a wrong secret keeps the stored one and
// shows the refusal, with the right one stores it; "Add wallet" keeps its
// button off for an implausible address and stores nothing when the check
// fails; "Remove" asks, then deletes the keys; the card follows. Kraken and
// Ethereum are chosen from the sheets' lists and stored; keys typed at once
// after a click reach the clicked field, and Backspace, Tab and Return sent
// at once with them act in their place; Escape closes a sheet; Portfolio's
// switch in Active pills turns its pill on.
// Screenshots: build/screenshots/pemma-portfolio-real-*.png.

#include <gtest/gtest.h>

#include <cstdio>

#include <OlvaneKit/Defaults.hpp>

#include "PortfolioServer.hpp"
#include "SettingsPemma.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using namespace pemma_test;
using nlohmann::json;

void result(const std::string& line) {
  std::printf("RESULT %s\n", line.c_str());
  std::fflush(stdout);
}

/// What secret-tool reads for the portfolio's `account`, "none" when absent.
std::string lookup(const std::string& account) { return tw_test::secret_lookup("dev.tarnwick.Pemma", account); }
bool store(const std::string& account, const std::string& value) {
  auto r = platform::process::run({.argv = {"secret-tool", "store", "--label=" + account, "service", "dev.tarnwick.Pemma",
                                            "account", account},
                                   .stdin_data = value,
                                   .timeout = 30s});
  return r && r->ok();
}

constexpr const char* WALLET = "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq";
constexpr const char* OTHER_WALLET = "bc1qxy2kgdygjrsqtzq2n0yrf2493p83kkfjhx0wlh";

bool near(unsigned long p, unsigned want, int by = 8) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((p >> shift) & 255) - int((want >> shift) & 255)) >= by) return false;
  return true;
}
bool reddish(unsigned long p) {
  const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
  return r > 150 && g < 110 && b < 120;
}
bool greenish(unsigned long p) {
  const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
  return g > 140 && g > r + 50 && g > b + 50;
}

/// The settings window and the island of the real program, read on the screen.
struct PortfolioOnScreen : SettingsPemma {
  /// The colours of the dark style's buttons and fields under a sheet, and
  /// of the block's red "Remove".
  static constexpr unsigned BUTTON = 0x284A72, FIELD = 0x21334D, REMOVE_RED = 0xD74854;

  /// Pixels for which `test` holds in the root's `area`.
  int count(Box area, const std::function<bool(unsigned long)>& test) {
    XImage* image = quietImage(DefaultRootWindow(x.x()), area.x, area.y, area.w, area.h);
    if (image == nullptr) return 0;
    int n = 0;
    for (int yy = 0; yy < area.h; ++yy)
      for (int xx = 0; xx < area.w; ++xx) n += test(XGetPixel(image, xx, yy));
    XDestroyImage(image);
    return n;
  }
  /// The focused pill's card on the opened island: its texts, right of the mascot.
  Box card() {
    const Box island = shapeExtents(ShapeBounding);
    return {island.x + 112, island.y + 46, island.w / 2 - 120, 100};
  }
  /// Opens the island with a click unless it is open: the focused pill's card.
  bool openIsland() {
    if (shapeExtents(ShapeBounding).w != 640) click(800, 12);
    return waitFor([&] { return shapeExtents(ShapeBounding).w == 640; }, 60s);
  }
  /// The settings window in screen coordinates.
  Box window() {
    current();
    return {frame.x, frame.y, frame.width, frame.height};
  }
  /// The lowest pixel of the window near `rgb`, its rightmost (or leftmost)
  /// one, in window coordinates: a corner of a sheet's last buttons.
  std::optional<std::pair<int, int>> lowest(unsigned rgb, bool rightmost = true) {
    XImage* image = current() ? quietImage(settings, 0, 0, frame.width, frame.height) : nullptr;
    if (image == nullptr) return std::nullopt;
    std::optional<std::pair<int, int>> found;
    for (int yy = frame.height - 1; yy >= 0 && !found; --yy)
      for (int i = 0; i < frame.width; ++i) {
        const int xx = rightmost ? frame.width - 1 - i : i;
        if (near(XGetPixel(image, xx, yy), rgb)) {
          found = std::make_pair(xx, yy);
          break;
        }
      }
    XDestroyImage(image);
    return found;
  }
  /// The rows (window y of their middle) of a sheet's fields and lists:
  /// runs of the field colour no wider than a sheet's fields (the pane's
  /// are wider and dimmed under a sheet), text in them cutting the runs.
  std::vector<int> fieldRows() {
    std::vector<int> rows;
    XImage* image = current() ? quietImage(settings, 0, 0, frame.width, frame.height) : nullptr;
    if (image == nullptr) return rows;
    int top = -1, last = -10;
    for (int yy = 0; yy < frame.height; ++yy) {
      bool field = false;
      for (int xx = 0, run = 0; xx <= frame.width; ++xx) {
        if (xx < frame.width && near(XGetPixel(image, xx, yy), FIELD, 3)) {
          ++run;
          continue;
        }
        field |= run >= 100 && run <= 270;
        run = 0;
      }
      if (!field) continue;
      if (yy - last > 4) {
        if (top >= 0) rows.push_back((top + last) / 2);
        top = yy;
      }
      last = yy;
    }
    if (top >= 0) rows.push_back((top + last) / 2);
    XDestroyImage(image);
    return rows;
  }
  /// The left end of the portfolio block's buttons (its gold dot's x) and
  /// their row, once the pane has scrolled to the block and stands still.
  std::optional<std::pair<int, int>> portfolioButtons() {
    std::optional<std::pair<int, int>> dot, button;
    waitFor([&] {
      const auto before = button;
      std::this_thread::sleep_for(300ms);
      dot = firstPixel(0xFFD700);
      button = dot ? firstPixel(0x24466E, dot->second, dot->first + 4) : std::nullopt;
      return button && before == button;
    }, 60s);
    if (!button) return std::nullopt;
    return std::make_pair(dot->first, button->second + 6);
  }
  /// Pemma started on the local exchange server, its settings searched to the
  /// Portfolio block: the block's buttons, or none when the window or the
  /// block never came.
  std::optional<std::pair<int, int>> openOnPortfolioBlock(const PortfolioServer& server) {
    writeDefaults(json{{"hotkeyEnabled", true}}.dump());
    ::setenv("PEMMA_PORTFOLIO_CONNECT_TO", server.connectTo().c_str(), 1);
    ::setenv("PEMMA_PORTFOLIO_CA_FILE", server.caFile().c_str(), 1);
    if (!openSettings()) return std::nullopt;
    waitFor([&] { return current() && frame.width > 0; }, 60s);
    clickIn(60, int(8 + pemma::SIDEBAR_ROWS_TOP + pemma::SIDEBAR_ROW_HEIGHT * 6 + 14 + 10));
    xdotool({"type", "--delay", "60", "portfolio"});
    xdotool({"key", "Return"});
    return portfolioButtons();
  }
  /// A pixel of the sidebar's empty foot, which a sheet's backdrop dims.
  unsigned long backdrop() {
    XImage* image = current() ? quietImage(settings, 100, frame.height - 30, 1, 1) : nullptr;
    if (image == nullptr) return 0;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return p;
  }
  /// The field rows of a sheet once it has opened and stands still.
  std::vector<int> sheetFields() {
    std::vector<int> rows;
    waitFor([&] {
      const auto before = rows;
      std::this_thread::sleep_for(300ms);
      rows = fieldRows();
      return rows.size() >= 3 && rows == before;
    }, 60s);
    return rows;
  }
  /// Clicks a sheet's primary button (the right one of its bottom row).
  bool pressPrimary() {
    const auto corner = lowest(BUTTON);
    if (!corner) return false;
    clickIn(corner->first - 40, corner->second - 8);
    return true;
  }
  /// Clicks a sheet's Cancel (the left one of its bottom row).
  bool pressCancel() {
    const auto corner = lowest(BUTTON, false);
    if (!corner) return false;
    clickIn(corner->first + 20, corner->second - 8);
    return true;
  }
  /// Types `text` as a person does: a moment after the key or click that
  /// chose the field (a field takes keys from the frame after it is chosen).
  void type(const std::string& text) {
    std::this_thread::sleep_for(300ms);
    xdotool({"type", "--delay", "40", text});
  }
  /// The next field (Tab), then `text` typed into it.
  void tabAndType(const std::string& text) {
    xdotool({"key", "Tab"});
    type(text);
  }
  /// Replaces the text of the field on window row `y` with `text`.
  void retype(int y, const std::string& text) {
    clickIn(400, y);
    std::this_thread::sleep_for(300ms);
    xdotool({"key", "ctrl+a"});
    type(text);
  }
  /// The rows (window y) of an opened list's entries under the sheet's
  /// field on row `fieldY`: one line of light text each, once `atLeast` show.
  std::vector<int> listLines(int fieldY, std::size_t atLeast) {
    std::vector<int> lines;
    waitFor([&] {
      lines.clear();
      XImage* image = current() ? quietImage(settings, 280, fieldY + 8, 200, 140) : nullptr;
      if (image == nullptr) return false;
      int top = -1, last = -10;
      for (int yy = 0; yy < 140; ++yy) {
        bool text = false;
        for (int xx = 0; xx < 200 && !text; ++xx) {
          const unsigned long p = XGetPixel(image, xx, yy);
          text = ((p >> 16) & 255) > 170 && ((p >> 8) & 255) > 170 && (p & 255) > 170;
        }
        if (!text) continue;
        if (yy - last > 3) {
          if (top >= 0) lines.push_back(fieldY + 8 + (top + last) / 2);
          top = yy;
        }
        last = yy;
      }
      if (top >= 0) lines.push_back(fieldY + 8 + (top + last) / 2);
      XDestroyImage(image);
      return lines.size() >= atLeast;
    }, 30s);
    return lines;
  }
  /// The wallets stored in defaults.json, as their JSON text.
  std::string storedWallets() const {
    auto j = nlohmann::json::parse(defaultsText(), nullptr, false);
    if (j.is_discarded() || !j.contains("portfolioWallets")) return "";
    return pemma::base64Decode(j["portfolioWallets"]["$data"].get<std::string>()).value_or("");
  }
};

TEST(PemmaPortfolioKeyringChild, Run) {
  if (tw_test::bus_child_role() != "portfolio") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  PortfolioServer server;
  if (!server.running()) return result("no server");
  server.config = {{"exchanges", {{"binance", {{"key", "bk"}, {"secret", "bs"}, {"balances", json::array({json::array({"ETH", "2", "0"})})},
                                              {"restrictions", json::object()}}}}},
                   {"wallets", {{WALLET, "150000000"}}},
                   {"rates", {{"EUR", "0.92"}}},
                   {"prices", {{"BTC", {{"open", 50000}, {"last", 51000}}}, {"ETH", {{"open", 3000}, {"last", 3100}}}}},
                   // The wallet's balance comes late: the card shows "Loading…" meanwhile.
                   {"faults", {{"blockchain.info/balance", {{"delay", 9}}}}}};
  server.write();
  // Keys left by an earlier start, the secret no longer right.
  if (!store("portfolio-binance-key", "bk") || !store("portfolio-binance-secret", "wrong")) return result("not stored");
  PortfolioOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  const std::string wallets = json::array({{{"kind", "bitcoin"}, {"address", WALLET}, {"label", "Cold"}}}).dump();
  pemma.writeDefaults(json{{"hotkeyEnabled", true},
                           {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_portfolio"])")}}},
                           {"portfolioWallets", {{"$data", pemma::base64Encode(wallets)}}}}
                          .dump());
  ::setenv("PEMMA_PORTFOLIO_CONNECT_TO", server.connectTo().c_str(), 1);
  ::setenv("PEMMA_PORTFOLIO_CA_FILE", server.caFile().c_str(), 1);
  if (!pemma.startListening()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s)) return result("no closed island");

  // The island opened, the Portfolio pill tapped: its card, loading.
  pemma.click(800, 12);
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) return result("not opened");
  const Box island = pemma.shapeExtents(ShapeBounding);
  pemma.click(island.x + island.w * 3 / 4 - 60, island.y + 72);
  const auto gold = [](unsigned long p) { return near(p, 0xFFD700); };
  // Loading: the title's gold dot, no red error and no green change yet.
  const bool loading = pemma.waitFor([&] { return pemma.count(pemma.card(), gold) > 10; }, 60s) &&
                       pemma.count(pemma.card(), reddish) == 0 && pemma.count(pemma.card(), greenish) == 0;
  pemma.screenshot("pemma-portfolio-real-loading.png", island.x - 20, 0, island.w + 40, island.h + 20);
  result(loading ? "card loading" : "card not loading");
  // Then the accounts: Binance's refusal in red, the wallet's coin with its green change.
  const bool accounts = pemma.waitFor([&] {
    return pemma.count(pemma.card(), reddish) > 30 && pemma.count(pemma.card(), greenish) > 20;
  }, 60s);
  pemma.screenshot("pemma-portfolio-real-accounts.png", island.x - 20, 0, island.w + 40, island.h + 20);
  result(accounts ? "card accounts" : "card without accounts");
  const int greenBefore = pemma.count(pemma.card(), greenish);
  bool storedKey = false;
  for (const auto& r : server.requests())
    storedKey |= r["host"] == "api.binance.com" && r["headers"].value("x-mbx-apikey", "") == "bk";
  result(storedKey ? "asked with the stored key" : "not asked with the stored key");

  // Settings ▸ Integrations, found by the search: the portfolio's block.
  pemma.chord({XK_Control_L, XK_Shift_L, XK_comma});
  if (!pemma.waitFor([&] { return (pemma.settings = pemma.findSettings()) != 0; }, 60s)) return result("no settings");
  // Moved below the island, as a user would, so the card stays in sight.
  XMoveWindow(pemma.x.x(), pemma.settings, 420, island.y + island.h + 20);
  XSync(pemma.x.x(), False);
  pemma.waitFor([&] { return pemma.current() && pemma.frame.y > island.y + island.h; }, 60s);
  pemma.clickIn(60, int(8 + pemma::SIDEBAR_ROWS_TOP + pemma::SIDEBAR_ROW_HEIGHT * 6 + 14 + 10));
  pemma.xdotool({"type", "--delay", "60", "portfolio"});
  pemma.xdotool({"key", "Return"});
  auto block = pemma.portfolioButtons();
  if (!block) return result("no portfolio block");
  pemma.shot("pemma-portfolio-real-section.png");
  result("section");
  const unsigned long plain = pemma.backdrop();

  // Add exchange: a test with a wrong secret keeps the stored one and shows the refusal.
  pemma.clickIn(block->first + 30, block->second);
  // The exchange's list, its key and its secret.
  const std::vector<int> exchangeFields = pemma.sheetFields();
  if (exchangeFields.size() != 3) {
    std::string all;
    for (int r : pemma.fieldRows()) all += " " + std::to_string(r);
    pemma.shot("pemma-portfolio-real-debug.png");
    return result("no exchange sheet:" + all);
  }
  pemma.tabAndType("bk");
  pemma.tabAndType("still wrong");
  const auto primary = pemma.lowest(PortfolioOnScreen::BUTTON);
  if (!primary || !pemma.pressPrimary()) return result("no Test and save");
  const bool refused = pemma.waitFor([&] { return pemma.count(pemma.window(), reddish) > 150; }, 60s);
  pemma.shot("pemma-portfolio-real-exchange-failed.png");
  result(std::string(refused ? "refusal shown" : "no refusal") + ", secret " + lookup("portfolio-binance-secret"));
  // Cancelled, then opened again with the right secret: stored, the sheet gone.
  pemma.pressCancel();
  pemma.waitFor([&] { return pemma.backdrop() == plain; }, 60s);
  pemma.clickIn(block->first + 30, block->second);
  if (pemma.sheetFields().size() != 3) return result("no exchange sheet again");
  pemma.shot("pemma-portfolio-real-exchange-again.png");
  pemma.tabAndType("bk");
  pemma.tabAndType("bs");
  pemma.pressPrimary();
  std::string secret;
  pemma.waitFor([&] { return (secret = lookup("portfolio-binance-secret")) == "bs"; }, 60s);
  const bool closed = pemma.waitFor([&] { return pemma.backdrop() == plain; }, 60s);
  pemma.shot("pemma-portfolio-real-exchange-saved.png");
  result("secret " + secret + (closed ? ", sheet closed" : ", sheet open"));
  // The card follows: Binance's refusal gone, its coin's green change and line added.
  int greenSaved = 0;
  pemma.openIsland();
  const bool followsSave = pemma.waitFor([&] {
    return pemma.count(pemma.card(), reddish) == 0 && (greenSaved = pemma.count(pemma.card(), greenish)) > greenBefore * 3 / 2;
  }, 60s);
  pemma.screenshot("pemma-portfolio-real-card-saved.png", island.x - 20, 0, island.w + 40, island.h + 20);
  result(followsSave ? "card with binance" : "card without binance's coin");
  pemma.clickIn(pemma.frame.width / 2, 30);  // back to the settings window

  // Add wallet: an implausible address keeps the button off.
  block = pemma.portfolioButtons();
  if (!block) return result("no portfolio block");
  pemma.clickIn(block->first + 110, block->second);
  // The network's list, the address and the label.
  const std::vector<int> walletFields = pemma.sheetFields();
  if (walletFields.size() != 3) return result("no wallet sheet");
  pemma.retype(walletFields[1], "bc1q!!");
  std::this_thread::sleep_for(500ms);  // a frame or two: not the check
  const auto off = pemma.lowest(PortfolioOnScreen::BUTTON);
  pemma.shot("pemma-portfolio-real-wallet-implausible.png");
  result(off && off->first < primary->first - 100 ? "implausible: button off" : "implausible: button on");
  // A plausible one whose balance cannot be read is not stored.
  server.config["faults"] = {{"blockchain.info/balance", {{"status", 500}}}};
  server.write();
  pemma.retype(walletFields[1], OTHER_WALLET);
  pemma.retype(walletFields[2], "Hot");
  pemma.pressPrimary();
  const bool failed = pemma.waitFor([&] { return pemma.count(pemma.window(), reddish) > 150; }, 60s);
  pemma.shot("pemma-portfolio-real-wallet-failed.png");
  result(std::string(failed ? "check failed" : "no failure") +
         (pemma.storedWallets().find(OTHER_WALLET) == std::string::npos ? ", not stored" : ", stored"));
  pemma.pressCancel();
  pemma.waitFor([&] { return pemma.backdrop() == plain; }, 60s);
  server.config["faults"] = json::object();
  server.write();

  // Remove on Binance's row (the first): the alert, then its red Remove.
  block = pemma.portfolioButtons();
  const auto remove = block ? pemma.firstPixel(PortfolioOnScreen::REMOVE_RED, block->second - 60) : std::nullopt;
  if (!remove) return result("no Remove");
  pemma.clickIn(remove->first + 12, remove->second + 4);
  std::optional<std::pair<int, int>> confirm;
  pemma.waitFor([&] { return pemma.backdrop() != plain && (confirm = pemma.firstPixel(0xB3261E, 0, -1)); }, 60s);
  pemma.shot("pemma-portfolio-real-remove-alert.png");
  if (!confirm) return result("no alert");
  result(lookup("portfolio-binance-key") == "bk" ? "alert, key kept" : "alert, key gone");
  pemma.clickIn(confirm->first + 20, confirm->second + 6);
  std::string key;
  pemma.waitFor([&] { return (key = lookup("portfolio-binance-key")) == "none"; }, 60s);
  result("removed: key " + key + ", secret " + lookup("portfolio-binance-secret"));

  // The card follows: Binance's coin gone, the wallet's still there.
  pemma.openIsland();
  const bool follows = pemma.waitFor([&] {
    const int green = pemma.count(pemma.card(), greenish);
    return green > 20 && green < greenSaved * 3 / 4;
  }, 60s);
  pemma.screenshot("pemma-portfolio-real-card-removed.png", island.x - 20, 0, island.w + 40, island.h + 20);
  result(follows ? "card without binance" : "card unchanged");
  result("done");
}

// Typing at once after the click that chose a field, as a quick typist
// does: every character reaches the field, the first one too.
TEST(PemmaPortfolioKeyringChild, TypedAtOnce) {
  if (tw_test::bus_child_role() != "portfolio-typed") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  PortfolioServer server;
  if (!server.running()) return result("no server");
  server.config = {{"exchanges", json::object()}, {"wallets", {{OTHER_WALLET, "25000000"}}}, {"rates", {{"EUR", "0.92"}}},
                   {"prices", {{"BTC", {{"open", 50000}, {"last", 51000}}}}}};
  server.write();
  PortfolioOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  const auto block = pemma.openOnPortfolioBlock(server);
  if (!block) return result("no portfolio block");
  pemma.clickIn(block->first + 110, block->second);  // Add wallet
  const std::vector<int> fields = pemma.sheetFields();
  if (fields.size() != 3) return result("no wallet sheet");
  // The click, then the keys with no pause between: they reach the window
  // together, as a quick typist's do on a busy machine.
  const auto clickAndType = [&](int y, const std::string& text) {
    pemma.x.move(pemma.frame.x + 400, pemma.frame.y + y);
    std::this_thread::sleep_for(300ms);
    Display* d = pemma.x.x();
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    for (char c : text) {
      const KeyCode code = XKeysymToKeycode(d, KeySym(c));
      XTestFakeKeyEvent(d, code, True, CurrentTime);
      XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    XSync(d, False);
    std::this_thread::sleep_for(500ms);
  };
  clickAndType(fields[1], OTHER_WALLET);
  clickAndType(fields[2], "hot");
  pemma.shot("pemma-portfolio-real-typed.png");
  pemma.pressPrimary();
  std::string stored;
  pemma.waitFor([&] { return !(stored = pemma.storedWallets()).empty(); }, 60s);
  auto wallets = json::parse(stored.empty() ? "[]" : stored, nullptr, false);
  if (wallets.is_discarded() || wallets.size() != 1) return result("stored: " + stored);
  result("address " + wallets[0].value("address", "") + ", label " + wallets[0].value("label", ""));
}

TEST(PemmaPortfolioKeyringOnX, KeysTypedAtOnceAfterAClickAllReachTheField) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPortfolioKeyringChild.TypedAtOnce", "portfolio-typed", home.path(),
                                        std::chrono::seconds(300)),
            (std::vector<std::string>{std::string("address ") + OTHER_WALLET + ", label hot"}));
}

// Keys that act, sent at once with the characters around them: the key
// typed with a slip mended by Backspace, Tab to the secret, Return to test
// and save, as a quick typist does on a busy machine. Escape closes the
// sheet opened again.
TEST(PemmaPortfolioKeyringChild, KeysAtOnce) {
  if (tw_test::bus_child_role() != "portfolio-keys") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  PortfolioServer server;
  if (!server.running()) return result("no server");
  server.config = {{"exchanges", {{"binance", {{"key", "bk"}, {"secret", "bs"}, {"balances", json::array({json::array({"ETH", "2", "0"})})},
                                              {"restrictions", json::object()}}}}},
                   {"wallets", json::object()}, {"rates", {{"EUR", "0.92"}}},
                   {"prices", {{"ETH", {{"open", 3000}, {"last", 3100}}}}}};
  server.write();
  PortfolioOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  const auto block = pemma.openOnPortfolioBlock(server);
  if (!block) return result("no portfolio block");
  const unsigned long plain = pemma.backdrop();
  pemma.clickIn(block->first + 30, block->second);  // Add exchange: Binance first
  const std::vector<int> fields = pemma.sheetFields();
  if (fields.size() != 3) return result("no exchange sheet");
  // The click on the key's field, then every key with no pause between.
  pemma.x.move(pemma.frame.x + 400, pemma.frame.y + fields[1]);
  std::this_thread::sleep_for(300ms);
  Display* d = pemma.x.x();
  const auto tap = [&](KeySym sym) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
  };
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  for (KeySym sym : {KeySym('b'), KeySym('k'), KeySym('x'), KeySym(XK_BackSpace), KeySym(XK_Tab), KeySym('b'),
                     KeySym('s'), KeySym(XK_Return)})
    tap(sym);
  XSync(d, False);
  std::string key, secret;
  pemma.waitFor([&] { return (key = lookup("portfolio-binance-key")) == "bk" && (secret = lookup("portfolio-binance-secret")) == "bs"; },
                60s);
  const bool closed = pemma.waitFor([&] { return pemma.backdrop() == plain; }, 60s);
  pemma.shot("pemma-portfolio-real-keys-saved.png");
  result("key " + key + ", secret " + secret + (closed ? ", sheet closed" : ", sheet open"));
  // Opened again (the block has Binance's row now), Escape closes it and keeps the keys.
  const auto again = pemma.portfolioButtons();
  if (!again) return result("no portfolio block after the save");
  pemma.clickIn(again->first + 30, again->second);
  if (pemma.sheetFields().size() != 3) return result("no exchange sheet again");
  tap(XK_Escape);
  XSync(d, False);
  const bool escaped = pemma.waitFor([&] { return pemma.backdrop() == plain; }, 60s);
  result(std::string(escaped ? "escape closed the sheet" : "escape left the sheet open") + ", key " +
         lookup("portfolio-binance-key"));
}

TEST(PemmaPortfolioKeyringOnX, BackspaceTabAndReturnSentAtOnceActInTheirPlace) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPortfolioKeyringChild.KeysAtOnce", "portfolio-keys", home.path(),
                                        std::chrono::seconds(300)),
            (std::vector<std::string>{"key bk, secret bs, sheet closed", "escape closed the sheet, key bk"}));
}

// Kraken chosen from the exchange list of "Add exchange", its key and its
// base64 secret typed: the live balance request is signed as Kraken checks
// it, and the keys are stored.
TEST(PemmaPortfolioKeyringChild, Kraken) {
  if (tw_test::bus_child_role() != "portfolio-kraken") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  PortfolioServer server;
  if (!server.running()) return result("no server");
  const std::string secret = "a3Jha2VuIHNlY3JldCBmb3IgdGhlIHRlc3Qgb25seQ==";
  server.config = {{"exchanges", {{"kraken", {{"key", "kk"}, {"secret", secret}, {"balances", {{"XXBT", "0.5"}}}}}}},
                   {"wallets", json::object()}, {"rates", {{"EUR", "0.92"}}},
                   {"prices", {{"BTC", {{"open", 50000}, {"last", 51000}}}}}};
  server.write();
  PortfolioOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  const auto block = pemma.openOnPortfolioBlock(server);
  if (!block) return result("no portfolio block");
  pemma.clickIn(block->first + 30, block->second);  // Add exchange
  const std::vector<int> fields = pemma.sheetFields();
  if (fields.size() != 3) return result("no exchange sheet");
  // The list opens under its field: Binance, OKX, Bybit, Kraken, Coinbase,
  // one line of light text each.
  pemma.clickIn(400, fields[0]);
  const std::vector<int> lines = pemma.listLines(fields[0], 5);
  pemma.shot("pemma-portfolio-real-exchanges.png");
  if (lines.size() < 5) return result("no exchange list: " + std::to_string(lines.size()));
  pemma.clickIn(330, lines[3]);
  std::this_thread::sleep_for(500ms);
  pemma.clickIn(400, fields[1]);
  pemma.type("kk");
  pemma.tabAndType(secret);
  pemma.shot("pemma-portfolio-real-kraken.png");
  pemma.pressPrimary();
  // The keys are stored before the balance is asked with them: wait for both.
  std::string stored;
  bool signedRight = false;
  pemma.waitFor([&] {
    stored = lookup("portfolio-kraken-secret");
    for (const auto& r : server.requests())
      signedRight |= r["host"] == "api.kraken.com" && r["path"] == "/0/private/Balance" && r["headers"].value("api-key", "") == "kk";
    return stored == secret && signedRight;
  }, 60s);
  result(std::string(stored == secret ? "kraken stored" : "kraken not stored: " + stored) +
         (signedRight ? ", balance asked" : ", balance not asked"));
}

TEST(PemmaPortfolioKeyringOnX, KrakenIsChosenFromTheListAndItsKeysAreStored) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPortfolioKeyringChild.Kraken", "portfolio-kraken", home.path(),
                                        std::chrono::seconds(300)),
            (std::vector<std::string>{"kraken stored, balance asked"}));
}

// Ethereum chosen from Add wallet's network list: the address is checked
// against the chain's endpoint and stored with its kind.
TEST(PemmaPortfolioKeyringChild, Ethereum) {
  if (tw_test::bus_child_role() != "portfolio-ethereum") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  PortfolioServer server;
  if (!server.running()) return result("no server");
  const std::string address = "0x742d35cc6634c0532925a3b844bc454e4438f44e";
  server.config = {{"exchanges", json::object()}, {"wallets", {{address, "1500000000000000000"}}},
                   {"rates", {{"EUR", "0.92"}}}, {"prices", {{"ETH", {{"open", 3000}, {"last", 3100}}}}}};
  server.write();
  PortfolioOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  const auto block = pemma.openOnPortfolioBlock(server);
  if (!block) return result("no portfolio block");
  pemma.clickIn(block->first + 110, block->second);  // Add wallet
  const std::vector<int> fields = pemma.sheetFields();
  if (fields.size() != 3) return result("no wallet sheet");
  // Bitcoin, Dogecoin, Litecoin, Ethereum, …
  pemma.clickIn(400, fields[0]);
  const std::vector<int> lines = pemma.listLines(fields[0], 5);
  pemma.shot("pemma-portfolio-real-networks.png");
  if (lines.size() < 5) return result("no network list: " + std::to_string(lines.size()));
  pemma.clickIn(330, lines[3]);
  std::this_thread::sleep_for(500ms);
  pemma.retype(fields[1], address);
  pemma.retype(fields[2], "Main");
  pemma.shot("pemma-portfolio-real-ethereum.png");
  pemma.pressPrimary();
  std::string stored;
  pemma.waitFor([&] { return !(stored = pemma.storedWallets()).empty(); }, 60s);
  auto wallets = json::parse(stored.empty() ? "[]" : stored, nullptr, false);
  if (wallets.is_discarded() || wallets.size() != 1) return result("stored: " + stored);
  result(wallets[0].value("kind", "") + " " + wallets[0].value("address", "") + " " + wallets[0].value("label", ""));
}

TEST(PemmaPortfolioKeyringOnX, AnEthereumWalletIsChosenCheckedAndStored) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPortfolioKeyringChild.Ethereum", "portfolio-ethereum", home.path(),
                                        std::chrono::seconds(300)),
            (std::vector<std::string>{"ethereum 0x742d35cc6634c0532925a3b844bc454e4438f44e Main"}));
}

// Settings ▸ Active pills: the Portfolio, Apple Music and Spotify switches,
// under Services, clicked on; the stored pills hold them and the island
// shows Portfolio's pill.
TEST(PemmaPortfolioKeyringChild, Switch) {
  if (tw_test::bus_child_role() != "portfolio-switch") GTEST_SKIP() << "runs only inside its private bus";
  PortfolioOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  // A user who has switched the first pills off: the slots are free.
  pemma.writeDefaults(json{{"hotkeyEnabled", true}, {"activeIntegrations", {{"$data", pemma::base64Encode("[]")}}}}.dump());
  if (!pemma.openSettings()) return result("no settings");
  pemma.waitFor([&] { return pemma.current() && pemma.frame.width > 0; }, 60s);
  pemma.clickRow(1);  // Active pills
  if (!pemma.waitFor([&] { return pemma.pixelsOf(0xD97706) > 20; }, 60s)) return result("no pills pane");
  // Services are at the pane's end: scrolled to.
  pemma.x.move(pemma.frame.x + pemma.frame.width / 2, pemma.frame.y + pemma.frame.height / 2);
  for (int i = 0; i < 30; ++i) {
    XTestFakeButtonEvent(pemma.x.x(), 5, True, CurrentTime);
    XTestFakeButtonEvent(pemma.x.x(), 5, False, CurrentTime);
    XSync(pemma.x.x(), False);
    std::this_thread::sleep_for(30ms);
  }
  // Each pill's dot, standing still; its switch at the row's right end: the
  // rightmost bluish pixel of the row.
  const auto stored = [&] {
    auto j = json::parse(pemma.defaultsText(), nullptr, false);
    if (j.is_discarded() || !j.contains("activeIntegrations")) return std::string();
    return pemma::base64Decode(j["activeIntegrations"]["$data"].get<std::string>()).value_or("");
  };
  struct Pill {
    const char* name;
    unsigned dot;
    const char* id;
  };
  for (const Pill& pill : {Pill{"Portfolio", 0xFFD700, "integration_portfolio"}, Pill{"Apple Music", 0xFA2D48, "integration_music"},
                           Pill{"Spotify", 0x1DB954, "integration_spotify"}}) {
    std::optional<std::pair<int, int>> dot, box;
    pemma.waitFor([&] {
      const auto before = dot;
      std::this_thread::sleep_for(300ms);
      dot = pemma.firstPixel(pill.dot);
      return dot && dot == before;
    }, 60s);
    if (!dot) return result((pemma.shot("pemma-portfolio-real-switch.png"), std::string("no row of ") + pill.name));
    XImage* image = pemma.current() ? pemma.quietImage(pemma.settings, 0, dot->second, pemma.frame.width, 1) : nullptr;
    if (image != nullptr) {
      for (int xx = pemma.frame.width - 30; xx > dot->first && !box; --xx) {
        const unsigned long p = XGetPixel(image, xx, 0);
        if (int(p & 255) > int((p >> 16) & 255) + 25) box = std::make_pair(xx, dot->second);
      }
      XDestroyImage(image);
    }
    if (!box) return result((pemma.shot("pemma-portfolio-real-switch.png"), std::string("no switch for ") + pill.name));
    pemma.clickIn(box->first - 8, box->second);
    const bool on = pemma.waitFor([&] { return stored().find(pill.id) != std::string::npos; }, 30s);
    result(std::string(pill.name) + (on ? " on" : " not stored: " + stored()));
  }
  pemma.shot("pemma-portfolio-real-switch.png");
  // The opened island's pills: Portfolio's, in its gold.
  if (!pemma.openIsland()) return result("island not opened");
  const Box island = pemma.shapeExtents(ShapeBounding);
  const bool pill = pemma.waitFor([&] {
    return pemma.count({island.x + island.w / 2, island.y + 40, island.w / 2, 70}, [](unsigned long p) { return near(p, 0xFFD700, 24); }) > 10;
  }, 30s);
  pemma.screenshot("pemma-portfolio-real-switch-island.png", island.x - 20, 0, island.w + 40, island.h + 20);
  result(pill ? "pill shown" : "no pill");
}

TEST(PemmaPortfolioKeyringOnX, TheServicesSwitchesInActivePillsTurnThePillsOn) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPortfolioKeyringChild.Switch", "portfolio-switch", home.path(),
                                        std::chrono::seconds(300)),
            (std::vector<std::string>{"Portfolio on", "Apple Music on", "Spotify on", "pill shown"}));
}

TEST(PemmaPortfolioKeyringOnX, AUserAddsAndRemovesAccountsAndTheCardFollows) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPortfolioKeyringChild.Run", "portfolio", home.path(), std::chrono::seconds(400)),
            (std::vector<std::string>{"card loading", "card accounts", "asked with the stored key", "section",
                                      "refusal shown, secret wrong", "secret bs, sheet closed", "card with binance", "implausible: button off",
                                      "check failed, not stored", "alert, key kept", "removed: key none, secret none",
                                      "card without binance", "done"}));
}

}  // namespace
