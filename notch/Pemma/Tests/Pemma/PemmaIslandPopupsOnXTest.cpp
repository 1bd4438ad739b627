// The island's own menus and lists in the real `pemma` on a private X
// server, opened as a user opens them: the launch screen's folders and its
// microphone's dictation languages (and their "Other languages"), the list
// of Tarnwick's sessions on the linked prompt, the mail detail's menu and a
// WhatsApp chat's menu. Each, read from the island's drawn-texts record (its
// ImGui windows and the texts shown in them), lies inside the island (what
// lies outside the island's shape is not shown) and the screen, each of its
// texts inside it, and no text over its neighbour. Mail and WhatsApp keep
// their secrets in gnome-keyring: the cases run in a private session bus.
// Screenshots: build/screenshots/pemma-island-popup-*.png.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Mail/MailAccount.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <tarnwick_core/notch_link/notch_link.hpp>

#include "HookedPemma.hpp"
#include "LinkTestSupport.hpp"
#include "MailOnX.hpp"
#include "WhatsAppOnX.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using namespace pemma_test;
using nlohmann::json;

using tw_test::result;

/// Where a case's island comes from: the plain program with two folders
/// its agents worked in, the program beside Tarnwick's feed, with a mail
/// account on Dovecot, or linked to a WhatsApp gateway.
enum class Start { launcher, tarnwick, mail, whatsapp };

/// One popup: how its island starts, how a user opens it there (false with
/// `why` when a step found nothing), the text it shows, and whether it is a
/// menu of its own (a submenu) or the popup itself.
struct PopupCase {
  const char* name;
  Start start;
  bool (*open)(PemmaOnX& pemma, std::string& why);
  const char* proof;
  const char* kind = "popup";
};

/// `text` without its spaces (the record's reader takes wide gaps for spaces).
std::string bare(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

/// The last window of `kind` (drawn on top) showing `proof`, in the island's last frame.
std::optional<PemmaOnX::ShownWindow> popupShowing(PemmaOnX& pemma, std::string_view proof, std::string_view kind) {
  std::optional<PemmaOnX::ShownWindow> found;
  for (PemmaOnX::ShownWindow& w : pemma.shownWindows())
    if (w.kind == kind && std::any_of(w.texts.begin(), w.texts.end(), [&](const PemmaOnX::ShownText& t) {
          return bare(t.text).find(bare(proof)) != std::string::npos;
        }))
      found = std::move(w);
  return found;
}

/// The popup once it stands still (it may slide or fade in).
std::optional<PemmaOnX::ShownWindow> steadyPopup(PemmaOnX& pemma, std::string_view proof, std::string_view kind) {
  std::optional<PemmaOnX::ShownWindow> now;
  pemma.waitFor([&] {
    const auto before = now;
    std::this_thread::sleep_for(300ms);
    now = popupShowing(pemma, proof, kind);
    return now && before && now->box.x == before->box.x && now->box.y == before->box.y && now->box.w == before->box.w &&
           now->box.h == before->box.h && now->texts.size() == before->texts.size();
  }, 60s);
  return now;
}

std::string boxText(const Box& b) {
  return "(" + std::to_string(b.x) + "," + std::to_string(b.y) + ")-(" + std::to_string(b.x + b.w) + "," +
         std::to_string(b.y + b.h) + ")";
}

bool contains(const Box& outer, const Box& inner) {
  // The record's boxes are rounded to whole pixels: a pixel's slack.
  return inner.x >= outer.x - 1 && inner.y >= outer.y - 1 && inner.x + inner.w <= outer.x + outer.w + 1 &&
         inner.y + inner.h <= outer.y + outer.h + 1;
}

/// What is wrong with `popup` on the island `area`: it or a text outside
/// the island or the screen, or texts over one another; "" when it fits.
std::string fitFaults(PemmaOnX& pemma, const PemmaOnX::ShownWindow& popup, const Box& area) {
  std::string faults;
  const Box screen{0, 0, DisplayWidth(pemma.x.x(), DefaultScreen(pemma.x.x())),
                   DisplayHeight(pemma.x.x(), DefaultScreen(pemma.x.x()))};
  if (!contains(area, popup.box)) faults += " the popup " + boxText(popup.box) + " leaves the island " + boxText(area);
  if (!contains(screen, popup.box)) faults += " the popup " + boxText(popup.box) + " leaves the screen";
  const auto& texts = popup.texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Box t{texts[i].x, texts[i].y, texts[i].w, texts[i].h};
    if (!contains(popup.box, t)) faults += " \"" + texts[i].text + "\" " + boxText(t) + " outside the popup";
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      // A point of touch is no overlap (glyph boxes of neighbouring lines meet).
      const int w = std::min(t.x + t.w, texts[j].x + texts[j].w) - std::max(t.x, texts[j].x);
      const int h = std::min(t.y + t.h, texts[j].y + texts[j].h) - std::max(t.y, texts[j].y);
      // A face drawn twice half a point apart for its weight reads as the
      // same words over themselves (the second time, maybe, without the
      // words that follow them).
      const std::string a = bare(texts[i].text), b = bare(texts[j].text);
      const bool again = a.find(b) != std::string::npos || b.find(a) != std::string::npos;
      if (w > 1 && h > 1 && !again) faults += " \"" + texts[i].text + "\" over \"" + texts[j].text + "\"";
    }
  }
  return faults;
}

