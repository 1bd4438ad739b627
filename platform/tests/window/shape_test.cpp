// Kept geometry against ImGui's own: frames, buttons, fields and texts put
// from what was made once must look (same vertices, colours, indices) and lay
// out (same items, same presses) as ImGui draws them each frame.
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <platform/window/shape.hpp>
#include <platform/window/text.hpp>
#include <platform/window/widgets.hpp>
#include <string>
#include <vector>

#include "imgui_headless.hpp"

namespace platform::window {
namespace {

// What one piece of drawing added to the window's draw list: its vertices,
// its indices counted from its first vertex, and the item it laid out.
struct Added {
  std::vector<ImDrawVert> vertices;
  std::vector<unsigned> indices;
  ImVec2 item_min{}, item_max{}, cursor{};
  bool result = false;
};

Added added(tw_test::HeadlessImGui& ui, const std::function<bool()>& draw) {
  Added out;
  ui.frame(1.0f / 60, [&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int vertices = list->VtxBuffer.Size;
    const int indices = list->IdxBuffer.Size;
    const unsigned base = list->_VtxCurrentIdx;
    out.result = draw();
    out.item_min = ImGui::GetItemRectMin();
    out.item_max = ImGui::GetItemRectMax();
    out.cursor = ImGui::GetCursorScreenPos();
    out.vertices.assign(list->VtxBuffer.Data + vertices, list->VtxBuffer.Data + list->VtxBuffer.Size);
    for (int i = indices; i < list->IdxBuffer.Size; ++i) out.indices.push_back(unsigned(list->IdxBuffer[i]) - base);
  });
  return out;
}

bool near(ImVec2 a, ImVec2 b) { return std::fabs(a.x - b.x) < 1e-3f && std::fabs(a.y - b.y) < 1e-3f; }

void expect_same(const Added& ours, const Added& theirs) {
  EXPECT_EQ(ours.result, theirs.result);
  EXPECT_TRUE(near(ours.item_min, theirs.item_min));
  EXPECT_TRUE(near(ours.item_max, theirs.item_max));
  EXPECT_TRUE(near(ours.cursor, theirs.cursor));
  ASSERT_EQ(ours.vertices.size(), theirs.vertices.size());
  for (std::size_t i = 0; i < ours.vertices.size(); ++i) {
    EXPECT_TRUE(near(ours.vertices[i].pos, theirs.vertices[i].pos)) << "vertex " << i;
    EXPECT_TRUE(near(ours.vertices[i].uv, theirs.vertices[i].uv)) << "vertex " << i;
    EXPECT_EQ(ours.vertices[i].col, theirs.vertices[i].col) << "vertex " << i;
  }
  EXPECT_EQ(ours.indices, theirs.indices);
}

// Both twice: the first of ours makes the geometry, the second puts it.
void compare(tw_test::HeadlessImGui& ui, const std::function<bool()>& ours, const std::function<bool()>& theirs) {
  (void)added(ui, theirs);  // the window settles
  const Added expected = added(ui, theirs);
  // Made by ImGui the first time, then put from what was kept.
  for (int i = 0; i < 3; ++i) expect_same(added(ui, ours), expected);
}

TEST(Shape, RectanglesAndFramesAsImGuiDrawsThem) {
  tw_test::HeadlessImGui ui;
  ImGui::GetStyle().FrameBorderSize = 1;
  struct Case {
    ImVec2 min, max;
    float rounding;
    ImDrawFlags corners;
    float thickness;
  };
  const Case cases[] = {
      {{10, 10}, {90, 34}, 6, 0, 1},
      {{10.5f, 20.25f}, {200.75f, 44}, 6, 0, 1},
      {{300, 40}, {330, 58}, 9, 0, 1.5f},
      {{40, 300}, {44, 304}, 8, 0, 1},  // rounding larger than the box
      {{5, 5}, {400, 60}, 10, ImDrawFlags_RoundCornersTop | ImDrawFlags_RoundCornersBottomLeft, 2},
      {{700, 500}, {760, 520}, 0, 0, 1},
      {{12, 12}, {30, 30}, 3, ImDrawFlags_RoundCornersNone, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min.x << "," << c.min.y << " rounding " << c.rounding);
    const ImU32 colour = IM_COL32(200, 120, 40, 230);
    compare(
        ui,
        [&] {
          shape::rect_filled(ImGui::GetWindowDrawList(), c.min, c.max, colour, c.rounding, c.corners);
          return true;
        },
        [&] {
          ImGui::GetWindowDrawList()->AddRectFilled(c.min, c.max, colour, c.rounding, c.corners);
          return true;
        });
    compare(
        ui,
        [&] {
          shape::rect(ImGui::GetWindowDrawList(), c.min, c.max, colour, c.rounding, c.corners, c.thickness);
          return true;
        },
        [&] {
          ImGui::GetWindowDrawList()->AddRect(c.min, c.max, colour, c.rounding, c.corners, c.thickness);
          return true;
        });
    compare(
        ui,
        [&] {
          shape::frame(c.min, c.max, colour, true, c.rounding);
          return true;
        },
        [&] {
          ImGui::RenderFrame(c.min, c.max, colour, true, c.rounding);
          return true;
        });
  }
  // A colour with no alpha draws nothing, as ImGui's.
  const Added none = added(ui, [] {
    shape::rect_filled(ImGui::GetWindowDrawList(), ImVec2(0, 0), ImVec2(50, 50), IM_COL32(255, 0, 0, 0), 6);
    shape::rect(ImGui::GetWindowDrawList(), ImVec2(0, 0), ImVec2(50, 50), IM_COL32(255, 0, 0, 0), 6);
    return true;
  });
  EXPECT_TRUE(none.vertices.empty());
}

TEST(Shape, FilledCirclesAsImGuiDrawsThem) {
  tw_test::HeadlessImGui ui;
  for (const float radius : {7.0f, 2.5f, 40.0f}) {
    for (const ImVec2 centre : {ImVec2(30, 30), ImVec2(41.37f, 60.5f)}) {
      SCOPED_TRACE(testing::Message() << "radius " << radius << " at " << centre.x << "," << centre.y);
      const ImU32 colour = IM_COL32(240, 240, 230, 200);
      compare(
          ui,
          [&] {
            shape::circle_filled(ImGui::GetWindowDrawList(), centre, radius, colour);
            return true;
          },
          [&] {
            ImGui::GetWindowDrawList()->AddCircleFilled(centre, radius, colour);
            return true;
          });
    }
  }
}

// Kept shapes past what 16-bit indices reach: the list goes on in a new
// command counted from a later vertex, and the triangles it holds (each
// index taken from its command's first vertex) are ImGui's own.
TEST(Shape, PastSixtyFourThousandVerticesTheTrianglesAreImGuis) {
  tw_test::HeadlessImGui ui;
  ImGui::GetStyle().FrameBorderSize = 1;
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // as the window's renderer says
  struct Drawn {
    std::vector<ImDrawVert> corners;  // three per triangle
    std::size_t commands = 0;
    int vertices = 0;
  };
  const auto triangles = [&](bool ours) {
    Drawn out;
    ui.frame(1.0f / 60, [&] {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      const int first_command = draw->CmdBuffer.Size - 1;
      const unsigned first_index = draw->CmdBuffer.back().IdxOffset + draw->CmdBuffer.back().ElemCount;
      for (int i = 0; i < 1500; ++i) {
        const ImVec2 at(float(i % 40) * 20, float(i / 40) * 12);
        const ImVec2 end(at.x + 18, at.y + 10);
        if (ours) {
          shape::frame(at, end, IM_COL32(90, 90, 90, 255), true, 4);
          text::draw(draw, nullptr, 0.0f, at, IM_COL32_WHITE, "a kept label");
        } else {
          ImGui::RenderFrame(at, end, IM_COL32(90, 90, 90, 255), true, 4);
          draw->AddText(at, IM_COL32_WHITE, "a kept label");
        }
      }
      for (int c = first_command; c < draw->CmdBuffer.Size; ++c) {
        const ImDrawCmd& cmd = draw->CmdBuffer[c];
        for (unsigned k = std::max(cmd.IdxOffset, first_index); k < cmd.IdxOffset + cmd.ElemCount; ++k) {
          const unsigned vertex = cmd.VtxOffset + draw->IdxBuffer[int(k)];
          ASSERT_LT(int(vertex), draw->VtxBuffer.Size);
          out.corners.push_back(draw->VtxBuffer[int(vertex)]);
        }
      }
      out.commands = std::size_t(draw->CmdBuffer.Size - first_command);
      out.vertices = draw->VtxBuffer.Size;
    });
    return out;
  };
  (void)triangles(false);  // the window settles
  const Drawn theirs = triangles(false);
  for (int round = 0; round < 2; ++round) {  // made, then put from what was kept
    const Drawn mine = triangles(true);
    EXPECT_GT(mine.vertices, 1 << 16);
    EXPECT_GT(mine.commands, 1u);
    ASSERT_EQ(mine.corners.size(), theirs.corners.size());
    for (std::size_t i = 0; i < mine.corners.size(); ++i) {
      ASSERT_TRUE(near(mine.corners[i].pos, theirs.corners[i].pos)) << "corner " << i;
      ASSERT_EQ(mine.corners[i].col, theirs.corners[i].col) << "corner " << i;
    }
  }
}

// Another tessellation (or another atlas) makes the geometry anew.
// A kept shape put after other drawing in the list (its indices counted
// from another first vertex), or in another colour, is as ImGui draws it.
TEST(Shape, PutAgainAfterOtherDrawingOrInAnotherColour) {
  tw_test::HeadlessImGui ui;
  const auto frame_at = [](int before, ImU32 colour, bool ours) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (int i = 0; i < before; ++i) draw->AddRectFilled(ImVec2(0, 0), ImVec2(4, 4), IM_COL32_WHITE);
    if (ours) shape::rect_filled(draw, ImVec2(30, 30), ImVec2(130, 52), colour, 6);
    else draw->AddRectFilled(ImVec2(30, 30), ImVec2(130, 52), colour, 6);
    return true;
  };
  for (const int before : {0, 0, 3, 0}) {
    for (const ImU32 colour : {IM_COL32(10, 20, 30, 255), IM_COL32(200, 20, 30, 128)}) {
      SCOPED_TRACE(testing::Message() << before << " " << colour);
      compare(ui, [&] { return frame_at(before, colour, true); }, [&] { return frame_at(before, colour, false); });
    }
  }
}

TEST(Shape, FollowsTheTessellationAndStaysBounded) {
  tw_test::HeadlessImGui ui;
  const auto ours = [] {
    shape::rect_filled(ImGui::GetWindowDrawList(), ImVec2(10, 10), ImVec2(120, 60), IM_COL32_WHITE, 20);
    return true;
  };
  const auto theirs = [] {
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(10, 10), ImVec2(120, 60), IM_COL32_WHITE, 20);
    return true;
  };
  compare(ui, ours, theirs);
  const std::size_t fine = added(ui, theirs).vertices.size();
  ImGui::GetStyle().CircleTessellationMaxError = 3.0f;
  compare(ui, ours, theirs);
  EXPECT_LT(added(ui, ours).vertices.size(), fine);
  ui.frame(1.0f / 60, [] {
    for (std::size_t i = 0; i < shape::LIMIT + 10; ++i) {
      shape::rect_filled(ImGui::GetWindowDrawList(), ImVec2(0, 0), ImVec2(float(20 + i), 20), IM_COL32_WHITE, 4);
    }
  });
  EXPECT_LE(shape::remembered(), shape::LIMIT);
  compare(ui, ours, theirs);  // the store started again: nothing put before is reused
}

