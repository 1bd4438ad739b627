// The real `pemma` as a new user meets its mail, in a private session bus
// with gnome-keyring, against Dovecot (TLS only, a test authority through
// $PEMMA_MAIL_CA_FILE) and an SMTP server over TLS whose sign-in checks the
// password: Settings ▸ Integrations found by search, "Add account" pressed,
// the form typed through the X server's keyboard, Test signs in to both
// servers, Save puts the password in the keyring and the account in the
// settings; the mail card (its pill on) then reads the inbox. Screenshots:
// build/screenshots/pemma-mail-*.png.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Mail/MailAccount.hpp>
#include <OlvaneKit/Mail/MailTriage.hpp>
#include <platform/desktop/keychain.hpp>

#include "../OlvaneKit/MailServers.hpp"
#include "ChatServer.hpp"
#include "ScreenPixels.hpp"
#include "pdf_fixture.hpp"
#include "MailOnX.hpp"
#include "SettingsPemma.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using namespace pemma_test;
using nlohmann::json;
namespace keychain = platform::desktop::keychain;

using tw_test::result;

int logins(const mail_test::Dovecot& imap) {
  const std::string log = imap.log();
  int n = 0;
  for (std::size_t at = log.find("Login: user=<ann>"); at != std::string::npos; at = log.find("Login: user=<ann>", at + 1)) ++n;
  return n;
}

TEST(PemmaMailChild, Run) {
  if (tw_test::bus_child_role() != "pemma-mail") GTEST_SKIP() << "runs only inside its private bus";
  MailServers servers{OLDEST, LUNCH};
  if (!servers.problem.empty()) return result(servers.problem);
  mail_test::Dovecot& imap = *servers.imap;
  mail_test::SmtpServer& smtp = *servers.smtp;
  MailOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  pemma.extraEnv.emplace_back("PEMMA_MAIL_CA_FILE", imap.cert().string());
  pemma.writeDefaults(json{{"hotkeyEnabled", true},
                           {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_mail"])")}}}}
                          .dump());
  if (!pemma.openSettings()) return result("no settings window");
  pemma.clickIn(60, int(8 + pemma::SIDEBAR_ROWS_TOP + pemma::SIDEBAR_ROW_HEIGHT * float(std::size(pemma::SIDEBAR_ROWS)) + 14 + 10));
  pemma.xdotool({"type", "--delay", "60", "mail account"});
  pemma.xdotool({"key", "Return"});
  auto buttons = pemma.steadyButtons();
  pemma.shot("pemma-mail-section.png");
  if (buttons.empty()) return result("no Add account");
  // "Add account": the block's one button, at the top of the pane the search scrolled to.
  const int addY = buttons.front().first;
  pemma.clickIn(buttons.front().second + 20, addY);
  std::this_thread::sleep_for(1500ms);
  // The form in the button's place: Name, Address, User name, Password,
  // IMAP server and port, SMTP server and port (Tab skips the lists of
  // security, whose TLS stands).
  pemma.clickIn(CONTENT_LEFT + 120, addY - 1);
  pemma.type("Home");
  pemma.tabAndType("ann@example.org");
  pemma.tabAndType("ann");
  pemma.tabAndType("wrong pass");
  pemma.tabAndType("127.0.0.1");
  pemma.tabAndType(std::to_string(imap.port()));
  pemma.tabAndType("127.0.0.1");
  pemma.tabAndType(std::to_string(smtp.port()));
  std::this_thread::sleep_for(500ms);
  pemma.shot("pemma-mail-typed.png");
  const int rowY = addY + 349;
  const auto press = [&](int x) { pemma.clickIn(x, rowY); };
  // Test with a wrong password: refused, nothing stored.
  const int loginsBefore = logins(imap);
  press(CONTENT_LEFT + 73);  // Test
  std::this_thread::sleep_for(4s);
  pemma.shot("pemma-mail-refused.png");
  const bool refused = imap.log().find("auth failed") != std::string::npos ||
                       imap.log().find("Authentication failed") != std::string::npos ||
                       imap.log().find("password mismatch") != std::string::npos;
  result(std::string(refused ? "refused" : "not refused") + ", " + std::to_string(pemma.accounts().size()) + " stored");
  // The right password, typed over the wrong one.
  // (Backspaces first: a key right after the click may be lost.)
  pemma.clickIn(CONTENT_LEFT + 120, addY + 120);
  std::this_thread::sleep_for(300ms);
  pemma.press(XK_End);
  for (int i = 0; i < 16; ++i) pemma.press(XK_BackSpace);
  pemma.type(mail_test::Dovecot::PASSWORD);
  press(CONTENT_LEFT + 73);  // Test
  const bool signedIn = pemma.waitFor([&] { return logins(imap) > loginsBefore && smtp.signIns() > 0; }, 60s);
  std::this_thread::sleep_for(1s);
  pemma.shot("pemma-mail-tested.png");
  result(std::string(signedIn ? "tested: both signed in" : "tested: not signed in") + ", " +
         std::to_string(pemma.accounts().size()) + " stored");
  // Save: the password into the keyring, the account into the settings.
  const int loginsSaved = logins(imap);
  press(CONTENT_LEFT + 32);  // Save
  std::string id;
  pemma.waitFor([&] {
    const json a = pemma.accounts();
    if (a.size() == 1) id = a[0].value("id", "");
    return !id.empty();
  }, 60s);
  const auto secret = id.empty() ? decltype(keychain::get(""))(std::nullopt) : keychain::get("mail-" + id);
  const json saved = pemma.accounts();
  const bool stored = secret && *secret == std::string(mail_test::Dovecot::PASSWORD);
  const bool clean = pemma.defaultsText().find(mail_test::Dovecot::PASSWORD) == std::string::npos;
  std::this_thread::sleep_for(1s);
  pemma.shot("pemma-mail-saved.png");
  result("saved " + (saved.size() == 1 ? saved[0].value("name", "") + " " + saved[0].value("imapHost", "") +
                                             (saved[0].value("imapPort", 0) == imap.port() &&
                                                      saved[0].value("smtpPort", 0) == smtp.port()
                                                  ? " its ports "
                                                  : " other ports ") +
                                             saved[0].value("imapSecurity", "") + "/" + saved[0].value("smtpSecurity", "")
                                       : std::string("nothing")) +
         (stored ? ", password in the keyring" : ", no password in the keyring") +
         (clean ? ", not in the settings" : ", in the settings"));
  // Mail is on (its pill): the card reads the inbox with the saved account.
  const bool read = pemma.waitFor([&] { return logins(imap) > loginsSaved; }, 60s);
  // The settings window goes below the island, as a user would move it, once it is found
  // (moving window 0 is an X error that ends the test).
  pemma.waitFor([&] { return pemma.current(); }, 60s);
  if (pemma.settings != 0) {
    XMoveWindow(pemma.x.x(), pemma.settings, 420, 300);
    XSync(pemma.x.x(), False);
  }
  pemma.click(800, 12);
  std::this_thread::sleep_for(2s);
  const Box island = pemma.shapeExtents(ShapeBounding);
  pemma.click(898, 72);  // the Mail pill
  std::this_thread::sleep_for(2500ms);
  pemma.screenshot("pemma-mail-card.png", island.x - 20, 0, island.w + 40, island.h + 20);
  result(read ? "the card read the inbox" : "the card never read the inbox");
  // The card's filter chips: "Unread" leaves Maria's message alone.
  pemma.click(647, 85);
  std::this_thread::sleep_for(1500ms);
  pemma.screenshot("pemma-mail-unread.png", island.x - 20, 0, island.w + 40, island.h + 20);
  // Its row opens its detail; the preview leaves it unread.
  pemma.click(700, 107);
  std::this_thread::sleep_for(3s);
  pemma.screenshot("pemma-mail-detail.png", island.x - 20, 0, island.w + 40, island.h + 20);
  std::string inbox = imap.read("INBOX");
  while (!inbox.empty() && inbox.back() == '\n') inbox.pop_back();
  std::replace(inbox.begin(), inbox.end(), '\n', '/');
  result("INBOX " + inbox);
  // The detail's quick actions, in its bottom row: the amber flag, and left
  // of it "Mark as read".
  const Box grown = pemma.shapeExtents(ShapeBounding);
  const auto flag = pemma_test::pixelsWhere(pemma, {grown.x + 130, grown.y + grown.h - 60, grown.w / 2 - 130, 60}, [](int r, int g, int b) {
    return r > 170 && g > 110 && g < 190 && b < 90;  // the flag's amber, anti-aliased
  });
  pemma.screenshot("pemma-mail-detail-actions.png", grown.x - 20, 0, grown.w + 40, grown.h + 20);
  if (flag.second < 6) return result("no flag button");
  pemma.click(flag.first.first, flag.first.second);
  const auto lunch = [&] {
    std::string all = imap.read("INBOX");
    const auto at = all.find("| Lunch today");
    const auto start = all.rfind('\n', at);
    return at == std::string::npos ? std::string("gone") : all.substr(start == std::string::npos ? 0 : start + 1, at - (start == std::string::npos ? 0 : start + 1));
  };
  const bool flagged = pemma.waitFor([&] { return lunch().find("\\Flagged") != std::string::npos; }, 30s);
  std::this_thread::sleep_for(800ms);
  pemma.click(flag.first.first - 28, flag.first.second);
  const bool seen = pemma.waitFor([&] { return lunch().find("\\Seen") != std::string::npos; }, 30s);
  pemma.screenshot("pemma-mail-detail-flagged.png", grown.x - 20, 0, grown.w + 40, grown.h + 20);
  result(std::string(flagged ? "flagged" : "not flagged") + (seen ? ", read" : ", not read") + " on the server");
  result("done");
}

