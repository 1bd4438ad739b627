// The real `pemma` on a private X server takes files dragged onto its island
// by another program (this test, as an XDND source): the island opens on its
// upload screen while the files hover, and the dropped file lands in the inbox.

#include <gtest/gtest.h>

#include <platform/desktop/xdnd_source.hpp>

#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;
namespace xdnd = platform::desktop::xdnd_source;

class PemmaDrop : public ::testing::Test, public PemmaOnX {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  }
};

TEST_F(PemmaDrop, AFileDraggedOntoTheIslandOpensItAndLandsInTheInbox) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 10s)) << "the island rests small after its greeting";
  const fs::path file = home.path() / "quarterly report.txt";
  std::ofstream(file) << "numbers";

  auto link = xdnd::Link::open(x.display());
  ASSERT_TRUE(link) << link.error();
  x.move(200, 700);
  x.button(true);
  auto drag = xdnd::Drag::start(**link, {.paths = {file}, .show_icons = false});
  ASSERT_TRUE(drag) << drag.error();
  x.move(790, 14);
  ASSERT_TRUE(waitFor([&] { return (*drag)->progress().accepted; }, 5s)) << "the island accepts the files";
  // The upload screen: 640 wide, 176 high.
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 176); }, 5s))
      << "shape " << shapeExtents(ShapeBounding).w << "x" << shapeExtents(ShapeBounding).h;
  x.move(800, 60);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(screenshot("pemma-drop-hover.png"));

  x.button(false);
  ASSERT_TRUE(waitFor([&] { return (*drag)->finished(); }, 5s));
  EXPECT_EQ((*drag)->outcome(), xdnd::Outcome::Dropped);
  const fs::path copy = home.path() / "data" / "Pemma" / "inbox" / "quarterly report.txt";
  ASSERT_TRUE(waitFor([&] { return fs::exists(copy); }, 5s)) << log();
  std::ifstream in(copy);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "numbers");
  // The upload sequence: the uploading bar (176 high) shows.
  EXPECT_TRUE(waitFor([&] { return islandIs(640, 176); }, 5s));
}

}  // namespace