TEST(Widgets, ButtonsLayOutPressAndLookAsImGuis) {
  tw_test::HeadlessImGui ui;
  ImGui::GetStyle().FrameBorderSize = 1;
  ImGui::GetStyle().FrameRounding = 6;
  for (const char* label :
       {"Save", "Check now###check-h1", "A label far too long for the button it is on", "##empty"}) {
    SCOPED_TRACE(label);
    for (const ImVec2 size : {ImVec2(0, 0), ImVec2(90, 0), ImVec2(-1, 40)}) {
      compare(
          ui, [&] { return widgets::button(label, size); }, [&] { return ImGui::Button(label, size); });
    }
    compare(
        ui,
        [&] {
          ImGui::TextUnformatted("before");
          ImGui::SameLine();
          return widgets::small_button(label);
        },
        [&] {
          ImGui::TextUnformatted("before");
          ImGui::SameLine();
          return ImGui::SmallButton(label);
        });
  }
  // Disabled: the style's alpha reaches the frame and the label.
  compare(
      ui,
      [&] {
        ImGui::BeginDisabled();
        const bool b = widgets::button("Off");
        ImGui::EndDisabled();
        return b;
      },
      [&] {
        ImGui::BeginDisabled();
        const bool b = ImGui::Button("Off");
        ImGui::EndDisabled();
        return b;
      });
}