TEST(PemmaMailOnX, ANewUserAddsAndTestsAnAccountAndTheCardReadsTheInbox) {
  tw_test::TempHome home;
  const auto lines = tw_test::run_in_private_bus("PemmaMailChild.Run", "pemma-mail", home.path(), std::chrono::seconds(400));
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  EXPECT_EQ(lines, (std::vector<std::string>{"refused, 0 stored", "tested: both signed in, 0 stored",
                                            "saved Home 127.0.0.1 its ports tls/tls, password in the keyring, not in the settings", "the card read the inbox",
                                            "INBOX 1 \\Seen | Oldest/2  | Lunch today",
                                            "flagged, read on the server", "done"}));
}

// A user whose stored password Dovecot refuses, and a user with no mail
// account: the Mail pill's card says why and its one button opens the
// settings on the mail accounts (the box glows).
void signInChild(bool withAccount) {
  MailServers servers{LUNCH};
  if (!servers.problem.empty()) return result(servers.problem);
  mail_test::Dovecot& imap = *servers.imap;
  MailOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  pemma.readTexts = true;
  json defaults{{"hotkeyEnabled", true}, {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_mail"])")}}}};
  if (withAccount) {
    const auto account = servers.savedAccount("7C2E9A14-5B6D-4E83-9F10-2A4B6C8D0E1F");
    if (!account) return result("the password was not stored");
    // The password changed on the server since it was saved.
    if (!keychain::set(pemma::mailPasswordAccount(account->id), "Pemma mail", "an old pässword ☂"))
      return result("the old password was not stored");
    defaults["mailAccounts"] = json::array({pemma::mailAccountJson(*account)});
  }
  pemma.writeDefaults(defaults.dump());
  pemma.extraEnv.emplace_back("PEMMA_MAIL_CA_FILE", imap.cert().string());
  if (!pemma.startListening()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s)) return result("no closed island");
  if (withAccount) {
    const bool refused = pemma.waitFor([&] {
      const std::string log = imap.log();
      return log.find("auth failed") != std::string::npos || log.find("Authentication failed") != std::string::npos ||
             log.find("password mismatch") != std::string::npos;
    }, 90s);
    result(refused ? "Dovecot refused the password" : "Dovecot was not asked: " + imap.log());
  }
  if (!pemma.openMailCard()) return result("no Mail card: " + pemma.shownList());
  const std::string status = withAccount ? "The mail server refused the sign-in" : "Mail is closed";
  const auto said = pemma.steady(status);
  const Box card = pemma.shapeExtents(ShapeBounding);
  pemma.screenshot(withAccount ? "pemma-mail-refused-card.png" : "pemma-mail-no-account-card.png", card.x - 20, 0,
                   card.w + 40, card.h + 20);
  const auto button = pemma.steady("Open Settings…");
  result(std::string(said ? "the card says: " + said->text : "no status: " + pemma.shownList()) +
         (button ? ", offers Open Settings…" : ", no Open Settings…") +
         (pemma.shown("Open Mail") ? ", offers Open Mail" : ""));
  if (!button) return result("done");
  bool glowed = false;
  pemma.waitFor([&] {
    pemma.click(button->middle().first, button->middle().second);
    return pemma.waitFor([&] { return pemma.current(); }, 15s);
  }, 60s);
  if (pemma.current()) glowed = pemma.waitFor([&] { return pemma.pixelsOf(0xFB923C) > 150; }, 30s);
  pemma.shot(withAccount ? "pemma-mail-refused-settings.png" : "pemma-mail-no-account-settings.png");
  const auto stored = json::parse(pemma.defaultsText(), nullptr, false);
  const std::string section = stored.is_object() ? stored.value("settingsSection", std::string("?")) : "?";
  result(!pemma.current() ? "no settings window"
                          : std::string("the settings on ") + section + (glowed ? ", the mail accounts glow" : ", nothing glows"));
  result("done");
}

TEST(PemmaMailChild, SignInRefused) {
  if (tw_test::bus_child_role() != "pemma-mail-refused") GTEST_SKIP() << "runs only inside its private bus";
  signInChild(true);
}

TEST(PemmaMailChild, NoAccount) {
  if (tw_test::bus_child_role() != "pemma-mail-no-account") GTEST_SKIP() << "runs only inside its private bus";
  signInChild(false);
}

TEST(PemmaMailOnX, ARefusedSignInAndNoAccountLeadToTheAccountSettings) {
  tw_test::TempHome home;
  auto lines = tw_test::run_in_private_bus("PemmaMailChild.SignInRefused", "pemma-mail-refused", home.path(),
                                           std::chrono::seconds(400));
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  EXPECT_EQ(lines, (std::vector<std::string>{"Dovecot refused the password",
                                            "the card says: The mail server refused the sign-in, offers Open Settings…",
                                            "the settings on integrations, the mail accounts glow", "done"}));
  tw_test::TempHome other;
  lines = tw_test::run_in_private_bus("PemmaMailChild.NoAccount", "pemma-mail-no-account", other.path(),
                                      std::chrono::seconds(400));
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  EXPECT_EQ(lines, (std::vector<std::string>{"the card says: Mail is closed, offers Open Settings…",
                                            "the settings on integrations, the mail accounts glow", "done"}));
}

/// The journal's entries as "subject reason" lines, the newest first.
std::string journalLines(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const json list = json::parse(text.str(), nullptr, false);
  std::string out;
  if (!list.is_array()) return "none";
  for (const json& e : list) {
    const json reason = e.value("reason", json::object());
    out += (out.empty() ? "" : "/") + e.value("subject", std::string("?")) + " " +
           (reason.is_object() && !reason.empty() ? reason.begin().key() : std::string("?"));
  }
  return out;
}

/// The subjects of `mailbox`, with flags: "\\Flagged | Quarterly numbers/…".
std::string mailbox(mail_test::Dovecot& imap, const std::string& name) {
  std::string all = imap.read(name);
  while (!all.empty() && all.back() == '\n') all.pop_back();
  std::string out;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');  // the uid first
    out += (out.empty() ? "" : "/") + (space == std::string::npos ? line : line.substr(space + 1));
  }
  return out;
}

