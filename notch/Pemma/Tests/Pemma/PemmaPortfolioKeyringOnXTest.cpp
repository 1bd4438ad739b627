// The real `pemma` with its keys in a real Secret Service (gnome-keyring in a
// private session bus) and the portfolio's services on the local HTTPS
// server, driven as a user drives it through XTest and xdotool: the opened
// island's Portfolio card shows "Loading…", then the accounts; in Settings ▸
// Integrations, "Add exchange" with a wrong secret keeps the stored one and
// shows the refusal, with the right one stores it; "Add wallet" keeps its
// button off for an implausible address and stores nothing when the check
// fails; "Remove" asks, then deletes the keys; the card follows. Kraken and
// Ethereum are chosen from the sheets' lists and stored; OKX, Bybit and
// Coinbase are refused with a wrong secret, then stored, and the card shows
// them; a wallet on each other chain is chosen, checked and stored; keys typed at once
// after a click reach the clicked field, and Backspace, Tab and Return sent
// at once with them act in their place; Escape closes a sheet; Portfolio's
// switch in Active pills turns its pill on.
// Screenshots: build/screenshots/pemma-portfolio-real-*.png.

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstring>

#include <OlvaneKit/Shared/Defaults.hpp>

#include "PortfolioServer.hpp"
#include "SettingsPemma.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using namespace pemma_test;
using nlohmann::json;

