#pragma once
// Buttons that lay out, hover, press and look as ImGui's own do, drawing their
// frame through `shape` and their label through `text` (kept geometry)
// instead of tessellating and laying them out each frame.

#include <platform/window/widgets.hpp>
#include <imgui.h>

#include <string>

namespace platform::window::widgets {

/// platform::window::widgets::button(label, size).
bool button(const char* label, ImVec2 size = ImVec2(0, 0));

/// platform::window::widgets::small_button(label): no vertical padding, on the line's text baseline.
bool small_button(const char* label);

/// ImGui::InputTextWithHint(label, hint, text, flags) on a std::string
/// (`hint` null: ImGui::InputText). A field of one line has its frame drawn
/// here, the rest by ImGui; one that nothing acts on (not active, focused or
/// pointed at) is laid out and drawn here alone. A field of several lines
/// is all ImGui's.
bool input_text_with_hint(const char* label, const char* hint, std::string* text, ImGuiInputTextFlags flags = 0);
inline bool input_text(const char* label, std::string* text, ImGuiInputTextFlags flags = 0) {
  return input_text_with_hint(label, nullptr, text, flags);
}

/// ImGui::BeginCombo(label, preview, flags); close it with ImGui::EndCombo.
bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags = 0);

}  // namespace platform::window::widgets
