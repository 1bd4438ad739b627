// A piece of a window put back from what it drew: the screen gets what the
// drawing gave it, child windows included, and the piece is drawn anew as
// often as its limits say. Run in a headless ImGui context: what reaches the
// screen is read from the frame's draw data.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <platform/window/replay.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "imgui_headless.hpp"

namespace platform::window::replay {
namespace {

// What the screen gets from a frame: each index's vertex with the clip
// rectangle and texture it is drawn with, in drawing order. Two frames that
// give the same are drawn the same, however their commands are cut.
struct Shown {
  std::vector<ImVec4> clips;
  std::vector<ImTextureID> textures;
  std::vector<ImDrawVert> vertices;
  bool operator==(const Shown& other) const {
    auto same_bytes = [](const auto& a, const auto& b) {
      return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
    };
    return same_bytes(clips, other.clips) && textures == other.textures && same_bytes(vertices, other.vertices);
  }
};

Shown shown_on_screen() {
  Shown out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        out.clips.push_back(cmd.ClipRect);
        out.textures.push_back(cmd.TextureId);
        out.vertices.push_back(list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i)])]);
      }
    }
  }
  return out;
}

// The piece: a filled box and a label in the window's own list, then a
// bordered child window of more rows than it shows, with a child of its own.
struct Piece {
  std::string label = "sessions";
  ImU32 colour = IM_COL32(40, 120, 200, 255);
  int runs = 0;
  void draw() {
    ++runs;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + 120, at.y + 16), colour, 4);
    ImGui::TextUnformatted(label.c_str());
    ImGui::BeginChild("inner", ImVec2(220, 90), true);
    for (int i = 0; i < 12; ++i) ImGui::Text("row %d", i);  // most of them clipped
    ImGui::BeginChild("deeper", ImVec2(120, 30), true);
    ImGui::TextUnformatted("deep");
    ImGui::EndChild();
    ImGui::EndChild();
  }
};

// One frame: a button, then (as in the window, last) the piece through `replay`.
Shown frame(tw_test::HeadlessImGui& ui, Replay& replay, Piece& piece, bool may_put_back, std::uint64_t layout = 0,
            float dt = 1.0f / 60, Replay::Shown* did = nullptr) {
  ui.frame(dt, [&] {
    ImGui::Button("before");
    const Replay::Shown s = replay.show(may_put_back, layout, [&] { piece.draw(); });
    if (did) *did = s;
  });
  return shown_on_screen();
}

// Two frames drawn plainly: the window has its size; the piece's count starts at 0.
void settle(tw_test::HeadlessImGui& ui, Replay& replay, Piece& piece) {
  for (int i = 0; i < 2; ++i) (void)frame(ui, replay, piece, false);
  piece.runs = 0;
}

// Settled, then shown until it is put back.
void steady(tw_test::HeadlessImGui& ui, Replay& replay, Piece& piece) {
  settle(ui, replay, piece);
  for (int i = 0; i < 3; ++i) (void)frame(ui, replay, piece, true);
}

TEST(Replay, PutBackTheScreenGetsWhatTheDrawingGaveIt) {
  tw_test::HeadlessImGui ui;
  Replay replay;
  Piece piece;
  settle(ui, replay, piece);
  const Shown drawn = frame(ui, replay, piece, false);
  ASSERT_FALSE(drawn.vertices.empty());
  piece.runs = 0;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(frame(ui, replay, piece, true) == drawn);
  }
  // Drawn twice to know it holds still, then put back five frames of every six.
  EXPECT_EQ(piece.runs, 3);
}

