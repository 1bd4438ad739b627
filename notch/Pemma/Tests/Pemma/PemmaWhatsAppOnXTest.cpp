// The real `pemma` with WhatsApp on, in a private session bus whose
// gnome-keyring holds the gateway's address and the webhook's secret, linked
// to a fake GOWA gateway on 127.0.0.1 that has one chat: the user opens the
// WhatsApp pill's card and the chat with the pointer, types a reply through
// the X server's keyboard, Shift+Return adds a line and Return sends both
// lines to the gateway; Escape closes the chat and leaves the island open on
// the list, so the keys typed after it reach no reply field, and a second
// Escape folds the island. The card's open button starts WhatsApp's
// desktop entry, else its web page, and says when neither opens. A right
// click on a row ignores its chat. The
// advanced group's "Start GOWA with Pemma" alone starts and ends the
// gateway child, now and at the next start.
// Screenshots: build/screenshots/pemma-whatsapp-*.png.

#include <gtest/gtest.h>

#include <fmt/chrono.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <platform/desktop/keychain.hpp>

#include "PemmaOnX.hpp"
#include "ScreenPixels.hpp"
#include "SettingsPemma.hpp"
#include "WhatsAppFakes.hpp"
#include "WhatsAppOnX.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using nlohmann::json;
using pemma_test::ANA;
using pemma_test::Box;
using pemma_test::LiveWhatsApp;
using pemma_test::isoNow;
using pemma_test::linkedDevice;
using pemma_test::startWithAnasChat;
using pemma_test::storeLink;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace keychain = platform::desktop::keychain;

using tw_test::result;

bool nearRgb(int r, int g, int b, unsigned want, int slack = 14) {
  return std::abs(r - int((want >> 16) & 255)) < slack && std::abs(g - int((want >> 8) & 255)) < slack &&
         std::abs(b - int(want & 255)) < slack;
}

/// A message to the webhook as GOWA signs it: "sha256=" and the HMAC of the body.
std::string postSigned(const fs::path& dir, int port, const std::string& secret, const std::string& body) {
  std::ofstream(dir / "post.py") << R"PY(
import hashlib, hmac, http.client, sys
port, secret, body = int(sys.argv[1]), sys.argv[2], sys.argv[3].encode()
sig = "sha256=" + hmac.new(secret.encode(), body, hashlib.sha256).hexdigest()
c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
c.request("POST", "/whatsapp", body=body, headers={"X-Hub-Signature-256": sig, "Content-Type": "application/json"})
print(c.getresponse().status)
)PY";
  platform::process::Command c{.argv = {"python3", (dir / "post.py").string(), std::to_string(port), secret, body}};
  c.timeout = 60s;
  auto r = platform::process::run(c);
  if (!r) return "python did not run";
  std::string out = r->out + r->err;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(PemmaWhatsAppChild, Run) {
  if (tw_test::bus_child_role() != "pemma-whatsapp") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  LiveWhatsApp pemma;
  if (!pemma.x.ok()) return result("no X server");
  if (!pemma.gateway.running()) return result("no gateway");
  auto& gateway = pemma.gateway;
  if (const auto failed = startWithAnasChat(pemma, "Ana", {{"content", "are you there?"}})) return result(*failed);
  result("linked");

  // The island opens on its pills; the WhatsApp pill's card lists the chat.
  pemma.click(800, 12);
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).h > 24; }, 10s)) return result("the island stays shut");
  std::this_thread::sleep_for(800ms);  // its opening settles
  pemma.click(898, 72);  // the WhatsApp pill
  std::this_thread::sleep_for(1500ms);
  pemma.screenshot("pemma-whatsapp-list.png");
  // The chat's row opens it (which loads its messages); its reply field has the keyboard.
  const auto loads = [&] { return gateway.requestsTo("GET", "/chat/" + ANA + "/messages").size(); };
  const std::size_t backfill = loads();
  pemma.click(653, 88);
  if (!pemma.waitFor([&] { return loads() > backfill; }, 30s))
  {
    std::string asked;
    for (const auto& r : gateway.requests()) asked += r.value("method", "") + " " + r.value("path", "") + "; ";
    pemma.screenshot("pemma-whatsapp-chat.png");
    return result("the row did not open the chat: " + asked);
  }
  result("chat open");
  std::this_thread::sleep_for(500ms);
  pemma.type("hola");
  pemma.key(XK_Return, {XK_Shift_L});
  pemma.type("amigo");
  std::this_thread::sleep_for(500ms);
  pemma.screenshot("pemma-whatsapp-draft.png");
  if (!pemma.sent().empty()) return result("Shift+Return sent the draft");
  pemma.key(XK_Return);
  if (!pemma.waitFor([&] { return !pemma.sent().empty(); }, 30s)) return result("Return sent nothing");
  const auto body = json::parse(pemma.sent()[0]["body"].get<std::string>(), nullptr, false);
  result("sent " + body.value("phone", "") + " " + json(body.value("message", "")).dump());
  std::this_thread::sleep_for(800ms);
  pemma.screenshot("pemma-whatsapp-sent.png");

  // Escape closes the chat, not the island: the list again, and what is
  // typed next reaches no reply field.
  pemma.key(XK_Escape);
  std::this_thread::sleep_for(800ms);
  pemma.screenshot("pemma-whatsapp-closed.png");
  if (pemma.shapeExtents(ShapeBounding).h <= 24) return result("Escape folded the island");
  pemma.type("again");
  pemma.key(XK_Return);
  // Nothing more is sent: given the time a send took above, twice over.
  std::this_thread::sleep_for(3s);
  if (pemma.sent().size() != 1) return result("a closed chat sent " + pemma.sent().back()["body"].get<std::string>());
  result("closed");
  // The row opens it again, with an empty field; Escape closes it, and a
  // second Escape, with no chat open, folds the island.
  const std::size_t opened = loads();
  pemma.click(653, 88);
  if (!pemma.waitFor([&] { return loads() > opened; }, 30s)) return result("the row did not open the chat again");
  std::this_thread::sleep_for(500ms);
  pemma.key(XK_Return);
  std::this_thread::sleep_for(3s);
  if (pemma.sent().size() != 1) return result("the draft came back: " + pemma.sent().back()["body"].get<std::string>());
  pemma.key(XK_Escape);
  std::this_thread::sleep_for(800ms);
  if (pemma.shapeExtents(ShapeBounding).h <= 24) return result("Escape folded the island with the chat");
  pemma.key(XK_Escape);
  result(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 10s) ? "folded" : "a second Escape left it open");
}