/// The right button pressed and let go at (`px`, `py`).
void rightClick(PemmaOnX& pemma, int px, int py) {
  pemma.x.move(px, py);
  std::this_thread::sleep_for(300ms);
  XTestFakeButtonEvent(pemma.x.x(), 3, True, CurrentTime);
  XSync(pemma.x.x(), False);
  std::this_thread::sleep_for(100ms);
  XTestFakeButtonEvent(pemma.x.x(), 3, False, CurrentTime);
  XSync(pemma.x.x(), False);
}

/// The shown text holding `words` once it stands still (the island grows
/// and slides as a view opens).
std::optional<PemmaOnX::ShownText> steadyText(PemmaOnX& pemma, std::string_view words) {
  std::optional<PemmaOnX::ShownText> now;
  pemma.waitFor([&] {
    const auto before = now;
    std::this_thread::sleep_for(400ms);
    now = pemma.shown(words);
    return now && before && now->x == before->x && now->y == before->y;
  }, 60s);
  return now;
}

/// The island opened by a click on its small form; false when it stays shut.
bool openIsland(PemmaOnX& pemma) {
  return pemma.waitFor([&] {
    if (pemma.shapeExtents(ShapeBounding).w == 640) return true;
    pemma.click(800, 12);
    return pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 3s);
  }, 60s);
}

/// A click on the header's tab `index` (0: home, 1: prompt, 2: upload, 3: launch).
void clickTab(PemmaOnX& pemma, int index) {
  const Box open = pemma.shapeExtents(ShapeBounding);
  pemma.click(open.x + 14 + 35 * index + 15, open.y + 10 + 11);
}

// The folders the agents worked in, in that order: the launch screen lists
// both, and its button shows the first.
constexpr const char* FOLDER_TOOLS = "会議ツール — the meeting tools of the quarterly review";
constexpr const char* FOLDER_CAFE = "Café ☕ mañana";

bool openFolders(PemmaOnX& pemma, std::string& why) {
  const auto folder = steadyText(pemma, FOLDER_TOOLS);
  if (!folder) return why = "no folder button: " + pemma.shownList(), false;
  pemma.click(folder->middle().first, folder->middle().second);
  return true;
}

/// The microphone of the launch screen's prompt bar: left of "Launch".
std::optional<std::pair<int, int>> launchMicrophone(PemmaOnX& pemma, std::string& why) {
  const auto launch = steadyText(pemma, "Launch");
  if (!launch) return why = "no Launch button: " + pemma.shownList(), std::nullopt;
  // The button's text is 13 points into it; the microphone's 18 points
  // end 8 points before the bar's, which ends 8 points before the button.
  return std::pair{launch->x - 13 - 8 - 8 - 9, launch->middle().second};
}

