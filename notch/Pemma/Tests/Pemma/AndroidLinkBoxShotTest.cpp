// The phone link's box drawn by the real renderer in its five states — off,
// listening, an error, the pairing code shown, no local address — saved as
// build/screenshots/pemma-phone-link-*.png; zbarimg reads the QR picture of
// the shown code back into the pairing link.

#include <Pemma/AndroidLink/AndroidLinkSettings.hpp>

#include <gtest/gtest.h>

#include <platform/window/png_io.hpp>

#include "AndroidLinkRig.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

class AndroidLinkBoxShot : public tw_test::GlWindow {
 protected:
  AndroidLinkBoxShot() : GlWindow(560, 760) {}
  tw_test::PrivateX x{"800x1000x24"};

  /// Draws the box a few frames and saves the picture; its path.
  fs::path shoot(test::LinkRig& rig, AndroidLinkSettingsBox& box, const std::string& name) {
    const AndroidLinkBoxServices services = programAndroidLinkBoxServices(nullptr);
    for (int f = 0; f < 3; ++f) {
      rig.pump([] { return true; });
      frame([&](ImDrawList*) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({560, 760});
        ImGui::Begin("##general", nullptr, ImGuiWindowFlags_NoDecoration);
        drawAndroidLinkBox(box, rig.service.get(), rig.defaults, services);
        ImGui::End();
      });
    }
    releaseAndroidLinkBox(box, services);
    const auto dir = fs::path(TW_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    const fs::path file = dir / ("pemma-phone-link-" + name + ".png");
    EXPECT_TRUE(platform::window::png_io::write_file(file, picture()).has_value());
    return file;
  }
};

TEST_F(AndroidLinkBoxShot, EveryStateOfTheBox) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  {
    test::LinkRig rig;
    AndroidLinkSettingsBox box;
    rig.defaults.setBool(ANDROID_LINK_DETAILS, true);
    shoot(rig, box, "off");

    rig.defaults.setBool(ANDROID_LINK_ENABLED, true);
    ASSERT_TRUE(rig.startLink());
    shoot(rig, box, "listening");

    box.showCode = true;
    box.pairing = rig.service->pairingLink();
    ASSERT_TRUE(box.pairing);
    const fs::path shown = shoot(rig, box, "pairing");
    EXPECT_EQ(test::scannedQR(shown), *box.pairing) << "the QR picture is the pairing link";

    rig.lan.reset();
    box.pairing = rig.service->pairingLink();
    shoot(rig, box, "no-local-address");
  }
  test::LinkRig failing;
  AndroidLinkSettingsBox box;
  *failing.memory.refuse = true;
  failing.defaults.setBool(ANDROID_LINK_ENABLED, true);
  ASSERT_TRUE(failing.startLink());
  shoot(failing, box, "error");
}

}  // namespace
}  // namespace pemma
