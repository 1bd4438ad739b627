// The real pemma started with the phone link left on, in a private session
// bus with gnome-keyring: it listens at launch (its log says on which
// port), keeps its certificate and pairing code in the keyring, a phone
// pinning that certificate pairs with that code, sees Claude Code's
// session, permission request and question that the relay brings, and its
// Allow, its Deny and its pick are the waiting relays' answers. The box in
// the settings window works as a user presses it (see SettingsBox below).

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <regex>

#include <OlvaneKit/AndroidLink/AndroidLinkIdentity.hpp>
#include <platform/desktop/keychain.hpp>

#include "AndroidPhone.hpp"
#include "SettingsPemma.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace keychain = platform::desktop::keychain;

using tw_test::result;

/// The real pemma with the link on, and a phone paired with the code the
/// keyring holds. Each step it takes is a RESULT line.
struct PairedPemma {
  tw_test::Keyring keyring;
  pemma_test::SettingsPemma pemma;
  std::unique_ptr<pemma::test::AndroidPhone> phone;

  std::string linkLog() const {
    std::ifstream in(pemma.home.path() / "state" / "Lumkin" / "AndroidLink.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  /// The port of the `nth` "listening on port" line of the link's log
  /// (from 1), once it is there; 0 when it does not come.
  int listeningPort(int nth = 1) {
    const std::regex listening("listening on port (\\d+)");
    int port = 0;
    pemma.waitFor([&] {
      const std::string log = linkLog();
      int n = 0;
      for (auto it = std::sregex_iterator(log.begin(), log.end(), listening); it != std::sregex_iterator(); ++it)
        if (++n == nth) port = std::stoi((*it)[1]);
      return port != 0;
    }, 180s);
    return port;
  }

  /// Starts pemma with `defaults` (the link on among them; with the
  /// settings window open when `settings`) and pairs the phone, saying
  /// "caps" in its hello when given; false (said why) when a step fails.
  bool pair(const std::string& defaults, const std::string& caps = "", bool settings = false) {
    if (!keyring.ready()) return result("no keyring"), false;
    if (!pemma.x.ok()) return result("no X server"), false;
    pemma.writeDefaults(defaults);
    if (!(settings ? pemma.openSettings() : pemma.startListening())) return result("pemma did not start"), false;
    const int port = listeningPort();
    if (port == 0) return result("not listening: " + linkLog()), false;
    result("listening");
    const auto cert = keychain::get("android-link-cert", keychain::SERVICE);
    const auto token = keychain::get("android-link-token", keychain::SERVICE);
    if (!cert || !*cert || !token || !*token) return result("no items in the keyring"), false;
    const std::string fingerprint =
        pemma::AndroidLinkIdentity::fingerprintOf(*pemma::AndroidLinkIdentity::unhex(**cert));
    const std::string said = hello(port, fingerprint, **token, caps);
    if (said != "welcome") return result(said), false;
    result("pinned");
    result("welcome");
    return true;
  }

  /// A new phone that connects to `port` pinning `fingerprint` and says
  /// hello with `token`: "welcome", or what went otherwise.
  std::string hello(int port, const std::string& fingerprint, const std::string& token, const std::string& caps = "") {
    phone = std::make_unique<pemma::test::AndroidPhone>(port, fingerprint);
    const std::string connected = phone->connect();
    if (connected.rfind("connected", 0) != 0) return "not pinned: " + connected;
    phone->send(R"({"type":"hello","v":1,"device":"Pixel","token":")" + token + "\"" +
                (caps.empty() ? "" : ",\"caps\":" + caps) + "}");
    const auto welcome = phone->line();
    if (welcome && (*welcome)["type"] == "welcome" && (*welcome)["os"] == "linux") return "welcome";
    return "no welcome: " + (welcome ? welcome->dump() : std::string(phone->closed() ? "closed" : "nothing"));
  }

  /// The line the phone read last before its connection closed; nothing
  /// while it stays open.
  std::optional<std::string> lastBeforeClosing() {
    std::optional<std::string> last;
    while (auto e = phone->event(90)) {
      if (*e == "closed") return last.value_or("");
      if (e->rfind("line ", 0) == 0) last = e->substr(5);
    }
    return std::nullopt;
  }

  /// The next line of `type` the phone reads.
  std::optional<json> next(const std::string& type) {
    while (auto line = phone->line(90))
      if ((*line)["type"] == type) return line;
    return std::nullopt;
  }

  /// The relay as Claude Code runs it, in the background.
  std::future<platform::process::Output> relay(const json& event, const std::string& mode = "") {
    return std::async(std::launch::async, [this, event, mode] { return pemma.relay(event, mode); });
  }

  /// The relay's output once it ends; nothing (said so) while it waits on.
  std::optional<std::string> answered(std::future<platform::process::Output>& relayed) {
    if (relayed.wait_for(120s) != std::future_status::ready) return result("the relay still waits"), std::nullopt;
    const auto out = relayed.get();
    return out.out + out.err;
  }

  /// Claude Code's permission request for `command`, relayed while the
  /// phone answers it with `word`: the relay's output; nothing (said why)
  /// when the phone saw no approval or the relay waits on.
  std::optional<std::string> decide(const std::string& command, const std::string& word) {
    const json request = {{"hook_event_name", "PermissionRequest"}, {"session_id", "phone-e2e"},
                          {"cwd", pemma.home.path().string()}, {"tool_name", "Bash"},
                          {"tool_input", {{"command", command}}}};
    auto relayed = relay(request);
    const auto approval = next("approval");
    if (!approval) return result("no approval"), std::nullopt;
    result("approval " + (*approval)["command"].get<std::string>());
    phone->send(R"({"type":"decision","decision":")" + word + R"(","fingerprint":")" +
                (*approval)["fingerprint"].get<std::string>() + R"("})");
    return answered(relayed);
  }

  /// Whether the link's log comes to hold `line`.
  bool logged(const std::string& line) {
    return pemma.waitFor([&] { return linkLog().find(line) != std::string::npos; }, 20s);
  }
};

