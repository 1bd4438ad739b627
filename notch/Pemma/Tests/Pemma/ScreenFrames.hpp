#pragma once
// Headless frames for the island screens: a full-size window like the
// island's, the pointer moved and pressed, typed characters and named keys.

#include <imgui.h>

#include <optional>

#include "imgui_headless.hpp"

namespace pemma_test {

class ScreenFrames {
 public:
  ScreenFrames() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = 300;
    io.KeyMap[ImGuiKey_Enter] = 301;
    io.KeyMap[ImGuiKey_Backspace] = 302;
  }

  /// One frame around `body`; returns what `body` returned.
  template <typename F>
  auto frame(F body) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##island", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove);
    auto out = body();
    ImGui::End();
    ImGui::Render();
    for (bool& down : io.KeysDown) down = false;
    return out;
  }

  /// A click at (x, y): hover, press, release; the first event of the three
  /// frames.
  template <typename F>
  auto click(float x, float y, F body) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = {x, y};
    auto out = frame(body);
    io.MouseDown[0] = true;
    if (auto e = frame(body); !out) out = e;
    io.MouseDown[0] = false;
    if (auto e = frame(body); !out) out = e;
    io.MousePos = {-1000, -1000};
    return out;
  }

  /// A frame with `text` typed.
  template <typename F>
  auto type(const char* text, F body) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    return frame(body);
  }

  /// A frame with the named key pressed.
  template <typename F>
  auto key(int imguiKey, F body) {
    ImGui::GetIO().KeysDown[ImGui::GetIO().KeyMap[imguiKey]] = true;
    return frame(body);
  }

 private:
  tw_test::HeadlessImGui imgui_;
};

}  // namespace pemma_test
