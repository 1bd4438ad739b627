// The real `pemma` on a private X server takes files dragged onto its island
// by another program (this test, as an XDND source): the island opens on its
// upload screen while the files hover, and the dropped file lands in the inbox;
// beside Tarnwick, a file dropped on one of its sessions' pills goes to that
// session.

#include <gtest/gtest.h>

#include <platform/desktop/xdnd_source.hpp>

#include "LinkTestSupport.hpp"
#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;
namespace xdnd = platform::desktop::xdnd_source;

class PemmaDrop : public ::testing::Test, public PemmaOnX {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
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

TEST_F(PemmaDrop, AFileDroppedOnASessionsPillGoesToThatSession) {
  namespace link = tarnwick_core::notch_link;
  const fs::path feed = home.path() / "pemma-feed", inbox = home.path() / "inbox";
  fs::create_directories(feed);
  ASSERT_TRUE(link_test::putGolden(feed, "sessions.json"));
  link_test::StandInParent parent;
  auto child = link_test::startLinked(env(), parent.pid, feed, inbox, "(en)");
  ASSERT_TRUE(child);
  pid = *child;
  ASSERT_TRUE(waitFor([&] { return (island = findByPid(pid)) != 0; }, 20s));
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24) || islandIs(80, 24); }, 30s)) << log();
  auto sent = [&]() -> std::optional<link::Send> {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(inbox, ec)) {
      auto request = link::parse_request(
          link::verified(link_test::KEY, entry.path().filename().string(), link_test::slurp(entry.path())).value_or(""));
      if (const auto* send = request ? std::get_if<link::Send>(&*request) : nullptr) return *send;
    }
    return std::nullopt;
  };
  const fs::path file = home.path() / "notes (draft).md";
  std::ofstream(file) << "draft";

  auto dnd = xdnd::Link::open(x.display());
  ASSERT_TRUE(dnd) << dnd.error();
  x.move(200, 700);
  x.button(true);
  auto drag = xdnd::Drag::start(**dnd, {.paths = {file}, .show_icons = false});
  ASSERT_TRUE(drag) << drag.error();
  x.move(790, 14);
  ASSERT_TRUE(waitFor([&] { return (*drag)->progress().accepted; }, 5s));
  ASSERT_TRUE(waitFor([&] { return islandIs(640, 176); }, 5s));
  // The second session's pill ("Docs", s-2): 150 x 22 at the trailing side,
  // 70 points down, of the island that starts at x 480.
  x.move(480 + 640 - 22 - 75, 70 + 11);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(screenshot("pemma-drop-on-session.png"));
  x.button(false);
  ASSERT_TRUE(waitFor([&] { return (*drag)->finished(); }, 5s));
  EXPECT_EQ((*drag)->outcome(), xdnd::Outcome::Dropped);
  ASSERT_TRUE(waitFor([&] { return sent().has_value(); }, 10s)) << log();
  EXPECT_EQ(sent()->session, "s-2");
  EXPECT_EQ(sent()->text, home.path().string() + "/notes\\ \\(draft\\).md ") << "escaped as a shell reads it";
  EXPECT_FALSE(fs::exists(home.path() / "data" / "Pemma" / "inbox" / "notes (draft).md")) << "not the general drop";
  EXPECT_TRUE(waitFor([&] { return islandIs(240, 24); }, 10s)) << "the island closes";
  parent.kill();
}

}  // namespace
