// WhatsApp's block in the real settings window on a private X server, every
// press through the X server's pointer and keyboard: the switch turns the
// pill on and links to a fake GOWA gateway, whose QR code (a real PNG) is
// shown to scan; Install fails in red on a checksum that disagrees, then
// installs from a release server on 127.0.0.1 and the block follows; the
// advanced group's port is stored only in range; an ignored chat typed with
// spaces and a plus is added on Return and removed again. Screenshots:
// build/screenshots/pemma-whatsapp-settings-*.png.

#include <gtest/gtest.h>
#include <imgui.h>

#include <Pemma/AndroidLink/AndroidLinkQR.hpp>
#include <Pemma/Settings/SettingsHost.hpp>
#include <Pemma/Settings/IntegrationBlocks.hpp>
#include <Pemma/WhatsApp/WhatsAppController.hpp>
#include <Pemma/WhatsApp/WhatsAppGOWAInstaller.hpp>
#include <Pemma/WhatsApp/WhatsAppSettings.hpp>
#include <Pemma/WhatsApp/WhatsAppSettingsSection.hpp>
#include <Pemma/WhatsApp/WhatsAppWebhook.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/gl_render.hpp>
#include <platform/window/png_io.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "BareText.hpp"
#include "SettingsWindowDriver.hpp"
#include "WhatsAppFakes.hpp"
#include "drawn_text.hpp"
#include "temp_home.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>

#include "private_x.hpp"

namespace pemma {
namespace {

namespace K = WhatsAppKeys;
using namespace std::chrono_literals;
using C = WhatsAppController;

using pemma_test::freePort;

// A QR code as the gateway serves it: PNG bytes.
std::string qrPNG() {
  const auto picture = androidLinkQR("2@Hq1fJ3Xm9bYpL0vRz8TnWc4eAs7KdUg5,ab12cd34", 160);
  if (!picture) return {};
  const auto bytes = platform::window::png_io::encode(
      {std::uint32_t(picture->side), std::uint32_t(picture->side), picture->rgba});
  return std::string(bytes.begin(), bytes.end());
}

const std::string GATEWAY_SCRIPT = "#!/bin/sh\necho fake gateway\n";
const std::string ARCHIVE = "whatsapp_7.1.0_linux_amd64.zip";

class WhatsAppSettingsWindow : public ::testing::Test, public pemma_test::NoPillsState {
 protected:
  tw_test::PrivateX x{"1200x900x24"};
  KeychainStore keys;
  std::vector<std::pair<std::string, std::string>> savedKeys;
  WhatsAppSettings settings{defaults, keys,
                            [this](const std::string& a, const std::string& v) { savedKeys.emplace_back(a, v); }};
  pemma_test::FakeGateway gateway;
  WhatsAppWebhook listener;
  std::unique_ptr<C> controller;
  std::unique_ptr<WhatsAppGOWAInstaller> installer;
  std::filesystem::path folder = home.path() / "data" / "tarnwick" / "GOWA";
  platform::window::fonts::Atlas atlas;
  std::unique_ptr<SettingsHost> host;
  std::shared_ptr<WhatsAppSettingsSection> section;
  std::unique_ptr<pemma_test::SettingsWindowDriver> window;
  int uploads = 0;

  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
    ASSERT_TRUE(gateway.running());
    keys.setValue(K::URL_ACCOUNT, gateway.url());
    keys.setValue(K::SECRET_ACCOUNT, "a-webhook-secret-of-some-length");
    defaults.setInteger(K::PORT, freePort());
    state.loadIntegrationTasks();
    // Not linked yet: the gateway hands out a QR code.
    gateway.route("GET", "/devices", 200, R"({"results":[{"id":"d1"}]})");
    gateway.route("GET", "/devices/d1/login", 200, R"({"results":{"qr_link":"http://x/statics/qr.png","qr_duration":30}})");
    gateway.route("GET", "/statics/qr.png", 200, pemma_test::bytesBody(qrPNG()));
    controller = std::make_unique<C>(settings, state, queue, listener, C::Services{});
    WhatsAppGOWAInstaller::Services s;
    s.latestURL = gateway.url() + "/repos/o/r/releases/latest";
    s.extraHost = "127.0.0.1";
    s.folder = folder;
    s.toMain = [this](std::function<void()> job) { queue.post(std::move(job)); };
    s.installed = [this] { controller->settingsChanged(); };
    s.architecture = "amd64";
    installer = std::make_unique<WhatsAppGOWAInstaller>(settings, s);

    ASSERT_TRUE(glfwInit());
    atlas = platform::window::fonts::build();
    WhatsAppSectionServices services;
    services.settings = &settings;
    services.controller = [this] { return controller.get(); };
    services.installer = installer.get();
    services.queue = &queue;
    services.upload = [this](const platform::window::png_io::Image& p) {
      ++uploads;
      return platform::window::gl_render::upload_rgba_nearest(int(p.width), int(p.height), p.rgba.data());
    };
    services.release = [](ImTextureID id) { platform::window::gl_render::free_texture(id); };
    services.choose = programGOWAChooser(queue);
    section = std::make_shared<WhatsAppSettingsSection>(std::move(services));
    clearIntegrationBlocks();
    registerIntegrationBlock({.anchor = "integrations.whatsapp",
                              .slot = IntegrationSlot::whatsapp,
                              .draw = [s = section](IntegrationContext& c) { s->draw(c.statusMessage, c.state); }});
    host = programSettings({.atlas = atlas.atlas.get(),
                            .defaults = defaults,
                            .state = state,
                            .recap = std::make_shared<RecapStore>(),
                            .paths = {home.path(), home.path() / "lk-hook"}});
    window = std::make_unique<pemma_test::SettingsWindowDriver>(
        pemma_test::SettingsWindowDriver{x, *host, [this] { queue.runReady(); }});
    host->show("integrations");
    ASSERT_TRUE(until([&] { return drawn("Resend"); })) << "the integrations pane shows";
  }
  void TearDown() override {
    window.reset();
    host.reset();
    clearIntegrationBlocks();
    section.reset();
    controller.reset();
    installer.reset();
    if (x.ok()) glfwTerminate();
  }