bool openDictationMenu(PemmaOnX& pemma, std::string& why) {
  const auto mic = launchMicrophone(pemma, why);
  if (!mic) return false;
  rightClick(pemma, mic->first, mic->second);
  return true;
}

bool openOtherLanguages(PemmaOnX& pemma, std::string& why) {
  if (!openDictationMenu(pemma, why)) return false;
  const auto menu = steadyPopup(pemma, "Dictation language", "popup");
  if (!menu) return why = "no dictation menu", false;
  for (const auto& t : menu->texts)
    if (bare(t.text).find("Otherlanguages") != std::string::npos) {
      pemma.x.move(t.middle().first, t.middle().second);  // the submenu opens under the pointer
      return true;
    }
  return why = "no Other languages in the menu", false;
}

// Tarnwick's sessions, the one that needs the user first (the picker's target).
constexpr const char* SESSION_LOGIN = "Réparer la connexion ☕";
constexpr const char* SESSION_DOCS = "ドキュメント 📚";

bool openTarnwickSessions(PemmaOnX& pemma, std::string& why) {
  clickTab(pemma, 1);
  const auto target = steadyText(pemma, SESSION_LOGIN);
  if (!target) return why = "no session picker on the prompt: " + pemma.shownList(), false;
  pemma.click(target->middle().first, target->middle().second);
  return true;
}

constexpr const char* MAIL_SUBJECT = "会議の議題 📅 and the agenda for Thursday";

bool openMailMenu(PemmaOnX& pemma, std::string& why) {
  const auto row = steadyText(pemma, "Maria");
  if (!row) return why = "no mail row: " + pemma.shownList(), false;
  pemma.click(row->middle().first, row->middle().second);
  // The detail's action row: "Open in Mail" at its left end, the menu's
  // button at its right end, 12 points inside the card.
  const auto open = steadyText(pemma, "Open in Mail");
  if (!open) return why = "no detail: " + pemma.shownList(), false;
  const auto cards = pemma.shownCards();
  const auto card = std::find_if(cards.begin(), cards.end(),
                                 [&](const Box& c) { return contains(c, {open->x, open->y, open->w, open->h}); });
  if (card == cards.end()) return why = "the detail lies in no card", false;
  pemma.click(card->x + card->w - 12 - 11, open->y - 3 + 10);
  return true;
}

constexpr const char* CHAT_NAME = "Ana Lúcia 🌻";

bool openChatMenu(PemmaOnX& pemma, std::string& why) {
  const auto row = steadyText(pemma, "Ana");
  if (!row) return why = "no chat row: " + pemma.shownList(), false;
  rightClick(pemma, row->middle().first, row->middle().second);
  return true;
}

constexpr PopupCase POPUPS[] = {
    {"launch-folders", Start::launcher, openFolders, "Choose folder…"},
    {"dictation-languages", Start::launcher, openDictationMenu, "Dictation language"},
    {"dictation-other-languages", Start::launcher, openOtherLanguages, "English", "menu"},
    {"tarnwick-sessions", Start::tarnwick, openTarnwickSessions, SESSION_DOCS},
    {"mail-detail-menu", Start::mail, openMailMenu, "Ignore sender"},
    {"whatsapp-chat-menu", Start::whatsapp, openChatMenu, "Ignore this chat"},
};

/// The island of `start`, open on the view its cases begin from (for the
/// launcher: the launch screen; Tarnwick: the home; mail and WhatsApp:
/// their pill's card), with what it runs beside; `problem` says what did
/// not come up.
struct StartedIsland {
  std::optional<MailServers> servers;
  std::unique_ptr<HookedPemma> hooked;
  std::unique_ptr<PemmaOnX> plain;
  std::unique_ptr<MailOnScreen> mail;
  std::unique_ptr<LiveWhatsApp> whatsapp;
  std::unique_ptr<link_test::StandInParent> tarnwick;
  PemmaOnX* pemma = nullptr;
  std::string problem;
};