using tw_test::result;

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
  // A field is a box some 16 rows tall: a line or two of a field's colour
  // (a button's blended edge on an opaque sheet) is none.
  static constexpr int MIN_FIELD_HEIGHT = 8;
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
        if (top >= 0 && last - top >= MIN_FIELD_HEIGHT) rows.push_back((top + last) / 2);
        top = yy;
      }
      last = yy;
    }
    if (top >= 0 && last - top >= MIN_FIELD_HEIGHT) rows.push_back((top + last) / 2);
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
  std::optional<std::pair<int, int>> openOnPortfolioBlock(const PortfolioServer& server,
                                                          const json& defaults = json{{"hotkeyEnabled", true}}) {
    writeDefaults(defaults.dump());
    ::setenv("PEMMA_PORTFOLIO_CONNECT_TO", server.connectTo().c_str(), 1);
    ::setenv("PEMMA_PORTFOLIO_CA_FILE", server.caFile().c_str(), 1);
    if (!openSettings()) return std::nullopt;
    waitFor([&] { return current() && frame.width > 0; }, 60s);
    clickIn(60, int(8 + pemma::SIDEBAR_ROWS_TOP + pemma::SIDEBAR_ROW_HEIGHT * float(std::size(pemma::SIDEBAR_ROWS)) + 14 + 10));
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
  /// The corner of a sheet's primary button once it is on. Keys typed just
  /// before may not have reached their fields on a busy machine: until they
  /// do the button is off (dimmed), and the rightmost of the row's button
  /// colour is Cancel's, at the sheet's left.
  std::optional<std::pair<int, int>> primaryCorner() {
    std::optional<std::pair<int, int>> corner;
    waitFor([&] { return (corner = lowest(BUTTON)) && corner->first > frame.width / 2; }, 30s);
    return corner;
  }
  /// Clicks a sheet's primary button (the right one of its bottom row).
  bool pressPrimary() {
    const auto corner = primaryCorner();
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
    xdotool({"type", "--delay", "40", "--", text});  // a key's "-----BEGIN" is no option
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
  /// An entry cut by the list's edge to a few rows of its letters is left
  /// out.
  std::vector<int> listLines(int fieldY, std::size_t atLeast, int height = 140) {
    std::vector<int> lines;
    waitFor([&] {
      lines.clear();
      XImage* image = current() ? quietImage(settings, 280, fieldY + 8, 200, height) : nullptr;
      if (image == nullptr) return false;
      int top = -1, last = -10;
      const auto line = [&] {
        if (top >= 0 && last - top >= 4) lines.push_back(fieldY + 8 + (top + last) / 2);
      };
      for (int yy = 0; yy < height; ++yy) {
        bool text = false;
        for (int xx = 0; xx < 200 && !text; ++xx) {
          const unsigned long p = XGetPixel(image, xx, yy);
          text = ((p >> 16) & 255) > 170 && ((p >> 8) & 255) > 170 && (p & 255) > 170;
        }
        if (!text) continue;
        if (yy - last > 3) {
          line();
          top = yy;
        }
        last = yy;
      }
      line();
      XDestroyImage(image);
      return lines.size() >= atLeast;
    }, 30s);
    return lines;
  }
  /// Opens the list of the sheet's field on row `fieldY` and clicks its
  /// entry `index` (0 first). The list shows eight entries at a time: for a
  /// later one it is scrolled to its end first (the last eight). False when
  /// the list never showed the lines that entry needs.
  bool pick(int fieldY, std::size_t index, std::size_t entries) {
    clickIn(400, fieldY);
    constexpr std::size_t SHOWN = 8;
    std::size_t row = index;
    if (entries > SHOWN && index >= SHOWN) {
      if (listLines(fieldY, SHOWN, 170).size() < SHOWN) return false;
      x.move(frame.x + 330, frame.y + fieldY + 60);
      std::this_thread::sleep_for(200ms);
      for (int i = 0; i < 12; ++i) {
        XTestFakeButtonEvent(x.x(), 5, True, CurrentTime);
        XTestFakeButtonEvent(x.x(), 5, False, CurrentTime);
        XSync(x.x(), False);
        std::this_thread::sleep_for(30ms);
      }
      row = index - (entries - SHOWN);
    }
    // The lines once they stand still (the scroll has come to its end).
    std::vector<int> lines, before;
    waitFor([&] {
      before = lines;
      std::this_thread::sleep_for(300ms);
      lines = listLines(fieldY, std::min(entries, SHOWN), 170);
      return lines.size() > row && lines == before;
    }, 60s);
    if (lines.size() <= row) return false;
    if (row != index) shot("pemma-portfolio-real-list-scrolled.png");
    clickIn(330, lines[row]);
    std::this_thread::sleep_for(500ms);
    return true;
  }
  /// The window rows (y) of the portfolio block's entries: each row's green
  /// check, top first.
  std::vector<int> checkRows() {
    std::vector<int> rows;
    XImage* image = current() ? quietImage(settings, 0, 0, frame.width, frame.height) : nullptr;
    if (image == nullptr) return rows;
    int last = -10;
    for (int yy = 0; yy < frame.height; ++yy) {
      int n = 0;
      for (int xx = int(pemma::SIDEBAR_WIDTH); xx < frame.width; ++xx) n += near(XGetPixel(image, xx, yy), 0x4CAF50, 6);
      if (n < 3) continue;
      if (yy - last > 4) rows.push_back(yy);
      last = yy;
    }
    XDestroyImage(image);
    for (int& r : rows) r += 4;  // the circle's middle, about
    return rows;
  }
  /// The red pixels on the window row around `y` (its "can trade" and its Remove).
  int redOnRow(int y) {
    const Box w = window();
    return count({w.x + int(pemma::SIDEBAR_WIDTH), w.y + y - 7, w.w - int(pemma::SIDEBAR_WIDTH), 14}, reddish);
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
  pemma.clickIn(60, int(8 + pemma::SIDEBAR_ROWS_TOP + pemma::SIDEBAR_ROW_HEIGHT * float(std::size(pemma::SIDEBAR_ROWS)) + 14 + 10));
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
  const auto primary = pemma.primaryCorner();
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
  // Back to the settings window. The island took the keyboard when it was
  // clicked open; on a desktop the window manager hands it to the window
  // clicked next, and there is none on this display: the test does.
  pemma.clickIn(pemma.frame.width / 2, 30);
  XSetInputFocus(pemma.x.x(), pemma.settings, RevertToParent, CurrentTime);
  XSync(pemma.x.x(), False);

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
  // The refusal shows on the sheet, which stays open (the block's red
  // Removes show once it is gone).
  const bool failed = pemma.waitFor([&] {
    return pemma.count(pemma.window(), reddish) > 150 && pemma.backdrop() != plain;
  }, 60s);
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

// OKX, Bybit and Coinbase chosen from Add exchange's list, each tested first
// with a wrong secret (the refusal in red, nothing stored), then with the
// right keys: stored in the Secret Service, the balance asked at the
// exchange's own host with its own headers (the server answers only a
// request signed as the exchange checks it). Bybit's key can trade: its row
// says "can trade" in red, the others "read-only". The opened island's card
// then shows the three accounts.
TEST(PemmaPortfolioKeyringChild, Exchanges) {
  if (tw_test::bus_child_role() != "portfolio-exchanges") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  PortfolioServer server;
  if (!server.running()) return result("no server");
  // A Coinbase key as its download gives it: SEC1 PEM, its line breaks
  // written as "\n" in one line.
  std::string publicPem, privatePem;
  if (!runOpenssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "cb.pem"}, server.folder()) ||
      !runOpenssl({"ec", "-in", "cb.pem", "-pubout", "-out", "cb.pub"}, server.folder()))
    return result("no coinbase key");
  publicPem = readWhole(server.folder() / "cb.pub");
  for (char c : readWhole(server.folder() / "cb.pem")) privatePem += c == '\n' ? std::string("\\n") : std::string(1, c);
  const std::string keyName = "organizations/o1/apiKeys/k1";
  server.config = {
      {"exchanges",
       {{"okx", {{"key", "ok"}, {"secret", "os"}, {"passphrase", "op"}, {"balances", json::array({json::array({"SOL", "3", "0"})})},
                 {"perm", "read_only"}}},
        {"bybit", {{"key", "yk"}, {"secret", "ys"}, {"balances", json::array({json::array({"ETH", "2"})})}, {"readOnly", 0}}},
        {"coinbase", {{"keyName", keyName}, {"publicPem", publicPem},
                      {"pages", json::array({json::array({json::array({"BTC", "0.5", "0"})})})},
                      {"permissions", {{"can_view", true}, {"can_trade", false}, {"can_transfer", false}}}}}}},
      {"wallets", json::object()}, {"rates", {{"EUR", "0.92"}}},
      {"prices", {{"SOL", {{"open", 100}, {"last", 110}}}, {"ETH", {{"open", 3000}, {"last", 3100}}}, {"BTC", {{"open", 50000}, {"last", 51000}}}}}};
  server.write();
  PortfolioOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  pemma.readTexts = true;
  const auto block = pemma.openOnPortfolioBlock(
      server, json{{"hotkeyEnabled", true}, {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_portfolio"])")}}}});
  if (!block) return result("no portfolio block");
  const unsigned long plain = pemma.backdrop();
  struct Case {
    const char* name;
    std::size_t index;  ///< in the list: Binance, OKX, Bybit, Kraken, Coinbase
    std::string key, wrong, secret, passphrase;
    const char* host;
    const char* path;       ///< the balance's path (and query, or the first of it)
    const char* keyHeader;  ///< the header that names the key (none: the token's)
  };
  const Case cases[] = {
      {"okx", 1, "ok", "not-os", "os", "op", "www.okx.com", "/api/v5/account/balance", "ok-access-key"},
      {"bybit", 2, "yk", "not-ys", "ys", "", "api.bybit.com", "/v5/account/wallet-balance?accountType=UNIFIED", "x-bapi-api-key"},
      {"coinbase", 4, keyName, "not a key", privatePem, "", "api.coinbase.com", "/api/v3/brokerage/accounts", nullptr},
  };
  for (const Case& c : cases) {
    const auto buttons = pemma.portfolioButtons();
    if (!buttons) return result("no portfolio block before " + std::string(c.name));
    pemma.clickIn(buttons->first + 30, buttons->second);  // Add exchange
    if (pemma.sheetFields().size() != 3) return result(std::string("no exchange sheet for ") + c.name);
    std::vector<int> fields = pemma.fieldRows();
    if (!pemma.pick(fields[0], c.index, 5)) return result(std::string("no exchange list for ") + c.name);
    // OKX's sheet has a fourth field, the passphrase.
    const std::size_t want = c.passphrase.empty() ? 3 : 4;
    pemma.waitFor([&] { return (fields = pemma.sheetFields()).size() == want; }, 60s);
    if (fields.size() != want) return result(std::string("wrong fields for ") + c.name + ": " + std::to_string(fields.size()));
    pemma.clickIn(400, fields[1]);
    pemma.type(c.key);
    pemma.tabAndType(c.wrong);
    if (!c.passphrase.empty()) pemma.tabAndType(c.passphrase);
    pemma.shot(std::string("pemma-portfolio-real-") + c.name + "-typed.png");
    pemma.pressPrimary();
    // The refusal's line in red (under the sheet the pane's reds are dimmed).
    const bool refused = pemma.waitFor([&] { return pemma.count(pemma.window(), reddish) > 40; }, 60s);
    pemma.shot(std::string("pemma-portfolio-real-") + c.name + "-refused.png");
    // The typed keys were stored for the test; nothing was stored before, so nothing stays.
    const std::string account = std::string("portfolio-") + c.name + "-";
    std::string key, secret;
    pemma.waitFor([&] { return (key = lookup(account + "key")) == "none" && (secret = lookup(account + "secret")) == "none"; }, 30s);
    result(std::string(c.name) + (refused ? " refused" : " not refused") + ", key " + key + ", secret " + secret);
    // The right secret in place of the wrong one: stored, the sheet closed.
    server.forget();
    pemma.retype(fields[2], c.secret);
    pemma.pressPrimary();
    pemma.waitFor([&] { return (secret = lookup(account + "secret")) == c.secret; }, 60s);
    const bool closed = pemma.waitFor([&] { return pemma.backdrop() == plain; }, 60s);
    bool asked = false;
    for (const auto& r : server.requests()) {
      const std::string named = c.keyHeader ? r["headers"].value(c.keyHeader, "") : r["headers"].value("authorization", "");
      asked |= r["host"] == c.host && r["path"].get<std::string>().starts_with(c.path) &&
               (c.keyHeader ? named == c.key : named.starts_with("Bearer "));
    }
    std::string stored = secret == c.secret ? "stored" : "secret " + secret;
    if (!c.passphrase.empty()) stored += ", passphrase " + lookup(account + "passphrase");
    result(std::string(c.name) + " " + stored + (asked ? ", asked" : ", not asked") + (closed ? ", sheet closed" : ", sheet open"));
  }
  // The block's rows: OKX, Bybit, Coinbase; Bybit's with "can trade" in
  // red beside its Remove, the others' Remove alone.
  std::vector<int> rows;
  const auto buttons = pemma.portfolioButtons();
  pemma.waitFor([&] {
    rows.clear();
    for (int r : pemma.checkRows())
      if (buttons && r < buttons->second) rows.push_back(r);
    return rows.size() == 3;
  }, 60s);
  pemma.shot("pemma-portfolio-real-three-exchanges.png");
  if (rows.size() != 3) return result("rows: " + std::to_string(rows.size()));
  const int okx = pemma.redOnRow(rows[0]), bybit = pemma.redOnRow(rows[1]), coinbase = pemma.redOnRow(rows[2]);
  result(bybit > okx * 3 / 2 && bybit > coinbase * 3 / 2 ? "bybit can trade" : fmt::format("red {} {} {}", okx, bybit, coinbase));

  // The island's Portfolio card, the settings window moved below it.
  if (!pemma.openIsland()) return result("island not opened");
  const Box island = pemma.shapeExtents(ShapeBounding);
  XMoveWindow(pemma.x.x(), pemma.settings, 420, island.y + island.h + 20);
  XSync(pemma.x.x(), False);
  std::optional<std::pair<int, int>> pill;
  pemma.waitFor([&] { return (pill = pemma.pillIn("Portfolio")).has_value(); }, 60s);
  if (!pill) return result("no Portfolio pill");
  pemma.click(pill->first, pill->second);
  // The three accounts' titles, and the total of 3 SOL at 110, 2 ETH at
  // 3,100 and 0.5 BTC at 51,000.
  // The card draws only the sections in view: the wheel over it brings
  // the last one in.
  std::vector<std::string> titles;
  bool total = false;
  pemma.waitFor([&] {
    for (const auto& t : pemma.shownTexts())
      if ((t.text == "OKX" || t.text == "Bybit" || t.text == "Coinbase") &&
          std::find(titles.begin(), titles.end(), t.text) == titles.end())
        titles.push_back(t.text);
    total = total || pemma.shown("$32,030").has_value();
    if (titles.size() == 3 && total) return true;
    // Once the card shows, over it (a wheel elsewhere on the island goes to another pill).
    if (!titles.empty()) pemma.wheel(island.x + island.w / 4, island.y + island.h * 2 / 3, 1);
    return false;
  }, 60s);
  pemma.screenshot("pemma-portfolio-real-three-exchanges-card.png", island.x - 20, 0, island.w + 40, island.h + 20);
  std::string shown = "card:";
  for (const auto& t : titles) shown += " " + t;
  result(shown + (total ? ", total $32,030" : ", another total"));
}