TEST(PemmaWhatsApp, TheReplyFieldTakesTheKeyboardsReturnShiftReturnAndEscape) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaWhatsAppChild.Run", "pemma-whatsapp", home.path(), 300s),
            (std::vector<std::string>{"linked", "chat open",
                                      "sent " + ANA + " " + json("hola\namigo").dump(), "closed", "folded"}));
}

// A bubble's text is selected with a drag and Ctrl+C puts it on the X
// clipboard, where another program (xclip) reads it; a click in the reply
// field gives it the keyboard again, and Shift+Return there breaks the line
// where the cursor stands, not at the draft's end.
TEST(PemmaWhatsAppCopyChild, Run) {
  if (tw_test::bus_child_role() != "pemma-whatsapp-copy") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  LiveWhatsApp pemma;
  pemma.readTexts = true;
  if (!pemma.x.ok()) return result("no X server");
  if (!pemma.gateway.running()) return result("no gateway");
  auto& gateway = pemma.gateway;
  const std::string words = "¿Cenamos en Málaga?";
  if (const auto failed =
          startWithAnasChat(pemma, "Ana Núñez", {{"sender_display_name", "Ana Núñez"}, {"content", words}}))
    return result(*failed);
  pemma.click(800, 12);
  std::optional<std::pair<int, int>> pill;
  if (!pemma.waitFor([&] { return (pill = pemma.pillIn("WhatsApp")).has_value(); }, 30s))
    return result("no WhatsApp pill:\n" + pemma.shownList());
  std::this_thread::sleep_for(800ms);  // the opening settles
  pemma.click(pill->first, pill->second);
  std::optional<pemma_test::PemmaOnX::ShownText> row;
  if (!pemma.waitFor([&] { return (row = pemma.shown("Ana Núñez")).has_value(); }, 30s))
    return result("no chat row:\n" + pemma.shownList());
  std::this_thread::sleep_for(800ms);
  row = pemma.shown("Ana Núñez");
  pemma.click(row->middle().first, row->middle().second);
  std::optional<pemma_test::PemmaOnX::ShownText> bubble;
  if (!pemma.waitFor([&] { return (bubble = pemma.shown(words)).has_value(); }, 30s))
    return result("the chat did not open:\n" + pemma.shownList());
  std::this_thread::sleep_for(800ms);  // its scroll to the newest ends
  bubble = pemma.shown(words);
  result("chat open");

  // A drag from before the text's first character to past its last, then
  // Ctrl+C (Control held while a frame sees the C), until xclip reads it.
  const auto clipboard = [&] {
    platform::process::Command command{.argv = {"xclip", "-o", "-selection", "clipboard"},
                                       .env_set = {{"DISPLAY", pemma.x.display()}}};
    command.timeout = 10s;
    auto out = platform::process::run(command);
    return out && out->ok() ? out->out : std::string();
  };
  const int y = bubble->middle().second;
  std::string copied;
  const bool copiedAll = pemma.waitFor([&] {
    pemma.x.move(bubble->x - 2, y);
    std::this_thread::sleep_for(300ms);
    pemma.x.button(true);
    for (int step = 1; step <= 6; ++step) {
      std::this_thread::sleep_for(120ms);
      pemma.x.move(bubble->x - 2 + (bubble->w + 8) * step / 6, y);
    }
    std::this_thread::sleep_for(300ms);
    pemma.x.button(false);
    std::this_thread::sleep_for(300ms);
    XTestFakeKeyEvent(pemma.x.x(), XKeysymToKeycode(pemma.x.x(), XK_Control_L), True, CurrentTime);
    XSync(pemma.x.x(), False);
    std::this_thread::sleep_for(200ms);
    pemma.key(XK_c);
    std::this_thread::sleep_for(200ms);
    XTestFakeKeyEvent(pemma.x.x(), XKeysymToKeycode(pemma.x.x(), XK_Control_L), False, CurrentTime);
    XSync(pemma.x.x(), False);
    copied = clipboard();
    return copied == words;
  }, 60s);
  pemma.screenshot("pemma-whatsapp-selected.png");
  result(copiedAll ? "copied " + copied : "the clipboard holds \"" + copied + "\"");

  // The reply field, clicked at its placeholder, takes the keyboard again.
  std::optional<pemma_test::PemmaOnX::ShownText> field = pemma.shown("Reply…");
  if (!field) return result("no reply field:\n" + pemma.shownList());
  pemma.click(field->middle().first, field->middle().second);
  std::this_thread::sleep_for(500ms);
  pemma.type("holaamigo");
  for (int i = 0; i < 5; ++i) pemma.key(XK_Left);
  pemma.key(XK_Return, {XK_Shift_L});
  std::this_thread::sleep_for(500ms);
  if (!pemma.sent().empty()) return result("Shift+Return sent the draft");
  pemma.key(XK_Return);
  if (!pemma.waitFor([&] { return !pemma.sent().empty(); }, 30s)) return result("Return sent nothing");
  const auto body = json::parse(pemma.sent()[0]["body"].get<std::string>(), nullptr, false);
  result("sent " + json(body.value("message", "")).dump());
}

TEST(PemmaWhatsApp, ABubblesTextIsCopiedAndShiftReturnBreaksAtTheCursor) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaWhatsAppCopyChild.Run", "pemma-whatsapp-copy", home.path(), 300s),
            (std::vector<std::string>{"chat open", "copied ¿Cenamos en Málaga?", "sent " + json("hola\namigo").dump()}));
}