void startLauncher(StartedIsland& s) {
  s.hooked = std::make_unique<HookedPemma>();
  HookedPemma& pemma = *s.hooked;
  s.pemma = &pemma;
  pemma.readTexts = true;
  pemma.writeDefaults("{}");
  if (!pemma.startListening()) return void(s.problem = "pemma did not start");
  if (!pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s)) return void(s.problem = "the greeting did not end");
  // Claude Code started in two folders: the launch screen offers them.
  for (const char* name : {FOLDER_TOOLS, FOLDER_CAFE}) {
    const fs::path folder = pemma.home.path() / "projects" / name;
    fs::create_directories(folder);
    const json started{{"hook_event_name", "SessionStart"}, {"source", "startup"},
                       {"session_id", std::string("s-") + name}, {"cwd", folder.string()}};
    if (!pemma.relay(started).ok())
      return void(s.problem = "the relay failed");
  }
  if (!openIsland(pemma)) return void(s.problem = "the island stays shut");
  clickTab(pemma, 3);
  if (!steadyText(pemma, "New Claude Code session")) s.problem = "no launch screen: " + pemma.shownList();
}

void startTarnwick(StartedIsland& s) {
  s.plain = std::make_unique<PemmaOnX>();
  PemmaOnX& pemma = *s.plain;
  s.pemma = &pemma;
  pemma.readTexts = true;
  const fs::path feed = pemma.home.path() / "pemma-feed";
  fs::create_directories(feed);
  // As Tarnwick writes them: two projects, the first one's first session needing the user.
  namespace link = tarnwick_core::notch_link;
  link::FeedSessions sessions;
  sessions.projects = {
      {"p-api", "Application « Café » — l'API de réservation", "#E0A030",
       {{"s-1", SESSION_LOGIN, "Claude", link::Mark::NeedsYou, "Needs you", "faces/s-1-2-5-1.png", std::nullopt, {}},
        {"s-2", SESSION_DOCS, "Codex", link::Mark::Working, "Working", "faces/s-2-0-0-0.png", std::nullopt, {}}}},
      {"p-box", "┌─ box ─┐", "#3080C0",
       {{"s-3", "Build 🎉", "Claude", link::Mark::Working, "Working", "faces/s-3-0-0-0.png", std::nullopt, {}}}}};
  std::string settings = link_test::slurp(link_test::GOLDEN / "settings.json");
  settings.replace(settings.find("\"topRight\""), 10, "\"notch\"");
  if (!link_test::putSigned(feed, "settings.json", settings) ||
      !link_test::putSigned(feed, "sessions.json", link::write_sessions(sessions)))
    return void(s.problem = "the feed was not written");
  s.tarnwick = std::make_unique<link_test::StandInParent>();
  auto child = link_test::startLinked(pemma.env(), s.tarnwick->pid, feed, pemma.home.path() / "inbox", "(en)");
  if (!child) return void(s.problem = "pemma did not start");
  pemma.pid = *child;
  if (!pemma.waitForIsland(60s)) return void(s.problem = "no island");
  if (!pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s)) return void(s.problem = "the greeting did not end");
  if (!openIsland(pemma)) s.problem = "the island stays shut";
}

void startMail(StartedIsland& s) {
  s.servers.emplace(std::vector<Fixture>{{"Maria <maria@x.org>", MAIL_SUBJECT, "m1@x.org", MAR_7_2025}});
  if (!s.servers->problem.empty()) return void(s.problem = s.servers->problem);
  s.mail = std::make_unique<MailOnScreen>();
  MailOnScreen& pemma = *s.mail;
  s.pemma = &pemma;
  pemma.readTexts = true;
  const auto account = s.servers->savedAccount("3F0A6B2C-8D1E-4A7F-9C35-2B6E0D4F8A91");
  if (!account) return void(s.problem = "the password was not stored");
  pemma.writeDefaults(json{{"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_mail"])")}}},
                           {"mailAccounts", json::array({pemma::mailAccountJson(*account)})}}
                          .dump());
  pemma.extraEnv.emplace_back("PEMMA_MAIL_CA_FILE", s.servers->imap->cert().string());
  if (!pemma.startListening()) return void(s.problem = "pemma did not start");
  if (!pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s)) return void(s.problem = "the greeting did not end");
  if (!pemma.openMailCard()) s.problem = "no Mail card: " + pemma.shownList();
}

