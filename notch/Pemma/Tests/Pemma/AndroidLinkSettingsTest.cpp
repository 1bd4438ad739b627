// The phone link's box in Settings ▸ General, in headless frames over a
// real link service: off (feature switches greyed with their values),
// listening, an error, the pairing code shown and hidden, no local
// address, Copy link, Pair again with the new link at once, and a feature
// switch closing the phones with "settings changed". The QR picture's
// scale and border.

#include <Pemma/AndroidLink/AndroidLinkSettings.hpp>

#include <gtest/gtest.h>

#include <platform/lang.hpp>

#include "AndroidLinkRig.hpp"
#include "BareText.hpp"
#include "ScreenFrames.hpp"

namespace pemma::test {
namespace {

// Draws the settings box in headless ImGui frames over a LinkRig and operates it by clicking on
// the text it drew. The box works on the rig's own service and defaults, so a click can be checked
// both in what is stored and in what is shown. Copying, uploading and releasing go through
// callbacks that merely record, which lets tests count pictures. Starting and renewing finish
// later than the click, so settle() alternates queues and frames until both service and box have
// caught up.
struct BoxRig : LinkRig {
  pemma_test::ScreenFrames frames;
  AndroidLinkSettingsBox box;
  std::vector<std::string> copied;
  std::vector<std::string> uploads;  // the text of each picture made
  int released = 0;
  // Filled by position: copy, upload, release. The lambdas hold this, so a rig must stay where it
  // was built.
  AndroidLinkBoxServices services{[this](const std::string& text) { copied.push_back(text); },
                                  [this](const AndroidLinkQRPicture& p) {
                                    // Keeps the picture's side in pixels; the tests go by the
                                    // number of entries. The id returned is that number, so the
                                    // first picture gets 1 and none gets 0.
                                    uploads.push_back(std::to_string(p.side));
                                    return ImTextureID(uploads.size());
                                  },
                                  [this](ImTextureID) { ++released; }};

