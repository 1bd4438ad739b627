// The caption capsule's own window on a private X server: where it stands
// under the island, what it draws (the live words, a two-line answer cut at
// its tail, the whole answer after a click, a scrolling one), its shapes
// (the capsule; input only while the pointer is over it, so clicks
// elsewhere pass through and collapse it), driven through the X server's
// own pointer. Screenshots: build/screenshots/pemma-caption-*.png.

#include <gtest/gtest.h>
#include <imgui.h>

#include <Pemma/Voice/VoiceCaptionWindow.hpp>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/extensions/shape.h>
#include <platform/x11_names.hpp>

#include <set>

#include <chrono>
#include <filesystem>
#include <thread>

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/png_io.hpp>

#include "drawn_text.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

const std::string LONG_ANSWER =
    "Claude is working on the parser, Codex finished the migration ten minutes ago, and Gemini is waiting for your "
    "answer about the database. Spotify is playing Nils Frahm at forty percent. It is eleven degrees in Lyon with "
    "light rain until the evening, and tomorrow brings sun in the afternoon with a high of fifteen. Stripe took "
    "four hundred and twelve euros today over nine payments, two of them refunded. Your plan is at sixty-two "
    "percent of its five-hour window, which resets in one hour and forty minutes. Anything else?";

class VoiceCaptionWindowTest : public ::testing::Test {
 protected:
  tw_test::PrivateX x{"1600x1000x24"};
  MainQueue queue;
  platform::window::fonts::Atlas atlas;
  VoiceCaptionWindow* window = nullptr;
  VoiceCaptionGeometry geometry{IslandPlacement::notch, {0, 0, 1600, 1000}, {700, 0, 200, 36}, 36, 32,
                                IslandMode::compact};
  std::unique_ptr<VoiceCaptionManager> manager;

  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
    ASSERT_TRUE(glfwInit());
    atlas = platform::window::fonts::build();
    manager = std::make_unique<VoiceCaptionManager>(
        queue, VoiceCaptionManager::Parts{.enabled = [] { return true; },
                                          .makePanel =
                                              [this] {
                                                auto w = std::make_unique<VoiceCaptionWindow>(*manager, nullptr,
                                                                                              atlas.atlas.get());
                                                w->keepPixels = true;
                                                window = w.get();
                                                return w;
                                              },
                                          .geometry = [this] { return geometry; }});
  }
  void TearDown() override {
    manager.reset();
    glfwTerminate();
  }
  void frames(int n = 3) {
    for (int i = 0; i < n; ++i) {
      glfwPollEvents();
      queue.runReady();
      if (window) window->drawIfNeeded();
    }
  }
  template <typename F>
  bool until(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::vector<std::string> texts() {
    ImGuiContext* before = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(window->context());
    auto out = tw_test::drawn_texts();
    ImGui::SetCurrentContext(before);
    return out;
  }
  std::string drawn() {
    std::string all;
    for (const std::string& t : texts()) all += t + "\n";
    return all;
  }
  std::vector<XRectangle> shape(int kind) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(x.x(), glfwGetX11Window(window->window()), kind, &count, &ordering);
    std::vector<XRectangle> out(rects, rects + count);
    if (rects) XFree(rects);
    return out;
  }
  void shot(const char* name) {
    const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    platform::window::png_io::Image image{400, 740, window->pixels()};
    ASSERT_TRUE(platform::window::png_io::write_file(dir / (std::string("pemma-caption-") + name + ".png"), image));
  }
  /// Draws frames until nothing moves any more (a spring has settled).
  bool settled() {
    return until([&] {
      glfwPollEvents();
      queue.runReady();
      return !window->drawIfNeeded();
    });
  }
  /// Shows the caption and waits for its capsule to be drawn and faded in.
  void showUp() {
    manager->show();
    ASSERT_TRUE(until([&] { return window->isShown() && window->layout().capsuleHeight > 0 && window->alpha() >= 1; }));
    frames();
  }
  std::pair<int, int> capsulePoint(int dy = 10) const {
    return {int(window->frame().x) + 200, int(window->frame().y + manager->state.topOffset) + dy};
  }
};

TEST_F(VoiceCaptionWindowTest, TheLiveWordsUnderTheNotchInACapsuleShapedWindow) {
  manager->engineChanged(true, "");
  showUp();
  EXPECT_NE(drawn().find("Listening\u2026"), std::string::npos) << drawn();
  manager->engineChanged(true, "open the mail");
  frames();
  EXPECT_NE(drawn().find("open the mail"), std::string::npos) << drawn();
  int wx = 0, wy = 0;
  glfwGetWindowPos(window->window(), &wx, &wy);
  EXPECT_EQ(wx, 600);
  EXPECT_EQ(wy, 0);
  // The bounding shape is the capsule, 42 below the window's top; the
  // pointer is elsewhere, so no input reaches the window.
  const auto rows = shape(ShapeBounding);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().y, 42);
  EXPECT_GT(rows.front().x, 0);  // a rounded corner
  EXPECT_EQ(rows.back().y + 1, 42 + int(window->layout().capsuleHeight));
  EXPECT_TRUE(shape(ShapeInput).empty());
  shot("heard");
  // A very long command keeps its latest words.
  manager->engineChanged(true, "please open the mail to Camille about the quarterly numbers and the new office in Lyon");
  frames();
  EXPECT_NE(drawn().find("office in Lyon"), std::string::npos) << drawn();
  EXPECT_EQ(drawn().find("please open"), std::string::npos) << drawn();
}

