// The phone link's box in the real settings window (Settings ▸ General) on
// a private X server, every press through the X server's pointer, over a
// real link service with phones connected: the switch starts and stops the
// link and the status line says on which port or why it could not start;
// the QR picture shown is the pairing link (read back by zbarimg) and goes
// with Hide; Copy link puts the link on the CLIPBOARD (read back by xclip);
// Pair again cuts off the phones paired before ("unpaired"); each of the
// three feature switches closes the phones ("settings changed").
// Screenshots: build/screenshots/pemma-phone-link-window-*.png.

#include <Pemma/AndroidLink/AndroidLinkSettings.hpp>

#include <gtest/gtest.h>

#include <platform/window/fonts.hpp>

#include <OlvaneKit/Recap/RecapStore.hpp>

#include "AndroidLinkRig.hpp"
#include "SettingsWindowDriver.hpp"

namespace pemma::test {
namespace {

constexpr const char* SWITCH = "Let Android phones follow the island";

class AndroidLinkSettingsWindow : public ::testing::Test {
 protected:
  tw_test::PrivateX x{"1200x900x24"};
  LinkRig rig;
  platform::window::fonts::Atlas atlas;
  std::unique_ptr<SettingsHost> host;
  std::unique_ptr<pemma_test::SettingsWindowDriver> window;

  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
    ASSERT_TRUE(glfwInit());
    atlas = platform::window::fonts::build();
    host = programSettings({.atlas = atlas.atlas.get(),
                            .defaults = rig.defaults,
                            .state = rig.state,
                            .recap = std::make_shared<RecapStore>(),
                            .paths = {rig.home.path(), rig.home.path() / "lk-hook"}});
    // As the program fills it: the box over the link service, the window's
    // clipboard and GL textures.
    host->view.generalServices.phoneLinkBlock = [this, box = std::make_shared<AndroidLinkSettingsBox>(),
                                                 services = programAndroidLinkBoxServices(nullptr)] {
      drawAndroidLinkBox(*box, rig.service.get(), rig.defaults, services);
    };
    window = std::make_unique<pemma_test::SettingsWindowDriver>(pemma_test::SettingsWindowDriver{
        x, *host, [this] {
          rig.queue.drain();
          rig.mainQueue.runReady();
        }});
    host->show("general");
    ASSERT_TRUE(window->until([&] { return window->see("Android phone"); })) << window->texts();
  }
  void TearDown() override {
    window.reset();
    host.reset();
    if (x.ok()) glfwTerminate();
  }

  bool click(std::string_view text) { return window->click(text); }
  bool see(std::string_view text) {
    return window->until([&] { return window->see(text); });
  }
  bool until(const std::function<bool()>& done) { return window->until(done); }