// The real pemma starts the gateway it was told to (a stand-in script that
// records its pid and arguments and waits); a signed webhook from outside
// becomes a message announced on the WhatsApp pill (its green badge), and an
// unsigned one is refused; in the opened chat the send button sends the
// typed reply and the back arrow goes back to the list; SIGTERM quits the
// program and ends the gateway with it.
TEST(PemmaWhatsAppWebhookChild, Run) {
  if (tw_test::bus_child_role() != "pemma-whatsapp-webhook") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  LiveWhatsApp pemma;
  if (!pemma.x.ok()) return result("no X server");
  if (!pemma.gateway.running()) return result("no gateway");
  auto& gateway = pemma.gateway;
  linkedDevice(gateway);
  gateway.route("GET", "/chats", 200,
                json{{"results", {{"data", {{{"jid", ANA}, {"name", "Ana"}, {"last_message_time", isoNow(600s)}}}}}}}
                    .dump());
  gateway.route("GET", "/chat/" + ANA + "/messages", 200,
                json{{"results",
                      {{"data",
                        {{{"id", "a1"}, {"chat_jid", ANA}, {"sender_jid", ANA}, {"content", "are you there?"},
                          {"timestamp", isoNow(600s)}}}}}}}
                    .dump());
  gateway.route("POST", "/send/message", 200, R"({"code":"SUCCESS","results":{"message_id":"SENT1"}})");
  const std::string secret = "a-webhook-secret-of-some-length";
  if (!storeLink(gateway.url(), secret)) return result("the keyring took no items");
  const fs::path dir = pemma.home.path();
  const fs::path script = dir / "tools" / "gowa";
  fs::create_directories(script.parent_path());
  std::ofstream(script) << "#!/bin/sh\necho $$ > " << (dir / "gowa.pid").string() << "\nprintf '%s\\n' \"$@\" > "
                        << (dir / "gowa.args").string() << "\nexec sleep 600\n";
  fs::permissions(script, fs::perms::owner_all);
  const int port = pemma_test::freePort();
  pemma.writeDefaults(json{{"whatsappEnabled", true},
                           {"whatsappPort", port},
                           {"whatsappAutoStartGOWA", true},
                           {"whatsappGOWAPath", script.string()},
                           {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_whatsapp"])")}}}}
                          .dump());
  if (!pemma.start()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 30s)) return result("the greeting did not end");
  if (!pemma.waitFor([&] { return !gateway.requestsTo("GET", "/chat/" + ANA + "/messages").empty(); }, 60s))
    return result("no backfill: " + pemma.log());
  // The gateway child: its arguments, and its pid in the log.
  pid_t child = 0;
  pemma.waitFor([&] {
    std::ifstream in(dir / "gowa.pid");
    return bool(in >> child) && pemma.log().find("[WhatsApp] GOWA started (pid " + std::to_string(child) + ")") != std::string::npos;
  }, 60s);
  std::ifstream argsIn(dir / "gowa.args");
  std::string args((std::istreambuf_iterator<char>(argsIn)), {});
  std::replace(args.begin(), args.end(), '\n', ' ');
  result(child > 0 ? "gateway started: " + args : "no gateway started: " + pemma.log());

  // The island opened: the pill has no badge yet.
  pemma.click(800, 12);
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).h > 24; }, 10s)) return result("the island stays shut");
  std::this_thread::sleep_for(1500ms);  // its opening settles
  const Box island = pemma.shapeExtents(ShapeBounding);
  const auto badge = [&] {
    return pemma_test::pixelsWhere(pemma, island, [](int r, int g, int b) { return nearRgb(r, g, b, 0x22C55E, 10); }).second;
  };
  const int before = badge();
  // An unsigned message is refused and announces nothing; a signed one is announced.
  const std::string payload = json{{"event", "message"},
                                   {"device_id", "d1"},
                                   {"payload",
                                    {{"id", "W1"}, {"chat_id", ANA}, {"from", ANA}, {"sender_display_name", "Ana"},
                                     {"body", "dinner at eight?"}, {"timestamp", isoNow()}}}}
                                  .dump();
  const std::string forged = postSigned(dir, port, "not-the-secret", payload);
  std::this_thread::sleep_for(2s);
  const int afterForged = badge();
  const std::string answered = postSigned(dir, port, secret, payload);
  const bool announced = pemma.waitFor([&] { return badge() > before + 40; }, 30s);
  pemma.screenshot("pemma-whatsapp-announced.png", island.x - 20, 0, island.w + 40, island.h + 20);
  result("forged " + forged + (afterForged > before + 40 ? " announced" : " not announced") + ", signed " + answered +
         (announced ? " announced" : " not announced"));

  // The pill's card, the chat opened from its row.
  pemma.click(898, 72);
  std::this_thread::sleep_for(1500ms);
  const auto loads = [&] { return gateway.requestsTo("GET", "/chat/" + ANA + "/messages").size(); };
  const std::size_t backfill = loads();
  pemma.click(653, 88);
  if (!pemma.waitFor([&] { return loads() > backfill; }, 30s)) return result("the row did not open the chat");
  std::this_thread::sleep_for(800ms);
  pemma.type("yes");
  std::this_thread::sleep_for(800ms);
  // The send button: the card's lowest, rightmost green circle, full strength once there is a draft.
  const Box lower{island.x + island.w / 3, island.y + island.h / 2, island.w * 2 / 3, island.h / 2};
  const auto button = pemma_test::pixelsWhere(pemma, lower, [](int r, int g, int b) { return nearRgb(r, g, b, 0x25D366, 8); });
  pemma.screenshot("pemma-whatsapp-draft-button.png", island.x - 20, 0, island.w + 40, island.h + 20);
  if (button.second < 40) return result("no send button: " + std::to_string(button.second));
  pemma.click(button.first.first, button.first.second);
  if (!pemma.waitFor([&] { return !pemma.sent().empty(); }, 30s)) return result("the send button sent nothing");
  const auto body = json::parse(pemma.sent()[0]["body"].get<std::string>(), nullptr, false);
  result("sent " + json(body.value("message", "")).dump());
  std::this_thread::sleep_for(800ms);
  pemma.screenshot("pemma-whatsapp-sent-by-button.png", island.x - 20, 0, island.w + 40, island.h + 20);
  // The back arrow: the grey chevron at the header's left.
  const Box header{island.x, island.y + 24, island.w / 2, 60};
  const auto arrow = pemma_test::pixelsWhere(pemma, header, [](int r, int g, int b) { return nearRgb(r, g, b, 0x6B7079, 6); });
  if (arrow.second < 6) return result("no back arrow");
  pemma.click(arrow.first.first, arrow.first.second);
  std::this_thread::sleep_for(1200ms);
  pemma.screenshot("pemma-whatsapp-back.png", island.x - 20, 0, island.w + 40, island.h + 20);
  // Back on the list: what is typed reaches no reply field.
  pemma.type("more");
  pemma.key(XK_Return);
  std::this_thread::sleep_for(3s);
  result(pemma.sent().size() == 1 && pemma.shapeExtents(ShapeBounding).h > 24 ? "back on the list" : "still in the chat");

  // Quitting ends the gateway Pemma started.
  ::kill(pemma.pid, SIGTERM);
  const int status = pemma.waitExit(60s);
  const bool gone = pemma.waitFor([&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
  }, 20s);
  result(std::string("quit ") + std::to_string(status) + (gone ? ", gateway ended" : ", gateway still running"));
}

