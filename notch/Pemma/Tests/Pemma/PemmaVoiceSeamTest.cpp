// The real `pemma` taking spoken commands through its test FIFO: an
// application opened from its .desktop file (its command writes a marker),
// the turn in the app log, and the answer shown on the island and on the
// caption under it, laid out in points on a 96-dpi and a 192-dpi desktop.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include <platform/desktop/xdnd_source.hpp>

#include "DesktopScale.hpp"
#include "PemmaOnX.hpp"
#include "VoiceFifo.hpp"

namespace {

using namespace pemma_test;

class PemmaVoiceSeam : public ::testing::Test, public PemmaOnX {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  }
  fs::path fifo() const { return home.path() / "voice.fifo"; }

  bool startWithSeam() { return startWithFifo(*this, fifo()).empty(); }

  bool say(const std::string& line) { return sayIntoFifo(fifo(), *this, line); }
};

/// The caption's window of the program `on` runs, once it is mapped, made
/// without the window manager.
Window mappedCaption(PemmaOnX& on) {
  const Window found = on.findMapped("Pemma caption");
  XWindowAttributes attrs{};
  return found != 0 && XGetWindowAttributes(on.x.x(), found, &attrs) && attrs.override_redirect ? found : 0;
}

TEST_F(PemmaVoiceSeam, CommandsThroughTheFifoAreCarriedOutAndShown) {
  writeDefaults(R"({"voiceLanguage":"fr"})");
  ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
  const fs::path marker = home.path() / "marker";
  fs::create_directories(home.path() / "data" / "applications");
  std::ofstream(home.path() / "data" / "applications" / "org.example.Marker.desktop")
      << "[Desktop Entry]\nType=Application\nName=Marqueur\nExec=sh -c 'echo ok > " << marker.string() << "'\n";
  ASSERT_TRUE(startWithSeam());

  ASSERT_TRUE(say("ouvre Marqueur"));
  EXPECT_TRUE(waitFor([&] { return fs::exists(marker); }, 30s)) << "the desktop entry was not started";
  EXPECT_TRUE(waitFor([&] { return log().find("[Voice] turn: parse=") != std::string::npos; }, 30s)) << log();

  ASSERT_TRUE(say("ouvre Zorglub"));
  EXPECT_TRUE(waitFor([&] { return islandIs(640, 130) || islandIs(640, 150) || islandIs(640, 160); }, 10s));
  std::this_thread::sleep_for(300ms);  // the open island settles before the picture
  EXPECT_TRUE(screenshot("pemma-voice-answer.png"));
  // The caption stands under the island, shaped to its capsule, and lets
  // clicks pass while the pointer is elsewhere.
  Window caption = 0;
  ASSERT_TRUE(waitFor([&] { return (caption = mappedCaption(*this)) != 0; }, 10s));
  int count = 0, ordering = 0;
  XRectangle* rows = nullptr;
  EXPECT_TRUE(waitFor([&] {
    if (rows) XFree(rows);
    rows = XShapeGetRectangles(x.x(), caption, ShapeBounding, &count, &ordering);
    return count > 0;
  }, 10s));
  if (rows) XFree(rows);
  rows = XShapeGetRectangles(x.x(), caption, ShapeInput, &count, &ordering);
  EXPECT_EQ(count, 0);
  if (rows) XFree(rows);
  XWindowAttributes attrs{};
  XGetWindowAttributes(x.x(), caption, &attrs);
  EXPECT_EQ(attrs.x + attrs.width / 2, 800);
  EXPECT_TRUE(screenshot("pemma-voice-caption.png", 400, 0, 800, 480));
}

