#include <platform/window/popups.hpp>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>

namespace platform::window::popups {
namespace {

// The room pop-ups may take: the window less a small margin.
ImRect room() {
  const ImGuiViewport* view = ImGui::GetMainViewport();
  const ImVec2 pad = ImGui::GetStyle().DisplaySafeAreaPadding;
  return ImRect(view->Pos.x + pad.x, view->Pos.y + pad.y, view->Pos.x + view->Size.x - pad.x,
                view->Pos.y + view->Size.y - pad.y);
}

// The pop-up window ImGui keeps for `id` in the current scope, once it was shown.
const ImGuiWindow* popup_window(const char* id) {
  char name[20];
  std::snprintf(name, sizeof name, "##Popup_%08x", ImGui::GetID(id));
  return ImGui::FindWindowByName(name);
}

}  // namespace

void fit_height() {
  const ImRect r = room();
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(r.GetWidth(), r.GetHeight()));
}

void place_beside(const char* id, ImVec2 min, ImVec2 max) {
  const ImRect r = room();
  const ImGuiWindow* shown = popup_window(id);
  const ImVec2 size = shown ? ImMin(shown->Size, r.GetSize()) : ImVec2(0, 0);
  float y = max.y;
  if (y + size.y > r.Max.y) y = min.y - size.y >= r.Min.y ? min.y - size.y : std::max(r.Min.y, r.Max.y - size.y);
  const float x = std::clamp(min.x, r.Min.x, std::max(r.Min.x, r.Max.x - size.x));
  fit_height();
  ImGui::SetNextWindowPos(ImVec2(x, y));
}

bool any_open() {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  return g && g->OpenPopupStack.Size > 0;
}

bool menu_on_top() {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g || g->OpenPopupStack.Size == 0) return false;
  const ImGuiWindow* top = g->OpenPopupStack.back().Window;
  // A pop-up asked for but not drawn yet has no window: it is a menu.
  return !top || !(top->Flags & ImGuiWindowFlags_Modal);
}

bool take_escape(std::vector<raw_input::Event>& events) {
  if (!menu_on_top()) return false;
  // A release whose press the toolkit saw still goes to it, so the key is
  // not left held down there.
  const bool held = ImGui::GetIO().KeysDown[GLFW_KEY_ESCAPE];
  bool pressed = false;
  std::erase_if(events, [&](const raw_input::Event& e) {
    if (e.kind != raw_input::Event::Kind::Key || e.key != GLFW_KEY_ESCAPE || (!e.pressed && held)) return false;
    pressed = pressed || e.pressed;
    return true;
  });
  if (!pressed) return false;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
  return true;
}

}  // namespace platform::window::popups