// A user with an account set up (its password in the keyring) and automatic
// sorting on: the card sorts the inbox (the VIP's mail flagged, a banned
// term's junked, both journaled); in a message's detail, Reply opens the
// mail program on a mailto: address, the menu's "Make VIP" keeps the
// sender and flags the mail, Junk moves it to the Junk mailbox; the search
// finds a message by its subject; "Ignore sender" bans the sender and
// junks the mail. Each checked on Dovecot and in the stored files.
TEST(PemmaMailChild, Controls) {
  if (tw_test::bus_child_role() != "pemma-mail-controls") GTEST_SKIP() << "runs only inside its private bus";
  MailServers servers{OLDEST,
                      {"Boss <vip@x.org>", "Quarterly numbers", "m3@x.org", MAR_7_2025 - 3600},
                      {"Promo <deals@shop.example>", "Casino bonus", "m4@x.org", MAR_7_2025 - 1800},
                      LUNCH};
  if (!servers.problem.empty()) return result(servers.problem);
  mail_test::Dovecot& imap = *servers.imap;
  mail_test::SmtpServer& smtp = *servers.smtp;
  MailOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  // The account as the settings saved it, its password in the keyring.
  const auto account = servers.savedAccount("5B1C7F0E-2D43-4C8A-9E61-0A7B3C2D1E4F");
  if (!account) return result("the password was not stored");
  pemma.writeDefaults(json{{"hotkeyEnabled", true},
                           {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_mail"])")}}},
                           {"mailAccounts", json::array({pemma::mailAccountJson(*account)})}}
                          .dump());
  const fs::path folder = pemma.home.path() / "data" / "Pemma" / "Mail";
  fs::create_directories(folder);
  pemma::MailTriageSettings sorting{.autoSort = true, .autoSortSince = MAR_7_2025 - 86400, .banned = {"casino"}, .vip = {"vip@x.org"}};
  std::ofstream(folder / "triage.json") << pemma::mailSettingsJson(sorting).dump();
  // The mail program, written down.
  const fs::path bin = pemma.home.path() / "stub-bin", opened = pemma.home.path() / "mailto.txt";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-email") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
  fs::permissions(bin / "xdg-email", fs::perms::owner_all);
  pemma.extraEnv.emplace_back("PEMMA_MAIL_CA_FILE", imap.cert().string());
  pemma.extraEnv.emplace_back("PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  if (!pemma.startListening()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s)) return result("no closed island");

  // Sorting runs on the first read: the VIP's mail flagged, the banned term's junked.
  const bool sorted = pemma.waitFor([&] {
    return mailbox(imap, "INBOX").find("\\Flagged | Quarterly numbers") != std::string::npos &&
           mailbox(imap, "Junk").find("Casino bonus") != std::string::npos;
  }, 90s);
  pemma.waitFor([&] { return journalLines(folder / "journal.json").find("Casino") != std::string::npos; }, 30s);
  result(std::string(sorted ? "sorted" : "not sorted: " + mailbox(imap, "INBOX") + " junk " + mailbox(imap, "Junk")) +
         ", journal " + journalLines(folder / "journal.json"));

  // The card, then Maria's message (the newest) in its detail.
  pemma.click(800, 12);
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) return result("not opened");
  const Box island = pemma.shapeExtents(ShapeBounding);
  pemma.click(898, 72);  // the Mail pill
  std::this_thread::sleep_for(2s);
  pemma.screenshot("pemma-mail-controls-card.png", island.x - 20, 0, island.w + 40, island.h + 20);
  // A row opens its detail: the island grows for reading, then stands still.
  const auto openRow = [&](int rowY) {
    pemma.click(700, rowY);
    Box before{};
    return pemma.waitFor([&] {
      const Box now = pemma.shapeExtents(ShapeBounding);
      const bool still = now.h == before.h;
      before = now;
      if (!still) std::this_thread::sleep_for(400ms);
      return now.h > island.h + 20 && still;
    }, 60s);
  };
  // The detail's quick actions, in its bottom row: the amber flag's centre.
  const auto amber = [](int r, int g, int b) { return r > 170 && g > 110 && g < 190 && b < 90; };
  const auto flagButton = [&] {
    std::pair<std::pair<int, int>, int> flag{{0, 0}, 0};
    pemma.waitFor([&] {
      const Box grown = pemma.shapeExtents(ShapeBounding);
      flag = pemma_test::pixelsWhere(pemma, {grown.x + 130, grown.y + grown.h - 60, grown.w / 2 - 130, 60}, amber);
      return flag.second >= 6;
    }, 60s);
    return flag;
  };
  if (!openRow(107)) return result("the row opened no detail");
  auto flag = flagButton();
  const Box grown = pemma.shapeExtents(ShapeBounding);
  pemma.screenshot("pemma-mail-controls-detail.png", grown.x - 20, 0, grown.w + 40, grown.h + 20);
  if (flag.second < 6) return result("no detail");
  // Reply, left of "Mark as read": the mail program on the sender's address.
  const auto mailto = [&] {
    std::ifstream in(opened);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  pemma.click(flag.first.first - 56, flag.first.second);
  pemma.waitFor([&] { return mailto().find("maria@x.org") != std::string::npos; }, 30s);
  result(mailto().rfind("mailto:maria@x.org", 0) == 0 ? "reply to maria" : "reply: " + mailto());
  // The menu right of Junk, above its button: "Make VIP", "Ignore sender".
  const auto menuLines = [&](std::pair<int, int> more) {
    std::vector<int> lines;
    pemma.waitFor([&] {
      lines.clear();
      const Box area{more.first - 130, more.second - 80, 140, 70};
      XImage* image = pemma.quietImage(DefaultRootWindow(pemma.x.x()), area.x, area.y, area.w, area.h);
      if (image == nullptr) return false;
      int top = -1, last = -10;
      for (int yy = 0; yy < area.h; ++yy) {
        bool text = false;
        for (int xx = 0; xx < area.w && !text; ++xx) {
          const unsigned long p = XGetPixel(image, xx, yy);
          text = ((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 200 && (p & 255) > 200;
        }
        if (!text) continue;
        if (yy - last > 3) {
          if (top >= 0) lines.push_back(area.y + (top + last) / 2);
          top = yy;
        }
        last = yy;
      }
      if (top >= 0) lines.push_back(area.y + (top + last) / 2);
      XDestroyImage(image);
      return lines.size() == 2;
    }, 30s);
    return lines;
  };
  const auto triage = [&] {
    std::ifstream in(folder / "triage.json");
    return json::parse(std::string((std::istreambuf_iterator<char>(in)), {}), nullptr, false);
  };
  const auto listed = [&](const char* list, const std::string& who) {
    const json t = triage();
    if (t.is_discarded() || !t.contains(list)) return false;
    for (const json& v : t[list])
      if (v == who) return true;
    return false;
  };
  std::pair<int, int> more{flag.first.first + 55, flag.first.second};
  pemma.click(more.first, more.second);
  auto lines = menuLines(more);
  const Box menu = pemma.shapeExtents(ShapeBounding);
  pemma.screenshot("pemma-mail-controls-menu.png", menu.x - 20, 0, menu.w + 40, menu.h + 20);
  if (lines.size() != 2) return result("no menu: " + std::to_string(lines.size()) + " lines");
  pemma.click(more.first - 60, lines[0]);  // Make VIP
  const bool vip = pemma.waitFor([&] { return listed("vip", "maria@x.org"); }, 30s);
  const bool flagged = pemma.waitFor([&] { return mailbox(imap, "INBOX").find("\\Flagged | Lunch today") != std::string::npos; }, 30s);
  result(std::string(vip ? "maria is a VIP" : "no VIP: " + triage().dump()) + (flagged ? ", flagged" : ", not flagged: " + mailbox(imap, "INBOX")));
  // Junk: the message moves to the Junk mailbox and the detail closes.
  flag = flagButton();
  pemma.click(flag.first.first + 28, flag.first.second);
  const bool junked = pemma.waitFor([&] {
    return mailbox(imap, "Junk").find("Lunch today") != std::string::npos && mailbox(imap, "INBOX").find("Lunch today") == std::string::npos;
  }, 30s);
  result(junked ? "junked" : "not junked: " + mailbox(imap, "INBOX"));

  // The search: the header's magnifier, the words, Return; the first row is the match.
  pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).h == island.h; }, 30s);
  pemma.click(island.x + 285, 64);
  std::this_thread::sleep_for(500ms);
  pemma.type("Oldest");
  pemma.press(XK_Return);
  std::this_thread::sleep_for(1500ms);
  pemma.screenshot("pemma-mail-controls-search.png", island.x - 20, 0, island.w + 40, island.h + 20);
  if (!openRow(107)) return result("the search's row opened no detail");
  flag = flagButton();
  pemma.screenshot("pemma-mail-controls-found.png", island.x - 20, 0, island.w + 40, pemma.shapeExtents(ShapeBounding).h + 20);
  std::filesystem::remove(opened);
  pemma.click(flag.first.first - 28, flag.first.second);  // Reply (the message is read)
  pemma.waitFor([&] { return mailto().find("@x.org") != std::string::npos; }, 30s);
  result(mailto().rfind("mailto:old@x.org", 0) == 0 ? "found and replied to old" : "found: " + mailto());
  // "Ignore sender": banned, and the message junked.
  more = {flag.first.first + 55, flag.first.second};
  pemma.click(more.first, more.second);
  lines = menuLines(more);
  if (lines.size() != 2) return result("no menu again");
  pemma.click(more.first - 60, lines[1]);
  const bool banned = pemma.waitFor([&] { return listed("banned", "old@x.org"); }, 30s);
  const bool gone = pemma.waitFor([&] { return mailbox(imap, "Junk").find("Oldest") != std::string::npos; }, 30s);
  result(std::string(banned ? "old is ignored" : "not ignored: " + triage().dump()) + (gone ? ", junked" : ", not junked"));
  result("done");
}