TEST(PemmaPortfolioKeyringOnX, OkxBybitAndCoinbaseAreRefusedWithAWrongSecretThenStored) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPortfolioKeyringChild.Exchanges", "portfolio-exchanges", home.path(),
                                        std::chrono::seconds(400)),
            (std::vector<std::string>{"okx refused, key none, secret none", "okx stored, passphrase op, asked, sheet closed",
                                      "bybit refused, key none, secret none", "bybit stored, asked, sheet closed",
                                      "coinbase refused, key none, secret none", "coinbase stored, asked, sheet closed",
                                      "bybit can trade", "card: OKX Bybit Coinbase, total $32,030"}));
}

// A wallet on each chain, its network chosen from Add wallet's list (the
// later ones after scrolling the list), its address and label typed: the
// balance is asked at that chain's endpoint, and the wallet is stored with
// its kind. Two groups: the EVM chains beside Ethereum, and the others.
struct ChainCase {
  const char* kind;
  std::size_t index;  ///< in the network list
  std::string address;
  const char* host;
};

std::vector<ChainCase> chainCases(const std::string& group) {
  const auto evm = [](char last) { return "0x52908400098527886E0F7030069857D2E4169EE" + std::string(1, last); };
  if (group == "evm")
    return {{"polygon", 4, evm('2'), "polygon-bor-rpc.publicnode.com"},
            {"bnbChain", 5, evm('3'), "bsc-dataseed.bnbchain.org"},
            {"avalanche", 6, evm('4'), "api.avax.network"},
            {"arbitrum", 7, evm('5'), "arb1.arbitrum.io"},
            {"optimism", 8, evm('6'), "mainnet.optimism.io"},
            {"base", 9, evm('7'), "mainnet.base.org"}};
  return {{"dogecoin", 1, "DH5yaieqoZN36fDVciNyRueRGvGLR3mr7L", "api.blockchair.com"},
          {"litecoin", 2, "LM2WMpR1Rp6j3Sa59cMXMs1SPzj9eXpGc1", "api.blockchair.com"},
          {"solana", 10, "83astBRguLMdt2h5U1Tpdq5tjFoJ6noeGwaY3mDLVcri", "api.mainnet-beta.solana.com"},
          {"tron", 11, "TNPeeaaFB7K9cmo4uQpcU32zGK8G1NYqeL", "api.trongrid.io"},
          {"xrp", 12, "rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh", "xrplcluster.com"},
          {"cardano", 13, "addr1qx2fxv2umyhttkxyxp8x0dlpdt3k6cwng5pxj3jhsydzer3n0d3vllmyqwsx5wktcd8cc3sq835lu7drv2xwl2wywfgse35a3x",
           "api.koios.rest"},
          {"cosmos", 14, "cosmos1fl48vsnmsdzcv85q5d2q4z5ajdha8yu34mf0eh", "rest.cosmos.directory"},
          {"near", 15, "alice.near", "rpc.mainnet.near.org"}};
}

