// WhatsApp's settings block in headless frames over a real controller: the
// link block shown or hidden by kind, install and address; the status line
// for each link state (the connected number, a failure's own text) and how
// new messages arrive; the address following a change of gateway kind; no
// free island slot; the do-not-disturb switch asking only when turned on;
// the mark-read switch storing only its own default.

#include <Pemma/WhatsApp/WhatsAppSettingsSection.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/WhatsApp/WhatsAppController.hpp>
#include <Pemma/WhatsApp/WhatsAppGOWAInstaller.hpp>
#include <Pemma/WhatsApp/WhatsAppSettings.hpp>
#include <Pemma/WhatsApp/WhatsAppWebhook.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "BareText.hpp"
#include "WhatsAppFakes.hpp"
#include "ScreenFrames.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace K = WhatsAppKeys;
using C = WhatsAppController;
using LinkKind = C::LinkKind;
using WebhookKind = C::WebhookKind;

// Draws the settings block in headless frames over a real controller, settings store and
// installer, and judges it by the text on screen and the values left in the defaults. A test
// writes defaults, keys or controller fields, calls make() where the section must start from them,
// then goes through shows() or click(), which both run draw(). Members are declared before those
// built from them, and that order has to stay.
struct WhatsAppSettingsSectionTest : ::testing::Test, pemma_test::NoPillsState {
  KeychainStore keys;
  WhatsAppSettings settings{defaults, keys, {}};
  WhatsAppWebhook listener;
  int asked = 0;
  // Built in a lambda because the services must be filled in before the constructor runs. It reads
  // settings and listener, which exist by then because they are declared above.
  std::unique_ptr<C> controller = [this] {
    C::Services s;
    // Counts the question and answers no within the same call, so the tests run as on a desktop
    // whose do-not-disturb state cannot be read.
    s.askFocus = [this](std::function<void(bool)> answer) {
      ++asked;
      answer(false);
    };
    return std::make_unique<C>(settings, state, queue, listener, s);
  }();
  WhatsAppGOWAInstaller installer{settings, {.folder = home.path() / "GOWA"}};
  std::unique_ptr<WhatsAppSettingsSection> section;
  pemma_test::ScreenFrames frames;
  std::string status;

  WhatsAppSettingsSectionTest() {
    ImGui::GetIO().DisplaySize = {700, 1400};
    state.loadIntegrationTasks();
    make();
  }
  // Replaces the section with a fresh one over the same settings, controller, installer and queue,
  // so nothing typed or switched in the old section carries over.
  void make() {
    WhatsAppSectionServices s;
    s.settings = &settings;
    s.controller = [this] { return controller.get(); };
    s.installer = &installer;
    s.queue = &queue;
    section = std::make_unique<WhatsAppSettingsSection>(std::move(s));
  }
  bool draw() {
    section->draw(status, state);
    return false;
  }
  // Lets the frames settle before looking, so the answer is about the screen after its changes.
  // Absent text gives false, which is how the hidden parts are checked.
  bool shows(std::string_view text) {
    pemma_test::settled(frames, [&] { return draw(); });
    return pemma_test::drawnBare(text).has_value();
  }
  void click(std::string_view text) { pemma_test::clickOnText(frames, text, [&] { return draw(); }); }
};