// A click on ours presses it, as on ImGui's.
TEST(Widgets, AClickPressesTheButton) {
  tw_test::HeadlessImGui ui;
  ImVec2 centre;
  (void)added(ui, [&] {
    const bool pressed = widgets::button("Press me");
    centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                    (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
    return pressed;
  });
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(centre.x, centre.y);
  EXPECT_FALSE(added(ui, [] { return widgets::button("Press me"); }).result);
  io.MouseDown[0] = true;
  EXPECT_FALSE(added(ui, [] { return widgets::button("Press me"); }).result);
  io.MouseDown[0] = false;
  EXPECT_TRUE(added(ui, [] { return widgets::button("Press me"); }).result);
}

TEST(Widgets, OneLineFieldsLookAsImGuisAndTakeTyping) {
  tw_test::HeadlessImGui ui;
  ImGui::GetStyle().FrameBorderSize = 1;
  ImGui::GetStyle().FrameRounding = 6;
  std::string mine = "dev", theirs = "dev", empty;
  compare(
      ui, [&] { return widgets::input_text("##user", &mine); }, [&] { return ImGui::InputText("##user", &theirs); });
  compare(
      ui,
      [&] {
        ImGui::SetNextItemWidth(120);
        return widgets::input_text_with_hint("##host", "host", &empty);
      },
      [&] {
        ImGui::SetNextItemWidth(120);
        return ImGui::InputTextWithHint("##host", "host", &empty);
      });
  compare(
      ui, [&] { return widgets::input_text_with_hint("##key", "key", &mine, ImGuiInputTextFlags_Password); },
      [&] { return ImGui::InputTextWithHint("##key", "key", &theirs, ImGuiInputTextFlags_Password); });
  // Typing into ours (clicked at its left edge: the caret goes first) changes
  // the text, and the style is as it was after it.
  const float border = ImGui::GetStyle().FrameBorderSize;
  const ImVec4 fill = ImGui::GetStyle().Colors[ImGuiCol_FrameBg];
  ImVec2 at;
  (void)added(ui, [&] {
    const bool c = widgets::input_text("##user", &mine);
    at = ImGui::GetItemRectMin();
    return c;
  });
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(at.x + 5, at.y + 5);
  (void)added(ui, [&] { return widgets::input_text("##user", &mine); });
  io.MouseDown[0] = true;
  (void)added(ui, [&] { return widgets::input_text("##user", &mine); });
  io.MouseDown[0] = false;
  (void)added(ui, [&] { return widgets::input_text("##user", &mine); });
  io.AddInputCharactersUTF8("ops");
  EXPECT_TRUE(added(ui, [&] { return widgets::input_text("##user", &mine); }).result);
  EXPECT_EQ(mine, "opsdev");
  EXPECT_EQ(ImGui::GetStyle().FrameBorderSize, border);
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_FrameBg].w, fill.w);
}

