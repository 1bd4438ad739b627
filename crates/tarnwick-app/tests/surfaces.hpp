#pragma once
// The pop-ups, menus and modals the last frame drew, the texts each one
// shows (read from the draw lists) and the check every one of them passes:
// inside the window, below the menu bar when modal, and no text over another.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "drawn_text.hpp"

namespace tw_test {

/// The pop-ups, menus and modals the last frame drew.
inline std::vector<const ImGuiWindow*> surfaces() {
  std::vector<const ImGuiWindow*> out;
  constexpr ImGuiWindowFlags KINDS = ImGuiWindowFlags_Popup | ImGuiWindowFlags_Modal | ImGuiWindowFlags_ChildMenu;
  for (const ImGuiWindow* w : GImGui->Windows)
    if (w->Active && !w->Hidden && (w->Flags & KINDS) && !(w->Flags & ImGuiWindowFlags_ChildWindow)) out.push_back(w);
  return out;
}

/// The texts drawn in `w` and in its child windows, as shown (clipped ones left out).
inline std::vector<DrawnRun> runs_of(const ImGuiWindow* w) {
  ImVector<ImDrawList*> lists;
  for (const ImGuiWindow* each : GImGui->Windows)
    if (each->Active && each->RootWindow == w && each->DrawList->VtxBuffer.Size > 0) lists.push_back(each->DrawList);
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = lists.Data;
  data.CmdListsCount = lists.Size;
  return platform::window::drawn_text::runs(&data, true);
}

/// No two of `runs` lie on one another (a pixel of antialiasing aside).
inline void expect_apart(const std::string& what, const std::vector<DrawnRun>& runs) {
  for (std::size_t i = 0; i < runs.size(); ++i)
    for (std::size_t j = i + 1; j < runs.size(); ++j) {
      ImRect a = runs[i].box, b = runs[j].box;
      a.Expand(-1.0f);
      b.Expand(-1.0f);
      EXPECT_FALSE(a.Overlaps(b)) << what << ": \"" << runs[i].text << "\" lies over \"" << runs[j].text << "\"";
    }
}

/// Every pop-up lies inside the window, a modal below the menu bar, and no
/// two of its texts on one another.
inline void check_surfaces(const std::string& what) {
  const ImGuiViewport* view = ImGui::GetMainViewport();
  const ImRect window(view->Pos, ImVec2(view->Pos.x + view->Size.x, view->Pos.y + view->Size.y));
  const auto shown = surfaces();
  ASSERT_FALSE(shown.empty()) << what << ": nothing open";
  for (const ImGuiWindow* w : shown) {
    const ImRect r = w->Rect();
    EXPECT_TRUE(r.Min.x >= window.Min.x - 0.5f && r.Min.y >= window.Min.y - 0.5f && r.Max.x <= window.Max.x + 0.5f &&
                r.Max.y <= window.Max.y + 0.5f)
        << what << ": " << w->Name << " at (" << r.Min.x << ", " << r.Min.y << ")-(" << r.Max.x << ", " << r.Max.y
        << ") leaves the window of " << view->Size.x << " × " << view->Size.y;
    if (w->Flags & ImGuiWindowFlags_Modal) {
      EXPECT_GE(r.Min.y, window.Min.y + ImGui::GetFrameHeight() - 0.5f) << what << ": " << w->Name << " covers the menu bar";
    }
    expect_apart(what, runs_of(w));
  }
}

}  // namespace tw_test