TEST(PemmaMailOnX, TheCardSortsAndItsControlsReachTheServer) {
  tw_test::TempHome home;
  const auto lines = tw_test::run_in_private_bus("PemmaMailChild.Controls", "pemma-mail-controls", home.path(),
                                                 std::chrono::seconds(400));
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  EXPECT_EQ(lines, (std::vector<std::string>{"sorted, journal Casino bonus banned/Quarterly numbers vip", "reply to maria",
                                            "maria is a VIP, flagged", "junked", "found and replied to old",
                                            "old is ignored, junked", "done"}));
}

/// The mail the test SMTP server received as "to: subject" lines.
std::string received(const mail_test::SmtpServer& smtp) {
  std::string out;
  for (int n = 0; n < smtp.count(); ++n) {
    const std::string m = smtp.mail(n);
    const auto to = m.find("\nTO "), subject = m.find("\nSubject: ");
    if (to == std::string::npos || subject == std::string::npos) {
      out += (out.empty() ? "" : "/") + std::string("?");
      continue;
    }
    out += (out.empty() ? "" : "/") + m.substr(to + 4, m.find('\n', to + 1) - to - 4) + ": " +
           m.substr(subject + 10, m.find_first_of("\r\n", subject + 1) - subject - 10);
  }
  return out;
}

/// The line of message [n] in the chat's mail block, "" when it has none.
std::string numberedLine(const std::string& block, int n) {
  const std::string mark = "\n[" + std::to_string(n) + "] ";
  const auto at = block.find(mark);
  if (at == std::string::npos) return "";
  return block.substr(at + 1, block.find('\n', at + 1) - at - 1);
}

/// The number of the block's message with `subject`, 0 when none has it.
int numberOf(const std::string& block, const std::string& subject) {
  for (int n = 1; n <= 60; ++n)
    if (numberedLine(block, n).find("\"" + subject + "\"") != std::string::npos) return n;
  return 0;
}

/// The local model server (an Ollama's OpenAI routes, model "llama3.2"): each
/// answer is a sentence and the plan block `planFor` makes of the user's
/// words (the mail block in them); what it was asked is kept.
struct ModelServer {
  struct Asked {
    std::string user, instruction;
  };
  ChatServer chat;

  explicit ModelServer(std::function<json(const std::string& user)> planFor) : planFor_(std::move(planFor)) {
    chat.route("GET", "/v1/models", [](const HttpExchange&, Reply& r) {
      r.send(200, R"({"object":"list","data":[{"id":"llama3.2","object":"model"}]})");
    });
    chat.route("POST", "/v1/chat/completions", [this](const HttpExchange& ex, Reply& r) {
      const json body = json::parse(ex.body, nullptr, false);
      Asked asked;
      if (body.is_object() && body.contains("messages"))
        for (const json& m : body["messages"]) {
          if (m.value("role", "") == "user") asked.user = m.value("content", "");
          if (m.value("role", "") == "system") asked.instruction += m.value("content", "");
        }
      const json plan = planFor_(asked.user);
      r.beginChunked();
      r.event("", completionChunk("", true));
      r.event("", completionChunk("Here is the plan.\n```olvane-mail\n" + plan.dump() + "\n```\n"));
      r.event("", completionChunk("", false, true));
      r.event("", "[DONE]");
      r.endChunked();
      std::lock_guard g(lock_);
      asked_.push_back(std::move(asked));
    });
  }
  /// The `n`th request (from 1) once it has been answered.
  std::optional<Asked> request(std::size_t n) {
    std::optional<Asked> out;
    chat.waitFor([&] {
      std::lock_guard g(lock_);
      if (asked_.size() >= n) out = asked_[n - 1];
      return out.has_value();
    }, 60s);
    return out;
  }

 private:
  std::function<json(const std::string&)> planFor_;
  std::mutex lock_;
  std::vector<Asked> asked_;
};