  // GetIO() needs a live ImGui context; frames is a member and so is already constructed when this
  // body runs.
  BoxRig() { ImGui::GetIO().DisplaySize = {640, 1200}; }
  bool draw() {
    drawAndroidLinkBox(box, service.get(), defaults, services);
    return false;
  }
  void frame() { pemma_test::settled(frames, [&] { return draw(); }); }
  void click(std::string_view text) { pemma_test::clickOnText(frames, text, [&] { return draw(); }); }
  bool shows(std::string_view text) {
    // Draws first, so the answer reflects the present state and not the frame before the last
    // click.
    frame();
    return pemma_test::drawnBare(text).has_value();
  }
  /// Runs the queues and frames until `done`.
  bool settle(const std::function<bool()>& done) {
    // The frame belongs inside the pumped condition: the box learns of a change in the service,
    // such as a renewed link, while it is being drawn.
    return pump([&] {
      frame();
      return done();
    });
  }
};

TEST(AndroidLinkSettings, OffShowsOnlyTheSwitches) {
  BoxRig rig;
  // Gives one greyed switch a stored value of true, so the test can see that being off does not
  // reset it.
  rig.defaults.setBool(ANDROID_LINK_DETAILS, true);
  rig.frame();
  for (const char* text : {"Android phone", "Let Android phones follow the island", "Session details",
                           "Answer questions", "Plan usage"})
    EXPECT_TRUE(pemma_test::drawnBare(text)) << text << "\n" << tw_test::drawn_text();
  for (const char* text : {"Listening on port", "Show pairing code", "could not start"})
    EXPECT_FALSE(pemma_test::drawnBare(text)) << text;
  // Greyed: a click stores nothing.
  rig.click("Answer questions");
  // A value never stored counts as off here, which is what an ignored click leaves behind.
  EXPECT_FALSE(rig.defaults.boolValue(ANDROID_LINK_ANSWERS).value_or(false));
  EXPECT_TRUE(rig.defaults.boolValue(ANDROID_LINK_DETAILS).value_or(false)) << "the stored value stays";
}

// The box's texts are looked up by their keys: in Spanish the box speaks
// Spanish, the listening line with its port; a key no table holds is
// shown as it stands.
TEST(AndroidLinkSettings, TheTextsAreLookedUpByKeyInTheInterfaceLanguage) {
  BoxRig rig;
  // Must be in place before the first frame, as the texts are looked up while drawing.
  platform::lang::OverrideGuard spanish{platform::lang::Lang::Es};
  rig.frame();
  for (const char* text : {"Teléfono Android", "Dejar que los teléfonos Android sigan la isla", "Detalles de las sesiones",
                           "Responder preguntas", "Uso del plan"})
    EXPECT_TRUE(pemma_test::drawnBare(text)) << text << "\n" << tw_test::drawn_text();
  EXPECT_FALSE(pemma_test::drawnBare("Android phone"));
  // Clicks find their target by the drawn text, so the Spanish wording is needed here too.
  rig.click("Dejar que los teléfonos Android sigan la isla");
  ASSERT_TRUE(rig.settle([&] { return rig.service->running(); }));
  EXPECT_TRUE(rig.shows("Escuchando en el puerto " + std::to_string(rig.service->port()))) << tw_test::drawn_text();
  rig.click("Mostrar el código de emparejamiento");
  EXPECT_TRUE(rig.shows("Emparejar de nuevo")) << tw_test::drawn_text();
  EXPECT_EQ(androidLinkText("android.link.unknown"), "android.link.unknown");
  // Overrides the Spanish guard while both are alive; they end in reverse order.
  platform::lang::OverrideGuard english{platform::lang::Lang::En};
  // The %@ is part of the key and marks where the argument goes in the translated text.
  EXPECT_EQ(androidLinkText("android.link.error %@", "no network"), "The phone link could not start: no network");
}

TEST(AndroidLinkSettings, TheSwitchStartsAndStopsTheLink) {
  BoxRig rig;
  rig.click("Let Android phones follow the island");
  EXPECT_TRUE(rig.defaults.boolValue(ANDROID_LINK_ENABLED).value_or(false));
  ASSERT_TRUE(rig.settle([&] { return rig.service->running(); }));
  EXPECT_TRUE(rig.shows("Listening on port " + std::to_string(rig.service->port())));
  EXPECT_TRUE(rig.shows("Show pairing code"));
  rig.click("Let Android phones follow the island");
  // The fallback is the opposite of what is expected, so a missing value fails: switching off has
  // to store false, not just remove the entry.
  EXPECT_FALSE(rig.defaults.boolValue(ANDROID_LINK_ENABLED).value_or(true));
  // Checked without settling: the service is off as soon as the click has been handled.
  EXPECT_FALSE(rig.service->on());
  EXPECT_FALSE(rig.shows("Listening on port"));
}

TEST(AndroidLinkSettings, ShowsWhyTheLinkCouldNotStart) {
  BoxRig rig;
  *rig.memory.refuse = true;
  rig.click("Let Android phones follow the island");
  ASSERT_TRUE(rig.settle([&] { return rig.service->error().has_value(); }));
  // Looks for the beginning of the message; the service's own reason goes on after it.
  EXPECT_TRUE(rig.shows("The phone link could not start: no secure storage for the certificate"))
      << tw_test::drawn_text();
  EXPECT_FALSE(rig.shows("Show pairing code"));
}

TEST(AndroidLinkSettings, ShowsHidesCopiesAndRenewsThePairingCode) {
  BoxRig rig;
  // startLink() does not go through the box's switch, so the stored setting is written by hand for
  // the box to show the link as on.
  rig.defaults.setBool(ANDROID_LINK_ENABLED, true);
  ASSERT_TRUE(rig.startLink());
  rig.click("Show pairing code");
  const std::string link = *rig.service->pairingLink();
  ASSERT_TRUE(rig.box.pairing);
  EXPECT_EQ(*rig.box.pairing, link);
  EXPECT_TRUE(rig.shows("Hide pairing code"));
  EXPECT_TRUE(rig.shows("Scan the code"));
  EXPECT_EQ(rig.uploads.size(), 1u) << "one picture for the link";
  // One more frame with an unchanged link must reuse the picture; otherwise a texture would be
  // uploaded for each frame drawn.
  rig.frame();
  EXPECT_EQ(rig.uploads.size(), 1u) << "not made again every frame";
  rig.click("Copy link");
  EXPECT_EQ(rig.copied, std::vector<std::string>{link});

  rig.click("Pair again");
  // Waits on the box's own copy of the link, which changes after the service has stored the new
  // code and a further frame has been drawn.
  ASSERT_TRUE(rig.settle([&] { return rig.box.pairing && *rig.box.pairing != link; }));
  EXPECT_EQ(*rig.box.pairing, *rig.service->pairingLink()) << "the new code at once";
  EXPECT_EQ(rig.uploads.size(), 2u);
  // Replacing the picture gives back the old one: two made, one released. Hiding the code releases
  // the second, so the counts end level and no texture is left over.
  EXPECT_EQ(rig.released, 1);

  rig.click("Hide pairing code");
  EXPECT_FALSE(rig.box.pairing);
  EXPECT_EQ(rig.released, 2);
  EXPECT_FALSE(rig.shows("Copy link"));
}

TEST(AndroidLinkSettings, SaysWhenTheCodeCannotBeRenewed) {
  BoxRig rig;
  rig.defaults.setBool(ANDROID_LINK_ENABLED, true);
  ASSERT_TRUE(rig.startLink());
  rig.click("Show pairing code");
  const std::string link = *rig.box.pairing;
  *rig.memory.refuse = true;
  rig.click("Pair again");
  ASSERT_TRUE(rig.settle([&] { return rig.service->pairError().has_value(); }));
  EXPECT_TRUE(rig.shows("Could not renew the pairing code: the collection is locked")) << tw_test::drawn_text();
  // The box must not drop or swap its link on a failed renewal, since the service keeps the old
  // code in force.
  EXPECT_EQ(*rig.box.pairing, link) << "the shown code still pairs";
}

TEST(AndroidLinkSettings, WithoutALocalAddressThereIsNoCode) {
  BoxRig rig;
  // The service can listen without a local address; what is missing is a host to put into the
  // link, and so there is nothing to draw or copy.
  rig.lan.reset();
  rig.defaults.setBool(ANDROID_LINK_ENABLED, true);
  ASSERT_TRUE(rig.startLink());
  rig.click("Show pairing code");
  EXPECT_TRUE(rig.shows("No local network address to pair with"));
  EXPECT_FALSE(rig.shows("Copy link"));
  EXPECT_TRUE(rig.uploads.empty());
}

TEST(AndroidLinkSettings, AFeatureSwitchClosesThePhones) {
  BoxRig rig;
  rig.defaults.setBool(ANDROID_LINK_ENABLED, true);
  ASSERT_TRUE(rig.startLink());
  auto phone = rig.pairPhone();
  // Waiting for the welcome makes sure the phone is connected when the switch is clicked.
  ASSERT_TRUE(rig.next(*phone, "welcome"));
  rig.click("Plan usage");
  EXPECT_TRUE(rig.defaults.boolValue(ANDROID_LINK_USAGE).value_or(false));
  // Reads until nothing is left, so the line compared is the last one the phone got before it was
  // closed.
  std::optional<json> last;
  while (auto l = phone->line()) last = l;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->dump(), R"({"code":"closed","message":"settings changed","type":"error"})");
  // The argument lists the features the phone asks for; an existing connection is not upgraded, so
  // a new one is needed to see the grant.
  auto again = rig.pairPhone(R"(["usage"])");
  const auto welcome = rig.next(*again, "welcome");
  ASSERT_TRUE(welcome);
  EXPECT_EQ((*welcome)["caps"], json({"usage"})) << "granted from the next hello on";
}

TEST(AndroidLinkQR, ScalesToWholePixelsWithABorder) {
  const auto short_ = androidLinkQR("olvane://pair?v=1", 180);
  ASSERT_TRUE(short_);
  // Whole-number division keeps modules on whole pixels. A code of 25 modules would get scale 180
  // / 25 = 7 and side 25 * 7 + 24 = 199: the border of 12 pixels on each side comes on top of the
  // size asked for.
  EXPECT_EQ(short_->scale, 180 / short_->modules);
  EXPECT_EQ(short_->side, short_->modules * short_->scale + 24);
  EXPECT_EQ(short_->rgba.size(), std::size_t(short_->side) * short_->side * 4);
  // The border is white; the finder pattern's corner is dark.
  const auto at = [&](int x, int y) { return short_->rgba[(std::size_t(y) * short_->side + x) * 4]; };
  EXPECT_EQ(at(11, 11), 255);
  EXPECT_EQ(at(12, 12), 0);
  // 400 characters need more than 40 modules, so 40 / modules is 0; the scale is held at 1 and the
  // picture grows past the requested size.
  const auto wide = androidLinkQR(std::string(400, 'x'), 40);
  ASSERT_TRUE(wide);
  EXPECT_GT(wide->modules, 40);
  EXPECT_EQ(wide->scale, 1) << "never smaller than a pixel a module";
  EXPECT_EQ(wide->side, wide->modules + 24);
}

}  // namespace
}  // namespace pemma::test