// A text longer than its field is cut at the frame as ImGui cuts it.
TEST(Widgets, AFieldCutsALongTextAtItsFrame) {
  tw_test::HeadlessImGui ui;
  std::string mine = "a host name far longer than the field it is typed into", theirs = mine;
  compare(
      ui,
      [&] {
        ImGui::SetNextItemWidth(90);
        return widgets::input_text("##host", &mine);
      },
      [&] {
        ImGui::SetNextItemWidth(90);
        return ImGui::InputText("##host", &theirs);
      });
}

// A field under the pointer, clicked, or reached with Tab is ImGui's own:
// the same drawing, the text cursor, the caret, the focus moving on.
TEST(Widgets, FieldsThePointerOrTabReachAreImGuis) {
  tw_test::HeadlessImGui ui;
  ImGui::GetStyle().FrameBorderSize = 1;
  ImGui::GetStyle().FrameRounding = 6;
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Tab] = 9;
  std::string first = "dev", second = "machine", theirs = "dev";
  ImVec2 at;
  (void)added(ui, [&] {
    const bool c = widgets::input_text("##first", &first);
    at = ImGui::GetItemRectMin();
    return c;
  });
  io.MousePos = ImVec2(at.x + 5, at.y + 5);
  compare(
      ui, [&] { return widgets::input_text("##first", &first); }, [&] { return ImGui::InputText("##first", &theirs); });
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_TextInput);

  bool first_active = false, second_active = false;
  const auto both = [&] {
    const bool c = widgets::input_text("##first", &first);
    first_active = ImGui::IsItemActive();
    second_active = false;
    (void)widgets::input_text("##second", &second);
    second_active = ImGui::IsItemActive();
    return c;
  };
  io.MouseDown[0] = true;
  (void)added(ui, both);
  io.MouseDown[0] = false;
  io.MousePos = ImVec2(-100, -100);
  (void)added(ui, both);
  EXPECT_TRUE(first_active);
  EXPECT_FALSE(second_active);
  io.KeysDown[9] = true;
  (void)added(ui, both);
  io.KeysDown[9] = false;
  for (int i = 0; i < 3; ++i) (void)added(ui, both);
  EXPECT_FALSE(first_active);
  EXPECT_TRUE(second_active);
  io.AddInputCharactersUTF8("x");
  (void)added(ui, both);
  EXPECT_EQ(second, "x");  // reached by Tab, its text is selected whole
  EXPECT_EQ(first, "dev");
}