TEST(PemmaPhoneLinkChild, Run) {
  if (tw_test::bus_child_role() != "pemma") GTEST_SKIP() << "runs only inside its private bus";
  PairedPemma paired;
  if (!paired.pair(R"({"androidLinkEnabled": true})")) return;
  const auto out = paired.decide("make check", "allow");
  if (!out) return;
  result(out->find("\"allow\"") != std::string::npos ? "relay allowed" : "relay: " + *out);
  const std::string line = "allowed from the Android phone: Bash";
  result(paired.logged(line) ? "logged" : paired.linkLog());
}

TEST(PemmaPhoneLink, APhonePairsWithTheRealPemmaAndAllowsARequest) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPhoneLinkChild.Run", "pemma", home.path(), std::chrono::seconds(400)),
            (std::vector<std::string>{"listening", "pinned", "welcome", "approval make check", "relay allowed",
                                      "logged"}));
}

// A Deny, then a question answered with a pick: each reaches its own
// waiting relay as the agent reads it.
TEST(PemmaPhoneLinkChild, DenyAndAnswer) {
  if (tw_test::bus_child_role() != "pemma") GTEST_SKIP() << "runs only inside its private bus";
  PairedPemma paired;
  if (!paired.pair(R"({"androidLinkEnabled": true, "androidLinkAnswers": true})", R"(["answers"])")) return;

  // A Claude Code session the relay brings in: the phone sees it think
  // about the prompt.
  for (json event : {json{{"hook_event_name", "SessionStart"}, {"source", "startup"}},
                     json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "clean the build"}}}) {
    event.update({{"session_id", "phone-e2e"}, {"cwd", paired.pemma.home.path().string()}});
    paired.pemma.relay(event);
  }
  std::optional<json> session;
  std::string seen = "no sessions";
  while (!session) {
    const auto line = paired.next("sessions");
    if (!line) return result(seen);
    seen = line->dump();
    for (const json& s : (*line)["sessions"])
      if (s.value("statusText", "") == "clean the build") session = s;
  }
  result("session " + session->value("pillId", "") + " " + session->value("state", "") + ": " +
         session->value("statusText", ""));

  auto out = paired.decide("rm -rf build", "deny");
  if (!out) return;
  result(out->find("\"deny\"") != std::string::npos && out->find("\"allow\"") == std::string::npos ? "relay denied"
                                                                                                 : "relay: " + *out);
  result(paired.logged("denied from the Android phone: Bash") ? "logged denied" : paired.linkLog());

  auto asked = paired.relay(pemma::test::databaseQuestion("phone-e2e-q", paired.pemma.home.path().string()), " --ask");
  const auto question = paired.next("question");
  if (!question) return result("no question");
  result("question " + (*question)["questions"][0]["question"].get<std::string>());
  paired.phone->send(R"({"type":"answer","fingerprint":")" + (*question)["fingerprint"].get<std::string>() +
                     R"(","picks":[["Postgres"]]})");
  out = paired.answered(asked);
  if (!out) return;
  const json reply = json::parse(*out, nullptr, false);
  const bool picked = !reply.is_discarded() &&
                      reply["hookSpecificOutput"]["updatedInput"]["answers"] == json({{"Which database?", "Postgres"}});
  result(picked ? "relay answered Postgres" : "relay: " + *out);
  result(paired.logged("answered a question from the Android phone") ? "logged answered" : paired.linkLog());
}