  /// The link on through its switch, listening.
  bool switchOn() {
    if (!click(SWITCH)) return false;
    return until([&] { return rig.service->running(); });
  }
  /// The next line of `type` a phone reads while the window goes on.
  std::optional<json> next(AndroidPhone& phone, const std::string& type) {
    std::optional<json> found;
    until([&] {
      while (auto e = phone.event(0.01)) {
        if (*e == "closed") return true;
        if (e->rfind("line ", 0) != 0) continue;
        auto line = json::parse(e->substr(5));
        if (line["type"] == type) found = line;
        if (found) return true;
      }
      return false;
    });
    return found;
  }
  /// The line a phone read last before its connection closed.
  std::optional<json> lastBeforeClosing(AndroidPhone& phone) {
    std::optional<json> last;
    bool closed = false;
    until([&] {
      while (auto e = phone.event(0.01)) {
        if (*e == "closed") return closed = true;
        if (e->rfind("line ", 0) == 0) last = json::parse(e->substr(5));
      }
      return false;
    });
    return closed ? last : std::nullopt;
  }
  std::unique_ptr<AndroidPhone> pairedPhone(const std::string& caps = R"(["details","answers","usage"])") {
    auto phone = rig.pairPhone(caps);
    EXPECT_TRUE(next(*phone, "welcome"));
    return phone;
  }
  /// What another program reads from the CLIPBOARD, the window serving it meanwhile.
  std::string clipboard() {
    auto read = std::async(std::launch::async, [] {
      platform::process::Command c;
      c.argv = {"xclip", "-o", "-selection", "clipboard"};
      c.timeout = std::chrono::seconds(60);
      const auto out = platform::process::run(c);
      return out ? out->out : "xclip: " + out.error().text();
    });
    until([&] { return read.wait_for(0s) == std::future_status::ready; });
    return read.get();
  }
};

TEST_F(AndroidLinkSettingsWindow, TheSwitchStartsAndStopsTheLinkAndSaysOnWhichPort) {
  EXPECT_FALSE(window->anywhere("Listening on port")) << "off at first";
  ASSERT_TRUE(switchOn());
  EXPECT_EQ(rig.defaults.boolValue(ANDROID_LINK_ENABLED), true);
  const int port = rig.service->port();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(see("Listening on port " + std::to_string(port))) << window->texts();
  auto phone = pairedPhone();
  EXPECT_EQ(rig.pairing()["port"], std::to_string(port)) << "the port shown is the one phones reach";
  window->shot("pemma-phone-link-window-listening");

  ASSERT_TRUE(click(SWITCH));
  EXPECT_EQ(rig.defaults.boolValue(ANDROID_LINK_ENABLED), false);
  EXPECT_FALSE(rig.service->on());
  EXPECT_TRUE(until([&] { return phone->waitClosed(0.01) || phone->closed(); })) << "the phone is let go";
  EXPECT_TRUE(until([&] { return !window->anywhere("Listening on port"); })) << window->texts();
  AndroidPhone late(port, rig.pairing()["fp"]);
  EXPECT_NE(late.connect().rfind("connected", 0), 0u) << "nothing listens any more";

  ASSERT_TRUE(switchOn()) << "and on again";
  EXPECT_TRUE(see("Listening on port " + std::to_string(rig.service->port())));
}

TEST_F(AndroidLinkSettingsWindow, SaysWhyTheLinkCouldNotStart) {
  *rig.memory.refuse = true;
  ASSERT_TRUE(click(SWITCH));
  ASSERT_TRUE(until([&] { return rig.service->error().has_value(); }));
  EXPECT_TRUE(see("The phone link could not start: no secure storage for the certificate or the pairing code"))
      << window->texts();
  EXPECT_FALSE(window->anywhere("Listening on port"));
  EXPECT_FALSE(window->anywhere("Show pairing code"));
  window->shot("pemma-phone-link-window-error");
}

TEST_F(AndroidLinkSettingsWindow, TheCodeShownIsThePairingLinkCopiedAndHidden) {
  ASSERT_TRUE(switchOn());
  ASSERT_TRUE(click("Show pairing code"));
  const std::string link = rig.service->pairingLink().value_or("");
  ASSERT_FALSE(link.empty());
  ASSERT_TRUE(see("Copy link"));
  ASSERT_TRUE(see("Scan the code")) << "the picture lies between the two, in view";
  EXPECT_EQ(window->pictures(), 1u);
  EXPECT_EQ(scannedQR(window->shot("pemma-phone-link-window-pairing")), link);

  ASSERT_TRUE(click("Copy link"));
  EXPECT_EQ(clipboard(), link);

  ASSERT_TRUE(click("Hide pairing code"));
  EXPECT_TRUE(until([&] { return window->pictures() == 0 && !window->anywhere("Copy link"); })) << window->texts();
  EXPECT_TRUE(see("Show pairing code"));
  EXPECT_EQ(scannedQR(window->shot("pemma-phone-link-window-hidden")), "") << "no code left on the screen";
}

TEST_F(AndroidLinkSettingsWindow, PairAgainCutsOffThePhonesPairedBefore) {
  ASSERT_TRUE(switchOn());
  auto phone = pairedPhone();
  const auto before = rig.pairing();
  ASSERT_TRUE(click("Show pairing code"));
  ASSERT_TRUE(click("Pair again"));
  const auto last = lastBeforeClosing(*phone);
  ASSERT_TRUE(last) << "the old phone is closed";
  EXPECT_EQ(last->dump(), R"({"code":"auth","message":"unpaired","type":"error"})");

  ASSERT_TRUE(until([&] { return rig.pairing()["token"] != before.at("token"); }));
  const std::string link = *rig.service->pairingLink();
  ASSERT_TRUE(see("Copy link"));
  EXPECT_TRUE(until([&] { return scannedQR(window->shot("pemma-phone-link-window-paired-again")) == link; }))
      << "the picture shows the new code";
  AndroidPhone old(std::stoi(before.at("port")), before.at("fp"));
  ASSERT_EQ(old.connect().rfind("connected", 0), 0u);
  old.send(R"({"type":"hello","v":1,"device":"Pixel","token":")" + before.at("token") + R"("})");
  const auto refused = lastBeforeClosing(old);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["type"], "error") << "the old code pairs no more";
  EXPECT_TRUE(pairedPhone()) << "the new one does";
}

TEST_F(AndroidLinkSettingsWindow, EachFeatureSwitchClosesThePhones) {
  ASSERT_TRUE(switchOn());
  for (const auto& [key, label] : {std::pair{ANDROID_LINK_DETAILS, "Session details"},
                                   std::pair{ANDROID_LINK_ANSWERS, "Answer questions"},
                                   std::pair{ANDROID_LINK_USAGE, "Plan usage"}}) {
    SCOPED_TRACE(label);
    auto phone = pairedPhone();
    ASSERT_TRUE(click(label));
    EXPECT_EQ(rig.defaults.boolValue(key), true);
    const auto last = lastBeforeClosing(*phone);
    ASSERT_TRUE(last) << "the phone is closed";
    EXPECT_EQ(last->dump(), R"({"code":"closed","message":"settings changed","type":"error"})");
  }
  auto phone = rig.pairPhone();
  const auto welcome = next(*phone, "welcome");
  ASSERT_TRUE(welcome);
  EXPECT_EQ((*welcome)["caps"], json({"details", "answers", "usage"})) << "granted from the next hello on";
}

}  // namespace
}  // namespace pemma::test