// Combo boxes lay out, look, open and choose as ImGui's BeginCombo.
TEST(Widgets, CombosLayOutLookAndOpenAsImGuis) {
  tw_test::HeadlessImGui ui;
  ImGui::GetStyle().FrameBorderSize = 1;
  ImGui::GetStyle().FrameRounding = 6;
  struct Case {
    const char* label;
    const char* preview;
    ImGuiComboFlags flags;
    float width;
    bool disabled;
  };
  const Case cases[] = {
      {"##agent", "Claude Code", 0, 0, false},
      {"##agent", "Claude Code", ImGuiComboFlags_NoArrowButton, 0, false},
      {"##agent", "Claude Code", ImGuiComboFlags_NoPreview, 0, false},
      {"##agent", "a preview far longer than the box that shows it", 0, 90, false},
      {"Agent##agent", "Codex", 0, 140, false},
      {"##agent", "", 0, 0, false},
      {"##agent", "Gemini", 0, 0, true},
  };
  const auto combo = [](const Case& c, bool ours) {
    if (c.width > 0) ImGui::SetNextItemWidth(c.width);
    ImGui::BeginDisabled(c.disabled);
    const bool open =
        ours ? widgets::begin_combo(c.label, c.preview, c.flags) : ImGui::BeginCombo(c.label, c.preview, c.flags);
    if (open) ImGui::EndCombo();
    ImGui::EndDisabled();
    return open;
  };
  ImGuiIO& io = ImGui::GetIO();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.label << " " << c.preview << " " << c.flags);
    io.MousePos = ImVec2(-100, -100);
    compare(ui, [&] { return combo(c, true); }, [&] { return combo(c, false); });
    const Added drawn = added(ui, [&] { return combo(c, true); });
    io.MousePos = ImVec2(drawn.item_min.x + 4, drawn.item_min.y + 4);  // hovered
    compare(ui, [&] { return combo(c, true); }, [&] { return combo(c, false); });
  }
  // A click opens the list; a click on an entry chooses it and closes the list.
  io.MousePos = ImVec2(-100, -100);
  const Added box = added(ui, [] { return widgets::begin_combo("##pick", "one"); });
  std::string chosen = "one";
  const auto pick = [&] {
    const bool open = widgets::begin_combo("##pick", chosen.c_str());
    if (open) {
      for (const char* entry : {"one", "two"}) {
        if (ImGui::Selectable(entry, chosen == entry)) chosen = entry;
      }
      ImGui::EndCombo();
    }
    return open;
  };
  io.MousePos = ImVec2(box.item_min.x + 4, box.item_min.y + 4);
  io.MouseDown[0] = true;
  (void)added(ui, pick);
  io.MouseDown[0] = false;
  EXPECT_TRUE(added(ui, pick).result);
  ImVec2 second{};
  ui.frame(1.0f / 60, [&] {
    if (widgets::begin_combo("##pick", chosen.c_str())) {
      (void)ImGui::Selectable("one");
      (void)ImGui::Selectable("two");
      second = ImGui::GetItemRectMin();
      ImGui::EndCombo();
    }
  });
  io.MousePos = ImVec2(second.x + 4, second.y + 4);
  (void)added(ui, pick);
  io.MouseDown[0] = true;
  (void)added(ui, pick);
  io.MouseDown[0] = false;
  (void)added(ui, pick);
  EXPECT_EQ(chosen, "two");
  (void)added(ui, pick);
  EXPECT_FALSE(added(ui, pick).result);
}

