/*
 * Draws buttons, one-line text fields and combo boxes that act like ImGui's own, with frames and
 * texts going through the shape and text modules. Each widget measures its label, submits an item
 * to ImGui for layout and interaction, and draws from the state that comes back. Cases not
 * reproduced here, such as multiline fields and custom combo previews, are handed to ImGui.
 */
#include <platform/window/widgets.hpp>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <platform/window/shape.hpp>
#include <platform/window/text.hpp>

#include "stamp.hpp"

namespace platform::window::widgets {
namespace {

// ImGui::CalcTextSize(label, nullptr, true), remembered.
ImVec2 shown_size(const char* label) {
  const char* end = ImGui::FindRenderedTextEnd(label);
  // The visible label ends at "##": "Save##2" measures as "Save". A label with nothing visible has
  // no width but still one line of height, so the frame around it keeps its usual height.
  if (end == label) return ImVec2(0.0f, GImGui->FontSize);
  return text::measured(std::string_view(label, std::size_t(end - label)), 0.0f);
}

// ImGui's ButtonEx, step for step, with the frame drawn from kept geometry.
bool button_ex(const char* label, ImVec2 size_arg, ImGuiButtonFlags flags) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  const ImGuiID id = window->GetID(label);
  const ImVec2 label_size = shown_size(label);
  ImVec2 pos = window->DC.CursorPos;
  // Lines a button with little padding up with the text already on its line: with a line offset of
  // 3 and a padding of 0 it moves down by 3.
  if ((flags & ImGuiButtonFlags_AlignTextBaseLine) && style.FramePadding.y < window->DC.CurrLineTextBaseOffset) {
    pos.y += window->DC.CurrLineTextBaseOffset - style.FramePadding.y;
  }
  const ImVec2 size = ImGui::CalcItemSize(size_arg, label_size.x + style.FramePadding.x * 2.0f,
                                          label_size.y + style.FramePadding.y * 2.0f);
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  // The layout cursor advances before ItemAdd can reject a clipped item, so what follows keeps its
  // place when the button is scrolled out of view.
  ImGui::ItemSize(size, style.FramePadding.y);
  if (!ImGui::ItemAdd(bb, id)) return false;
  if (g.LastItemData.InFlags & ImGuiItemFlags_ButtonRepeat) flags |= ImGuiButtonFlags_Repeat;
  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, flags);
  // ButtonBehavior has to run first, as it fills both flags. A button held with the pointer moved
  // off it shows the plain colour.
  const ImU32 colour = stamp::style_colour((held && hovered) ? ImGuiCol_ButtonActive
                                          : hovered         ? ImGuiCol_ButtonHovered
                                                            : ImGuiCol_Button);
  ImGui::RenderNavHighlight(bb, id);
  shape::frame(bb.Min, bb.Max, colour, true, style.FrameRounding);
  // The label is aligned within the padding but clipped at the whole frame, so one slightly too
  // wide spills into the padding before it is cut.
  text::clipped(ImVec2(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y),
                ImVec2(bb.Max.x - style.FramePadding.x, bb.Max.y - style.FramePadding.y), label, label_size,
                style.ButtonTextAlign, &bb);
  return pressed;
}

}  // namespace

bool button(const char* label, ImVec2 size) { return button_ex(label, size, ImGuiButtonFlags_None); }

bool small_button(const char* label) {
  ImGuiContext& g = *GImGui;
  const float padding_y = g.Style.FramePadding.y;
  // button_ex reads the padding from this same style, so the change is made in place and must be
  // undone before returning, or every later widget would lose its vertical padding.
  g.Style.FramePadding.y = 0.0f;
  const bool pressed = button_ex(label, ImVec2(0, 0), ImGuiButtonFlags_AlignTextBaseLine);
  g.Style.FramePadding.y = padding_y;
  return pressed;
}

namespace {

// A field of one line that nothing acts on this frame: not active, not
// focused or being focused, not under the pointer, with no edit state left
// from a last activation. ImGui would only lay it out and draw it.
bool idle(const ImGuiContext& g, ImGuiID id, ImVec2 min, ImVec2 max, ImGuiInputTextFlags flags) {
  // Each test names something that needs ImGui's full field. A password is shown as asterisks,
  // which the short path does not do, and a remaining InputTextState may still hold this field's
  // edit.
  return !(flags & ImGuiInputTextFlags_Password) && g.ActiveId != id && g.NavId != id && g.NavActivateId != id &&
         g.NavActivateInputId != id && g.InputTextState.ID != id && !g.NavAnyRequest && !g.DragDropActive &&
         !g.LogEnabled && !ImGui::IsMouseHoveringRect(min, max);
}

}  // namespace