  void frames(int n = 1) { window->frames(n); }
  template <typename F>
  bool until(F done, std::chrono::seconds limit = 60s) {
    return window->until(done, limit);
  }
  /// The run holding `text` in the window's last frame, when it lies in the pane's visible part.
  std::optional<tw_test::DrawnRun> shown(std::string_view text) { return window->shown(text); }
  bool drawn(std::string_view text) { return window->drawn(text); }
  void clickAt(float px, float py) { window->clickAt(px, py); }
  std::size_t pictures() { return window->pictures(); }
  /// Whether `text` shows; when it lies out of view, one turn of the wheel towards it.
  bool see(std::string_view text) { return window->see(text); }
  /// Scrolls the pane with the wheel until `text` shows, then clicks it.
  void click(std::string_view text) { window->click(text); }
  std::string texts() { return window->texts(); }
  void type(const std::string& text) {
    for (char c : text) {
      KeySym sym = c == '+' ? XK_KP_Add : c == ' ' ? XK_space : c == '-' ? XK_minus : KeySym(c);
      const KeyCode code = XKeysymToKeycode(x.x(), sym);
      XTestFakeKeyEvent(x.x(), code, True, CurrentTime);
      XTestFakeKeyEvent(x.x(), code, False, CurrentTime);
      XSync(x.x(), False);
      frames(2);
    }
  }
  void key(KeySym sym) {
    XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), sym), True, CurrentTime);
    XSync(x.x(), False);
    frames(2);
    XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), sym), False, CurrentTime);
    XSync(x.x(), False);
    frames(3);
  }
  void shot(const char* name) { window->shot(std::string("pemma-whatsapp-settings-") + name); }
};