// A user with an account set up (its password in the keyring) who has not
// switched Mail on: nothing reads the inbox until the Mail pill's switch in
// Settings ▸ Active pills is clicked; the card then lists the inbox, and a
// message's "Open in Mail" hands the file opener a private .eml of it. In
// the chat, the "Mail" chip beside the model chip turns mail mode on: the
// request typed then carries the numbered inbox, and the local model server
// answers with a plan built from that block (a reply to the sender of
// message [1]). The plan's card:
// "Test to me" sends its mail to the user's own address, Run counts down
// and Cancel stops it (nothing sent), Run again sends it after the
// countdown, through the account's SMTP server, with a copy in Sent.
TEST(PemmaMailChild, Plans) {
  if (tw_test::bus_child_role() != "pemma-mail-plans") GTEST_SKIP() << "runs only inside its private bus";
  MailServers servers{OLDEST, LUNCH};
  if (!servers.problem.empty()) return result(servers.problem);
  mail_test::Dovecot& imap = *servers.imap;
  mail_test::SmtpServer& smtp = *servers.smtp;
  // The local model server: its answer is a plan replying to the sender of
  // the block's message [1], read from the request it got.
  ModelServer model([](const std::string& user) {
    std::string address = "nobody@x.org";
    const std::string line = numberedLine(user, 1);
    const auto lt = line.find('<'), gt = line.find('>', lt == std::string::npos ? 0 : lt);
    if (lt != std::string::npos && gt != std::string::npos) address = line.substr(lt + 1, gt - lt - 1);
    return json{{"summary", "Answer about lunch"},
                {"actions", {{{"type", "send"}, {"to", address}, {"subject", "Re: Lunch today"}, {"body", "Yes, at noon."}}}}};
  });
  const int appended = logins(imap);  // the fixtures' own sign-ins
  MailOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  pemma.readTexts = true;
  const auto account = servers.savedAccount("7D3E9A10-4B2C-4F6E-8A15-2C9B0E7F3D61");
  if (!account) return result("the password was not stored");
  pemma.writeDefaults(json{{"hotkeyEnabled", true},
                           {"chatProvider", "ollama"},
                           {"ollamaServerURL", model.chat.origin()},
                           {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_github"])")}}},
                           {"mailAccounts", json::array({pemma::mailAccountJson(*account)})}}
                          .dump());
  // The file opener, written down: its argument, the file's mode and subject.
  const fs::path bin = pemma.home.path() / "stub-bin", opened = pemma.home.path() / "opened.txt";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\n{ printf '%s\\n' \"$1\"; stat -c %a \"$1\"; grep -m1 '^Subject:' \"$1\"; } > '"
                                  << opened.string() << ".tmp' && mv '" << opened.string() << ".tmp' '" << opened.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  pemma.extraEnv.emplace_back("PEMMA_MAIL_CA_FILE", imap.cert().string());
  pemma.extraEnv.emplace_back("PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  if (!pemma.openSettings()) return result("no settings window");

  // Settings ▸ Active pills: Mail's switch, on its line among the services.
  const bool pane = pemma.waitFor([&] {
    pemma.clickRow(1);
    std::this_thread::sleep_for(1s);
    return pemma.sectionStored("activepills");
  }, 60s);
  if (!pane) return result("no Active pills pane");
  const bool readBefore = logins(imap) > appended;
  const auto dot = pemma.lineOf(0x2F8CFF);
  pemma.shot("pemma-mail-plans-pills.png");
  if (!dot) return result("no line for Mail");
  const auto box = pemma.switchOnRow(dot->second + 4);
  if (!box) return result("no switch for Mail");
  pemma.clickIn(*box - 6, dot->second + 4);
  const bool on = pemma.waitFor([&] { return pemma.storedPills().find("integration_mail") != std::string::npos; }, 60s);
  const bool read = on && pemma.waitFor([&] { return logins(imap) > appended; }, 60s);
  pemma.shot("pemma-mail-plans-pills-on.png");
  result(std::string(readBefore ? "read before the switch" : "nothing read before the switch") +
         (on ? ", switched on" : ", not switched on: " + pemma.storedPills()) + (read ? ", the inbox read" : ", the inbox not read"));

  // The card: Maria's message, its detail, "Open in Mail". The settings
  // window goes to the lower right, out of the island's way.
  XMoveWindow(pemma.x.x(), pemma.settings, 830, 430);
  XSync(pemma.x.x(), False);
  if (pemma.shapeExtents(ShapeBounding).w != 640) pemma.click(800, 12);
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) return result("not opened");
  const Box island = pemma.shapeExtents(ShapeBounding);
  std::optional<std::pair<int, int>> pill;
  pemma.waitFor([&] { return (pill = pemma.pillIn("Mail")).has_value(); }, 60s);
  if (!pill) return result("no Mail pill: " + pemma.shownList());
  pemma.click(pill->first, pill->second);
  std::optional<PemmaOnX::ShownText> row;
  pemma.waitFor([&] { return (row = pemma.shown("Lunch today")).has_value(); }, 60s);
  pemma.screenshot("pemma-mail-plans-card.png", island.x - 20, 0, island.w + 40, island.h + 20);
  if (!row) return result("no row for Maria's message: " + pemma.shownList());
  // The row, once the card stands still: the island grows for its detail,
  // whose "Open in Mail" is under the row.
  pemma.waitFor([&] {
    const auto before = row;
    std::this_thread::sleep_for(400ms);
    row = pemma.shown("Lunch today");
    return row && before && row->x == before->x && row->y == before->y;
  }, 60s);
  const auto detailOpen = [&] {
    for (const auto& t : pemma.shownTexts())
      if (t.text == "Open in Mail" && t.y > row->y + 20) return true;
    return false;
  };
  pemma.waitFor([&] {
    pemma.click(row->middle().first, row->middle().second);
    return pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).h > island.h + 20 && detailOpen(); }, 15s);
  }, 60s);
  // Clicked once the grown island stands still, again until the file opener runs.
  Box grown{};
  pemma.waitFor([&] {
    const Box before = grown;
    std::this_thread::sleep_for(400ms);
    grown = pemma.shapeExtents(ShapeBounding);
    return grown.h == before.h && grown.y == before.y;
  }, 60s);
  std::optional<PemmaOnX::ShownText> open;
  for (const auto& t : pemma.shownTexts())
    if (t.text == "Open in Mail" && t.y > row->y + 20) open = t;
  pemma.screenshot("pemma-mail-plans-detail.png", grown.x - 20, 0, grown.w + 40, grown.h + 20);
  if (!open) return result("no Open in Mail: " + pemma.shownList());
  const auto openedText = [&] {
    std::ifstream in(opened);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  pemma.waitFor([&] {
    pemma.click(open->middle().first, open->middle().second);
    return pemma.waitFor([&] { return !openedText().empty(); }, 15s);
  }, 60s);
  {
    std::istringstream lines(openedText());
    std::string path, mode, subject;
    std::getline(lines, path);
    std::getline(lines, mode);
    std::getline(lines, subject);
    while (!subject.empty() && subject.back() == '\r') subject.pop_back();
    result(path.empty() ? std::string("nothing opened")
                        : std::string(path.ends_with(".eml") ? "opened an .eml" : "opened " + path) + " of mode " + mode +
                              ", " + subject);
  }

  // The settings window closed, as its title bar's close button does.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = pemma.settings;
  close.xclient.message_type = XInternAtom(pemma.x.x(), "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = long(XInternAtom(pemma.x.x(), "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(pemma.x.x(), pemma.settings, False, NoEventMask, &close);
  XFlush(pemma.x.x());
  pemma.waitFor([&] { return pemma.findSettings() == 0; }, 60s);

  // The chat: closed and opened again, the prompt tab, the Mail chip.
  pemma.click(200, 900);
  pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s);
  if (!pemma.openPrompt()) return result("no prompt: " + pemma.shownList());
  const Box prompt = pemma.shapeExtents(ShapeBounding);
  pemma.screenshot("pemma-mail-plans-prompt.png", prompt.x - 20, 0, prompt.w + 40, prompt.h + 20);
  const std::string chip = pemma.turnOnMailChip();
  if (chip.starts_with("no ")) return result(chip);
  pemma.screenshot("pemma-mail-plans-chip.png", prompt.x - 20, 0, prompt.w + 40, prompt.h + 20);
  // The keyboard stayed in the field: the words typed go out with Return.
  pemma.type("answer Maria about lunch");
  pemma.press(XK_Return);
  const auto asked = model.request(1);
  result(chip + (!asked ? ", nothing asked"
                        : std::string(asked->user.find("answer Maria about lunch") != std::string::npos ? ", the words sent" : ", other words: " + asked->user) +
                              (asked->user.find("<mail>") != std::string::npos && asked->user.find("maria@x.org") != std::string::npos &&
                                       asked->user.find("Lunch today") != std::string::npos
                                   ? " with the inbox"
                                   : " without the inbox") +
                              (asked->instruction.find("olvane-mail") != std::string::npos ? " and the plan instruction" : " without the instruction")));

  // The plan's card under the answer.
  std::optional<PemmaOnX::ShownText> test, run;
  pemma.waitFor([&] {
    test = pemma.shown("Test to me");
    run = pemma.shown("Run 1 step");
    return test && run;
  }, 60s);
  const Box card = pemma.shapeExtents(ShapeBounding);
  pemma.screenshot("pemma-mail-plans-ready.png", card.x - 20, 0, card.w + 40, card.h + 20);
  if (!test || !run) return result("no plan card: " + pemma.shownList());
  result(pemma.shown("maria@x.org") ? "the card shows maria@x.org" : "the card hides the recipient: " + pemma.shownList());
  if (auto still = pemma.shownStill("Test to me")) test = still;
  pemma.click(test->middle().first, test->middle().second);
  const bool tested = pemma.waitFor([&] { return smtp.count() >= 1; }, 60s);
  std::this_thread::sleep_for(500ms);
  result(tested ? "test: " + received(smtp) : "no test mail");

  // Run, then Cancel during the countdown: nothing goes out.
  if (auto still = pemma.shownStill("Run 1 step")) run = still;
  pemma.click(run->middle().first, run->middle().second);
  std::optional<PemmaOnX::ShownText> cancel;
  pemma.waitFor([&] {
    cancel = pemma.shown("Cancel");
    return cancel && pemma.shown("Sending in");
  }, 60s);
  pemma.screenshot("pemma-mail-plans-countdown.png", card.x - 20, 0, card.w + 40, card.h + 20);
  if (!cancel) return result("no countdown: " + pemma.shownList());
  if (auto still = pemma.shownStill("Cancel", 3s)) cancel = still;
  pemma.click(cancel->middle().first, cancel->middle().second);
  const bool stopped = pemma.waitFor([&] { return pemma.shown("Run 1 step") && !pemma.shown("Sending in"); }, 60s);
  std::this_thread::sleep_for(7s);  // past the countdown: a cancelled run must not send
  result(std::string(stopped ? "cancelled" : "not cancelled") + ", " + std::to_string(smtp.count() - 1) + " sent");

  // Run again: sent after the countdown, to Maria, a copy in Sent.
  run = pemma.shownStill("Run 1 step");
  if (!run) return result("no Run after the cancel");
  const auto clicked = std::chrono::steady_clock::now();
  pemma.click(run->middle().first, run->middle().second);
  const bool delivered = pemma.waitFor([&] { return smtp.count() >= 2; }, 90s);
  const auto waited = std::chrono::steady_clock::now() - clicked;
  const bool done = pemma.waitFor([&] { return pemma.shown("Done: 1 ok, 0 failed").has_value(); }, 60s);
  pemma.screenshot("pemma-mail-plans-done.png", card.x - 20, 0, card.w + 40, card.h + 20);
  const bool copied = pemma.waitFor([&] { return mailbox(imap, "Sent").find("Re: Lunch today") != std::string::npos; }, 60s);
  const std::string second = smtp.mail(1);
  result(!delivered ? "not sent"
                    : std::string(waited >= 4s ? "sent after the countdown" : "sent at once") + ": " + received(smtp) +
                          (second.rfind("FROM ann@example.org\n", 0) == 0 ? " from ann" : " from someone else") +
                          (second.find("Yes, at noon.") != std::string::npos ? " with its text" : " without its text") +
                          (done ? ", done" : ", not done") + (copied ? ", a copy in Sent" : ", no copy in Sent"));
  result("done");
}