TEST(PemmaPortfolioKeyringChild, Chains) {
  const std::string role = tw_test::bus_child_role();
  if (!role.starts_with("portfolio-chains-")) GTEST_SKIP() << "runs only inside its private bus";
  const std::vector<ChainCase> cases = chainCases(role.substr(std::strlen("portfolio-chains-")));
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  PortfolioServer server;
  if (!server.running()) return result("no server");
  server.config = {{"exchanges", json::object()}, {"wallets", json::object()}, {"rates", {{"EUR", "0.92"}}}, {"prices", json::object()}};
  for (const ChainCase& c : cases) server.config["wallets"][c.address] = "1000000";
  server.write();
  PortfolioOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  if (!pemma.openOnPortfolioBlock(server)) return result("no portfolio block");
  const unsigned long plain = pemma.backdrop();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ChainCase& c = cases[i];
    const auto buttons = pemma.portfolioButtons();
    if (!buttons) return result(std::string("no portfolio block before ") + c.kind);
    pemma.clickIn(buttons->first + 110, buttons->second);  // Add wallet
    if (pemma.sheetFields().size() != 3) return result(std::string("no wallet sheet for ") + c.kind);
    const std::vector<int> fields = pemma.fieldRows();
    if (!pemma.pick(fields[0], c.index, pemma::allWalletKinds().size())) return result(std::string("no network list for ") + c.kind);
    if (i == 0 || c.index >= 8) pemma.shot(std::string("pemma-portfolio-real-network-") + c.kind + ".png");
    server.forget();
    pemma.retype(fields[1], c.address);
    pemma.retype(fields[2], c.kind);
    pemma.pressPrimary();
    json wallets = json::array();
    pemma.waitFor([&] {
      wallets = json::parse(pemma.storedWallets().empty() ? "[]" : pemma.storedWallets(), nullptr, false);
      return wallets.is_array() && wallets.size() == i + 1;
    }, 60s);
    const bool closed = pemma.waitFor([&] { return pemma.backdrop() == plain; }, 60s);
    if (!wallets.is_array() || wallets.size() != i + 1) {
      pemma.shot(std::string("pemma-portfolio-real-wallet-") + c.kind + ".png");
      return result(std::string(c.kind) + " not stored: " + pemma.storedWallets());
    }
    const json& last = wallets.back();
    bool asked = false;
    for (const auto& r : server.requests()) asked |= r["host"] == c.host && r.dump().find(c.address) != std::string::npos;
    result(last.value("kind", "") + " " + (last.value("address", "") == c.address ? "address" : "another address") + " " +
           last.value("label", "") + (asked ? ", asked " : ", not asked ") + c.host + (closed ? "" : ", sheet open"));
  }
  pemma.shot("pemma-portfolio-real-chains-" + role.substr(std::strlen("portfolio-chains-")) + ".png");
}

std::vector<std::string> chainResults(const std::string& group) {
  std::vector<std::string> out;
  for (const ChainCase& c : chainCases(group))
    out.push_back(std::string(c.kind) + " address " + c.kind + ", asked " + c.host);
  return out;
}

TEST(PemmaPortfolioKeyringOnX, AWalletOnEachEvmChainIsChosenCheckedAndStored) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPortfolioKeyringChild.Chains", "portfolio-chains-evm", home.path(),
                                        std::chrono::seconds(400)),
            chainResults("evm"));
}

TEST(PemmaPortfolioKeyringOnX, AWalletOnEachOtherChainIsChosenCheckedAndStored) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPortfolioKeyringChild.Chains", "portfolio-chains-other", home.path(),
                                        std::chrono::seconds(500)),
            chainResults("other"));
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