TEST_F(WhatsAppSettingsWindow, TheSwitchLinksAndShowsTheQrCode) {
  EXPECT_FALSE(drawn("Mute groups")) << "only the switch while off";
  click("Show WhatsApp messages on the island");
  EXPECT_EQ(defaults.boolValue(K::ENABLED), true);
  EXPECT_TRUE(state.activeIntegrations().contains(C::PILL));
  ASSERT_TRUE(until([&] { return see("Linked devices") && pictures() == 1; }))
      << texts() << "\n" << pictures() << " pictures";
  EXPECT_EQ(controller->link.kind, C::LinkKind::needsQR);
  EXPECT_EQ(uploads, 1) << "the picture is made once, not every frame";
  EXPECT_TRUE(until([&] { return see("Scan the QR code"); }));
  EXPECT_TRUE(until([&] { return see("Install GOWA"); }));
  EXPECT_TRUE(until([&] { return see("Mute groups"); }));
  shot("qr");
  // Off again: the pill goes, the link stops, the rows hide.
  click("Show WhatsApp messages on the island");
  EXPECT_EQ(defaults.boolValue(K::ENABLED), false);
  EXPECT_FALSE(state.activeIntegrations().contains(C::PILL));
  EXPECT_FALSE(controller->running());
  EXPECT_TRUE(until([&] { return !drawn("Mute groups"); }));
}

// Save while the gateway holds the QR code's call (a login waits up to
// 45 s): the old link's call is stopped, not left running on its own, so
// the controller goes at once afterwards instead of at that call's limit.
TEST_F(WhatsAppSettingsWindow, SaveStopsTheOldLinksCallsInFlight) {
  const std::string login = "/devices/d1/login";
  gateway.route("GET", login, {pemma_test::GatewayAnswer{.fault = "hang"}});
  click("Show WhatsApp messages on the island");
  ASSERT_TRUE(until([&] { return gateway.requestsTo("GET", login).size() == 1; })) << texts();
  click("Advanced");
  click("Save");
  // The new link asks again; the first call is still unanswered.
  ASSERT_TRUE(until([&] { return gateway.requestsTo("GET", login).size() == 2; })) << texts();
  const auto started = std::chrono::steady_clock::now();
  controller.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "the old link's call is stopped by the Save";
}

TEST_F(WhatsAppSettingsWindow, InstallFailsInRedThenInstallsAndTheBlockFollows) {
  const std::string zip = pemma_test::makeZip(home.path(), {{"bin/linux-amd64", GATEWAY_SCRIPT}});
  ASSERT_FALSE(zip.empty());
  pemma_test::publishRelease(gateway, ARCHIVE, zip, std::string(64, 'a'));
  click("Show WhatsApp messages on the island");
  click("Install GOWA");
  ASSERT_TRUE(until([&] { return see("does not match its checksum"); })) << texts();
  EXPECT_TRUE(until([&] { return see("Install GOWA"); })) << "tried again from the same button";
  EXPECT_FALSE(std::filesystem::exists(folder / "gowa"));
  shot("failed");

  pemma_test::publishRelease(gateway, ARCHIVE, zip);
  click("Install GOWA");
  ASSERT_TRUE(until([&] { return see("GOWA 7.1.0 is installed"); })) << texts();
  EXPECT_FALSE(drawn("does not match")) << "the failure goes with the next install";
  EXPECT_TRUE(until([&] { return see("Update"); })) << texts();
  EXPECT_EQ(section->gateway, WAGatewayKind::gowa);
  EXPECT_EQ(section->url, "");
  EXPECT_TRUE(section->autoStart);
  EXPECT_EQ(section->gowaPath, (folder / "gowa").string());
  EXPECT_EQ(defaults.stringValue(K::GOWA_PATH), (folder / "gowa").string());
  shot("installed");
}

