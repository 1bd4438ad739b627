#include <platform/window/drawn_text.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgui_headless.hpp"

namespace platform::window::drawn_text {
namespace {

// (gtest's own `Test::Run` hides the name inside a test's body)
using Runs = std::vector<Run>;

// The headless font's narrow glyphs leave gaps the reader takes for spaces:
// texts are compared without them.
std::string bare(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

bool has(const Runs& runs, const std::string& text) {
  for (const Run& r : runs)
    if (bare(r.text) == bare(text)) return true;
  return false;
}

// A scrolling view shorter than its lines, the last one drawn across its
// lower edge: every run is read, but only the lines wholly inside the view
// count as shown; a button outside the view, inside its window, is shown.
TEST(DrawnText, OnlyGlyphsInsideTheirClipCountAsShown) {
  tw_test::HeadlessImGui ui;
  ImVec4 clip;
  const auto frame = [&] {
    ui.frame(1.0f / 60, [&] {
      ImGui::BeginChild("##view", {140, 72});
      clip = ImGui::GetCurrentWindow()->ClipRect.ToVec4();
      for (int i = 0; i < 8; ++i) ImGui::Text("line %d", i);
      ImGui::EndChild();
      ImGui::Button("Write");
    });
  };
  frame();
  frame();  // a new window shows from its second frame
  const Runs all = runs(ImGui::GetDrawData());
  const Runs shown = runs(ImGui::GetDrawData(), true);
  EXPECT_TRUE(has(shown, "Write")) << "outside the view, in its window's clip";

  int inside = 0, cut = 0;
  for (const auto& r : all) {
    if (bare(r.text).rfind("line", 0) != 0) continue;
    const bool whole = r.box.Min.y >= clip.y && r.box.Max.y <= clip.w;
    (whole ? inside : cut) += 1;
    EXPECT_EQ(has(shown, r.text), whole) << r.text << " from y " << r.box.Min.y << " to " << r.box.Max.y
                                         << ", the view's clip ends at " << clip.w;
  }
  EXPECT_GT(inside, 0);
  EXPECT_EQ(cut, 1) << "one line is drawn across the view's lower edge";
  for (const auto& r : shown) EXPECT_NE(r.color, 0u) << r.text;
}

}  // namespace
}  // namespace platform::window::drawn_text