TEST(PemmaWhatsApp, AWebhookIsAnnouncedTheButtonsWorkAndQuittingEndsTheGateway) {
  tw_test::TempHome home;
  const auto lines = tw_test::run_in_private_bus("PemmaWhatsAppWebhookChild.Run", "pemma-whatsapp-webhook", home.path(), 300s);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("gateway started: rest --host=127.0.0.1 --port="), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("--auto-download-media=false"), std::string::npos) << lines[0];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"forged 401 not announced, signed 200 announced", "sent \"yes\"", "back on the list",
                                      "quit 0, gateway ended"}));
}

// The card while the gateway cannot be reached: the link's state and
// "Settings…", which opens Pemma's settings on the Integrations section.
TEST(PemmaWhatsAppSettingsChild, Run) {
  if (tw_test::bus_child_role() != "pemma-whatsapp-settings") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  pemma_test::SettingsPemma pemma;
  if (!pemma.x.ok()) return result("no X server");
  // A gateway address where nothing listens.
  const std::string url = "http://127.0.0.1:" + std::to_string(pemma_test::freePort());
  if (!storeLink(url)) return result("the keyring took no items");
  pemma.writeDefaults(json{{"hotkeyEnabled", true},
                           {"whatsappEnabled", true},
                           {"whatsappPort", pemma_test::freePort()},
                           {"settingsSection", "general"},
                           {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_whatsapp"])")}}}}
                          .dump());
  if (!pemma.startListening()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s)) return result("no closed island");
  pemma.click(800, 12);
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) return result("not opened");
  const Box island = pemma.shapeExtents(ShapeBounding);
  pemma.click(898, 72);  // the WhatsApp pill
  // The link's red dot (the gateway does not answer), once the card has
  // moved in and stands still; "Settings…" is the line under it, from the
  // dot's left edge.
  std::pair<std::pair<int, int>, int> dot{{0, 0}, 0};
  pemma.waitFor([&] {
    const auto before = dot;
    std::this_thread::sleep_for(300ms);
    dot = pemma_test::pixelsWhere(pemma, {island.x + 100, island.y + 70, 120, 30},
                                  [](int r, int g, int b) { return nearRgb(r, g, b, 0xF4505E, 40); });
    return dot.second >= 6 && dot.first == before.first;
  }, 60s);
  // Its grey text, anti-aliased: light, a little bluish.
  const auto link = pemma_test::pixelsWhere(pemma, {dot.first.first - 4, dot.first.second + 12, 60, 16}, [](int r, int g, int b) {
    return r > 80 && b >= r && b - r < 30 && std::abs(g - r) < 12;
  });
  pemma.screenshot("pemma-whatsapp-settings-link.png", island.x - 20, 0, island.w + 40, island.h + 20);
  if (link.second < 20)
    return result("no Settings… on the card: dot " + std::to_string(dot.first.first - island.x) + "," +
                  std::to_string(dot.first.second - island.y) + " of " + std::to_string(dot.second) + ", " + std::to_string(link.second));
  result("card offers the settings");
  pemma.click(link.first.first, link.first.second);
  const bool shown = pemma.waitFor([&] { return (pemma.settings = pemma.findSettings()) != 0; }, 60s);
  if (!shown) pemma.screenshot("pemma-whatsapp-settings-link-pressed.png", island.x - 20, 0, island.w + 40, island.h + 20);
  std::string section;
  pemma.waitFor([&] {
    const json j = json::parse(pemma.defaultsText(), nullptr, false);
    section = j.is_discarded() ? "" : j.value("settingsSection", "");
    return section == "integrations";
  }, 30s);
  if (shown) pemma.shot("pemma-whatsapp-settings-opened.png");
  result(std::string(shown ? "settings shown" : "no settings window") + " on " + section);
}

TEST(PemmaWhatsApp, TheCardsSettingsLinkOpensTheIntegrations) {
  tw_test::TempHome home;
  const auto lines = tw_test::run_in_private_bus("PemmaWhatsAppSettingsChild.Run", "pemma-whatsapp-settings", home.path(),
                                                 std::chrono::seconds(300));
  EXPECT_EQ(lines, (std::vector<std::string>{"card offers the settings", "settings shown on integrations"}));
}