TEST_F(WhatsAppSettingsWindow, TheAdvancedPortAndTheIgnoredChats) {
  click("Show WhatsApp messages on the island");
  // An ignored chat typed as a phone number, added on Return.
  click("Phone number or chat id");
  type("+34 600-11 22 33");
  key(XK_Return);
  ASSERT_TRUE(until([&] { return controller->filters.ignored.contains("34600112233@s.whatsapp.net"); })) << texts();
  EXPECT_EQ(section->ignoreEntry, "");
  EXPECT_NE(defaults.value(K::IGNORED)->dump().find("34600112233@s.whatsapp.net"), std::string::npos);
  ASSERT_TRUE(until([&] { return see("+34600112233"); })) << texts();
  // Text without digits: nothing added, the field keeps it.
  click("Phone number or chat id");
  type("nobody");
  key(XK_Return);
  EXPECT_EQ(section->ignoreEntry, "nobody");
  EXPECT_EQ(controller->filters.ignored.size(), 1u);
  // The row's "Remove" is drawn on the same line as its number, so the two
  // read as one run: pressed near the run's right end, where the button is.
  {
    const auto row = shown("Remove");
    ASSERT_TRUE(row) << texts();
    clickAt(row->box.Max.x - 8, row->centre().y);
  }
  ASSERT_TRUE(until([&] { return controller->filters.ignored.empty(); })) << texts();
  EXPECT_EQ(defaults.value(K::IGNORED)->dump(), "[]");

  // The advanced group: a port below 1024 is not stored, one with a plus is.
  const auto stored = defaults.integerValue(K::PORT);
  click("Advanced");
  ASSERT_TRUE(until([&] { return see("Webhook port"); })) << texts();
  const auto retype = [&](const std::string& text) {
    const std::string now = section->port;
    ASSERT_TRUE(until([&] { return see(now); })) << texts();
    const auto field = shown(now);
    clickAt(field->centre().x, field->centre().y);
    key(XK_End);
    for (std::size_t i = 0; i < now.size(); ++i) key(XK_BackSpace);
    type(text);
    EXPECT_EQ(section->port, text);
    click("Save");
  };
  retype("80");
  EXPECT_EQ(defaults.integerValue(K::PORT), stored);
  EXPECT_EQ(section->port, std::to_string(*stored)) << "the field shows the stored port again";
  retype("+2000");
  EXPECT_EQ(defaults.integerValue(K::PORT), 2000);
  EXPECT_EQ(section->port, "2000") << "without the sign";
  EXPECT_EQ(defaults.stringValue(K::GATEWAY), "gowa");
  EXPECT_EQ(keys.value(K::URL_ACCOUNT), gateway.url()) << "the address as it was";
  shot("advanced");
}

// The advanced group's two buttons: Choose… asks the desktop's file picker
// (a stand-in zenity on PATH that answers a path) and stores the executable
// it answered; Test connection asks the gateway off the frame and says what
// it found, first a gateway waiting for its QR code, then a linked one.
TEST_F(WhatsAppSettingsWindow, TheChooserAndTheTestButtonAnswerInTheWindow) {
  const auto bin = home.path() / "bin";
  std::filesystem::create_directories(bin);
  const auto picked = home.path() / "tools" / "whatsapp";
  std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (home.path() / "zenity-args").string()
                                << "\"\necho " << picked.string() << "\n";
  std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  click("Show WhatsApp messages on the island");
  click("Advanced");
  click("Start GOWA with Pemma");
  ASSERT_TRUE(until([&] { return defaults.boolValue(K::AUTO_START_GOWA) == true; })) << texts();
  click("Choose…");
  const bool chosen = until([&] { return defaults.stringValue(K::GOWA_PATH) == picked.string(); });
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(chosen) << "the picked executable is stored: " << texts();
  EXPECT_EQ(section->gowaPath, picked.string()) << "and shown in the field";
  std::ifstream args(home.path() / "zenity-args");
  const std::string asked((std::istreambuf_iterator<char>(args)), {});
  EXPECT_NE(asked.find("--file-selection"), std::string::npos) << asked;

  // Test connection, pressed again while no answer came (a press the
  // pane's scrolling moved away from is lost).
  const auto tested = [&](const std::string& answer) {
    section->testResult.reset();
    return until([&] {
      if (!section->testing && !section->testResult) click("Test connection");
      return section->testResult == answer && see(answer);
    });
  };
  EXPECT_TRUE(tested("The gateway answers; scan its QR code to link WhatsApp.")) << texts();
  gateway.route("GET", "/devices", 200,
                R"({"results":[{"id":"d1","state":"logged_in","jid":"15555550123:3@s.whatsapp.net"}]})");
  EXPECT_TRUE(tested("Connected as +15555550123")) << texts() << section->testResult.value_or("(none)");
  shot("advanced-test");
}

}  // namespace
}  // namespace pemma