// A mail drafted by voice over several turns, with the attachment dragged
// onto the island while the program asks for the subject: the file goes to
// the draft, not to the inbox as a drop at any other time would.
TEST_F(PemmaVoiceSeam, AFileDroppedOnTheIslandDuringADraftIsItsAttachment) {
  namespace xdnd = platform::desktop::xdnd_source;
  ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
  fs::create_directories(home.path() / "data" / "Pemma" / "Contacts");
  std::ofstream(home.path() / "data" / "Pemma" / "Contacts" / "paul.vcf")
      << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Paul Martin\r\nN:Martin;Paul;;;\r\n"
         "EMAIL;TYPE=INTERNET:paul.martin@example.org\r\nEND:VCARD\r\n";
  const fs::path file = home.path() / "invoice.pdf";
  std::ofstream(file) << "%PDF-1.4";
  ASSERT_TRUE(startWithSeam());
  const auto turns = [&] { return voiceTurnsLogged(*this); };
  ASSERT_TRUE(say("send an email to paul saying the invoice is attached"));
  ASSERT_TRUE(waitFor([&] { return turns() == 1; }, 30s)) << log();
  std::this_thread::sleep_for(500ms);  // the question's island settles

  auto link = xdnd::Link::open(x.display());
  ASSERT_TRUE(link) << link.error();
  x.move(200, 700);
  x.button(true);
  auto drag = xdnd::Drag::start(**link, {.paths = {file}, .show_icons = false});
  ASSERT_TRUE(drag) << drag.error();
  x.move(800, 40);
  ASSERT_TRUE(waitFor([&] { return (*drag)->progress().accepted; }, 20s)) << "the island accepts the file";
  x.button(false);
  ASSERT_TRUE(waitFor([&] { return (*drag)->finished(); }, 20s));
  EXPECT_EQ((*drag)->outcome(), xdnd::Outcome::Dropped);

  // The subject is asked again, the file kept; with it the card opens,
  // taller than the question (without the file the attachment is asked for,
  // and the island closes while the program waits).
  const Box asking = shapeExtents(ShapeBounding);
  ASSERT_TRUE(say("Invoice"));
  EXPECT_TRUE(waitFor([&] { return shapeExtents(ShapeBounding).h > asking.h + 40; }, 30s))
      << "the mail card did not open: " << shapeExtents(ShapeBounding).h << " high, the question " << asking.h;
  std::this_thread::sleep_for(800ms);  // the card settles before the picture
  EXPECT_FALSE(fs::exists(home.path() / "data" / "Pemma" / "inbox" / "invoice.pdf")) << "the drop went to the inbox";
  EXPECT_TRUE(screenshot("pemma-voice-mail-drop.png", 400, 0, 800, 480));
}

