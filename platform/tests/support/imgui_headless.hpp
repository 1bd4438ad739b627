#pragma once
// A headless ImGui context for tests of drawing logic: a display size, a
// built font atlas, and frames run without any renderer.

#include <imgui.h>

namespace tw_test {

class HeadlessImGui {
 public:
  HeadlessImGui() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(context_); }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  /// Runs one frame of `dt` seconds around `body`.
  template <typename F>
  void frame(float dt, F body) {
    ImGui::GetIO().DeltaTime = dt;
    ImGui::NewFrame();
    ImGui::Begin("test");
    body();
    ImGui::End();
    ImGui::Render();
  }

 private:
  ImGuiContext* context_ = nullptr;
};

}  // namespace tw_test