namespace pemma {
namespace {

// The advanced group's gateway fields pressed and typed as a user does: the
// credential (hidden as typed) goes to the keyring and travels only in its
// header, Basic for GOWA and X-API-Key once OpenWA is picked; an address on
// another computer over plain http is refused in red and nothing is sent.
TEST_F(WhatsAppSettingsWindow, TheGatewaysKindAddressAndCredentialArePressedAndSaved) {
  const auto typeWithColons = [&](const std::string& text) {
    for (char c : text) {
      if (c != ':') {
        type(std::string(1, c));
        continue;
      }
      const KeyCode shift = XKeysymToKeycode(x.x(), XK_Shift_L), colon = XKeysymToKeycode(x.x(), XK_semicolon);
      XTestFakeKeyEvent(x.x(), shift, True, CurrentTime);
      XTestFakeKeyEvent(x.x(), colon, True, CurrentTime);
      XTestFakeKeyEvent(x.x(), colon, False, CurrentTime);
      XTestFakeKeyEvent(x.x(), shift, False, CurrentTime);
      XSync(x.x(), False);
      frames(2);
    }
  };
  // What the gateway was last asked with, once a test has answered.
  const auto testedWith = [&](const std::string& header) -> std::string {
    section->testResult.reset();
    const std::size_t before = gateway.requests().size();
    const bool answered = until([&] {
      if (!section->testing && !section->testResult) click("Test connection");
      return section->testResult.has_value() && gateway.requests().size() > before;
    });
    if (!answered) return "no answer";
    // The last request since that carried the header (a poll of the link
    // may come between).
    const auto all = gateway.requests();
    std::string found = "(none)";
    for (std::size_t i = before; i < all.size(); ++i)
      if (all[i]["headers"].contains(header)) found = all[i]["headers"][header].get<std::string>();
    return found;
  };
  click("Show WhatsApp messages on the island");
  click("Advanced");
  ASSERT_TRUE(until([&] { return see("password (optional)"); })) << texts();
  // The address field is the row above the credential's (whose hint shows
  // while it is empty).
  ImGuiContext* before = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(host->context());
  const float row = ImGui::GetFrameHeightWithSpacing();
  ImGui::SetCurrentContext(before);
  const auto retypeAddress = [&](const std::string& text) {
    ASSERT_TRUE(until([&] { return see("password (optional)"); })) << texts();
    frames(5);  // the link's line settled above
    const auto hint = shown("password (optional)");
    ASSERT_TRUE(hint);
    clickAt(hint->box.Min.x + 40, hint->centre().y - row);
    key(XK_End);
    for (std::size_t i = section->url.size() + 2; i > 0; --i) key(XK_BackSpace);
    typeWithColons(text);
    EXPECT_EQ(section->url, text);
    click("Save");
  };
  // Plain http to another computer: refused in red, nothing asked of it.
  retypeAddress("http://example.org:3000");
  EXPECT_EQ(keys.value(K::URL_ACCOUNT), "http://example.org:3000");
  ASSERT_TRUE(until([&] {
    return controller->link.kind == C::LinkKind::failed && see("Use https for a gateway on another computer");
  })) << texts();
  section->testResult.reset();
  click("Test connection");
  ASSERT_TRUE(until([&] { return section->testResult.has_value(); }));
  EXPECT_EQ(*section->testResult, "Use https for a gateway on another computer");
  shot("insecure");
  retypeAddress(gateway.url());
  EXPECT_EQ(keys.value(K::URL_ACCOUNT), gateway.url());
  // The new address is tried; its answer redraws the section's status, which
  // may move the field below it: the field is looked for once it stands.
  ASSERT_TRUE(until([&] {
    return controller->link.kind != C::LinkKind::failed && controller->link.kind != C::LinkKind::connecting;
  })) << texts();
  frames(5);

  // The credential, hidden as typed, sent as Basic to GOWA.
  click("password (optional)");
  typeWithColons("ann:s3cret");
  EXPECT_EQ(section->credential, "ann:s3cret");
  EXPECT_FALSE(drawn("s3cret")) << "the field hides what is typed";
  click("Save");
  EXPECT_EQ(keys.value(K::API_KEY_ACCOUNT), "ann:s3cret");
  EXPECT_EQ(testedWith("authorization"), "Basic YW5uOnMzY3JldA==");
  shot("credential");

  // OpenWA: the same field holds its API key, sent in its own header.
  click("OpenWA");
  EXPECT_EQ(section->gateway, WAGatewayKind::openwa);
  EXPECT_EQ(section->url, gateway.url()) << "a typed address is kept across kinds";
  EXPECT_EQ(testedWith("x-api-key"), "ann:s3cret");
  EXPECT_EQ(defaults.stringValue(K::GATEWAY), "openwa");
  EXPECT_EQ(testedWith("authorization"), "(none)") << "no GOWA sign-in goes to OpenWA";
  // The credential is in the keyring alone, never in the stored settings.
  EXPECT_NE(std::find(savedKeys.begin(), savedKeys.end(), std::make_pair(std::string(K::API_KEY_ACCOUNT), std::string("ann:s3cret"))),
            savedKeys.end());
  std::ifstream stored(defaults.path());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(stored)), {}).find("s3cret"), std::string::npos);
}

