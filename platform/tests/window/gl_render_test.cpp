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
#include "gl_window.hpp"

// Under the sanitizers this program's leak check leaves thread storage out,
// as the window program's does: the loader's list of the libraries opened at
// run time (the GL driver among them) holds a stale entry at exit, and
// walking it crashed the checker's tracer in one run of the renderer tests
// out of three. Leaving out roots can only report more, never hide a leak.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

namespace {

namespace gl_render = platform::window::gl_render;

constexpr int W = 320, H = 240;

using tw_test::Pixel;

// One window, one context sharing a built atlas, frames drawn into the
// background list and read back (top-left origin).
class Renderer : public tw_test::GlWindow {
 protected:
  Renderer() : GlWindow(W, H) {}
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
    if (has_alpha()) {
      EXPECT_EQ(p.a, c.want.a) << c.x << "," << c.y;
    }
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

// Two frames share a fingerprint only when they would draw the same pixels:
// a moved shape, another colour, another clip, another framebuffer size,
// another colour to clear to or a texture made or freed in between each
// tells them apart.
TEST_F(Renderer, FingerprintsTellApartFramesThatDrawOtherPixels) {
  auto print_of = [this](const std::function<void(ImDrawList*)>& body, int w = W, int h = H, ImU32 clear = 0) {
    frame(body);
    return gl_render::fingerprint(ImGui::GetDrawData(), w, h, clear);
  };
  auto square = [](ImVec2 at, ImU32 colour) {
    return [at, colour](ImDrawList* d) { d->AddRectFilled(at, ImVec2(at.x + 20, at.y + 20), colour); };
  };
  const ImU32 red = IM_COL32(255, 0, 0, 255);
  const std::uint64_t base = print_of(square(ImVec2(10, 10), red));
  EXPECT_EQ(print_of(square(ImVec2(10, 10), red)), base) << "the same frame again";
  EXPECT_NE(print_of(square(ImVec2(11, 10), red)), base) << "moved by a pixel";
  EXPECT_NE(print_of(square(ImVec2(10, 10), IM_COL32(255, 0, 1, 255))), base) << "another colour";
  EXPECT_NE(print_of(square(ImVec2(10, 10), red), W, H + 1), base) << "another framebuffer";
  EXPECT_NE(print_of(square(ImVec2(10, 10), red), W, H, IM_COL32(20, 30, 40, 255)), base) << "another clear";
  EXPECT_NE(print_of([&](ImDrawList* d) {
              d->PushClipRect(ImVec2(0, 0), ImVec2(15, 15));
              square(ImVec2(10, 10), red)(d);
              d->PopClipRect();
            }),
            base)
      << "clipped";
  ImTextureID texture = gl_render::upload_alpha(1, 1, std::array<unsigned char, 1>{255}.data());
  EXPECT_NE(print_of(square(ImVec2(10, 10), red)), base) << "a texture was made";
  const std::uint64_t with_texture = print_of(square(ImVec2(10, 10), red));
  gl_render::free_texture(texture);
  EXPECT_NE(print_of(square(ImVec2(10, 10), red)), with_texture) << "a texture was freed";
}

}  // namespace
