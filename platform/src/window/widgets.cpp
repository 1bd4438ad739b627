#include <platform/window/widgets.hpp>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <platform/window/shape.hpp>
#include <platform/window/text.hpp>

namespace platform::window::widgets {
namespace {

// ImGui's ButtonEx, step for step, with the frame drawn from kept geometry.
bool button_ex(const char* label, ImVec2 size_arg, ImGuiButtonFlags flags) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  const ImGuiID id = window->GetID(label);
  const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
  ImVec2 pos = window->DC.CursorPos;
  if ((flags & ImGuiButtonFlags_AlignTextBaseLine) && style.FramePadding.y < window->DC.CurrLineTextBaseOffset) {
    pos.y += window->DC.CurrLineTextBaseOffset - style.FramePadding.y;
  }
  const ImVec2 size = ImGui::CalcItemSize(size_arg, label_size.x + style.FramePadding.x * 2.0f,
                                          label_size.y + style.FramePadding.y * 2.0f);
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImGui::ItemSize(size, style.FramePadding.y);
  if (!ImGui::ItemAdd(bb, id)) return false;
  if (g.LastItemData.InFlags & ImGuiItemFlags_ButtonRepeat) flags |= ImGuiButtonFlags_Repeat;
  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, flags);
  const ImU32 colour = ImGui::GetColorU32((held && hovered) ? ImGuiCol_ButtonActive
                                          : hovered         ? ImGuiCol_ButtonHovered
                                                            : ImGuiCol_Button);
  ImGui::RenderNavHighlight(bb, id);
  shape::frame(bb.Min, bb.Max, colour, true, style.FrameRounding);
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
  g.Style.FramePadding.y = 0.0f;
  const bool pressed = button_ex(label, ImVec2(0, 0), ImGuiButtonFlags_AlignTextBaseLine);
  g.Style.FramePadding.y = padding_y;
  return pressed;
}

bool input_text_with_hint(const char* label, const char* hint, std::string* text, ImGuiInputTextFlags flags) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems || (flags & ImGuiInputTextFlags_Multiline)) {
    return hint ? ImGui::InputTextWithHint(label, hint, text, flags) : ImGui::InputText(label, text, flags);
  }
  // The frame as ImGui places and colours a field of one line, drawn from
  // kept geometry; ImGui's own is made invisible and borderless for the call.
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
  const ImVec2 size =
      ImGui::CalcItemSize(ImVec2(0, 0), ImGui::CalcItemWidth(), label_size.y + style.FramePadding.y * 2.0f);
  const ImVec2 min = window->DC.CursorPos;
  const ImVec2 max(min.x + size.x, min.y + size.y);
  if (ImGui::IsRectVisible(min, max)) {
    shape::frame(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), true, style.FrameRounding);
  }
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  const bool changed =
      hint ? ImGui::InputTextWithHint(label, hint, text, flags) : ImGui::InputText(label, text, flags);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return changed;
}

}  // namespace platform::window::widgets