// The card's open button opens what this computer has: WhatsApp's desktop
// entry when one is installed (started by a `gio` stand-in that records its
// arguments), else WhatsApp's web page through an `xdg-open` stand-in; when
// that opener fails too, the island says so in words.
TEST(PemmaWhatsAppOpenChild, Run) {
  if (tw_test::bus_child_role() != "pemma-whatsapp-open") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  LiveWhatsApp pemma;
  if (!pemma.x.ok()) return result("no X server");
  if (!pemma.gateway.running()) return result("no gateway");
  pemma.readTexts = true;
  linkedDevice(pemma.gateway);
  pemma.gateway.route("GET", "/chats", 200, json{{"results", {{"data", json::array()}}}}.dump());
  if (!storeLink(pemma.gateway.url())) return result("the keyring took no items");
  const fs::path bin = pemma.home.path() / "stub-bin", opened = pemma.home.path() / "opened.txt",
                 launched = pemma.home.path() / "launched.txt", status = pemma.home.path() / "xdg-open-status";
  const fs::path entry = pemma.home.path() / "data" / "applications" / "whatsapp-desktop.desktop";
  fs::create_directories(bin);
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=WhatsApp — Escritorio\nExec=true\n";
  std::ofstream(status) << "0";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\nexit $(cat '"
                                  << status.string() << "')\n";
  std::ofstream(bin / "gio") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << launched.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  fs::permissions(bin / "gio", fs::perms::owner_all);
  pemma.extraEnv = {{"PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}};
  pemma.writeDefaults(json{{"whatsappEnabled", true},
                           {"whatsappPort", pemma_test::freePort()},
                           {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_whatsapp"])")}}}}
                          .dump());
  if (!pemma.start()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 30s)) return result("the greeting did not end");
  const auto lines = [](const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  // The WhatsApp card on show (its pill pressed when another card shows),
  // then its open button: on the title's line, 8 points left of the
  // island's middle.
  const auto pressOpen = [&] {
    std::optional<pemma_test::PemmaOnX::ShownText> title;
    const bool onShow = pemma.waitFor([&] {
      if (pemma.shapeExtents(ShapeBounding).w != 640) {
        pemma.click(800, 12);
        return false;
      }
      const Box island = pemma.shapeExtents(ShapeBounding);
      for (const auto& t : pemma.shownTexts())
        if (t.text == "WhatsApp" && t.x < island.x + island.w / 2) title = t;
      if (title) return true;
      if (auto pill = pemma.pillIn("WhatsApp")) pemma.click(pill->first, pill->second);
      std::this_thread::sleep_for(500ms);
      return false;
    }, 60s);
    if (!onShow) return false;
    std::this_thread::sleep_for(800ms);  // the card stands still
    const Box island = pemma.shapeExtents(ShapeBounding);
    pemma.screenshot("pemma-whatsapp-open-button.png", island.x - 20, 0, island.w + 40, island.h + 20);
    pemma.click(island.x + island.w / 2 - 8, title->middle().second);
    return true;
  };
  const auto shownNote = [&] { return pemma.shown("WhatsApp could not open"); };

  if (!pressOpen()) return result("no WhatsApp pill:\n" + pemma.shownList());
  const bool started = pemma.waitFor([&] { return !lines(launched).empty(); }, 30s);
  result(started && lines(launched).back() == "launch " + entry.string() ? "the desktop entry launched"
         : started ? "gio ran: " + lines(launched).back()
                   : "no desktop entry launched:\n" + pemma.shownList());
  std::this_thread::sleep_for(1s);
  result(lines(opened).empty() ? "no page" : "a page too: " + lines(opened).front());

  fs::remove(entry);
  if (!pressOpen()) return result("no WhatsApp pill the second time");
  const bool page = pemma.waitFor([&] { return !lines(opened).empty(); }, 30s);
  result(page ? "xdg-open " + lines(opened).front() : "nothing opened");
  std::this_thread::sleep_for(2s);
  result(shownNote() ? "a failure said" : "nothing said");

  std::ofstream(status, std::ios::trunc) << "4";
  if (!pressOpen()) return result("no WhatsApp pill the third time");
  std::optional<pemma_test::PemmaOnX::ShownText> note;
  const bool said = pemma.waitFor([&] { return (note = shownNote()).has_value(); }, 30s);
  std::this_thread::sleep_for(1500ms);  // the island has grown to the note
  pemma.screenshot("pemma-whatsapp-open-failed.png");
  result(said ? "said: " + note->text : "nothing said:\n" + pemma.shownList());
}

TEST(PemmaWhatsApp, TheCardsOpenButtonStartsTheDesktopEntryElseTheWebPageAndSaysWhenNeitherOpens) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaWhatsAppOpenChild.Run", "pemma-whatsapp-open", home.path(), 300s),
            (std::vector<std::string>{"the desktop entry launched", "no page", "xdg-open https://web.whatsapp.com/",
                                      "nothing said",
                                      "said: WhatsApp could not open: no WhatsApp app is installed, and "
                                      "https://web.whatsapp.com/ did not open in a browser (xdg-open ended with status 4)."}));
}