bool input_text_with_hint(const char* label, const char* hint, std::string* text, ImGuiInputTextFlags flags) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems || (flags & ImGuiInputTextFlags_Multiline)) {
    return hint ? ImGui::InputTextWithHint(label, hint, text, flags) : ImGui::InputText(label, text, flags);
  }
  // The frame as ImGui places and colours a field of one line, drawn from
  // kept geometry; ImGui's own is made invisible and borderless for the call.
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  const ImVec2 label_size = shown_size(label);
  // The zero size argument selects the defaults: the current item width, and a height of one label
  // line plus padding, so a line of 13 with a padding of 3 gives 19.
  const ImVec2 size =
      ImGui::CalcItemSize(ImVec2(0, 0), ImGui::CalcItemWidth(), label_size.y + style.FramePadding.y * 2.0f);
  const ImVec2 min = window->DC.CursorPos;
  const ImVec2 max(min.x + size.x, min.y + size.y);
  // The short path draws no label, so only a field without a visible one may take it.
  if (label_size.x <= 0.0f) {
    const ImGuiID id = window->GetID(label);
    if (idle(g, id, min, max, flags)) {
      // ImGui's steps for such a field: its item, its frame, its text or
      // hint from the start, cut at the frame.
      const ImRect frame_bb(min, max);
      ImGui::ItemSize(frame_bb, style.FramePadding.y);
      if (!ImGui::ItemAdd(frame_bb, id, &frame_bb, ImGuiItemFlags_Inputable)) return false;
      shape::frame(min, max, stamp::style_colour(ImGuiCol_FrameBg), true, style.FrameRounding);
      const char* shown = text->c_str();
      // The hint shows only while the text is empty. Both are read as C strings, so drawing stops
      // at the first null byte.
      const bool hinted = hint && shown[0] == 0;
      const std::string_view drawn = hinted ? std::string_view(hint) : std::string_view(shown);
      // A text of 2 MB or more gets its frame but no glyphs.
      if (drawn.size() < std::size_t(2 * 1024 * 1024)) {
        text::fine_clipped(window->DrawList, ImVec2(min.x + style.FramePadding.x, min.y + style.FramePadding.y),
                           stamp::style_colour(hinted ? ImGuiCol_TextDisabled : ImGuiCol_Text), drawn,
                           ImVec4(min.x, min.y, max.x, max.y));
      }
      // An idle field takes no input, so its text cannot have changed.
      return false;
    }
  }
  // Drawn before ImGui's call so that the text lands on top of the frame. The item is not
  // submitted yet, so visibility is tested directly here.
  if (ImGui::IsRectVisible(min, max)) {
    shape::frame(min, max, stamp::style_colour(ImGuiCol_FrameBg), true, style.FrameRounding);
  }
  // Without these two overrides ImGui would paint its own background and border over the frame
  // just drawn. Both are popped before returning, so later widgets are unaffected.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  const bool changed =
      hint ? ImGui::InputTextWithHint(label, hint, text, flags) : ImGui::InputText(label, text, flags);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return changed;
}