TEST(Text, KeptGlyphsAsImGuiDrawsThem) {
  tw_test::HeadlessImGui ui;
  const std::string note = "No sessions here. The program does not check this machine.";
  const ImU32 colour = IM_COL32(20, 30, 40, 255);
  for (const ImVec2 at : {ImVec2(20, 20), ImVec2(20.6f, 33.3f), ImVec2(-40, 20), ImVec2(1200, 20), ImVec2(20, 790)}) {
    SCOPED_TRACE(testing::Message() << at.x << "," << at.y);
    for (const float wrap : {0.0f, 120.0f}) {
      compare(
          ui,
          [&] {
            text::draw(ImGui::GetWindowDrawList(), nullptr, 0.0f, at, colour, note, wrap);
            return true;
          },
          [&] {
            ImGui::GetWindowDrawList()->AddText(nullptr, 0.0f, at, colour, note.data(), note.data() + note.size(),
                                                wrap);
            return true;
          });
    }
  }
  // Cut at the end with "…", or whole when it fits: as RenderTextEllipsis.
  for (const float width : {600.0f, 90.0f}) {
    SCOPED_TRACE(width);
    const ImVec2 at(30, 60);
    const ImVec2 size = ImGui::CalcTextSize(note.c_str());
    compare(
        ui,
        [&] {
          text::ellipsis(ImGui::GetWindowDrawList(), at, ImVec2(at.x + width, at.y + size.y), at.x + width,
                         at.x + width, note, size);
          return true;
        },
        [&] {
          ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), at, ImVec2(at.x + width, at.y + size.y), at.x + width,
                                    at.x + width, note.c_str(), nullptr, &size);
          return true;
        });
  }
  ui.frame(1.0f / 60, [] {
    for (std::size_t i = 0; i < text::LIMIT + 10; ++i) {
      text::draw(ImGui::GetWindowDrawList(), nullptr, 0.0f, ImVec2(10, 10), IM_COL32_WHITE, "row " + std::to_string(i));
    }
  });
  EXPECT_LE(text::kept(), text::LIMIT);
}

// A text across the top or the bottom of the clip rectangle: ImGui leaves out
// a text that starts below it and an unwrapped line above it, and draws the
// rest whole for the rectangle to cut on screen (lines after a line break
// below the rectangle are left out).
TEST(Text, TextsAcrossTheClipsEdgesAsImGuiDrawsThem) {
  tw_test::HeadlessImGui ui;
  const ImU32 colour = IM_COL32(20, 30, 40, 255);
  const std::string paragraph = "No sessions here. The program does not check this machine.";
  const std::string lines = "first line\nsecond line\nthird line";
  for (const std::string& text : {paragraph, lines}) {
    for (const float wrap : {0.0f, 120.0f}) {
      for (const float y : {40.0f, 92.0f, 104.5f, 132.0f, 139.0f, 141.0f, 170.0f}) {
        SCOPED_TRACE(testing::Message() << text.size() << " bytes, wrap " << wrap << ", at " << y);
        const auto in_band = [&](const std::function<void(ImDrawList*)>& draw) {
          ImDrawList* list = ImGui::GetWindowDrawList();
          list->PushClipRect(ImVec2(0, 100), ImVec2(1280, 140));
          draw(list);
          list->PopClipRect();
          return true;
        };
        compare(
            ui,
            [&] {
              return in_band([&](ImDrawList* l) { text::draw(l, nullptr, 0.0f, ImVec2(20, y), colour, text, wrap); });
            },
            [&] {
              return in_band([&](ImDrawList* l) {
                l->AddText(nullptr, 0.0f, ImVec2(20, y), colour, text.data(), text.data() + text.size(), wrap);
              });
            });
      }
    }
  }
}

