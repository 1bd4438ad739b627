// The real `pemma` beside a feed folder, on a private X server: opened, its
// home shows Tarnwick's projects and sessions with their faces and marks;
// on the prompt the chat picker names the session that needs the user and
// opens its list. Screenshots go to build/screenshots.

#include <gtest/gtest.h>
#include <unistd.h>

#include <tarnwick_core/notch_link/notch_link.hpp>

#include "LinkTestSupport.hpp"
#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;
namespace link = tarnwick_core::notch_link;
using link_test::GOLDEN;
using link_test::slurp;

/// A 64-pixel square of one colour with a lighter centre, as a stand-in picture.
void square(const fs::path& file, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  platform::window::png_io::Image image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      const bool inner = x > 16 && x < 48 && y > 16 && y < 48;
      auto* p = &image.rgba[(y * 64 + x) * 4];
      p[0] = inner ? 255 : r;
      p[1] = inner ? 230 : g;
      p[2] = inner ? 200 : b;
      p[3] = 255;
    }
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(platform::window::png_io::write_file(file, image));
}

TEST(PemmaTarnwickIsland, SessionsOnTheHomeAndThePickerOnThePrompt) {
  PemmaOnX on;
  if (!on.x.ok()) GTEST_FAIL() << "no private X server";
  fs::path feed = on.home.path() / "pemma-feed";
  fs::create_directories(feed);
  std::string settings = slurp(GOLDEN / "settings.json");
  settings.replace(settings.find("\"topRight\""), 10, "\"notch\"");
  ASSERT_TRUE(link_test::putSigned(feed, "settings.json", settings));
  ASSERT_TRUE(link_test::putGolden(feed, "sessions.json"));
  square(feed / "faces" / "s-1-2-5-1.png", 200, 120, 60);
  square(feed / "faces" / "s-2-0-0-0.png", 60, 120, 200);
  square(feed / "marks" / "needs_you.png", 217, 119, 6);
  square(feed / "marks" / "working.png", 80, 200, 120);
  link_test::StandInParent parent;
  auto child = link_test::startLinked(on.env(), parent.pid, feed, on.home.path() / "inbox", "(en)");
  ASSERT_TRUE(child);
  on.pid = *child;
  ASSERT_TRUE(on.waitFor([&] { return (on.island = on.findByPid(on.pid)) != 0; }, 10s));
  ASSERT_TRUE(on.waitFor([&] { return on.islandIs(240, 24); }, 10s)) << on.log();
  // Its launch report of the relay reached the inbox.
  ASSERT_TRUE(on.waitFor([&] { return fs::exists(on.home.path() / "inbox") && !fs::is_empty(on.home.path() / "inbox"); }, 10s));
  auto report = fs::directory_iterator(on.home.path() / "inbox")->path();
  EXPECT_NE(report.filename().string().find("-hooks-"), std::string::npos);
  EXPECT_EQ(link::verified(link_test::KEY, report.filename().string(), slurp(report)),
            "{\"kind\":\"hooks_status\",\"installed\":false,\"error\":null}");

  on.click(800, 12);
  // The open island at its own width (it springs there from the small one).
  ASSERT_TRUE(on.waitFor([&] {
    const Box b = on.shapeExtents(ShapeBounding);
    return b.w == 640 && b.h > 100;
  }, 5s));
  Box open = on.shapeExtents(ShapeBounding);
  std::this_thread::sleep_for(500ms);  // the frame after the change, for the picture only
  ASSERT_TRUE(on.screenshot("pemma_tarnwick_home.png"));

  // The prompt tab, second in the header.
  on.click(open.x + 14 + 35 + 15, open.y + 10 + 11);
  ASSERT_TRUE(on.waitFor([&] { return on.shapeExtents(ShapeBounding).h >= 200; }, 5s));
  Box prompt = on.shapeExtents(ShapeBounding);
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(on.screenshot("pemma_tarnwick_prompt.png"));
  // The picker sits at the end of the row over the input bar.
  on.click(prompt.x + prompt.w - 8 - 16 - 10 - 30, prompt.y + prompt.h - 8 - 10 - 14 - 30 - 8 - 10);
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(on.screenshot("pemma_tarnwick_picker.png"));
  parent.kill();
  EXPECT_EQ(on.waitExit(30s), 0) << on.log();
}

}  // namespace
