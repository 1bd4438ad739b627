/*
 * Holds the program's text drawing and its remembered text sizes to what ImGui itself produces.
 * Drawing is compared by running the same text through both in a headless window and matching the
 * cursor, the item rectangle and the new vertices. Sizes are matched against CalcTextSize inside a
 * running frame, where the current font is set. ImGui's result is the reference throughout, so no
 * pixel sizes are written down here.
 */
#include <platform/window/text.hpp>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "imgui_headless.hpp"

namespace platform::window::text {
namespace {

constexpr const char* NOTE = "No sessions here. The program does not check this machine.";

// Exact float comparison: a difference of a fraction of a pixel fails.
bool same(ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; }

// What the frame laid out and drew for one text: the cursor after it and the
// vertices it added.
struct Drawn {
  ImVec2 after;
  ImVec2 item_min, item_max;
  std::vector<ImDrawVert> vertices;
};

template <typename Draw>
Drawn drawn(tw_test::HeadlessImGui& ui, float wrap_at, Draw draw) {
  Drawn out;
  ui.frame(1.0f / 60, [&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The window's list may already hold vertices, such as its background; those before this index
    // are left out.
    const int before = list->VtxBuffer.Size;
    // A negative width pushes nothing. Zero is pushed, and ImGui takes it as wrapping at the
    // window's edge.
    if (wrap_at >= 0) ImGui::PushTextWrapPos(wrap_at);
    draw();
    if (wrap_at >= 0) ImGui::PopTextWrapPos();
    out.after = ImGui::GetCursorScreenPos();
    out.item_min = ImGui::GetItemRectMin();
    out.item_max = ImGui::GetItemRectMax();
    // Copied while the frame is open, as ImGui reuses the list for the next one.
    out.vertices.assign(list->VtxBuffer.Data + before, list->VtxBuffer.Data + list->VtxBuffer.Size);
  });
  return out;
}

void expect_same(const Drawn& a, const Drawn& b) {
  EXPECT_TRUE(same(a.after, b.after));
  EXPECT_TRUE(same(a.item_min, b.item_min));
  EXPECT_TRUE(same(a.item_max, b.item_max));
  // Stops this helper on a mismatch, because the loop indexes both lists by the first one's size.
  ASSERT_EQ(a.vertices.size(), b.vertices.size());
  for (std::size_t i = 0; i < a.vertices.size(); ++i) {
    EXPECT_TRUE(same(a.vertices[i].pos, b.vertices[i].pos)) << i;
    EXPECT_EQ(a.vertices[i].col, b.vertices[i].col) << i;
  }
}

TEST(TextUnformatted, LaysOutAndDrawsAsImGuiDoes) {
  tw_test::HeadlessImGui ui;
  for (float wrap_at : {-1.0f, 0.0f, 90.0f, 200.0f}) {
    // ImGui lays out very long unwrapped text by a separate path, which the 2500 bytes are there
    // to reach; the empty text covers the case with nothing to draw.
    for (const std::string& text : {std::string(NOTE), std::string(), std::string("one line"),
                                   std::string("first\nsecond line, longer than the first"), std::string(2500, 'x')}) {
      SCOPED_TRACE(testing::Message() << "wrap " << wrap_at << ", " << text.size() << " bytes");
      // ImGui's twice: the window settles (first frame, scroll bar) on the text.
      const auto imgui = [&] { ImGui::TextUnformatted(text.data(), text.data() + text.size()); };
      (void)drawn(ui, wrap_at, imgui);
      const Drawn theirs = drawn(ui, wrap_at, imgui);
      // Twice: measured, then remembered.
      expect_same(drawn(ui, wrap_at, [&] { unformatted(text); }), theirs);
      expect_same(drawn(ui, wrap_at, [&] { unformatted(text); }), theirs);
    }
  }
}

// The remembered size follows the text, the wrap width and the font size.
TEST(TextMeasured, FollowsTheTextTheWidthAndTheFontSize) {
  tw_test::HeadlessImGui ui;
  ui.frame(1.0f / 60, [&] {
    const ImVec2 wide = measured(NOTE, 400);
    EXPECT_TRUE(same(wide, ImGui::CalcTextSize(NOTE, nullptr, false, 400)));
    const ImVec2 narrow = measured(NOTE, 80);
    EXPECT_TRUE(same(narrow, ImGui::CalcTextSize(NOTE, nullptr, false, 80)));
    EXPECT_GT(narrow.y, wide.y);
    // Begins with the same characters as NOTE, so a lookup that matched only the start would
    // return the wrong size.
    const std::string renamed = std::string(NOTE) + " And a second sentence, as long as the first one was.";
    EXPECT_TRUE(same(measured(renamed, 400), ImGui::CalcTextSize(renamed.c_str(), nullptr, false, 400)));
    EXPECT_GT(measured(renamed, 400).y, wide.y);
    // Text and width stay the same and only the font size changes, so a size remembered without it
    // would come back too small.
    ImGui::SetWindowFontScale(2);
    const ImVec2 larger = measured(NOTE, 400);
    EXPECT_TRUE(same(larger, ImGui::CalcTextSize(NOTE, nullptr, false, 400)));
    EXPECT_GT(larger.y, wide.y);
    ImGui::SetWindowFontScale(1);
    EXPECT_TRUE(same(measured(NOTE, 400), wide));
  });
}

TEST(TextMeasured, TheStoreStaysBounded) {
  tw_test::HeadlessImGui ui;
  ui.frame(1.0f / 60, [&] {
    // Every text is different, which pushes ten more entries at the store than it may keep. Each
    // size is checked as well, so making room must not spoil an answer.
    for (std::size_t i = 0; i < LIMIT + 10; ++i) {
      const std::string t = "checked " + std::to_string(i) + " s ago";
      EXPECT_TRUE(same(measured(t, 100), ImGui::CalcTextSize(t.c_str(), nullptr, false, 100)));
    }
    // An upper bound only; how many entries are dropped at a time is left open.
    EXPECT_LE(remembered(), LIMIT);
  });
}

}  // namespace
}  // namespace platform::window::text
