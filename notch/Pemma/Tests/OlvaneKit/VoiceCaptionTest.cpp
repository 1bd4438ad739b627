// The caption capsule's rules: what it says while listening and after, the
// answer box's height, where its window stands beside the island in each
// placement, and when it takes the mouse.

#include <OlvaneKit/Voice/VoiceCaption.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

using namespace VoiceCaption;

// Joining adds one space before each piece but the first and trims nothing, so a piece that ends
// in a space leaves two in a row. A new user line clears the answer and collapses the box, so an
// old answer can't stand under new words.
TEST(VoiceCaption, AnswerPiecesJoinWithOneSpaceUntrimmed) {
  VoiceCaptionState s;
  s.appendResponse("Done.");
  EXPECT_EQ(s.responseLine, "Done.");
  s.appendResponse("Claude is on. ");
  s.appendResponse("Next?");
  EXPECT_EQ(s.responseLine, "Done. Claude is on.  Next?");
  s.isExpanded = true;
  s.setUserLine("add claude");
  EXPECT_EQ(s.userLine, "add claude");
  EXPECT_EQ(s.responseLine, "");
  EXPECT_FALSE(s.isExpanded);
}

TEST(VoiceCaption, HeardLineAndAnswerFollowListening) {
  struct Case {
    bool listening;
    const char* live;
    const char* user;
    const char* response;
    const char* heard;
    const char* answer;
  };
  // While listening, the live words show, or the placeholder when there are none, and the old
  // answer is hidden. Afterwards the user line and the answer show; if both are empty, no
  // placeholder takes their place.
  const Case cases[] = {
      {true, "", "old", "old answer", "Listening\u2026", ""},
      {true, "open the", "old", "old answer", "open the", ""},
      {false, "open the mail", "open the mail", "Opening mail.", "open the mail", "Opening mail."},
      {false, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    VoiceCaptionState s;
    s.isListening = c.listening;
    s.liveLine = c.live;
    s.userLine = c.user;
    s.responseLine = c.response;
    EXPECT_EQ(heard(s, listeningText(false)), c.heard);
    EXPECT_EQ(answer(s), c.answer);
  }
  EXPECT_NE(listeningText(true), listeningText(false));
}

TEST(VoiceCaption, AnswerBoxHeights) {
  struct Case {
    bool empty, expanded;
    double full, twoLines;
    bool more;
    double body;
    bool scroll;
  };
  // Collapsed, the box is the smaller of the text height and two lines; expanded, it grows with
  // the text up to 250. A full height of 33 against 32 does not count as more, so even expanded it
  // gives 32. While two lines still measure 0, nothing counts as more and the height is 0.
  const Case cases[] = {
      {true, false, 0, 32, false, 0, false},
      {false, false, 16, 32, false, 16, false},     // one line
      {false, true, 33, 32, false, 32, false},      // exactly two lines (one-point margin)
      {false, false, 80, 32, true, 32, false},      // more, collapsed
      {false, true, 80, 32, true, 80, false},       // more, expanded
      {false, true, 250, 32, true, 250, false},     // 250 shown whole
      {false, true, 400, 32, true, 250, true},      // taller scrolls in 250
      {false, false, 80, 0, false, 0, false},       // not measured yet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasMore(c.full, c.twoLines), c.more) << c.full;
    EXPECT_DOUBLE_EQ(bodyHeight(c.empty, c.expanded, c.full, c.twoLines), c.body) << c.full;
    EXPECT_EQ(scrolls(c.expanded, c.full, c.twoLines), c.scroll) << c.full;
  }
}

// In the expanded prompt the passed height of 500 is not used and the last argument decides
// between 280 and 300; compact keeps its 34. The offset is the larger height plus 6, so 10 and 24
// give 30.
TEST(VoiceCaption, OffsetFollowsTheIslandUpTo440) {
  EXPECT_DOUBLE_EQ(islandHeightForCaption(IslandMode::expanded, IslandView::prompt, 500, 3), 300);
  EXPECT_DOUBLE_EQ(islandHeightForCaption(IslandMode::expanded, IslandView::prompt, 500, 1), 280);
  EXPECT_DOUBLE_EQ(islandHeightForCaption(IslandMode::compact, IslandView::prompt, 34, 3), 34);
  EXPECT_DOUBLE_EQ(topOffset(300, 24), 306);
  EXPECT_DOUBLE_EQ(topOffset(10, 24), 30);
  EXPECT_DOUBLE_EQ(topOffset(900, 24), 440);
}

TEST(VoiceCaption, WindowStandsUnderOrAboveTheIsland) {
  const Rect screen{0, 0, 1600, 1000};
  struct Case {
    IslandPlacement placement;
    Rect island;
    double capsule, offset;
    Rect frame;
  };
  // The window is centred on the island and not held to the screen: the top left island's centre
  // is 40, so x is 40 - 200 = -160.
  const Case cases[] = {
      {IslandPlacement::notch, {760, 0, 80, 24}, 50, 30, {600, 0, 400, 740}},
      {IslandPlacement::topLeft, {10, 10, 60, 60}, 50, 66, {-160, 10, 400, 740}},
      {IslandPlacement::topRight, {1530, 10, 60, 60}, 50, 66, {1360, 10, 400, 740}},
      // The capsule's bottom edge stays 6 above the island's top.
      {IslandPlacement::bottomRight, {1530, 930, 60, 60}, 50, 66, {1360, 930 - 6 - 50 - 66, 400, 740}},
      {IslandPlacement::bottomLeft, {10, 930, 60, 60}, 80, 66, {-160, 930 - 6 - 80 - 66, 400, 740}},
  };
  for (const Case& c : cases) {
    const Rect frame = panelFrame(c.placement, screen, c.island, c.capsule, c.offset);
    EXPECT_EQ(frame, c.frame) << static_cast<int>(c.placement);
    // Only in the bottom corners does the capsule's height enter the frame. For the bottom right,
    // y is 930 - 6 - 50 - 66 = 808, so the capsule runs from 874 to 924.
    if (isBottom(c.placement)) {
      const Rect capsule = capsuleRect(frame, c.offset, c.capsule);
      EXPECT_DOUBLE_EQ(capsule.maxY(), c.island.y - 6);
    }
  }
}

TEST(VoiceCaption, MouseOnlyOverAShownCapsule) {
  VoiceCaptionState s;
  s.isVisible = true;
  s.topOffset = 30;
  const Rect panel{600, 0, 400, 740};
  struct Case {
    bool visible;
    double capsule, x, y;
    bool accepts;
  };
  // The capsule starts at y 30 and spans x 600 to 1000. With a height of 50 it ends at 80, which
  // is already outside, while 79.5 is inside; with a height of 0 not even y 30 is inside.
  const Case cases[] = {
      {true, 50, 800, 40, true},   {true, 50, 800, 29, false}, {true, 50, 800, 80, false},
      {true, 50, 599, 40, false},  {true, 0, 800, 30, false},  {false, 50, 800, 40, false},
      {true, 50, 999, 79.5, true},
  };
  for (const Case& c : cases) {
    s.isVisible = c.visible;
    EXPECT_EQ(acceptsMouse(s, panel, c.capsule, c.x, c.y), c.accepts) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace pemma
