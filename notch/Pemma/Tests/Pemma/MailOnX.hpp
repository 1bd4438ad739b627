#pragma once
// The real `pemma` reading a user's mail, in a private session bus with
// gnome-keyring: Dovecot (TLS only, a test authority through
// $PEMMA_MAIL_CA_FILE) holding the inbox's messages, an SMTP server over
// TLS whose sign-in checks the password, an account whose password is in
// the keyring, and the island and settings window driven as a user does.

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Mail/MailAccount.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <platform/desktop/keychain.hpp>

#include "../OlvaneKit/MailServers.hpp"
#include "SettingsPemma.hpp"
#include "test_keyring.hpp"

namespace pemma_test {

inline constexpr long MAR_7_2025 = 1741336860;

/// One message put into the inbox: its sender, subject, id, time, flags
/// and attached files (`mail_test::part`s).
struct Fixture {
  std::string from;
  std::string subject;
  std::string id;
  long at;
  std::string flags = "";
  std::string parts = "";
};

/// What every mail child runs against: the keyring, Dovecot over TLS, the
/// SMTP server under Dovecot's certificate, and the inbox's messages.
/// `problem` names the first part that did not come up; empty when all did.
struct MailServers {
  tw_test::Keyring keyring;
  std::optional<mail_test::Dovecot> imap;
  std::optional<mail_test::SmtpServer> smtp;
  std::string problem;

  explicit MailServers(std::initializer_list<Fixture> inbox) : MailServers(std::vector<Fixture>(inbox)) {}
  explicit MailServers(const std::vector<Fixture>& inbox) {
    if (!keyring.ready()) {
      problem = "no keyring";
      return;
    }
    imap.emplace(true);
    if (!imap->running()) {
      problem = "no dovecot: " + imap->log();
      return;
    }
    smtp.emplace(false, imap->cert().parent_path());
    if (!smtp->running()) {
      problem = "no smtp server";
      return;
    }
    for (const Fixture& f : inbox)
      if (imap->append("INBOX", mail_test::message(f.from, f.subject, f.id, f.parts), f.at, f.flags) != "ok") {
        problem = "the fixtures were not appended";
        return;
      }
  }