// The caption on a 96-dpi desktop and on a 192-dpi one: its window is 400
// by 740 points (twice the pixels there) centred under the island, its
// capsule's shape is the same points in twice the pixels, and its lines
// (the command, in CJK, an emoji and box drawing, and the answer, which
// names the CJK), each glyph its own, stand at the same points inside the
// capsule and are inked twice as tall. Shown on a 96-dpi desktop whose
// setting then says 192, the same window follows (at once, or at its next
// showing if it faded meanwhile) to those pixels, under the island, and
// draws the answer from glyphs rasterised again: the picture a caption at
// 192 dpi shows. Screenshots: pemma-voice-caption-96dpi.png, -192dpi.png,
// -96dpi_to_192dpi.png.
TEST(PemmaVoiceSeamScale, TheCaptionIsLaidOutInPointsAtTheDesktopsScale) {
  const std::string heard = "ouvre 设计评审 🚀 │┼│ ✈", answer = "Je ne trouve pas l'app 设计评审";
  struct Seen {
    Box shape;  ///< the capsule's, in the window's pixels
    PemmaOnX::ShownText heard, answer;
    Ink ink;  ///< the answer's on the screen
  };
  std::vector<Seen> seen;
  for (const Desktop& desktop : {AT_96, AT_192, TO_192}) {
    SCOPED_TRACE(desktop.name);
    const int s = desktop.scale;
    PemmaOnX on(desktop.screen());
    ASSERT_TRUE(on.x.ok()) << "Xvfb did not start";
    ASSERT_TRUE(mergeResources(on, desktop.resources)) << NO_XRDB;
    on.keepWindowTexts();
    on.writeDefaults(R"({"voiceLanguage":"fr"})");
    const fs::path fifo = on.home.path() / "voice.fifo";
    ASSERT_EQ(startWithFifo(on, fifo), "");
    ASSERT_TRUE(sayIntoFifo(fifo, on, heard));
    auto said = std::chrono::steady_clock::now();
    Window caption = 0;
    ASSERT_TRUE(on.waitFor([&] { return (caption = mappedCaption(on)) != 0; }, 30s)) << on.log();
    // Both lines shown, faded in, every character in a glyph of its own, in
    // the capsule's shape at `scale`; read at once, before the caption fades
    // out (one that faded is asked for again).
    Seen now;
    XWindowAttributes attrs{};
    const auto isAt = [&](int scale) {
      if (mappedCaption(on) == 0 && std::chrono::steady_clock::now() - said > 3s) {
        sayIntoFifo(fifo, on, heard);
        said = std::chrono::steady_clock::now();
      }
      const auto texts = PemmaOnX::lines(on.textsOf("caption"));
      const auto h = textReading(texts, heard), a = textReading(texts, answer);
      if (!h || !a || a->alpha < 250 || mappedCaption(on) != caption) return false;
      now.heard = *h;
      now.answer = *a;
      now.shape = on.shapeExtents(ShapeBounding, caption);
      return XGetWindowAttributes(on.x.x(), caption, &attrs) && attrs.width == 400 * scale &&
             attrs.height == 740 * scale && now.shape.w == 400 * scale;
    };
    const std::string changed = changeWhileOpen(on, desktop, isAt);
    ASSERT_EQ(changed, "") << textList(on.textsOf("caption"));
    // And the answer's ink on the screen.
    ASSERT_TRUE(on.waitFor([&] {
      if (!isAt(s)) return false;
      const auto ink = steadyNow(on, onScreen(grown(now.answer), attrs.x, attrs.y, s));
      if (ink) now.ink = *ink;
      return ink.has_value();
    }, 30s)) << "the window is " << attrs.width << "x" << attrs.height << ", its shape " << now.shape.w << " wide\n"
             << textList(on.textsOf("caption"));
    EXPECT_TRUE(on.screenshot(std::string("pemma-voice-caption-") + desktop.name + ".png", attrs.x, attrs.y, attrs.width,
                              now.shape.y - attrs.y + now.shape.h + 10 * s))
        << on.shotError;
    EXPECT_EQ(attrs.x + attrs.width / 2, 800 * s) << "under the island, in the screen's middle";
    now.shape.x -= attrs.x;
    now.shape.y -= attrs.y;
    // Inside the capsule.
    for (const PemmaOnX::ShownText* t : {&now.heard, &now.answer})
      EXPECT_TRUE(t->x >= 0 && t->x + t->w <= 400 && t->y * s >= now.shape.y &&
                  (t->y + t->h) * s <= now.shape.y + now.shape.h)
          << "\"" << t->text << "\" at " << t->x << "," << t->y << " points, the capsule " << now.shape.y << " to "
          << now.shape.y + now.shape.h << " pixels";
    seen.push_back(now);
    // It ends as asked, the scale's change behind it.
    ::kill(on.pid, SIGTERM);
    EXPECT_EQ(on.waitExit(30s), 0) << on.log();
  }
  ASSERT_EQ(seen.size(), 3u);
  const Seen &plain = seen[0], &doubled = seen[1], &changed = seen[2];
  for (const Seen* other : {&doubled, &changed}) {
    EXPECT_NEAR(other->shape.y, 2 * plain.shape.y, 2);
    EXPECT_NEAR(other->shape.h, 2 * plain.shape.h, 2);
    for (auto line : {&Seen::heard, &Seen::answer}) {
      EXPECT_NEAR((other->*line).x, (plain.*line).x, 1) << (plain.*line).text;
      EXPECT_NEAR((other->*line).y, (plain.*line).y, 1) << (plain.*line).text;
      EXPECT_NEAR((other->*line).h, (plain.*line).h, 1) << (plain.*line).text;
    }
  }
  EXPECT_TRUE(twiceTheInk(plain.ink, doubled.ink));
  EXPECT_GE(alike(changed.ink, doubled.ink), 0.9) << "the answer after the change is not the one drawn at 192 dpi: "
                                                   << changed.ink.w << "x" << changed.ink.h << " pixels, "
                                                   << doubled.ink.w << "x" << doubled.ink.h << " then";
}

}  // namespace