TEST_F(WhatsAppSettingsSectionTest, TheLinkBlockAndItsStatusLine) {
  defaults.setBool(K::ENABLED, true);
  const std::filesystem::path gowa = home.path() / "gowa";
  // An owner-executable script takes the place of the gateway program, so the path stored for an
  // installed row leads to something that exists and can be run.
  std::ofstream(gowa) << "#!/bin/sh\n";
  std::filesystem::permissions(gowa, std::filesystem::perms::owner_all);
  struct Case {
    const char* what;
    const char* kind;
    bool installed;
    std::optional<std::string> url;
    C::Link link;
    std::optional<std::string> me;
    C::Webhook webhook;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  const Case cases[] = {
      {"GOWA, nothing set up, off", "gowa", false, std::nullopt, {}, std::nullopt, {},
       {"Install GOWA"}, {"Off", "Connecting"}},
      {"GOWA waiting for a scan", "gowa", false, std::nullopt, {LinkKind::needsQR, {}}, std::nullopt, {},
       {"Scan the QR code"}, {}},
      {"OpenWA, off", "openwa", false, std::nullopt, {}, std::nullopt, {}, {"Off"}, {"Install GOWA"}},
      {"GOWA installed, connecting", "gowa", true, std::nullopt, {LinkKind::connecting, {}}, std::nullopt, {},
       {"Connecting", "A GOWA gateway is set up"}, {"Install GOWA"}},
      {"an address typed, connected, no own id", "gowa", false, "http://127.0.0.1:3000", {LinkKind::connected, {}},
       std::nullopt, {WebhookKind::listening, {}}, {"Connected", "fetched every 20 seconds"}, {"Connected as"}},
      {"connected with the own id, webhook live", "gowa", false, "http://127.0.0.1:3000", {LinkKind::connected, {}},
       "15555550123:4@s.whatsapp.net", {WebhookKind::registered, {}}, {"Connected as +15555550123", "arrive at once"},
       {"fetched every"}},
      {"port busy", "openwa", false, std::nullopt, {LinkKind::connected, {}}, std::nullopt,
       {WebhookKind::portBusy, {}}, {"Port 47823 is in use"}, {}},
      {"refused", "openwa", false, std::nullopt, {LinkKind::connected, {}}, std::nullopt,
       {WebhookKind::refused, "no hooks"}, {"refused the webhook (no hooks)"}, {}},
      {"a failure's own text", "openwa", false, std::nullopt, {LinkKind::failed, "INTERNAL"}, std::nullopt, {},
       {"INTERNAL"}, {"Off"}},
  };
  // Defaults and keys outlive a row, so each row sets or removes the path and address again.
  for (const Case& c : cases) {
    defaults.setString(K::GATEWAY, c.kind);
    // The port busy row shows the fallback at work: 80 is stored, yet the text names 47823.
    defaults.setInteger(K::PORT, 80);  // out of range: the default port is meant
    if (c.installed) defaults.setString(K::GOWA_PATH, gowa.string());
    else defaults.remove(K::GOWA_PATH);
    keys.setValue(K::URL_ACCOUNT, c.url);
    make();
    // Link states are set by hand, so the rows need no gateway to reach them.
    controller->link = c.link;
    controller->me = c.me;
    controller->webhook = c.webhook;
    for (const auto& text : c.shown) EXPECT_TRUE(shows(text)) << c.what << ": " << text << "\n" << tw_test::drawn_text();
    for (const auto& text : c.hidden) EXPECT_FALSE(shows(text)) << c.what << ": " << text;
  }
}

// gatewayChanged() takes the old kind and finds the new one already in section->gateway. An
// address that is empty or equal to the old kind's default is replaced; another one is kept.
TEST_F(WhatsAppSettingsSectionTest, TheAddressFollowsTheGatewayKindUnlessTyped) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"http://127.0.0.1:3000", "http://127.0.0.1:2785"},
      {"", "http://127.0.0.1:2785"},
      {"https://gateway.example:8443", "https://gateway.example:8443"},
      {"http://127.0.0.1:2785", "http://127.0.0.1:2785"},  // not the old kind's default: kept
  };
  for (const Case& c : cases) {
    section->url = c.before;
    section->gateway = WAGatewayKind::openwa;
    section->gatewayChanged(WAGatewayKind::gowa);
    EXPECT_EQ(section->url, c.after) << c.before;
  }
  // The reverse direction: 2785 is now the old kind's default and gives way to 3000, though the
  // last row above kept it.
  section->url = "http://127.0.0.1:2785";
  section->gateway = WAGatewayKind::gowa;
  section->gatewayChanged(WAGatewayKind::openwa);
  EXPECT_EQ(section->url, "http://127.0.0.1:3000");
  EXPECT_EQ(defaults.stringValue(K::GATEWAY), std::nullopt) << "nothing stored before Save";
}

TEST_F(WhatsAppSettingsSectionTest, NoFreeSlotLeavesThePillOffAndSaysSo) {
  // Four other integrations take the island's slots before the click.
  for (const char* id : {"integration_resend", "integration_n8n", "integration_vercel", "integration_github"})
    state.toggleIntegration(id);
  click("Show WhatsApp messages on the island");
  // The enabled default is stored even though the pill found no slot, so the two can differ.
  EXPECT_EQ(defaults.boolValue(K::ENABLED), true);
  EXPECT_FALSE(state.activeIntegrations().contains(C::PILL));
  EXPECT_TRUE(shows("switch one off in Active pills"));
}

TEST_F(WhatsAppSettingsSectionTest, TheSwitchesStoreTheirOwnDefaults) {
  defaults.setBool(K::ENABLED, true);
  make();
  // Nothing is stored for this switch yet and it starts on, so the first click turns it off and
  // the second turns it on again.
  ASSERT_TRUE(section->respectFocus);
  click("Stay quiet during Do not disturb");
  EXPECT_EQ(defaults.boolValue(K::RESPECT_FOCUS), false);
  EXPECT_EQ(asked, 0) << "switched off: nothing asked";
  EXPECT_FALSE(shows("cannot be read"));
  click("Stay quiet during Do not disturb");
  EXPECT_EQ(defaults.boolValue(K::RESPECT_FOCUS), true);
  // Only the second click asks. The answer is no, so the controller marks the state unreadable and
  // the section says so, but the switch still stores true.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(controller->focusReadable, false);
  EXPECT_TRUE(shows("Do not disturb cannot be read on this desktop"));

  // Mark read on open: its own default, nothing else.
  const auto stored = [&] {
    // Read from the file on disk, so a stray key written by the click would show up as well.
    std::ifstream in(home.path() / "defaults.json");
    auto all = nlohmann::json::parse(in, nullptr, false);
    // The one key the click may change is taken out, so the two snapshots must agree on all the
    // rest.
    all.erase(K::MARK_READ_ON_OPEN);
    return all;
  };
  const auto before = stored();
  click("Mark a chat read when I open it");
  EXPECT_EQ(defaults.boolValue(K::MARK_READ_ON_OPEN), false);
  EXPECT_EQ(stored(), before);
  // Group muting starts on, so one click turns it off, in the controller's live filters as well as
  // in the defaults.
  click("Mute groups unless I am mentioned");
  EXPECT_FALSE(controller->filters.muteGroups);
  EXPECT_EQ(defaults.boolValue(K::MUTE_GROUPS), false);
}

}  // namespace
}  // namespace pemma