// A right click on a chat's row in the card opens its menu; "Ignore this
// chat" there takes the chat off the card and stores it with the ignored
// chats; the other chat's row takes its place.
TEST(PemmaWhatsAppIgnoreChild, Run) {
  if (tw_test::bus_child_role() != "pemma-whatsapp-ignore") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  LiveWhatsApp pemma;
  if (!pemma.x.ok()) return result("no X server");
  if (!pemma.gateway.running()) return result("no gateway");
  pemma.readTexts = true;
  auto& gateway = pemma.gateway;
  const std::string rui = "15550002222@s.whatsapp.net";
  linkedDevice(gateway);
  gateway.route("GET", "/chats", 200,
                json{{"results", {{"data", {{{"jid", ANA}, {"name", "Ana"}, {"last_message_time", isoNow(60s)}},
                                            {{"jid", rui}, {"name", "Rui"}, {"last_message_time", isoNow(120s)}}}}}}}
                    .dump());
  struct Chat {
    std::string jid, id, sender, text;
  };
  for (const Chat& c : {Chat{ANA, "a1", "Ana", "are you there?"}, Chat{rui, "r1", "Rui", "see you"}})
    gateway.route("GET", "/chat/" + c.jid + "/messages", 200,
                  json{{"results",
                        {{"data", {{{"id", c.id}, {"chat_jid", c.jid}, {"sender_jid", c.jid},
                                    {"sender_display_name", c.sender}, {"content", c.text},
                                    {"timestamp", isoNow(60s)}}}}}}}
                      .dump());
  if (!storeLink(gateway.url())) return result("the keyring took no items");
  pemma.writeDefaults(json{{"whatsappEnabled", true},
                           {"whatsappPort", pemma_test::freePort()},
                           {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_whatsapp"])")}}}}
                          .dump());
  if (!pemma.start()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 30s)) return result("the greeting did not end");
  if (!pemma.waitFor([&] { return !gateway.requestsTo("GET", "/chat/" + rui + "/messages").empty(); }, 60s))
    return result("no backfill: " + pemma.log());
  pemma.click(800, 12);
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).h > 24; }, 60s)) return result("the island stays shut");
  std::optional<std::pair<int, int>> pill;
  pemma.waitFor([&] { return (pill = pemma.pillIn("WhatsApp")).has_value(); }, 60s);
  if (!pill) return result("no WhatsApp pill");
  pemma.click(pill->first, pill->second);
  // The newest chat's row first, Ana's (named after the name her message
  // carries), once the card stands still with Rui's under it.
  std::optional<std::pair<int, int>> ana, before;
  pemma.waitFor([&] {
    before = ana;
    std::this_thread::sleep_for(300ms);
    const auto shown = pemma.shown("Ana");
    ana = shown ? std::optional(shown->middle()) : std::nullopt;
    return ana && ana == before && pemma.shown("Rui");
  }, 60s);
  const Box island = pemma.shapeExtents(ShapeBounding);
  pemma.screenshot("pemma-whatsapp-ignore-list.png", island.x - 20, 0, island.w + 40, island.h + 20);
  if (!ana) return result("no row");
  result(pemma.shown("Rui") ? "both rows" : "Ana's row alone");
  // The right button on Ana's row; the menu opens at the pointer, its one
  // entry just under and right of it.
  Display* d = pemma.x.x();
  pemma.x.move(ana->first, ana->second);
  std::this_thread::sleep_for(300ms);
  XTestFakeButtonEvent(d, 3, True, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(100ms);
  XTestFakeButtonEvent(d, 3, False, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(800ms);
  pemma.screenshot("pemma-whatsapp-ignore-menu.png", island.x - 20, 0, island.w + 40, island.h + 20);
  pemma.click(ana->first + 30, ana->second + 14);
  const auto ignored = [&] {
    std::ifstream in(pemma.home.path() / "config" / "Pemma" / "defaults.json");
    const json j = json::parse(in, nullptr, false);
    return !j.is_discarded() && j.contains("whatsappIgnored") && j["whatsappIgnored"].dump().find("15550001111") != std::string::npos;
  };
  const bool stored = pemma.waitFor([&] { return ignored(); }, 60s);
  const bool gone = pemma.waitFor([&] { return !pemma.shown("Ana") && pemma.shown("Rui"); }, 60s);
  pemma.screenshot("pemma-whatsapp-ignored.png", island.x - 20, 0, island.w + 40, island.h + 20);
  result(std::string(stored ? "Ana stored as ignored" : "nothing stored") + (gone ? ", her row gone, Rui's kept" : ", the rows unchanged"));
}

TEST(PemmaWhatsApp, ARightClickOnAChatsRowIgnoresIt) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaWhatsAppIgnoreChild.Run", "pemma-whatsapp-ignore", home.path(), 300s),
            (std::vector<std::string>{"both rows", "Ana stored as ignored, her row gone, Rui's kept"}));
}