TEST_F(VoiceCaptionWindowTest, ATwoLineAnswerExpandsOnAClickAndCollapsesOnAClickElsewhere) {
  manager->engineChanged(false, "");
  manager->setUserLine("what is going on");
  manager->appendResponse(LONG_ANSWER.substr(0, 260));
  showUp();
  const VoiceCaptionLayout collapsed = window->layout();
  EXPECT_TRUE(collapsed.hasMore);
  EXPECT_DOUBLE_EQ(collapsed.bodyHeight, collapsed.twoLineHeight);
  const std::string text = drawn();
  EXPECT_NE(text.find("what is going on"), std::string::npos) << text;
  EXPECT_NE(text.find("Claude is working"), std::string::npos) << text;
  EXPECT_NE(text.find("\u2026"), std::string::npos) << text;  // cut at its tail
  EXPECT_EQ(text.find("forty percent"), std::string::npos) << text;
  shot("two-lines");

  // Over the capsule the window takes the pointer; a click expands it.
  const auto [cx, cy] = capsulePoint();
  x.move(cx, cy);
  ASSERT_TRUE(until([&] { return window->acceptsMouse() && !shape(ShapeInput).empty(); }));
  x.button(true);
  x.button(false);
  ASSERT_TRUE(until([&] { return manager->state.isExpanded; }));
  ASSERT_TRUE(settled());
  EXPECT_GT(window->layout().bodyHeight, collapsed.bodyHeight);
  // The drawn capsule has opened to the whole answer.
  EXPECT_EQ(shape(ShapeBounding).back().y + 1, int(manager->state.topOffset) + int(std::lround(window->layout().capsuleHeight)));
  EXPECT_FALSE(window->layout().scrolls);
  EXPECT_NE(drawn().find("forty percent"), std::string::npos) << drawn();
  shot("expanded");

  // Away from the capsule nothing takes the pointer, and a click there
  // (on whatever lies under it) collapses the capsule.
  x.move(200, 600);
  ASSERT_TRUE(until([&] { return !window->acceptsMouse() && shape(ShapeInput).empty(); }));
  x.button(true);
  x.button(false);
  ASSERT_TRUE(until([&] { return !manager->state.isExpanded; }));
}

TEST_F(VoiceCaptionWindowTest, TheCapsuleMovesWithTheIslandAsItOpensAndCloses) {
  manager->engineChanged(true, "open the mail");
  showUp();
  ASSERT_EQ(shape(ShapeBounding).front().y, 42);
  // The island opens: the capsule springs down to its new place below it,
  // passing through the places between.
  geometry.mode = IslandMode::expanded;
  geometry.islandHeight = 160;
  manager->islandChanged();
  EXPECT_DOUBLE_EQ(manager->state.topOffset, 166);
  std::set<int> tops;
  ASSERT_TRUE(until([&] {
    tops.insert(shape(ShapeBounding).front().y);
    return tops.count(166) > 0;
  }));
  EXPECT_GE(std::count_if(tops.begin(), tops.end(), [](int y) { return y > 42 && y < 166; }), 1)
      << "it jumped straight to its place";
  // And shut again: it eases back up.
  geometry.mode = IslandMode::compact;
  geometry.islandHeight = 36;
  manager->islandChanged();
  EXPECT_TRUE(manager->lastMoveClosing());
  tops.clear();
  ASSERT_TRUE(until([&] {
    tops.insert(shape(ShapeBounding).front().y);
    return tops.count(42) > 0;
  }));
  EXPECT_GE(std::count_if(tops.begin(), tops.end(), [](int y) { return y > 42 && y < 166; }), 1);
  // A new show places it at once.
  manager->hide(0);
  ASSERT_TRUE(until([&] { return !window->isShown(); }));
  geometry.mode = IslandMode::expanded;
  geometry.islandHeight = 160;
  manager->islandChanged();
  showUp();
  EXPECT_EQ(shape(ShapeBounding).front().y, 166);
}

TEST_F(VoiceCaptionWindowTest, ALongExpandedAnswerScrollsInA250PointBox) {
  manager->setUserLine("tell me everything");
  for (int i = 0; i < 3; ++i) manager->appendResponse(LONG_ANSWER);
  showUp();
  manager->setExpanded(true);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(window->layout().scrolls);
  EXPECT_DOUBLE_EQ(window->layout().bodyHeight, 250);
  EXPECT_GT(window->layout().fullHeight, 250);
  shot("scrolling");
  // Hidden: the capsule fades and the window goes.
  manager->hide(0);
  EXPECT_TRUE(until([&] { return !window->isShown(); }));
}

TEST_F(VoiceCaptionWindowTest, NothingToSayDrawsNoCapsule) {
  manager->show();
  ASSERT_TRUE(until([&] { return window->isShown(); }));
  frames();
  EXPECT_EQ(window->layout().capsuleHeight, 0);
  EXPECT_TRUE(shape(ShapeBounding).empty());
  EXPECT_TRUE(shape(ShapeInput).empty());
}

}  // namespace
}  // namespace pemma