TEST(PemmaPhoneLink, APhonesDenyAndPickReachTheRealWaitingRelays) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPhoneLinkChild.DenyAndAnswer", "pemma", home.path(),
                                        std::chrono::seconds(500)),
            (std::vector<std::string>{"listening", "pinned", "welcome",
                                      "session integration_claude thinking: clean the build", "approval rm -rf build",
                                      "relay denied", "logged denied", "question Which database?",
                                      "relay answered Postgres", "logged answered"}));
}

/// The x of the first button right of the one at (`x`, `y`) in the
/// settings window, on the same row.
std::optional<int> nextButton(pemma_test::SettingsPemma& pemma, int y, int x) {
  XImage* image = pemma.current() ? pemma.quietImage(pemma.settings, 0, y, pemma.frame.width, 1) : nullptr;
  if (image == nullptr) return std::nullopt;
  std::optional<int> found;
  int gap = 0;
  for (int xx = x; xx < pemma.frame.width && !found; ++xx) {
    const unsigned long p = XGetPixel(image, xx, 0);
    const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    const bool button = b > 120 && b > r + 60 && g > r + 15;  // the dark style's blue button, as buttonRows
    if (!button) ++gap;
    else if (gap > 4) found = xx;
    else gap = 0;
  }
  XDestroyImage(image);
  return found;
}