// A text cut at a fine clip rectangle is cut as ImGui cuts it, whether the
// rectangle cuts through its glyphs or leaves them whole.
TEST(Text, CutGlyphsAsImGuiCutsThem) {
  tw_test::HeadlessImGui ui;
  const std::string label = "Sign in to Claude";
  const ImU32 colour = IM_COL32(200, 210, 220, 255);
  ImVec2 size;
  ui.frame(1.0f / 60, [&] { size = ImGui::CalcTextSize(label.c_str()); });
  struct Case {
    ImVec2 at;
    ImVec4 clip;  // from `at`
  };
  const Case cases[] = {
      {ImVec2(40, 40), ImVec4(-10, 0, size.x + 10, size.y)},             // the line's own height
      {ImVec2(40, 40), ImVec4(-10, 0, size.x + 10, size.y - 4)},         // the descenders cut
      {ImVec2(40.5f, 61.7f), ImVec4(-10, 2, size.x * 0.5f, size.y)},     // cut in the middle of a glyph
      {ImVec2(40, 40), ImVec4(size.x + 5, 0, size.x + 50, size.y)},       // nothing left
      {ImVec2(40, 40), ImVec4(-10, -10, size.x + 10, size.y + 10)},       // nothing cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clip.x << "," << c.clip.y << "," << c.clip.z << "," << c.clip.w);
    const ImVec4 fine(c.at.x + c.clip.x, c.at.y + c.clip.y, c.at.x + c.clip.z, c.at.y + c.clip.w);
    compare(
        ui,
        [&] {
          text::fine_clipped(ImGui::GetWindowDrawList(), c.at, colour, label, fine);
          return true;
        },
        [&] {
          ImGui::GetWindowDrawList()->AddText(nullptr, 0.0f, c.at, colour, label.data(), label.data() + label.size(),
                                              0.0f, &fine);
          return true;
        });
  }
}

// A context made after another (its fonts perhaps where the old ones were,
// with other glyphs) gets its own glyphs, not the old context's.
TEST(Text, ALaterContextDrawsWithItsOwnFonts) {
  const std::string label = "Check now";
  const auto in_context = [&](float offset) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    ImFontConfig config;
    config.GlyphOffset = ImVec2(0, offset);
    io.Fonts->AddFontDefault(&config);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    std::vector<ImDrawVert> ours, theirs;
    for (int frame = 0; frame < 2; ++frame) {
      io.DeltaTime = 1.0f / 60;
      ImGui::NewFrame();
      ImGui::Begin("test");
      ImDrawList* list = ImGui::GetWindowDrawList();
      int before = list->VtxBuffer.Size;
      text::draw(list, nullptr, 0.0f, ImVec2(40, 40), IM_COL32_WHITE, label);
      ours.assign(list->VtxBuffer.Data + before, list->VtxBuffer.Data + list->VtxBuffer.Size);
      before = list->VtxBuffer.Size;
      list->AddText(ImVec2(40, 40), IM_COL32_WHITE, label.c_str());
      theirs.assign(list->VtxBuffer.Data + before, list->VtxBuffer.Data + list->VtxBuffer.Size);
      ImGui::End();
      ImGui::Render();
    }
    ImGui::DestroyContext(context);
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_TRUE(near(ours[i].pos, theirs[i].pos)) << i;
  };
  in_context(0);
  in_context(4);
  in_context(0);
}

}  // namespace
}  // namespace platform::window