TEST(PemmaMailOnX, ThePillSwitchTheChipAndAPlansTestCancelAndRunSendThroughTheAccount) {
  tw_test::TempHome home;
  const auto lines = tw_test::run_in_private_bus("PemmaMailChild.Plans", "pemma-mail-plans", home.path(), std::chrono::seconds(400));
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "nothing read before the switch, switched on, the inbox read",
                       "opened an .eml of mode 600, Subject: Lunch today",
                       "the chip on, the words sent with the inbox and the plan instruction",
                       "the card shows maria@x.org",
                       "test: ann@example.org: [Test] Re: Lunch today",
                       "cancelled, 0 sent",
                       "sent after the countdown: ann@example.org: [Test] Re: Lunch today/maria@x.org: Re: Lunch today from ann with its text, done, a copy in Sent",
                       "done"}));
}

/// The texts of the island's last frame that are exactly one of `wanted`,
/// inside `area`, top to bottom, as "a/b/c".
std::string shownOf(MailOnScreen& pemma, const std::vector<std::string>& wanted, const Box& area) {
  std::vector<PemmaOnX::ShownText> found;
  for (const auto& t : pemma.shownTexts())
    if (std::find(wanted.begin(), wanted.end(), t.text) != wanted.end() && t.y >= area.y && t.y + t.h <= area.y + area.h)
      found.push_back(t);
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.y < b.y; });
  std::string out;
  for (const auto& t : found) out += (out.empty() ? "" : "/") + t.text;
  return out;
}

// A user whose inbox holds more than a page of mail, one message flagged and
// one from today, with Mail on: the card lists the newest page; its
// "Flagged" and "Today" chips narrow the list to the flagged message and to
// today's, "All" brings the page back, and "Load more" at the end of the
// list reads the older messages from Dovecot.
TEST(PemmaMailChild, Lists) {
  if (tw_test::bus_child_role() != "pemma-mail-lists") GTEST_SKIP() << "runs only inside its private bus";
  // Appended as they arrived, the oldest first: the newest page is the
  // mailbox's last messages.
  const long now = long(std::time(nullptr));
  std::vector<Fixture> inbox;
  std::vector<std::string> subjects{"Standup moved", "Lunch today", "Quarterly numbers"};
  for (int n = 14; n >= 1; --n) {
    subjects.push_back("Note " + std::to_string(n));
    inbox.push_back({"Filler <filler@x.org>", subjects.back(), "n" + std::to_string(n) + "@x.org", MAR_7_2025 - 86400L * n, "(\\Seen)"});
  }
  inbox.push_back({"Boss <vip@x.org>", "Quarterly numbers", "m3@x.org", MAR_7_2025 - 3600, "(\\Seen \\Flagged)"});
  inbox.push_back(LUNCH);
  inbox.push_back({"Sam <sam@x.org>", "Standup moved", "m5@x.org", now - 5});
  MailServers servers(inbox);
  if (!servers.problem.empty()) return result(servers.problem);
  MailOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  pemma.readTexts = true;
  const auto account = servers.savedAccount("2E6A4C81-9B3D-4F57-A0C2-6D8E1F3B5A79");
  if (!account) return result("the password was not stored");
  pemma.writeDefaults(json{{"hotkeyEnabled", true},
                           {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_mail"])")}}},
                           {"mailAccounts", json::array({pemma::mailAccountJson(*account)})}}
                          .dump());
  pemma.extraEnv.emplace_back("PEMMA_MAIL_CA_FILE", servers.imap->cert().string());
  if (!pemma.startListening()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s)) return result("no closed island");
  if (!pemma.openMailCard()) return result("no Mail card: " + pemma.shownList());
  const bool listed = pemma.steady("Standup moved").has_value();
  const Box card = pemma.shapeExtents(ShapeBounding);
  const auto shot = [&](const std::string& name) { pemma.screenshot(name, card.x - 20, 0, card.w + 40, card.h + 20); };
  if (!listed) {
    shot("pemma-mail-lists-none.png");
    std::ifstream raw(pemma.home.path() / "drawn-texts.json");
    return result("no rows: " + std::string(std::istreambuf_iterator<char>(raw), {}));
  }
  // The rows in sight: above the card's foot (a row under the list's end
  // is drawn, cut off, in it).
  const Box inSight{card.x, card.y, card.w, card.h - 12};
  const auto rows = [&] { return shownOf(pemma, subjects, inSight); };
  shot("pemma-mail-lists-all.png");
  const std::string firstRows = rows();
  result("the newest: " + firstRows);

  // The chips, each clicked (again, should the click come too soon) until
  // the list shows what it should let through; what it shows then.
  // The chip is marked chosen in the light text of its capsule.
  const auto chipText = [&](const std::string& title) {
    std::optional<PemmaOnX::ShownText> at;
    for (const auto& t : pemma.shownTexts())
      if (t.text == title && t.y < card.y + 100) at = t;  // the chips' line, under the header
    return at;
  };
  const auto chip = [&](const std::string& title, const std::string& wanted) {
    std::string seen;
    pemma.waitFor([&] {
      const auto at = chipText(title);
      if (!at) return false;
      pemma.click(at->middle().first, at->middle().second);
      return pemma.waitFor([&] { return (seen = rows()) == wanted; }, 15s);
    }, 60s);
    const bool marked = pemma.waitFor([&] {
      const auto at = chipText(title);
      return at && at->color == "#E8E9EC";
    }, 30s);
    return seen + (marked ? "" : " (" + title + " not marked)");
  };
  const std::string flagged = chip("Flagged", "Quarterly numbers");
  shot("pemma-mail-lists-flagged.png");
  const std::string today = chip("Today", "Standup moved");
  shot("pemma-mail-lists-today.png");
  const std::string all = chip("All", firstRows);
  result("Flagged: " + flagged + ", Today: " + today + (all == firstRows ? ", All: the page again" : ", All: " + all));

  // The list's end, the wheel turned over it: "Load more" under its last row.
  const auto toTheEnd = [&] { pemma.wheel(card.x + card.w / 3, card.y + card.h - 30, 20); };
  const auto last = [&] {
    const std::string r = rows();
    return r.substr(r.rfind('/') + 1);
  };
  std::optional<PemmaOnX::ShownText> more;
  pemma.waitFor([&] {
    toTheEnd();
    more = pemma.steady("Load more");
    return more && more->y + more->h <= inSight.y + inSight.h && last() == "Note 9";
  }, 60s);
  shot("pemma-mail-lists-end.png");
  if (!more) return result("no Load more: " + pemma.shownList());
  const bool reached = more->y + more->h <= inSight.y + inSight.h;
  result("the page ends at " + last() + (reached ? " above Load more" : " with Load more out of sight"));
  if (!reached) return result("done");
  // Clicked (again, should the click come too soon) until it goes: the
  // pointer stays on it until then, as a release elsewhere is no click.
  pemma.waitFor([&] {
    pemma.click(more->middle().first, more->middle().second);
    return pemma.waitFor([&] { return !pemma.shown("Load more"); }, 15s);
  }, 60s);
  pemma.waitFor([&] {
    toTheEnd();
    return last() == "Note 14";
  }, 60s);
  shot("pemma-mail-lists-more.png");
  result("after Load more the list ends at " + last() + (pemma.shown("Load more") ? ", Load more still there" : ", no Load more"));
  result("done");
}