// The advanced group's "Start GOWA with Pemma" on its own, in the real
// settings window: the gateway's path is stored already, so the switch alone
// decides. Off at the start: no gateway runs. Ticked: stored, and the
// gateway starts at once; unticked: stored, and it ends; ticked again, it
// starts again, and quitting ends it. The next start runs it as the stored
// switch says: on, it starts with Pemma; switched off and Pemma started
// again, none runs. The executable's path typed in its field moves the
// gateway to the new one.
TEST(PemmaWhatsAppAutoStartChild, Run) {
  if (tw_test::bus_child_role() != "pemma-whatsapp-autostart") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  pemma_test::SettingsPemma pemma;
  if (!pemma.x.ok()) return result("no X server");
  pemma_test::FakeGateway gateway;
  if (!gateway.running()) return result("no gateway");
  linkedDevice(gateway);
  gateway.route("GET", "/chats", 200, R"({"results":{"data":[]}})");
  if (!storeLink(gateway.url())) return result("the keyring took no items");
  // The gateway stand-in: each start adds its pid to a list, then it waits.
  const fs::path dir = pemma.home.path();
  const fs::path script = dir / "tools" / "gowa", pids = dir / "gowa.pids";
  fs::create_directories(script.parent_path());
  std::ofstream(script) << "#!/bin/sh\necho $$ >> " << pids.string() << "\nexec sleep 600\n";
  fs::permissions(script, fs::perms::owner_all);
  pemma.writeDefaults(json{{"hotkeyEnabled", true},
                           {"whatsappEnabled", true},
                           {"whatsappPort", pemma_test::freePort()},
                           {"whatsappAutoStartGOWA", false},
                           {"whatsappGOWAPath", script.string()},
                           {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_whatsapp"])")}}}}
                          .dump());
  const auto started = [&] {
    std::vector<pid_t> out;
    std::ifstream in(pids);
    for (pid_t p = 0; in >> p;) out.push_back(p);
    return out;
  };
  const auto alive = [](pid_t p) {
    std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
    std::string line;
    return std::getline(stat, line) && line.find(") Z ") == std::string::npos;
  };
  const auto stored = [&]() -> std::string {
    const json j = json::parse(pemma.defaultsText(), nullptr, false);
    if (j.is_discarded() || !j.contains("whatsappAutoStartGOWA")) return "nothing";
    return j["whatsappAutoStartGOWA"].dump();
  };
  // The log's lines that say a gateway child was started.
  const auto startsLogged = [&] {
    const std::string log = pemma.log();
    std::size_t n = 0;
    for (auto at = log.find("[WhatsApp] GOWA started (pid "); at != std::string::npos; at = log.find("[WhatsApp] GOWA started (pid ", at + 1))
      ++n;
    return n;
  };
  // Pemma started: once it has asked the gateway for its devices, the
  // gateway child has been started (and logged) or not: that comes first.
  const auto startPemma = [&](const std::string& when) {
    const std::size_t asked = gateway.requestsTo("GET", "/devices").size();
    const std::size_t before = started().size(), logged = startsLogged();
    if (!pemma.startListening()) return result(when + ": pemma did not start");
    if (!pemma.waitFor([&] { return gateway.requestsTo("GET", "/devices").size() > asked; }, 60s))
      return result(when + ": the gateway was never asked: " + pemma.log());
    if (startsLogged() == logged) return result(when + (started().size() == before ? ": no gateway" : ": a gateway not logged"));
    const bool runs = pemma.waitFor([&] { return started().size() > before && alive(started().back()); }, 60s);
    result(when + (runs ? ": gateway started" : ": a gateway logged, not running"));
  };
  // Settings ▸ Integrations found by the search, the advanced group opened
  // by its arrow: the first light pixel under the ignored chats' field (220
  // points wide), at the field's left edge.
  const auto openAdvanced = [&]() -> bool {
    if (!pemma.openFromIsland() || !pemma.revealBySearch("GOWA")) return false;
    const auto ignore = pemma.stillField([](const std::vector<Box>& boxes) -> std::optional<Box> {
      for (const Box& b : boxes)
        if (b.w >= 210 && b.w <= 230) return b;
      return std::nullopt;
    });
    if (!ignore) return false;
    std::optional<std::pair<int, int>> arrow;
    XImage* image = pemma.current() ? pemma.quietImage(pemma.settings, 0, 0, pemma.frame.width, pemma.frame.height) : nullptr;
    for (int yy = ignore->y + ignore->h + 2; image && yy < pemma.frame.height && !arrow; ++yy)
      for (int xx = ignore->x - 2; xx < ignore->x + 12 && !arrow; ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        if (((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 200 && (p & 255) > 200) arrow = std::make_pair(xx, yy);
      }
    if (image) XDestroyImage(image);
    if (!arrow) return false;
    // Open once the gateway's address field (300 points wide) shows under it.
    pemma.clickIn(arrow->first + 3, arrow->second + 3);
    const bool open = pemma.waitFor([&] {
      const auto boxes = pemma.fields();
      return std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) { return b.w >= 290 && b.w <= 310 && b.y > arrow->second; });
    }, 30s);
    pemma.shot("pemma-whatsapp-autostart-advanced.png");
    if (!open)
      result(fmt::format("not opened: arrow at {},{} under the field {},{} {}x{}", arrow->first, arrow->second, ignore->x, ignore->y,
                         ignore->w, ignore->h));
    return open;
  };
  const auto quit = [&] {
    const std::vector<pid_t> children = started();
    ::kill(pemma.pid, SIGTERM);
    const int status = pemma.waitExit(60s);
    const bool ended = pemma.waitFor([&] { return std::none_of(children.begin(), children.end(), alive); }, 30s);
    result("quit " + std::to_string(status) + (ended ? ", no gateway left" : ", a gateway still runs"));
  };
  // The switch: the last square box above the port's field, once the pane
  // stands still (the advanced group opened and the pane scrolled to its end).
  const auto autoStartBox = [&] {
    pemma.scrollDown(20);
    return pemma.stillField([](const std::vector<Box>& boxes) -> std::optional<Box> {
      const auto port = std::find_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.w >= 70 && b.w <= 90 && b.h < 30; });
      if (port == boxes.end()) return std::nullopt;
      std::optional<Box> square;
      for (auto b = boxes.begin(); b != port; ++b)
        if (b->w < 30 && std::abs(b->w - b->h) <= 4) square = *b;
      return square;
    });
  };
  const auto press = [&](const std::string& want, bool runs, const std::string& name) {
    const auto box = autoStartBox();
    if (!box) {
      pemma.shot("pemma-whatsapp-autostart-missing.png");
      return result("no switch");
    }
    const std::size_t before = started().size();
    const std::vector<pid_t> children = started();
    pemma.clickIn(box->x + box->w / 2, box->y + box->h / 2);
    const bool isStored = pemma.waitFor([&] { return stored() == want; }, 60s);
    const bool followed = pemma.waitFor([&] {
      if (runs) return started().size() > before && alive(started().back());
      return std::none_of(children.begin(), children.end(), alive);
    }, 60s);
    // The window follows: the executable's path field shows under the
    // switch while it is on.
    const auto pathShown = [&] {
      const auto boxes = pemma.fields();
      const auto port = std::find_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.w >= 70 && b.w <= 90 && b.h < 30; });
      std::optional<Box> square;
      for (auto b = boxes.begin(); b != port; ++b)
        if (b->w < 30 && std::abs(b->w - b->h) <= 4) square = *b;
      return square && std::any_of(boxes.begin(), port, [&](const Box& b) { return b.w >= 290 && b.w <= 310 && b.y > square->y; });
    };
    const bool shown = pemma.waitFor([&] { return pathShown() == runs; }, 30s);
    pemma.shot("pemma-whatsapp-autostart-" + name + ".png");
    result(name + ": stored " + (isStored ? want : stored()) + (followed ? (runs ? ", gateway started" : ", gateway ended") : ", not followed") +
           (shown ? "" : ", the window does not follow"));
  };

  startPemma("first start, switched off");
  if (!openAdvanced()) return result((pemma.shot("pemma-whatsapp-autostart-block.png"), "no advanced group"));
  press("true", true, "ticked");
  press("false", false, "unticked");
  press("true", true, "ticked again");
  // Another executable's path typed over the stored one, then Return: stored,
  // and the gateway started again from it (it notes its own pid too).
  {
    const fs::path other = dir / "tools" / "gowa-2", otherPid = dir / "gowa-2.pid";
    std::ofstream(other) << "#!/bin/sh\necho $$ >> " << pids.string() << "\necho $$ > " << otherPid.string() << "\nexec sleep 600\n";
    fs::permissions(other, fs::perms::owner_all);
    const std::vector<pid_t> before = started();
    const auto path = pemma.stillField([](const std::vector<Box>& boxes) -> std::optional<Box> {
      const auto port = std::find_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.w >= 70 && b.w <= 90 && b.h < 30; });
      std::optional<Box> square, field;
      for (auto b = boxes.begin(); b != port; ++b) {
        if (b->w < 30 && std::abs(b->w - b->h) <= 4) square = *b;
        if (square && b->w >= 290 && b->w <= 310 && b->y > square->y) field = *b;
      }
      return field;
    });
    if (!path) return result((pemma.shot("pemma-whatsapp-autostart-path.png"), "no path field"));
    pemma.clickIn(path->x + path->w / 2, path->y + path->h / 2);
    std::this_thread::sleep_for(300ms);
    pemma.xdotool({"key", "ctrl+a"});
    pemma.xdotool({"type", "--delay", "20", "--", other.string()});
    pemma.xdotool({"key", "Return"});
    const bool isStored = pemma.waitFor([&] {
      const json j = json::parse(pemma.defaultsText(), nullptr, false);
      return !j.is_discarded() && j.value("whatsappGOWAPath", "") == other.string();
    }, 60s);
    pid_t child = 0;
    const bool runs = pemma.waitFor([&] {
      std::ifstream in(otherPid);
      return bool(in >> child) && alive(child) && std::none_of(before.begin(), before.end(), alive);
    }, 60s);
    pemma.shot("pemma-whatsapp-autostart-path.png");
    result(std::string("path typed: ") + (isStored ? "stored" : "not stored") +
           (runs ? ", the gateway started from it alone" : ", not followed"));
  }
  quit();
  startPemma("next start, switched on");
  if (!openAdvanced()) return result((pemma.shot("pemma-whatsapp-autostart-block.png"), "no advanced group"));
  press("false", false, "unticked at the next start");
  quit();
  startPemma("next start, switched off");
}