// Returns true only when the popup is open and begun; the caller must then call ImGui::EndCombo.
bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags) {
  ImGuiContext& g = *GImGui;
  if (flags & ImGuiComboFlags_CustomPreview) return ImGui::BeginCombo(label, preview, flags);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // ImGui's BeginCombo, step for step, with its shapes and texts drawn from kept geometry.
  const ImGuiNextWindowDataFlags next_window_flags = g.NextWindowData.Flags;
  g.NextWindowData.ClearFlags();  // consumed here, as Begin would
  if (window->SkipItems) return false;
  const ImGuiStyle& style = g.Style;
  const ImGuiID id = window->GetID(label);
  const float arrow_size = (flags & ImGuiComboFlags_NoArrowButton) ? 0.0f : ImGui::GetFrameHeight();
  const ImVec2 label_size = shown_size(label);
  const float w = (flags & ImGuiComboFlags_NoPreview) ? arrow_size : ImGui::CalcItemWidth();
  const ImVec2 at = window->DC.CursorPos;
  const ImRect bb(at, ImVec2(at.x + w, at.y + label_size.y + style.FramePadding.y * 2.0f));
  // The item covers the label too, while clicks count only on bb: a box 200 wide with a spacing of
  // 4 and a label of 50 takes up 254.
  const ImRect total_bb(bb.Min,
                        ImVec2(bb.Max.x + (label_size.x > 0.0f ? style.ItemInnerSpacing.x + label_size.x : 0.0f), bb.Max.y));
  ImGui::ItemSize(total_bb, style.FramePadding.y);
  if (!ImGui::ItemAdd(total_bb, id, &bb)) return false;

  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  // Seeding with the combo's own id gives each combo its own popup id, the same in every frame.
  const ImGuiID popup_id = ImHashStr("##ComboPopup", 0, id);
  bool popup_open = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);
  // Opens on a click or on keyboard or gamepad activation. Setting popup_open at once lets the
  // popup begin in this same frame.
  if ((pressed || g.NavActivateId == id) && !popup_open) {
    ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);
    popup_open = true;
  }

  const ImU32 frame_colour = stamp::style_colour(hovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg);
  // Where the preview ends and the arrow button starts: a box from 100 to 300 with an arrow of 20
  // splits at 280. Without a preview the box is as wide as the arrow, so the split falls on the
  // left edge and the button rounds all its corners.
  const float value_x2 = ImMax(bb.Min.x, bb.Max.x - arrow_size);
  ImGui::RenderNavHighlight(bb, id);
  if (!(flags & ImGuiComboFlags_NoPreview)) {
    shape::rect_filled(window->DrawList, bb.Min, ImVec2(value_x2, bb.Max.y), frame_colour, style.FrameRounding,
                       (flags & ImGuiComboFlags_NoArrowButton) ? ImDrawFlags_RoundCornersAll : ImDrawFlags_RoundCornersLeft);
  }
  if (!(flags & ImGuiComboFlags_NoArrowButton)) {
    const ImU32 button_colour = stamp::style_colour((popup_open || hovered) ? ImGuiCol_ButtonHovered : ImGuiCol_Button);
    const ImU32 text_colour = stamp::style_colour(ImGuiCol_Text);
    shape::rect_filled(window->DrawList, ImVec2(value_x2, bb.Min.y), bb.Max, button_colour, style.FrameRounding,
                       (w <= arrow_size) ? ImDrawFlags_RoundCornersAll : ImDrawFlags_RoundCornersRight);
    // Leaves the arrow out of a box too narrow for it: from 100 to 110, with an arrow of 20 and a
    // padding of 4, 116 lies past the edge.
    if (value_x2 + arrow_size - style.FramePadding.x <= bb.Max.x) {
      ImGui::RenderArrow(window->DrawList, ImVec2(value_x2 + style.FramePadding.y, bb.Min.y + style.FramePadding.y),
                         text_colour, ImGuiDir_Down, 1.0f);
    }
  }
  shape::frame_border(bb.Min, bb.Max, style.FrameRounding);

  if (preview && !(flags & ImGuiComboFlags_NoPreview)) {
    if (g.LogEnabled) ImGui::LogSetNextTextDecoration("{", "}");
    // With no clip rectangle given, the preview is cut at value_x2 and never runs under the arrow
    // button.
    text::clipped(ImVec2(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y), ImVec2(value_x2, bb.Max.y),
                  preview, shown_size(preview), ImVec2(0, 0), nullptr);
  }
  if (label_size.x > 0) {
    const char* end = ImGui::FindRenderedTextEnd(label);
    text::draw(window->DrawList, g.Font, g.FontSize,
               ImVec2(bb.Max.x + style.ItemInnerSpacing.x, bb.Min.y + style.FramePadding.y),
               stamp::style_colour(ImGuiCol_Text), std::string_view(label, std::size_t(end - label)));
  }
  if (!popup_open) return false;
  // Puts back what the caller set for the next window, such as size constraints, so that it
  // applies to the popup.
  g.NextWindowData.Flags = next_window_flags;
  return ImGui::BeginComboPopup(popup_id, bb, flags);
}

}  // namespace platform::window::widgets