TEST_F(WhatsAppSettingsWindow, TheTogglesAreStoredAndFollowedAndUpdateReplacesTheGateway) {
  click("Show WhatsApp messages on the island");
  ASSERT_TRUE(until([&] { return see("Mute groups unless I am mentioned"); })) << texts();
  // Each toggle clicked once turns its stored value over; the controller
  // reads the filters at once.
  struct Toggle {
    const char* label;
    const char* key;
    bool before;
  };
  for (const Toggle& t : {Toggle{"Mute groups unless I am mentioned", K::MUTE_GROUPS, true},
                          Toggle{"Stay quiet during Do not disturb", K::RESPECT_FOCUS, true},
                          Toggle{"Mark a chat read when I open it", K::MARK_READ_ON_OPEN, true}}) {
    SCOPED_TRACE(t.label);
    click(t.label);
    EXPECT_TRUE(until([&] { return defaults.boolValue(t.key) == !t.before; })) << "stored";
  }
  EXPECT_FALSE(controller->filters.muteGroups);
  EXPECT_FALSE(settings.filters().muteGroups);
  EXPECT_FALSE(settings.respectFocus());
  EXPECT_FALSE(settings.markReadOnOpen());
  shot("toggles");

  // Installed, then Update fetches the release again and replaces the file.
  const std::string first = pemma_test::makeZip(home.path(), {{"bin/linux-amd64", GATEWAY_SCRIPT}});
  ASSERT_FALSE(first.empty());
  pemma_test::publishRelease(gateway, ARCHIVE, first);
  click("Install GOWA");
  ASSERT_TRUE(until([&] { return see("GOWA 7.1.0 is installed"); })) << texts();
  const auto contents = [&] {
    std::ifstream in(folder / "gowa");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_EQ(contents(), GATEWAY_SCRIPT);
  const std::string newer = "#!/bin/sh\necho the newer gateway\n";
  std::filesystem::create_directories(home.path() / "newer");
  const std::string second = pemma_test::makeZip(home.path() / "newer", {{"bin/linux-amd64", newer}});
  ASSERT_FALSE(second.empty());
  pemma_test::publishRelease(gateway, ARCHIVE, second);
  // The block stands still once the link has been tried with the new gateway.
  ASSERT_TRUE(until([&] { return see("The gateway does not answer"); })) << texts();
  frames(10);
  click("Update");
  shot("update-pressed");
  EXPECT_TRUE(until([&] { return contents() == newer; })) << texts();
  EXPECT_TRUE(until([&] { return see("GOWA 7.1.0 is installed"); })) << texts();
  EXPECT_EQ(std::filesystem::status(folder / "gowa").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  shot("updated");
}

}  // namespace
}  // namespace pemma