// ImGui goes back to the command before an empty one when the clip
// rectangle comes back to that command's: what the piece drew there is taken
// out of it, and drawn once.
TEST(Replay, PutBackAfterAnEmptyCommandOfAnotherClip) {
  tw_test::HeadlessImGui ui;
  Replay replay;
  auto once = [&](bool may_put_back) {
    ui.frame(1.0f / 60, [&] {
      ImGui::Button("before");
      ImDrawList* draw = ImGui::GetWindowDrawList();
      const ImVec4 own = draw->_CmdHeader.ClipRect;
      draw->PushClipRect(ImVec2(0, 0), ImVec2(5, 5), false);  // an empty command of its own clip
      (void)replay.show(may_put_back, 0, [&] {
        draw->PushClipRect(ImVec2(own.x, own.y), ImVec2(own.z, own.w), false);
        draw->AddRectFilled(ImVec2(20, 60), ImVec2(90, 80), IM_COL32(200, 40, 40, 255));
        draw->PopClipRect();
      });
      draw->PopClipRect();
    });
    return shown_on_screen();
  };
  for (int i = 0; i < 3; ++i) (void)once(false);  // the window settles
  const Shown plain = once(false);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(once(true) == plain) << i;
}

TEST(Replay, IsDrawnAnewAsItsLimitsSay) {
  struct Case {
    const char* name;
    std::function<void(Piece&, bool& may_put_back, std::uint64_t& layout, float& dt)> change;  // before frame 5
    int runs;  // of 8 frames
  };
  const Case cases[] = {
      {"nothing changes: drawn twice, put back five times, drawn", [](Piece&, bool&, std::uint64_t&, float&) {}, 3},
      {"not allowed: drawn every frame", [](Piece&, bool& may, std::uint64_t&, float&) { may = false; }, 2 + 4 + 0},
      {"the layout changes: drawn at once, twice",
       [](Piece&, bool&, std::uint64_t& layout, float&) { layout = 7; }, 2 + 2},
      {"frames far apart: each kept drawing is too old", [](Piece&, bool&, std::uint64_t&, float& dt) { dt = 0.2f; }, 2 + 4},
      {"the text grows: drawn at once, and until it holds still",
       [](Piece&, bool&, std::uint64_t&, float&) { ImGui::GetIO().FontGlobalScale = 1.5f; }, 2 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tw_test::HeadlessImGui ui;
    Replay replay;
    Piece piece;
    bool may = true;
    std::uint64_t layout = 0;
    float dt = 1.0f / 60;
    settle(ui, replay, piece);
    for (int i = 0; i < 8; ++i) {
      if (i == 4) c.change(piece, may, layout, dt);
      (void)frame(ui, replay, piece, may, layout, dt);
    }
    EXPECT_EQ(piece.runs, c.runs);
  }
}

TEST(Replay, AChangeShowsAtTheNextDrawingAndIsDrawnUntilItHoldsStill) {
  tw_test::HeadlessImGui ui;
  Replay replay;
  Piece piece;
  settle(ui, replay, piece);
  std::vector<bool> drawn;
  Replay::Shown did;
  const Shown first = frame(ui, replay, piece, true, 0, 1.0f / 60, &did);
  for (int i = 1; i < 14; ++i) {
    if (i == 3) piece.label = "sessions (1)";  // a frame after it was last drawn: put back until its next drawing
    const Shown now = frame(ui, replay, piece, true, 0, 1.0f / 60, &did);
    drawn.push_back(did.drawn);
    if (!did.drawn) {
      EXPECT_GT(did.fresh_for, 0);
      EXPECT_LE(did.fresh_for, Limits{}.idle);
    }
    if (i < 7) EXPECT_TRUE(now == first) << i;
    else EXPECT_FALSE(now == first) << i;
  }
  // Frames 1..13: the second drawing, five put back (the change waits), the
  // change drawn, drawn again (it differed), then the same, five put back.
  const std::vector<bool> expected = {true, false, false, false, false, false, true, true, false, false, false, false, false};
  EXPECT_EQ(drawn, expected);
}

TEST(Replay, AMovedWindowIsDrawnWhereItIsNow) {
  tw_test::HeadlessImGui ui;
  Replay replay;
  Piece piece;
  auto at = [&](ImVec2 pos) {
    ui.frame(1.0f / 60, [&] {
      ImGui::SetNextWindowPos(pos);
      ImGui::Begin("moved");
      (void)replay.show(true, 0, [&] { piece.draw(); });
      ImGui::End();
    });
  };
  for (int i = 0; i < 4; ++i) at(ImVec2(10, 10));
  const int runs = piece.runs;
  at(ImVec2(300, 200));
  EXPECT_EQ(piece.runs, runs + 1);
}

// Where the text's size moves nothing else before the piece (no title bar
// above it), larger text is still drawn at once.
TEST(Replay, LargerTextIsDrawnAtOnce) {
  tw_test::HeadlessImGui ui;
  Replay replay;
  Piece piece;
  auto once = [&] {
    ui.frame(1.0f / 60, [&] {
      ImGui::SetNextWindowPos(ImVec2(10, 10));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("bare", nullptr, ImGuiWindowFlags_NoTitleBar);
      (void)replay.show(true, 0, [&] { piece.draw(); });
      ImGui::End();
    });
  };
  for (int i = 0; i < 3; ++i) once();
  const int runs = piece.runs;
  ImGui::GetIO().FontGlobalScale = 1.5f;
  once();
  EXPECT_EQ(piece.runs, runs + 1);
}

TEST(Replay, ADrawingWithACallbackIsNeverPutBack) {
  tw_test::HeadlessImGui ui;
  Replay replay;
  int runs = 0;
  for (int i = 0; i < 6; ++i) {
    ui.frame(1.0f / 60, [&] {
      (void)replay.show(true, 0, [&] {
        ++runs;
        ImGui::TextUnformatted("text");
        ImGui::GetWindowDrawList()->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
      });
    });
  }
  EXPECT_EQ(runs, 6);
}

// A dialog that fits its content: put back, the piece leaves the window's
// cursor and content size as its drawing did, so what follows it stays in
// place and the window keeps its size.
TEST(Replay, AWindowThatFitsItsContentKeepsItsSize) {
  tw_test::HeadlessImGui ui;
  Replay replay;
  Piece piece;
  std::vector<ImVec2> sizes, after;  // the window's; where the button after the piece is
  for (int i = 0; i < 14; ++i) {
    ui.frame(1.0f / 60, [&] {
      ImGui::SetNextWindowPos(ImVec2(40, 40));
      ImGui::Begin("fits", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
      (void)replay.show(i >= 3, 0, [&] { piece.draw(); });
      ImGui::Button("after");
      sizes.push_back(ImGui::GetWindowSize());
      after.push_back(ImGui::GetItemRectMin());
      ImGui::End();
    });
  }
  EXPECT_LT(piece.runs, 10);
  for (std::size_t i = 3; i < sizes.size(); ++i) {
    EXPECT_EQ(sizes[i].x, sizes[2].x) << i;
    EXPECT_EQ(sizes[i].y, sizes[2].y) << i;
    EXPECT_EQ(after[i].x, after[2].x) << i;
    EXPECT_EQ(after[i].y, after[2].y) << i;
  }
}

// The pointer rests on a button in the piece's child window while frames
// put the piece back; the click that follows reaches the button.
TEST(Replay, AClickAfterFramesPutBackReachesAButtonInAChildWindow) {
  tw_test::HeadlessImGui ui;
  Replay replay;
  int runs = 0, put_back = 0, clicks = 0;
  ImVec2 button_centre{};
  auto once = [&] {
    ui.frame(1.0f / 60, [&] {
      const Replay::Shown shown = replay.show(quiet(), 0, [&] {
        ++runs;
        ImGui::BeginChild("list", ImVec2(200, 120), true);
        if (ImGui::Button("press me")) ++clicks;
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        button_centre = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
        ImGui::EndChild();
      });
      put_back += shown.drawn ? 0 : 1;
    });
  };
  ImGuiIO& io = ImGui::GetIO();
  for (int i = 0; i < 3; ++i) once();
  io.MousePos = button_centre;
  for (int i = 0; i < 6; ++i) once();  // the pointer arrives, then rests
  ASSERT_GT(put_back, 0);
  EXPECT_EQ(clicks, 0);
  io.MouseDown[0] = true;
  once();
  io.MouseDown[0] = false;
  once();
  EXPECT_EQ(clicks, 1);
}

// While an item in it is held or edited, or it shows a tooltip or a pop-up,
// the piece is drawn in every frame, and what it opened shows in each.
TEST(Replay, IsDrawnInEveryFrameWhileItsItemIsActiveOrItOpenedAWindow) {
  struct Case {
    const char* name;
    std::function<void(int frame)> draw;
    const char* window;  // one it opened, shown in each frame; null: none
  };
  std::string text = "abc";
  const Case cases[] = {
      {"a field being edited",
       [&](int frame) {
         if (frame == 1) ImGui::SetKeyboardFocusHere();
         ImGui::InputText("field", &text[0], text.size() + 1);
       },
       nullptr},
      {"a tooltip",
       [](int) {
         ImGui::TextUnformatted("text");
         ImGui::SetTooltip("tip");
       },
       "##Tooltip_00"},
      {"a combo's list",
       [](int frame) {
         if (frame == 1) ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, ImGui::GetID("list")));
         if (ImGui::BeginCombo("list", "one")) {
           ImGui::Selectable("one");
           ImGui::EndCombo();
         }
       },
       "##Combo_00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tw_test::HeadlessImGui ui;
    Replay replay;
    int runs = 0;
    std::vector<bool> opened_shown;
    for (int i = 0; i < 12; ++i) {
      ui.frame(1.0f / 60, [&] {
        (void)replay.show(true, 0, [&] {
          ++runs;
          c.draw(i);
        });
      });
      if (c.window && i >= 4) {
        const ImGuiWindow* opened = ImGui::FindWindowByName(c.window);
        opened_shown.push_back(opened && opened->Active);
      }
    }
    EXPECT_EQ(runs, 12);
    EXPECT_EQ(opened_shown, std::vector<bool>(c.window ? 8 : 0, true));
  }
}

// A click (a frame with input) opens a pop-up that the piece begins from the
// next frame on: that frame draws the piece, so the pop-up shows at once.
TEST(Replay, APopUpOpenedInAFrameWithInputShowsInTheNextFrame) {
  tw_test::HeadlessImGui ui;
  Replay replay;
  std::vector<bool> shown;
  for (int i = 0; i < 10; ++i) {
    const bool clicked = i == 6;
    bool popup = false;
    ui.frame(1.0f / 60, [&] {
      (void)replay.show(!clicked, 0, [&] {
        ImGui::TextUnformatted("menu");
        if (ImGui::BeginPopup("menu")) {
          popup = true;
          ImGui::TextUnformatted("item");
          ImGui::EndPopup();
        }
        if (clicked) ImGui::OpenPopup("menu");
      });
    });
    shown.push_back(popup);
  }
  const std::vector<bool> expected = {false, false, false, false, false, false, false, true, true, true};
  EXPECT_EQ(shown, expected);
}

// Told to scroll between frames (as code scrolls it: ImGui applies that
// when the window is begun), a child window of the piece is drawn scrolled.
TEST(Replay, AChildWindowToldToScrollIsDrawnScrolled) {
  tw_test::HeadlessImGui ui;
  Replay replay;
  Piece piece;
  steady(ui, replay, piece);
  ImGuiWindow* inner = nullptr;
  for (ImGuiWindow* w : GImGui->Windows) {
    const std::string_view name(w->Name);
    if (name.substr(name.rfind('/') + 1).starts_with("inner")) inner = w;
  }
  ASSERT_TRUE(inner);
  ImGui::SetScrollY(inner, 40);
  const Shown scrolled = frame(ui, replay, piece, true);
  EXPECT_EQ(inner->Scroll.y, 40);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(frame(ui, replay, piece, true) == scrolled) << i;
  ImGui::SetScrollY(inner, 0);
  EXPECT_FALSE(frame(ui, replay, piece, true) == scrolled);
  EXPECT_EQ(inner->Scroll.y, 0);
}

// A piece left out of a frame (a dialog closed and opened again) is drawn
// when it comes back, however fresh its kept drawing.
TEST(Replay, APieceLeftOutOfAFrameIsDrawnWhenItComesBack) {
  tw_test::HeadlessImGui ui;
  Replay replay;
  Piece piece;
  steady(ui, replay, piece);
  ui.frame(1.0f / 60, [] { ImGui::Button("before"); });
  piece.label = "opened again";
  piece.runs = 0;
  (void)frame(ui, replay, piece, true);
  EXPECT_EQ(piece.runs, 1);
}

TEST(Quiet, AFrameWithoutInputIsQuietAndOneWithAnyInputIsNot) {
  const ImVec2 away(-FLT_MAX, -FLT_MAX);  // the pointer out of the window
  struct Case {
    const char* name;
    std::function<void(ImGuiIO&)> input;
    bool quiet;
    ImVec2 from = ImVec2(10, 10);  // where the pointer was
  };
  const Case cases[] = {
      {"nothing", [](ImGuiIO&) {}, true},
      {"nothing, the pointer away", [](ImGuiIO&) {}, true, away},
      {"the pointer moves", [](ImGuiIO& io) { io.MousePos = ImVec2(12, 30); }, false},
      {"the pointer leaves the window", [&](ImGuiIO& io) { io.MousePos = away; }, false},
      {"the pointer comes into the window", [](ImGuiIO& io) { io.MousePos = ImVec2(10, 10); }, false, away},
      {"a button is down", [](ImGuiIO& io) { io.MouseDown[1] = true; }, false},
      {"the wheel turns", [](ImGuiIO& io) { io.MouseWheel = -1; }, false},
      {"a key is down", [](ImGuiIO& io) { io.KeysDown[65] = true; }, false},
      {"a modifier is held", [](ImGuiIO& io) { io.KeyShift = true; }, false},
      {"a character is typed", [](ImGuiIO& io) { io.AddInputCharacter('x'); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tw_test::HeadlessImGui ui;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = c.from;
    bool seen = false;
    for (int i = 0; i < 2; ++i) ui.frame(1.0f / 60, [&] { seen = quiet(); });
    c.input(io);
    ui.frame(1.0f / 60, [&] { seen = quiet(); });
    EXPECT_EQ(seen, c.quiet);
  }
}

TEST(UnderModal, OnlyAModalOnScreenOverTheWindowCovers) {
  tw_test::HeadlessImGui ui;
  struct Seen {
    bool window = false, pane = false, dialog = false;
  };
  // The window, a pane in it and a modal dialog begun from the window.
  auto frame_with = [&](bool modal) {
    Seen seen;
    ui.frame(1.0f / 60, [&] {
      seen.window = under_modal();
      ImGui::BeginChild("pane", ImVec2(100, 100));
      seen.pane = under_modal();
      ImGui::EndChild();
      if (modal && !ImGui::IsPopupOpen("dialog")) ImGui::OpenPopup("dialog");
      if (ImGui::BeginPopupModal("dialog")) {
        seen.dialog = under_modal();
        if (!modal) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
      }
    });
    return seen;
  };
  Seen s = frame_with(false);
  EXPECT_FALSE(s.window || s.pane || s.dialog);
  s = frame_with(true);  // opened this frame: not on screen before the pane was drawn
  EXPECT_FALSE(s.pane);
  s = frame_with(true);
  EXPECT_TRUE(s.pane);
  EXPECT_FALSE(s.window);  // the dialog is begun from inside it
  EXPECT_FALSE(s.dialog);
  s = frame_with(false);  // closed in this frame, after the pane
  EXPECT_TRUE(s.pane);
  s = frame_with(false);
  EXPECT_FALSE(s.pane);
}

}  // namespace
}  // namespace platform::window::replay
