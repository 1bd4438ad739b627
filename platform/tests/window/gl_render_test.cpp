// The window's renderer in a real GL context under Xvfb: what it draws is
// read back from the framebuffer.

#include <platform/window/gl_render.hpp>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include <platform/window/fonts.hpp>

namespace {

namespace gl_render = platform::window::gl_render;

constexpr int W = 320, H = 240;

struct Pixel {
  int r = 0, g = 0, b = 0, a = 0;
};

// One window, one context sharing a built atlas, frames drawn into the
// background list and read back (top-left origin).
class Renderer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (the tests run under xvfb-run)";
    ASSERT_TRUE(glfwInit());
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    window_ = glfwCreateWindow(W, H, "renderer", nullptr, nullptr);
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

  // Draws one frame with `body` on a cleared, fully transparent framebuffer.
  void frame(const std::function<void(ImDrawList*)>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(W, H);
    io.DisplayFramebufferScale = ImVec2(1, 1);
    io.DeltaTime = 1.0f / 60;
    platform::window::gl_render::new_frame();
    ImGui::NewFrame();
    body(ImGui::GetBackgroundDrawList());
    ImGui::Render();
    glViewport(0, 0, W, H);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    platform::window::gl_render::render(ImGui::GetDrawData());
    glFinish();
    pixels_.assign(std::size_t(W) * H * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
  }

  Pixel at(int x, int y) const {
    const std::uint8_t* p = &pixels_[(std::size_t(H - 1 - y) * W + std::size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  bool has_alpha() const {
    GLint bits = 0;
    glGetIntegerv(GL_ALPHA_BITS, &bits);
    return bits > 0;
  }

  GLFWwindow* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  platform::window::fonts::Atlas atlas_;
  std::vector<std::uint8_t> pixels_;
};

TEST_F(Renderer, FilledShapesLandWhereTheyAreDrawn) {
  frame([](ImDrawList* d) {
    d->AddRectFilled(ImVec2(10, 10), ImVec2(60, 40), IM_COL32(255, 0, 0, 255));
    d->AddRectFilled(ImVec2(100, 100), ImVec2(140, 200), IM_COL32(0, 0, 255, 255));
  });
  struct Case {
    int x, y;
    Pixel want;
  };
  const std::array<Case, 4> cases{{{30, 20, {255, 0, 0, 255}},
                                   {120, 150, {0, 0, 255, 255}},
                                   {80, 20, {0, 0, 0, 0}},  // between the two
                                   {120, 220, {0, 0, 0, 0}}}};
  for (const Case& c : cases) {
    Pixel p = at(c.x, c.y);
    EXPECT_EQ(p.r, c.want.r) << c.x << "," << c.y;
    EXPECT_EQ(p.g, c.want.g) << c.x << "," << c.y;
    EXPECT_EQ(p.b, c.want.b) << c.x << "," << c.y;
    if (has_alpha()) EXPECT_EQ(p.a, c.want.a) << c.x << "," << c.y;
  }
}

// A half-transparent shape over an opaque one blends its colour, and over
// nothing leaves half coverage, so the desktop shows through the window.
TEST_F(Renderer, BlendsColourAndKeepsCoverage) {
  frame([](ImDrawList* d) {
    d->AddRectFilled(ImVec2(0, 0), ImVec2(100, 100), IM_COL32(0, 0, 255, 255));
    d->AddRectFilled(ImVec2(50, 0), ImVec2(150, 100), IM_COL32(255, 0, 0, 128));
  });
  Pixel over = at(75, 50);
  EXPECT_NEAR(over.r, 128, 3);
  EXPECT_NEAR(over.b, 127, 3);
  Pixel alone = at(125, 50);
  EXPECT_NEAR(alone.r, 128, 3);
  if (has_alpha()) {
    EXPECT_EQ(over.a, 255);
    EXPECT_NEAR(alone.a, 128, 3);
  }
}

// More than 65,535 vertices in one list: the commands past the first 64K
// vertices must still draw their own shapes (16-bit indices plus offsets).
TEST_F(Renderer, ListsPastSixtyFourThousandVerticesDrawEveryShape) {
  constexpr int SHAPES = 20000;  // 4 vertices each: 80,000
  frame([](ImDrawList* d) {
    for (int i = 0; i < SHAPES - 1; ++i) {
      float x = float(i % 100), y = float(i / 100 % 100);
      d->AddRectFilled(ImVec2(x, y), ImVec2(x + 1, y + 1), IM_COL32(255, 0, 0, 255));
    }
    d->AddRectFilled(ImVec2(200, 150), ImVec2(260, 210), IM_COL32(0, 255, 0, 255));
  });
  ASSERT_GT(ImGui::GetDrawData()->TotalVtxCount, 65535);
  Pixel last = at(230, 180);
  EXPECT_EQ(last.g, 255);
  EXPECT_EQ(last.r, 0);
  EXPECT_EQ(at(50, 50).r, 255);
}

// Text samples the font atlas; a clip rectangle cuts what lies outside it.
TEST_F(Renderer, DrawsTextAndHonoursClipRectangles) {
  frame([](ImDrawList* d) {
    d->AddText(ImGui::GetFont(), 40, ImVec2(10, 10), IM_COL32(255, 255, 255, 255), "MMMM");
    d->PushClipRect(ImVec2(0, 120), ImVec2(160, 240));
    d->AddRectFilled(ImVec2(0, 100), ImVec2(320, 240), IM_COL32(0, 255, 0, 255));
    d->PopClipRect();
  });
  int lit = 0;
  for (int y = 10; y < 55; ++y) {
    for (int x = 10; x < 200; ++x) lit += at(x, y).r > 128 ? 1 : 0;
  }
  EXPECT_GT(lit, 200) << "no glyph was drawn";
  EXPECT_EQ(at(80, 180).g, 255);  // inside the clip rectangle
  EXPECT_EQ(at(240, 180).g, 0);   // right of it
  EXPECT_EQ(at(80, 110).g, 0);    // above it
}

}  // namespace