TEST(PemmaMailOnX, TheCardsFiltersAndLoadMoreShowWhatTheServerHolds) {
  tw_test::TempHome home;
  const auto lines = tw_test::run_in_private_bus("PemmaMailChild.Lists", "pemma-mail-lists", home.path(), std::chrono::seconds(400));
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  EXPECT_EQ(lines, (std::vector<std::string>{"the newest: Standup moved/Lunch today",
                                            "Flagged: Quarterly numbers, Today: Standup moved, All: the page again",
                                            "the page ends at Note 9 above Load more",
                                            "after Load more the list ends at Note 14, no Load more", "done"}));
}

// A user whose inbox holds more messages than the card has room for, their
// subjects in scripts and symbols beyond ASCII: the card draws only whole
// rows, each subject wholly inside the card, and "+N more" beside the chips
// counts the messages out of sight; with the wheel turned to the list's end
// the oldest comes up whole and the count still matches what is hidden.
TEST(PemmaMailChild, Overflow) {
  if (tw_test::bus_child_role() != "pemma-mail-overflow") GTEST_SKIP() << "runs only inside its private bus";
  const std::vector<std::string> subjects{"会議の議題 📅", "Café ☕ mañana", "📦 Paket unterwegs", "報告書 第3四半期",
                                          "┌─ Build report ─┐", "🎉 Launch day", "Привет из Москвы", "한국어 메일"};
  std::vector<Fixture> inbox;
  for (std::size_t n = 0; n < subjects.size(); ++n)  // the oldest first: the first subject is the newest
    inbox.push_back({"Sender <s" + std::to_string(n) + "@x.org>", subjects[subjects.size() - 1 - n],
                     "o" + std::to_string(n) + "@x.org", MAR_7_2025 - 3600L * long(subjects.size() - n), "(\\Seen)"});
  MailServers servers(inbox);
  if (!servers.problem.empty()) return result(servers.problem);
  MailOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  pemma.readTexts = true;
  const auto account = servers.savedAccount("5B1E7D20-3C4A-4E96-8F21-0A9D6C3B7E45");
  if (!account) return result("the password was not stored");
  pemma.writeDefaults(json{{"hotkeyEnabled", true},
                           {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_mail"])")}}},
                           {"mailAccounts", json::array({pemma::mailAccountJson(*account)})}}
                          .dump());
  pemma.extraEnv.emplace_back("PEMMA_MAIL_CA_FILE", servers.imap->cert().string());
  if (!pemma.startListening()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s)) return result("no closed island");
  if (!pemma.openMailCard()) return result("no Mail card: " + pemma.shownList());
  if (!pemma.steady(subjects.front())) return result("no rows: " + pemma.shownList());
  const Box island = pemma.shapeExtents(ShapeBounding);
  const auto shot = [&](const std::string& name) { pemma.screenshot(name, island.x - 20, 0, island.w + 40, island.h + 20); };
  const std::optional<Box> mailCard = pemma.mailCard();
  if (!mailCard) return result("no mail card: " + pemma.shownList());
  const Box card = *mailCard;
  // What the card shows of the list: the subjects drawn, each whole inside
  // the card's own rectangle or not, and the count beside the chips.
  const auto look = [&] {
    int drawn = 0;
    std::string outside, count;
    for (const auto& t : pemma.shownTexts(0)) {
      if (std::find(subjects.begin(), subjects.end(), t.text) != subjects.end()) {
        ++drawn;
        if (t.x < card.x || t.y < card.y || t.x + t.w > card.x + card.w || t.y + t.h > card.y + card.h)
          outside += " \"" + t.text + "\"";
      }
      if (t.text.starts_with("+") && t.text.ends_with(" more")) count = t.text;
    }
    const std::string hidden = "+" + std::to_string(int(subjects.size()) - drawn) + " more";
    return std::string(drawn >= 2 ? "two rows or more" : "fewer than two rows") +
           (outside.empty() ? ", each inside the card" : ", outside the card:" + outside) +
           (count == hidden ? ", the count right" : ", \"" + count + "\" where " + hidden + " is hidden");
  };
  shot("pemma-mail-overflow-top.png");
  result("at the top: " + look());
  std::string seen;
  pemma.waitFor([&] {
    pemma.wheel(island.x + island.w / 3, island.y + island.h - 30, 3);
    std::this_thread::sleep_for(400ms);
    return pemma.shown(subjects.back()).has_value();
  }, 60s);
  std::this_thread::sleep_for(500ms);
  shot("pemma-mail-overflow-end.png");
  result(std::string(pemma.shown(subjects.back()) ? "at the end: " : "the end never shows: ") + look());
  result("done");
}

TEST(PemmaMailOnX, ALongInboxShowsWholeRowsAndCountsTheRest) {
  tw_test::TempHome home;
  const auto lines = tw_test::run_in_private_bus("PemmaMailChild.Overflow", "pemma-mail-overflow", home.path(), std::chrono::seconds(300));
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  EXPECT_EQ(lines, (std::vector<std::string>{"at the top: two rows or more, each inside the card, the count right",
                                            "at the end: two rows or more, each inside the card, the count right", "done"}));
}

/// The files attached to `mail` (as the SMTP server received it): "name:
/// text" each, a PDF's text as pdftotext reads it.
std::string attachments(const fs::path& dir, const std::string& mail) {
  fs::create_directories(dir);
  std::ofstream(dir / "mail.txt", std::ios::binary) << mail;
  std::string out = mail_test::runPython(dir, R"PY(
import email, subprocess, sys
raw = open(sys.argv[1], "rb").read()
message = email.message_from_bytes(raw.split(b"\n\n", 1)[1])
names = []
for part in message.walk():
    name = part.get_filename()
    if not name:
        continue
    data = part.get_payload(decode=True)
    text = data.decode("utf-8", "replace")
    if name.endswith(".pdf"):
        text = subprocess.run(["pdftotext", "-", "-"], input=data, capture_output=True).stdout.decode().strip()
    names.append(name + ": " + text)
print("/".join(names), end="")
)PY", {(dir / "mail.txt").string()});
  return out;
}