// Settings ▸ General ▸ Android phone in the real program, found through
// the settings search and driven through the X server's pointer: the three
// feature switches close the phones, the pairing code shown is the link a
// phone pairs with, Copy link puts it on the CLIPBOARD, Pair again cuts off
// the phones paired before, Hide takes the code away and the box's switch
// stops and starts the link.
TEST(PemmaPhoneLinkChild, SettingsBox) {
  using pemma::test::pairingFields;
  using pemma::test::scannedQR;
  if (tw_test::bus_child_role() != "pemma") GTEST_SKIP() << "runs only inside its private bus";
  PairedPemma paired;
  auto& pemma = paired.pemma;
  if (!paired.pair(R"({"androidLinkEnabled": true, "hotkeyEnabled": true})", R"(["details","answers","usage"])", true))
    return;
  const int port = paired.listeningPort();
  const std::string token = keychain::get("android-link-token", keychain::SERVICE).value_or("").value_or("");
  const auto cert = keychain::get("android-link-cert", keychain::SERVICE).value_or("").value_or("");
  const std::string fingerprint =
      pemma::AndroidLinkIdentity::fingerprintOf(pemma::AndroidLinkIdentity::unhex(cert).value_or(std::string()));

  // The search's words for the box; the group glows, then stands still at the top.
  const int fieldY = int(8 + pemma::SIDEBAR_ROWS_TOP + pemma::SIDEBAR_ROW_HEIGHT * float(std::size(pemma::SIDEBAR_ROWS)) + 14 + 10);
  pemma.clickIn(60, fieldY);
  if (!pemma.xdotool({"type", "--delay", "60", "phone link"}) || !pemma.xdotool({"key", "Return"}))
    return result("could not type");
  if (!pemma.waitFor([&] { return pemma.pixelsOf(0xFB923C) > 150; }, 60s)) return result("no group glows");
  std::vector<std::pair<int, int>> rows;
  pemma.waitFor([&] {
    const auto before = rows;
    rows = pemma.buttonRows();
    return !rows.empty() && rows == before && pemma.pixelsOf(0xFB923C) == 0;
  }, 60s);
  pemma.shot("pemma-phone-link-settings-listening.png");
  // The link's switch is the ticked box nearest the top; the three feature
  // switches are the empty boxes under it, the pairing code's button between.
  const auto tick = pemma.firstPixel(0x4296FA, 60);
  if (!tick) return result("no ticked switch");
  std::vector<std::pair<int, int>> features;
  for (int from = tick->second + 14; features.size() < 3; from = features.back().second + 24) {
    const auto box = pemma.firstPixel(0x1D2F49, from, tick->first);
    if (!box) return result("the feature switches are not shown");
    features.push_back(*box);
  }
  result("box found");

  const char* keys[] = {"androidLinkDetails", "androidLinkAnswers", "androidLinkUsage"};
  for (int i = 0; i < 3; ++i) {
    pemma.clickIn(features[i].first, features[i].second + 4);
    const auto last = paired.lastBeforeClosing();
    const bool stored = pemma.waitFor([&] {
      return pemma.defaultsText().find("\"" + std::string(keys[i]) + "\": true") != std::string::npos;
    }, 60s);
    result(std::string(keys[i]) + (stored ? " stored, " : " not stored, ") + last.value_or("the phone stays"));
    if (const std::string said = paired.hello(port, fingerprint, token); said != "welcome")
      return result("the phone could not pair again: " + said);
  }

  // What the phone's camera reads from the window as it stands ("" for no code).
  const auto scan = [&](const std::string& name) -> std::optional<std::string> {
    if (!pemma.shot(name + ".png")) return std::nullopt;
    return scannedQR(std::filesystem::path(TW_BINARY_DIR) / "screenshots" / (name + ".png"));
  };

  // The pairing code: the button between the link's switch and the features.
  std::optional<std::pair<int, int>> showRow;
  for (const auto& row : rows)
    if (row.first > tick->second + 14 && row.first < features[0].second) showRow = row;
  if (!showRow) return result("no Show pairing code");
  // Its left part: "Hide pairing code" is narrower than "Show pairing code".
  const int left = tick->first + 12;
  pemma.clickIn(left, showRow->first);
  std::string link;
  pemma.waitFor([&] { return !(link = scan("pemma-phone-link-settings-pairing").value_or("")).empty(); }, 60s);
  auto fields = pairingFields(link);
  result(fields["port"] == std::to_string(port) && fields["token"] == token ? "the code is the pairing link"
                                                                           : "the code reads " + link);
  result("scanned: " + paired.hello(port, fields["fp"], fields["token"]));

  // Copy link and Pair again: the row of buttons under the code.
  std::optional<std::pair<int, int>> copyRow;
  for (const auto& row : pemma.buttonRows())
    if (row.first > showRow->first + 150 && !copyRow) copyRow = row;
  if (!copyRow) return result("no Copy link");
  pemma.clickIn(left, copyRow->first);
  std::string copied;
  pemma.waitFor([&] {
    platform::process::Command c{.argv = {"xclip", "-o", "-selection", "clipboard"}};
    c.timeout = 10s;
    const auto out = platform::process::run(c);
    copied = out ? out->out : "";
    return copied == link;
  }, 60s);
  result(copied == link ? "copied" : "the clipboard holds " + copied);
  // The row is drawn again as the copy is answered: its next button is looked for until it shows.
  decltype(nextButton(pemma, copyRow->first, left)) again;
  pemma.waitFor([&] { return (again = nextButton(pemma, copyRow->first, left)).has_value(); }, 60s);
  if (!again) return result("no Pair again");
  pemma.clickIn(*again + 10, copyRow->first);
  result("old phone: " + paired.lastBeforeClosing().value_or("stays"));
  std::string renewed;
  pemma.waitFor([&] {
    renewed = scan("pemma-phone-link-settings-paired-again").value_or("");
    return !renewed.empty() && pairingFields(renewed)["token"] != fields["token"];
  }, 60s);
  const auto newFields = pairingFields(renewed);
  result(newFields.contains("token") && newFields.at("token") != fields["token"] ? "a new code shows" : "the code stays");
  result("the old code: " + paired.hello(port, fields["fp"], fields["token"]).substr(0, 10));
  result("the new code: " + paired.hello(port, newFields.at("fp"), newFields.at("token")));

  // Hide: the code goes from the screen.
  pemma.clickIn(left, showRow->first);
  const bool hidden = pemma.waitFor([&] { return scan("pemma-phone-link-settings-hidden") == ""; }, 60s);
  result(hidden ? "hidden" : "the code still shows");

  // The switch: off lets the phone go and stops listening, on listens again.
  pemma.clickIn(tick->first + 4, tick->second + 4);
  const auto closed = paired.lastBeforeClosing();
  const bool stopped = pemma.waitFor([&] {
    return pemma.defaultsText().find("\"androidLinkEnabled\": false") != std::string::npos &&
           paired.linkLog().find("stopped") != std::string::npos;
  }, 60s);
  result(stopped && closed ? "stopped" : "still on");
  pemma.shot("pemma-phone-link-settings-off.png");
  pemma.clickIn(tick->first + 4, tick->second + 4);
  result(paired.listeningPort(2) != 0 ? "listening again" : "not listening again: " + paired.linkLog());
}

TEST(PemmaPhoneLink, TheSettingsBoxInTheRealProgram) {
  tw_test::TempHome home;
  const std::string settingsChanged = R"({"code":"closed","message":"settings changed","type":"error"})";
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPhoneLinkChild.SettingsBox", "pemma", home.path(),
                                        std::chrono::seconds(600)),
            (std::vector<std::string>{"listening", "pinned", "welcome", "box found",
                                      "androidLinkDetails stored, " + settingsChanged,
                                      "androidLinkAnswers stored, " + settingsChanged,
                                      "androidLinkUsage stored, " + settingsChanged, "the code is the pairing link",
                                      "scanned: welcome", "copied",
                                      R"(old phone: {"code":"auth","message":"unpaired","type":"error"})",
                                      "a new code shows", "the old code: no welcome", "the new code: welcome",
                                      "hidden", "stopped", "listening again"}));
}

}  // namespace
