/*
 * Checks the agent logos from the agent-to-picture table down to single pixels. Drawing tests run
 * headless ImGui frames while a scoped guard swaps in fake textures, whose uploads gather in one
 * static list that the assertions read. A glyph's picture comes from a worker, so those tests
 * first draw in repeated frames until vertices appear and only then inspect one frame. Pixel tests
 * leave ImGui out and compare rasterised alpha with coverage sampled from shapes written by hand.
 * The last tests compare the two ways of rasterising and follow a failing one to its log line.
 */
#include <tarnwick_app/shell/agent_logo.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <tarnwick_core/store/applog.hpp>
#include "imgui_headless.hpp"
#include "temp_home.hpp"
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::agent_logo {
namespace {

using tarnwick_core::model::Agent;
using platform::desktop::svg_raster::AlphaImage;

// Textures without a GL context: each upload gets the next number and the
// picture is kept to be looked at.
struct FakeTextures {
  // Static because the backend gets `upload` as a plain function with no object behind it.
  // ScopedBackend empties the list, so counts start at zero in each test that uses it.
  static inline std::vector<AlphaImage> uploaded;
  static ImTextureID upload(int width, int height, const unsigned char* alpha) {
    // The alpha picture has one byte per pixel, so a 26 × 26 glyph copies 676 bytes. The copy
    // keeps the pixels for later comparison, whatever the caller does with its buffer.
    uploaded.push_back({width, height, std::vector<std::uint8_t>(alpha, alpha + std::size_t(width) * std::size_t(height))});
    // The size is read after the push, so the first id is 1 and never 0, which ImGui takes as no
    // texture. Id n belongs to `uploaded[n - 1]`.
    return reinterpret_cast<ImTextureID>(std::intptr_t(uploaded.size()));
  }
  static void release(ImTextureID) {}
};

// Installs fake textures (and the given rasteriser) for one test.
struct ScopedBackend {
  explicit ScopedBackend(decltype(Backend::raster) raster = rasterise) {
    FakeTextures::uploaded.clear();
    set_backend({FakeTextures::upload, FakeTextures::release, raster});
  }
  // Tests declare the guard after their HeadlessImGui, so it is destroyed first and the fakes are
  // taken out while the ui object still lives.
  ~ScopedBackend() { set_backend({}); }
};

// Draws the logo of `agent` in frames until it draws something (its picture
// arrived from the worker) or `frames` frames 5 ms apart passed.
bool drawn_soon(tw_test::HeadlessImGui& ui, Agent agent, float size, int frames = 400) {
  for (int i = 0; i < frames; ++i) {
    bool drawn = false;
    ui.frame(0.016f, [&] {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      // Drawing is detected by growth of the vertex buffer, because other content of the same
      // window may already have put vertices there.
      int from = draw->VtxBuffer.Size;
      show(draw, agent, ImVec2(50, 50), size);
      drawn = draw->VtxBuffer.Size > from;
    });
    if (drawn) return true;
    // The pause gives the worker real time: 400 frames sleep at least 2 s in all, 60 frames at
    // least 0.3 s. Something drawn in the first frame returns before any pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(AgentLogo, GlyphsAndBadgesCoverEveryKind) {
  // Comparing the two flags for inequality is an exclusive or: an agent with both a glyph and a
  // badge fails, and so does one with neither. An agent added to ALL_AGENTS is checked without a
  // change here.
  for (Agent a : tarnwick_core::model::ALL_AGENTS) EXPECT_NE(glyph_of(a).has_value(), badge_of(a).has_value());
  EXPECT_EQ(glyph_of(Agent::ClaudeCode)->id, "bytes://agent/claude.svg");
  EXPECT_EQ(badge_of(Agent::Grok), (Badge{'K', true}));
  EXPECT_EQ(badge_of(Agent::Codex), (Badge{'X', false}));
  EXPECT_EQ(badge_of(Agent::Custom), (Badge{'T', false}));
}

TEST(AgentLogo, WhiteDocumentsForceTheFill) {
  const std::string& claude = white("bytes://agent/claude.svg");
  // The fill has to be an attribute of the root element, ahead of `xmlns`. The title check then
  // shows that the rest of the document came through.
  EXPECT_TRUE(claude.starts_with("<svg fill=\"#FFFFFF\" xmlns="));
  EXPECT_NE(claude.find("<title>Claude</title>"), std::string::npos);
  // Compares addresses, not text: the reference must stay the same object across calls, which
  // callers that hold on to it rely on.
  EXPECT_EQ(&claude, &white("bytes://agent/claude.svg"));  // built once
}

// The first new vertex is read before the loop, so the caller must have drawn at least one after
// taking `from`.
ImU32 only_colour(ImDrawList* draw, int from) {
  ImU32 colour = draw->VtxBuffer[from].col;
  for (int i = from; i < draw->VtxBuffer.Size; ++i) EXPECT_EQ(draw->VtxBuffer[i].col & IM_COL32_A_MASK, colour & IM_COL32_A_MASK);
  return colour;
}

TEST(AgentLogo, GlyphsAreTintedMutedAndBadgesUseTheirColour) {
  tw_test::HeadlessImGui ui;
  ScopedBackend textures;
  // Once the picture is there, the single frames below can draw it at once. The assertion is fatal
  // because they index into vertices that would otherwise not exist.
  ASSERT_TRUE(drawn_soon(ui, Agent::ClaudeCode, 16)) << "the glyph is rasterised off the frame thread";
  for (theme::UiTheme t : {theme::UiTheme::Mono, theme::UiTheme::Glass, theme::UiTheme::Solar}) {
    theme::set(t);
    ui.frame(0.016f, [] {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      int from = draw->VtxBuffer.Size;
      show(draw, Agent::ClaudeCode, ImVec2(50, 50), 16);
      EXPECT_GT(draw->VtxBuffer.Size, from);
      EXPECT_EQ(draw->VtxBuffer[from].col, theme::current().text_muted.u32());
      // Taken again so that the next check reads the badge's first vertex and not the glyph's.
      from = draw->VtxBuffer.Size;
      show(draw, Agent::Grok, ImVec2(80, 50), 16);
      EXPECT_EQ(draw->VtxBuffer[from].col, theme::current().neutral.u32());
    });
  }
  // Ends on a fixed theme, so what later tests see does not depend on the order of the loop.
  theme::set(theme::UiTheme::Solar);
}

TEST(AgentLogo, ADeletedCustomAgentShowsTheTBadge) {
  tw_test::HeadlessImGui ui;
  tarnwick_core::settings::CustomAgent bob;
  bob.id = "bob";
  std::vector<tarnwick_core::settings::CustomAgent> agents = {bob};
  // Static so that the lambda can count its calls without capturing anything.
  static int faces = 0;
  auto face_of = [](const tarnwick_core::office::Look&) {
    ++faces;
    // A face of one opaque red pixel, which makes anything drawn from it easy to tell by its
    // colour.
    return Face{1, 1, {IM_COL32(255, 0, 0, 255)}};
  };
  ui.frame(0.016f, [&] {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    show_session(draw, Agent::Custom, "alice", agents, face_of, ImVec2(20, 20), 16);
    // "alice" is not in the list, so no face may be asked for. "bob" is, and his face is asked for
    // exactly once.
    EXPECT_EQ(faces, 0);
    int from = draw->VtxBuffer.Size;
    show_session(draw, Agent::Custom, "bob", agents, face_of, ImVec2(20, 20), 16);
    EXPECT_EQ(faces, 1);
    EXPECT_EQ(only_colour(draw, from), IM_COL32(255, 0, 0, 255));
  });
}

using Points = std::vector<std::pair<double, double>>;

// Whether (x, y) lies inside the polygon (even-odd rule).
bool in_polygon(const Points& polygon, double x, double y) {
  bool inside = false;
  // `j` trails `i` by one and starts at the last point, so the closing edge is included and the
  // lists need not repeat their first point. With no points the loop never runs and the answer is
  // false.
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    auto [xi, yi] = polygon[i];
    auto [xj, yj] = polygon[j];
    // An edge counts if its ends lie on different sides of y and it crosses to the right of x.
    // Horizontal edges fail the first test, so the division never meets zero. For the cursor shape
    // at (12, 12), the edge at x = 21.5 flips the flag and the one at 2.5 does not, so the point
    // is inside.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// Whether (x, y) lies inside the square from 3 to 21 with corners of radius 3.
bool in_rounded_square(double x, double y) {
  if (x < 3 || x > 21 || y < 3 || y > 21) return false;
  // Finds the nearest point of the inner square from 6 to 18; the shape is all that lies within 3
  // of it. For (4, 4) the squared distance to (6, 6) is 8, inside; for (3.5, 3.5) it is 12.5,
  // outside.
  double cx = std::clamp(x, 6.0, 18.0), cy = std::clamp(y, 6.0, 18.0);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 9;
}

// What each glyph must cover on its 24-unit box, written from its shape.
struct Shape {
  Agent agent;
  std::function<bool(double, double)> covers;
};

const std::vector<Shape>& shapes() {
  // The point lists are static so that the lambdas in the table can use them without a capture for
  // as long as the table lives.
  static const Points claude = {{12, 1.5}, {13.4, 9}, {19.4, 4.6}, {15, 10.6}, {22.5, 12}, {15, 13.4},
                                {19.4, 19.4}, {13.4, 15}, {12, 22.5}, {10.6, 15}, {4.6, 19.4}, {9, 13.4},
                                {1.5, 12}, {9, 10.6}, {4.6, 4.6}, {10.6, 9}};
  static const Points cursor = {{12, 1.5}, {21.5, 7}, {21.5, 17}, {12, 22.5}, {2.5, 17}, {2.5, 7}};
  static const Points gemini = {{12, 1}, {13.6, 8.4}, {16, 10.4}, {23, 12}, {16, 13.6}, {13.6, 15.6},
                                {12, 23}, {10.4, 15.6}, {8, 13.6}, {1, 12}, {8, 10.4}, {10.4, 8.4}};
  static const std::vector<Shape> table = {
      {Agent::ClaudeCode, [](double x, double y) { return in_polygon(claude, x, y); }},
      {Agent::Cursor, [](double x, double y) { return in_polygon(cursor, x, y); }},
      {Agent::Gemini, [](double x, double y) { return in_polygon(gemini, x, y); }},
      {Agent::OpenCode, in_rounded_square},
  };
  return table;
}

// The share of pixel (px, py) of a side × side picture that the shape covers,
// from 8 × 8 samples.
double expected_coverage(const Shape& shape, int side, int px, int py) {
  // The width of one pixel in box units: 1.5 at side 16, 0.5 at side 48.
  const double unit = 24.0 / side;
  int hits = 0;
  // `i % 8` is the sample's column and `i / 8` its row, each taken at the middle of its cell.
  // Shares are multiples of 1/64, which a double holds exactly, so the caller may compare them
  // with 0 and 1 by `==`.
  for (int i = 0; i < 64; ++i)
    hits += shape.covers((px + (i % 8 + 0.5) / 8) * unit, (py + (i / 8 + 0.5) / 8) * unit) ? 1 : 0;
  return hits / 64.0;
}

// Every pixel of every glyph at the sizes the interface uses has the coverage
// its shape gives it (anti-aliased edges within a fifth of a pixel), and the
// whole picture's coverage matches within 3 per cent.
TEST(AgentLogo, LibrsvgDrawsEachGlyphAsItsShape) {
  for (const Shape& shape : shapes()) {
    std::string_view id = glyph_of(shape.agent)->id;
    for (int side : {16, 24, 48}) {
      auto image = rasterise(white(id), side);
      ASSERT_TRUE(image.has_value()) << id << ": " << image.error();
      ASSERT_EQ(image->width, side);
      ASSERT_EQ(image->height, side);
      double want_total = 0, got_total = 0;
      int full = 0, empty = 0;
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
          double want = expected_coverage(shape, side, x, y), got = image->at(x, y) / 255.0;
          want_total += want;
          got_total += got;
          full += want == 1 ? 1 : 0;
          empty += want == 0 ? 1 : 0;
          EXPECT_NEAR(got, want, 0.2) << id << " at " << side << ": pixel " << x << ", " << y;
        }
      }
      // Catches a bias that each pixel's tolerance would let through, such as a shape slightly too
      // thick all round. The rounded square covers about 316 pixels at side 24, so its total may
      // be off by about 9.5.
      EXPECT_NEAR(got_total, want_total, want_total * 0.03) << id << " at " << side;
      // A shape with no full or no empty pixel would make the comparison say little, so both kinds
      // must occur.
      EXPECT_GT(full, 0) << id << " at " << side;
      EXPECT_GT(empty, 0) << id << " at " << side;
    }
  }
}

TEST(AgentLogo, AGlyphIsDrawnAsItsPictureAtThePixelSizeAsked) {
  tw_test::HeadlessImGui ui;
  ScopedBackend textures;
  // Set before the first draw, since the pixel size is the asked size times this density: 13 × 2 =
  // 26.
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
  ASSERT_TRUE(drawn_soon(ui, Agent::Cursor, 13));
  ASSERT_EQ(FakeTextures::uploaded.size(), 1u);
  EXPECT_EQ(FakeTextures::uploaded[0], *rasterise(white("bytes://agent/cursor.svg"), 26)) << "13 points at density 2";
  ui.frame(0.016f, [] {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    int from = draw->VtxBuffer.Size;
    show(draw, Agent::Cursor, ImVec2(50, 50), 13);
    // A fatal assertion in a lambda leaves only the lambda; the upload count after the frame is
    // still checked.
    ASSERT_EQ(draw->VtxBuffer.Size - from, 4) << "one textured quad";
    bool textured = false;
    // A quad is two triangles, hence 6 indices, and id 1 is the first upload.
    for (const ImDrawCmd& cmd : draw->CmdBuffer)
      textured = textured || (cmd.GetTexID() == reinterpret_cast<ImTextureID>(std::intptr_t(1)) && cmd.ElemCount == 6);
    EXPECT_TRUE(textured) << "drawn with the uploaded texture";
    // The square around the centre, its corner on a whole pixel.
    EXPECT_FLOAT_EQ(draw->VtxBuffer[from].pos.x, 43.5f);
    // Vertex 2 is the corner opposite vertex 0. The edges are 50 ± 6.5, and at density 2 they fall
    // on framebuffer pixels 87 and 113, which are 26 apart.
    EXPECT_FLOAT_EQ(draw->VtxBuffer[from + 2].pos.x, 56.5f);
    for (int i = from; i < draw->VtxBuffer.Size; ++i) EXPECT_EQ(draw->VtxBuffer[i].col, theme::current().text_muted.u32());
  });
  EXPECT_EQ(FakeTextures::uploaded.size(), 1u) << "made once";
}

std::expected<AlphaImage, std::string> no_converter(std::string_view, int) {
  return std::unexpected(std::string("rsvg-convert was not found"));
}

// The converter draws what the library draws in this process, and says why
// when it cannot.
TEST(AgentLogo, TheConverterDrawsWhatTheLibraryDraws) {
  const auto& lib = platform::desktop::svg_raster::rsvg();
  ASSERT_TRUE(lib.has_value()) << lib.error();
  for (const Shape& shape : shapes()) {
    const std::string& svg = white(glyph_of(shape.agent)->id);
    for (int side : {16, 26}) {
      auto apart = platform::desktop::svg_raster::convert_alpha(svg, side, side);
      auto here = platform::desktop::svg_raster::rasterise_alpha(**lib, svg, side, side);
      ASSERT_TRUE(apart.has_value()) << apart.error();
      ASSERT_TRUE(here.has_value()) << here.error();
      // Equal sizes are required first because the loop indexes both pictures with one counter.
      // Its own assertion is fatal too, so a wrong picture reports one pixel and not hundreds.
      ASSERT_EQ(apart->alpha.size(), here->alpha.size());
      for (std::size_t i = 0; i < here->alpha.size(); ++i)
        ASSERT_NEAR(int(apart->alpha[i]), int(here->alpha[i]), 1) << svg << " at " << side << ", pixel " << i;
    }
  }
  auto bad = platform::desktop::svg_raster::convert_alpha("<svg", 16, 16);
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().empty());
  // The last argument names the program to run, so a missing converter can be tried without
  // touching the PATH.
  auto none = platform::desktop::svg_raster::convert_alpha(white("bytes://agent/claude.svg"), 16, 16,
                                                           "tarnwick-no-such-rsvg-convert");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "tarnwick-no-such-rsvg-convert was not found");
  auto empty = platform::desktop::svg_raster::convert_alpha(white("bytes://agent/claude.svg"), 0, 16);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "no picture of 0 × 16");
  auto missing = platform::desktop::svg_raster::load("libtarnwick-no-such-rsvg.so.0");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("libtarnwick-no-such-rsvg.so.0"), std::string::npos) << missing.error();
}