void startWhatsApp(StartedIsland& s) {
  s.whatsapp = std::make_unique<LiveWhatsApp>();
  LiveWhatsApp& pemma = *s.whatsapp;
  s.pemma = &pemma;
  pemma.readTexts = true;
  if (!pemma.gateway.running()) return void(s.problem = "no gateway");
  const json message{{"content", "¿Vienes mañana? 🎉"}, {"sender_display_name", CHAT_NAME}};
  if (const auto failed = startWithAnasChat(pemma, CHAT_NAME, message))
    return void(s.problem = *failed);
  if (!openIsland(pemma)) return void(s.problem = "the island stays shut");
  std::optional<std::pair<int, int>> pill;
  pemma.waitFor([&] { return (pill = pemma.pillIn("WhatsApp")).has_value(); }, 60s);
  if (!pill) return void(s.problem = "no WhatsApp pill: " + pemma.shownList());
  pemma.click(pill->first, pill->second);
}

/// Closes what a case opened with a click on the island's header, between
/// its tabs and its buttons, where nothing takes a click: true once no popup
/// or menu shows.
bool closePopups(PemmaOnX& pemma) {
  const auto open = [&] {
    const auto windows = pemma.shownWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [](const PemmaOnX::ShownWindow& w) { return w.kind == "popup" || w.kind == "menu"; });
  };
  return pemma.waitFor([&] {
    if (!open()) return true;
    const Box area = pemma.shapeExtents(ShapeBounding);
    pemma.click(area.x + area.w / 2, area.y + 21);
    return pemma.waitFor([&] { return !open(); }, 2s);
  }, 60s);
}

TEST(PemmaIslandPopupsChild, Run) {
  if (tw_test::bus_child_role() != "pemma-island-popups") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  std::optional<Start> running;
  auto island = std::make_unique<StartedIsland>();
  for (const PopupCase& c : POPUPS) {
    if (running != c.start) {
      island = std::make_unique<StartedIsland>();
      running = c.start;
      switch (c.start) {
        case Start::launcher: startLauncher(*island); break;
        case Start::tarnwick: startTarnwick(*island); break;
        case Start::mail: startMail(*island); break;
        case Start::whatsapp: startWhatsApp(*island); break;
      }
    }
    const std::string name = c.name;
    if (!island->problem.empty()) {
      result(name + ": " + island->problem);
      continue;
    }
    PemmaOnX& pemma = *island->pemma;
    std::string why;
    if (!c.open(pemma, why)) {
      result(name + ": " + why);
      continue;
    }
    const auto popup = steadyPopup(pemma, c.proof, c.kind);
    const Box area = pemma.shapeExtents(ShapeBounding);
    const int bottom = popup ? std::max(area.y + area.h, popup->box.y + popup->box.h) : area.y + area.h;
    pemma.screenshot("pemma-island-popup-" + name + ".png", area.x - 120, 0, area.w + 240, bottom + 40);
    if (!popup) {
      result(name + ": no popup shows \"" + c.proof + "\":\n" + pemma.shownList());
      continue;
    }
    const std::string faults = fitFaults(pemma, *popup, area);
    result(name + (faults.empty() ? ": fits" : ":" + faults));
    if (!closePopups(pemma)) result(name + ": a click beside it leaves it open");
  }
}

TEST(PemmaIslandPopupsOnX, EachPopupLiesInsideTheIslandItsTextsApart) {
  tw_test::TempHome home;
  std::vector<std::string> fitting;
  for (const PopupCase& c : POPUPS) fitting.push_back(std::string(c.name) + ": fits");
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaIslandPopupsChild.Run", "pemma-island-popups", home.path(), 900s),
            fitting);
}

}  // namespace