  /// The account as the settings save it, on these servers' ports, its
  /// password put in the keyring; none when the keyring refused it.
  std::optional<pemma::MailAccount> savedAccount(const std::string& id) const {
    pemma::MailAccount account{.id = id, .name = "Home", .address = "ann@example.org", .imapHost = "127.0.0.1",
                               .imapPort = imap->port(), .smtpHost = "127.0.0.1", .smtpPort = smtp->port(), .user = "ann"};
    if (!platform::desktop::keychain::set(pemma::mailPasswordAccount(account.id), "Pemma mail", mail_test::Dovecot::PASSWORD))
      return std::nullopt;
    return account;
  }
};

inline const Fixture OLDEST{"Old Friend <old@x.org>", "Oldest", "m1@x.org", MAR_7_2025 - 7200, "(\\Seen)"};
inline const Fixture LUNCH{"Maria <maria@x.org>", "Lunch today", "m2@x.org", MAR_7_2025};

struct MailOnScreen : SettingsPemma {
  /// Types `text` a moment after the key or click that chose the field.
  void type(const std::string& text) {
    std::this_thread::sleep_for(300ms);
    xdotool({"type", "--delay", "40", text});
  }
  /// A key held long enough for a frame to see it (a press and release
  /// within one frame would be lost); for keys whose repeat does no harm.
  void press(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(x.x(), sym);
    XTestFakeKeyEvent(x.x(), code, True, CurrentTime);
    XSync(x.x(), False);
    std::this_thread::sleep_for(120ms);
    XTestFakeKeyEvent(x.x(), code, False, CurrentTime);
    XSync(x.x(), False);
    std::this_thread::sleep_for(120ms);
  }
  void tabAndType(const std::string& text) {
    xdotool({"key", "Tab"});
    type(text);
  }
  /// The stored mail accounts (their JSON), "" when there are none.
  nlohmann::json accounts() const {
    auto j = nlohmann::json::parse(defaultsText(), nullptr, false);
    if (j.is_discarded() || !j.contains("mailAccounts")) return nlohmann::json::array();
    const nlohmann::json& v = j["mailAccounts"];
    if (v.is_object() && v.contains("$data"))
      return nlohmann::json::parse(pemma::base64Decode(v["$data"].get<std::string>()).value_or("[]"), nullptr, false);
    return v;
  }
  /// The chat's prompt, from the closed island: opened, its tab clicked;
  /// false when the model chip never shows.
  bool openPrompt() {
    click(800, 12);
    if (!waitFor([&] { return shapeExtents(ShapeBounding).w == 640; }, 60s)) return false;
    const Box overview = shapeExtents(ShapeBounding);
    click(overview.x + 14 + 35 + 15, overview.y + 10 + 11);
    return waitFor([&] { return shown("llama3.2").has_value(); }, 60s);
  }
  /// The prompt's "Mail" chip: the text "Mail" on the model chip's line, left of it.
  std::optional<ShownText> mailChip() {
    const auto texts = shownTexts();
    for (const auto& model : texts)
      if (model.text == "llama3.2")
        for (const auto& t : texts)
          if (t.text == "Mail" && std::abs(t.y - model.y) <= 2 && t.x < model.x) return t;
    return std::nullopt;
  }
  /// The Mail chip once it stands still (the island grows as the prompt opens).
  std::optional<ShownText> steadyMailChip() {
    std::optional<ShownText> now;
    waitFor([&] {
      const auto before = now;
      std::this_thread::sleep_for(400ms);
      now = mailChip();
      return now && before && now->x == before->x && now->y == before->y;
    }, 60s);
    return now;
  }
  /// Clicks the Mail chip where it stands (again, should a click come
  /// before the island takes it) until its colour changes: "the chip on",
  /// or why not.
  std::string turnOnMailChip() {
    std::optional<ShownText> chip = steadyMailChip();
    if (!chip) return "no Mail chip: " + shownList();
    const std::string offColour = chip->color;
    std::string onColour;
    waitFor([&] {
      if (const auto now = steadyMailChip()) chip = now;
      click(chip->middle().first, chip->middle().second);
      return waitFor([&] {
        const auto now = mailChip();
        onColour = now ? now->color : "";
        return !onColour.empty() && onColour != offColour;
      }, 15s);
    }, 50s);
    return !onColour.empty() && onColour != offColour ? "the chip on" : "the chip unchanged " + offColour;
  }
  /// The island's card with the Mail pill clicked, from the closed island;
  /// false when the island did not open or shows no Mail pill.
  bool openMailCard() {
    click(800, 12);
    if (!waitFor([&] { return shapeExtents(ShapeBounding).w == 640; }, 60s)) return false;
    std::optional<std::pair<int, int>> pill;
    waitFor([&] { return (pill = pillIn("Mail")).has_value(); }, 60s);
    if (!pill) return false;
    click(pill->first, pill->second);
    return true;
  }
  /// The mail card's own rectangle, as the record gives it: the card that
  /// holds the chips' "All"; none while no such card is drawn.
  std::optional<Box> mailCard() {
    const auto texts = shownTexts();
    const auto all = std::find_if(texts.begin(), texts.end(), [](const ShownText& t) { return t.text == "All"; });
    if (all == texts.end()) return std::nullopt;
    for (const Box& c : shownCards())
      if (all->x >= c.x && all->y >= c.y && all->x + all->w <= c.x + c.w && all->y + all->h <= c.y + c.h) return c;
    return std::nullopt;
  }
  /// `words` once the text that holds them stands still (the island grows
  /// and slides as it opens).
  std::optional<ShownText> steady(std::string_view words) {
    std::optional<ShownText> now;
    waitFor([&] {
      const auto before = now;
      std::this_thread::sleep_for(400ms);
      now = shown(words);
      return now && before && now->x == before->x && now->y == before->y;
    }, 60s);
    return now;
  }
  /// The blue buttons' rows once the pane stands still.
  std::vector<std::pair<int, int>> steadyButtons() {
    std::vector<std::pair<int, int>> rows;
    waitFor([&] {
      const auto before = rows;
      std::this_thread::sleep_for(400ms);
      rows = buttonRows();
      return !rows.empty() && rows == before;
    }, 60s);
    return rows;
  }
};

}  // namespace pemma_test