// A user with Mail on asks the chat, its Mail chip on, to send the invoices.
// The model's plan holds a reply draft, an attachment save, and a merge of
// the invoices' PDF to three recipients (a page each) between two sends. The
// card names each step, every recipient and every file by its full path
// before Run; Run carries the steps out through the account: the draft in
// Drafts, the attachments in ~/Saved beside (never over) the user's own
// file, the five mails delivered in the plan's order, each merge mail with
// its recipient's page, a copy of each in Sent.
TEST(PemmaMailChild, PlanKinds) {
  if (tw_test::bus_child_role() != "pemma-mail-kinds") GTEST_SKIP() << "runs only inside its private bus";
  const std::string invoices =
      tw_test::pdf({std::string("Invoice Madrid"), std::string("Invoice Lyon"), std::string("Invoice Oslo")});
  MailServers servers{OLDEST, LUNCH,
                      {"Billing <bills@shop.example>", "Invoices", "m6@x.org", MAR_7_2025 - 1800, "",
                       mail_test::part("invoices.pdf", "application/pdf", invoices) +
                           mail_test::part("notes.txt", "text/plain", "From the shop.")}};
  if (!servers.problem.empty()) return result(servers.problem);
  mail_test::Dovecot& imap = *servers.imap;
  mail_test::SmtpServer& smtp = *servers.smtp;
  ModelServer model([](const std::string& user) {
    const int lunch = numberOf(user, "Lunch today"), bills = numberOf(user, "Invoices");
    const auto recipient = [](const char* email, const char* name, const char* city) {
      return json{{"email", email}, {"name", name}, {"city", city}};
    };
    return json{{"summary", "Invoices out"},
                {"actions", json::array({json{{"type", "reply"}, {"message", lunch}, {"body", "Noon suits me."}},
                                         json{{"type", "save"}, {"message", bills}, {"folder", "~/Saved"}},
                                         json{{"type", "send"}, {"to", "bob@example.org"}, {"subject", "First of two"}, {"body", "One."}},
                                         json{{"type", "merge"}, {"from_message", bills}, {"subject", "Your invoice, {name}"},
                                              {"body", "For {city}."},
                                              {"recipients", json::array({recipient("lyon@shop.example", "Lea", "Lyon"),
                                                                          recipient("madrid@shop.example", "Ana", "Madrid"),
                                                                          recipient("oslo@shop.example", "Ole", "Oslo")})}},
                                         json{{"type", "send"}, {"to", "carol@example.org"}, {"subject", "Second of two"}, {"body", "Two."}}})}};
  });
  MailOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  pemma.readTexts = true;
  const auto account = servers.savedAccount("9C4B2A7E-61D3-4E8F-B5A0-3F7D9E2C1B64");
  if (!account) return result("the password was not stored");
  pemma.writeDefaults(json{{"hotkeyEnabled", true},
                           {"chatProvider", "ollama"},
                           {"ollamaServerURL", model.chat.origin()},
                           {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_mail"])")}}},
                           {"mailAccounts", json::array({pemma::mailAccountJson(*account)})}}
                          .dump());
  const fs::path saved = pemma.home.path() / "Saved";
  fs::create_directories(saved);
  std::ofstream(saved / "notes.txt") << "mine";
  pemma.extraEnv.emplace_back("PEMMA_MAIL_CA_FILE", imap.cert().string());
  const int appended = logins(imap);  // the fixtures' own sign-ins
  if (!pemma.startListening()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s)) return result("no closed island");
  // The chat once the card has read the inbox, as a user who has looked at it.
  if (!pemma.waitFor([&] { return logins(imap) > appended; }, 60s)) return result("the inbox was not read");

  if (!pemma.openPrompt()) return result("no prompt: " + pemma.shownList());
  const std::string chip = pemma.turnOnMailChip();
  if (chip != "the chip on") return result(chip);
  pemma.type("send the invoices");
  pemma.press(XK_Return);
  const auto asked = model.request(1);
  if (!asked) {
    const Box prompt = pemma.shapeExtents(ShapeBounding);
    pemma.screenshot("pemma-mail-kinds-unasked.png", prompt.x - 20, 0, prompt.w + 40, prompt.h + 20);
    return result("nothing asked: " + pemma.shownList());
  }

  // The card, before Run: each step, every recipient, every file by its path.
  std::optional<PemmaOnX::ShownText> run;
  pemma.waitFor([&] { return (run = pemma.shown("Run 7 steps")).has_value(); }, 60s);
  const Box card = pemma.shapeExtents(ShapeBounding);
  const auto shot = [&](const std::string& name) { pemma.screenshot(name, card.x - 20, 0, card.w + 40, card.h + 20); };
  shot("pemma-mail-kinds-ready.png");
  if (!run) return result("no plan card: " + pemma.shownList());
  std::string missing;
  const auto texts = pemma.shownTexts();
  const auto drawn = [&](const std::function<bool(const std::string&)>& is) {
    return std::any_of(texts.begin(), texts.end(), [&](const auto& t) { return is(t.text); });
  };
  for (const std::string want : {"Reply draft to Maria", "Save the attachments from Billing to ~/Saved", "Send 5 mails:",
                                 "bob@example.org", "lyon@shop.example", "madrid@shop.example", "oslo@shop.example",
                                 "carol@example.org"})
    if (!drawn([&](const std::string& t) { return t == want; })) missing += " \"" + want + "\"";
  for (const std::string city : {"Lyon", "Madrid", "Oslo"})
    if (!drawn([&](const std::string& t) { return t.starts_with("/") && t.ends_with("/invoices - " + city + ".pdf"); }))
      missing += " the path of " + city + "'s page";
  result(missing.empty() ? "the card names each step, recipient and page" : "the card lacks" + missing);
  // The mails' list scrolls inside the card (90 points high): the wheel over
  // it brings the last mail into sight.
  std::optional<PemmaOnX::ShownText> first, carol;
  for (const auto& t : texts)
    if (t.text == "bob@example.org") first = t;
  const bool scrolled = first && pemma.waitFor([&] {
    pemma.wheel(first->middle().first, first->middle().second, 10);
    carol = pemma.shown("carol@example.org");
    return carol && carol->y >= first->y && carol->y + carol->h <= first->y + 90;
  }, 60s);
  shot("pemma-mail-kinds-scrolled.png");
  result(scrolled ? "the wheel brings the last mail into sight" : "the last mail stays out of sight: " + pemma.shownList());

  if (auto still = pemma.shownStill("Run 7 steps")) run = still;
  pemma.click(run->middle().first, run->middle().second);
  const bool delivered = pemma.waitFor([&] { return smtp.count() >= 5; }, 120s);
  const bool done = pemma.waitFor([&] { return pemma.shown("Done: 7 ok, 0 failed").has_value(); }, 60s);
  std::this_thread::sleep_for(500ms);  // the frame on the screen
  shot("pemma-mail-kinds-done.png");
  result(std::string(delivered ? "" : "not all sent: ") + received(smtp) + (done ? ", done" : ", not done: " + pemma.shownList()));
  std::string pages;
  for (int n = 1; n <= 3; ++n) pages += (pages.empty() ? "" : ", ") + attachments(pemma.home.path() / "mails", smtp.mail(n));
  result("pages " + pages);

  const bool drafted = pemma.waitFor([&] { return mailbox(imap, "Drafts").find("Re: Lunch today") != std::string::npos; }, 30s);
  const std::string draft = imap.newest("Drafts");
  result(std::string(drafted ? "a draft in Drafts" : "no draft: " + mailbox(imap, "Drafts")) +
         (draft.find("In-Reply-To: <m2@x.org>") != std::string::npos ? ", in reply to Maria's" : ", in reply to nothing") +
         (draft.find("Noon suits me.") != std::string::npos ? ", with its text" : ", without its text"));
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(saved)) files.insert(e.path().filename().string());
  std::string listing;
  for (const auto& f : files) listing += (listing.empty() ? "" : ", ") + f;
  std::ifstream mine(saved / "notes.txt");
  result("saved " + listing + (std::string(std::istreambuf_iterator<char>(mine), {}) == "mine" ? ", the user's notes kept" : ", the user's notes overwritten"));
  int copies = 0;
  pemma.waitFor([&] {
    const std::string sent = mailbox(imap, "Sent");
    copies = 0;
    for (const char* subject : {"First of two", "Your invoice, Lea", "Your invoice, Ana", "Your invoice, Ole", "Second of two"})
      copies += sent.find(subject) != std::string::npos;
    return copies == 5;
  }, 30s);
  result(std::to_string(copies) + " copies in Sent");
  result("done");
}

TEST(PemmaMailOnX, APlansDraftSaveMergeAndSendsRunInItsOrderThroughTheAccount) {
  tw_test::TempHome home;
  const auto lines = tw_test::run_in_private_bus("PemmaMailChild.PlanKinds", "pemma-mail-kinds", home.path(), std::chrono::seconds(400));
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "the card names each step, recipient and page",
                       "the wheel brings the last mail into sight",
                       "bob@example.org: First of two/lyon@shop.example: Your invoice, Lea/madrid@shop.example: Your invoice, "
                       "Ana/oslo@shop.example: Your invoice, Ole/carol@example.org: Second of two, done",
                       "pages invoices - Lyon.pdf: Invoice Lyon, invoices - Madrid.pdf: Invoice Madrid, invoices - Oslo.pdf: Invoice Oslo",
                       "a draft in Drafts, in reply to Maria's, with its text",
                       "saved invoices.pdf, notes 2.txt, notes.txt, the user's notes kept",
                       "5 copies in Sent",
                       "done"}));
}


}  // namespace