TEST(AgentLogo, WithoutTheConverterTheGlyphSquareStaysEmptyAndItIsLoggedOnce) {
  // Static because the log belongs to the whole process and may still be written to after this
  // test has ended.
  static tw_test::TempHome folder;
  std::filesystem::path log = folder.path() / "tarnwick.log";
  bool ours = tarnwick_core::applog::init({log});

  tw_test::HeadlessImGui ui;
  ScopedBackend textures(no_converter);
  // The worker's answer comes within a few frames; none draws anything.
  EXPECT_FALSE(drawn_soon(ui, Agent::ClaudeCode, 16, 60));
  // A second glyph fails for the same reason, which gives the log a chance to repeat itself.
  EXPECT_FALSE(drawn_soon(ui, Agent::Gemini, 16, 60));
  EXPECT_TRUE(FakeTextures::uploaded.empty());
  EXPECT_TRUE(drawn_soon(ui, Agent::Grok, 16)) << "the letter badges need no library";
  // Skips only now, so the drawing checks above run whoever owns the log.
  if (!ours) GTEST_SKIP() << "another test of this process owns the log";
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string line = "Agent logos are not drawn: rsvg-convert was not found";
  std::size_t first = text.str().find(line);
  EXPECT_NE(first, std::string::npos) << text.str();
  EXPECT_EQ(text.str().find(line, first + 1), std::string::npos) << "logged once\n" << text.str();
}

}  // namespace
}  // namespace tarnwick::agent_logo