TEST(PemmaWhatsApp, TheAutoStartSwitchAloneStartsAndEndsTheGatewayNowAndAtTheNextStart) {
  tw_test::TempHome home;
  const auto lines = tw_test::run_in_private_bus("PemmaWhatsAppAutoStartChild.Run", "pemma-whatsapp-autostart", home.path(),
                                                 std::chrono::seconds(400));
  EXPECT_EQ(lines, (std::vector<std::string>{"first start, switched off: no gateway", "ticked: stored true, gateway started",
                                             "unticked: stored false, gateway ended", "ticked again: stored true, gateway started",
                                             "path typed: stored, the gateway started from it alone", "quit 0, no gateway left", "next start, switched on: gateway started",
                                             "unticked at the next start: stored false, gateway ended", "quit 0, no gateway left",
                                             "next start, switched off: no gateway"}));
}

}  // namespace

// Eight chats, more than the card shows at once: the last (the oldest) is
// out of sight until the wheel over the list brings it in, and the first
// then leaves the top.
TEST(PemmaWhatsAppScrollChild, Run) {
  if (tw_test::bus_child_role() != "pemma-whatsapp-scroll") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  LiveWhatsApp pemma;
  if (!pemma.x.ok()) return result("no X server");
  if (!pemma.gateway.running()) return result("no gateway");
  auto& gateway = pemma.gateway;
  linkedDevice(gateway);
  const std::vector<std::string> names{"Ana", "Bruno", "Chloé", "Dmitri", "Émile", "Farah", "Gösta", "Zoë Ærø"};
  json chats = json::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string jid = fmt::format("1555000{:04}@s.whatsapp.net", i);
    const std::string when = isoNow(std::chrono::minutes(i + 1));
    chats.push_back({{"jid", jid}, {"name", names[i]}, {"last_message_time", when}});
    gateway.route("GET", "/chat/" + jid + "/messages", 200,
                  json{{"results", {{"data", {{{"id", fmt::format("m{}", i)}, {"chat_jid", jid}, {"sender_jid", jid},
                                               {"sender_display_name", names[i]}, {"content", "hola"},
                                               {"timestamp", when}}}}}}}
                      .dump());
  }
  gateway.route("GET", "/chats", 200, json{{"results", {{"data", chats}}}}.dump());
  // The rows name each one-to-one chat after its sender's name, newest first.
  const std::string FIRST = "Ana", LAST = "Zoë Ærø";
  if (!storeLink(gateway.url())) return result("the keyring took no items");
  pemma.readTexts = true;
  pemma.writeDefaults(json{{"whatsappEnabled", true},
                           {"whatsappPort", pemma_test::freePort()},
                           {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_whatsapp"])")}}}}
                          .dump());
  if (!pemma.start()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 30s)) return result("the greeting did not end");
  if (!pemma.waitFor([&] { return !gateway.requestsTo("GET", "/chats").empty(); }, 60s)) return result("no chats asked");
  pemma.click(800, 12);
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).h > 24; }, 10s)) return result("the island stays shut");
  std::this_thread::sleep_for(800ms);
  std::optional<std::pair<int, int>> pill;
  if (!pemma.waitFor([&] { return (pill = pemma.pillIn("WhatsApp")).has_value(); }, 30s))
    return result("no WhatsApp pill: " + pemma.shownList());
  pemma.click(pill->first, pill->second);
  std::optional<pemma_test::PemmaOnX::ShownText> first;
  if (!pemma.waitFor([&] { return (first = pemma.shown(FIRST)).has_value(); }, 60s)) {
    pemma.screenshot("pemma-whatsapp-scroll-list.png");
    return result("the list shows no first chat: " + pemma.shownList());
  }
  std::this_thread::sleep_for(800ms);  // the card stands still
  first = pemma.shown(FIRST);
  if (!first) return result("the first chat went away: " + pemma.shownList());
  result(pemma.shown(LAST) ? "the last chat is in sight at once" : "the last chat out of sight");
  const bool scrolled = pemma.waitFor([&] {
    pemma.wheel(first->middle().first, first->middle().second, 4);
    return pemma.shown(LAST).has_value();
  }, 60s);
  pemma.screenshot("pemma-whatsapp-scrolled.png");
  result(scrolled ? std::string("the wheel brings it in") + (pemma.shown(FIRST) ? ", the first stays" : ", the first leaves the top")
                  : "the wheel brings nothing");
}

TEST(PemmaWhatsApp, TheChatsListScrollsWithTheWheel) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaWhatsAppScrollChild.Run", "pemma-whatsapp-scroll", home.path(), 300s),
            (std::vector<std::string>{"the last chat out of sight", "the wheel brings it in, the first leaves the top"}));
}
