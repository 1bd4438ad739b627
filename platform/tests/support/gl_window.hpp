#pragma once
// A hidden window with its GL context under Xvfb, the built font atlas and
// the window's renderer, for tests that read back what was drawn. Frames are
// drawn into the background list on a cleared, fully transparent
// framebuffer; pixels are addressed with the top-left origin.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include <platform/window/fonts.hpp>
#include <platform/window/gl_render.hpp>
#include <platform/window/png_io.hpp>

namespace tw_test {

struct Pixel {
  int r = 0, g = 0, b = 0, a = 0;
};

class GlWindow : public ::testing::Test {
 protected:
  GlWindow(int width, int height) : width_(width), height_(height) {}

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs an X display (the tests run under xvfb-run)";
    ASSERT_TRUE(glfwInit());
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    window_ = glfwCreateWindow(width_, height_, "test window", nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    glfwMakeContextCurrent(window_);
    atlas_ = platform::window::fonts::build();
    context_ = ImGui::CreateContext(atlas_.atlas.get());
    ImGui::GetIO().IniFilename = nullptr;
    platform::window::gl_render::init();
  }

  void TearDown() override {
    if (context_ != nullptr) {
      platform::window::gl_render::shutdown();
      ImGui::DestroyContext(context_);
    }
    if (window_ != nullptr) glfwDestroyWindow(window_);
    glfwTerminate();
  }

  /// Draws one frame with `body` and reads the framebuffer back.
  void frame(const std::function<void(ImDrawList*)>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(width_), float(height_));
    io.DisplayFramebufferScale = ImVec2(1, 1);
    io.DeltaTime = 1.0f / 60;
    platform::window::gl_render::new_frame();
    ImGui::NewFrame();
    body(ImGui::GetBackgroundDrawList());
    ImGui::Render();
    glViewport(0, 0, width_, height_);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    platform::window::gl_render::render(ImGui::GetDrawData());
    glFinish();
    pixels_.assign(std::size_t(width_) * std::size_t(height_) * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
  }

  Pixel at(int x, int y) const {
    const std::uint8_t* p = &pixels_[(std::size_t(height_ - 1 - y) * std::size_t(width_) + std::size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  /// The last frame as a picture, top row first.
  platform::window::png_io::Image picture() const {
    const std::size_t row = std::size_t(width_) * 4;
    platform::window::png_io::Image image{std::uint32_t(width_), std::uint32_t(height_), std::vector<std::uint8_t>(row * std::size_t(height_))};
    for (int y = 0; y < height_; ++y)
      std::copy_n(&pixels_[std::size_t(height_ - 1 - y) * row], row, &image.rgba[std::size_t(y) * row]);
    return image;
  }

  bool has_alpha() const {
    GLint bits = 0;
    glGetIntegerv(GL_ALPHA_BITS, &bits);
    return bits > 0;
  }

  int width_ = 0;
  int height_ = 0;
  GLFWwindow* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  platform::window::fonts::Atlas atlas_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace tw_test
