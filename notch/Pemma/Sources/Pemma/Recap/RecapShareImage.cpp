/*
 * Lays the weekly recap out as a tall picture and reads the finished pixels back from the GPU.
 * renderRecapImage sets up a texture and a framebuffer, lets drawRecapImage fill a private ImGui
 * draw list, renders that list and returns the RGBA pixels. drawRecapImage gets its content from
 * recapImageFigures and recapImageRows, which drop entries with nothing to show. The layout moves
 * a single y downwards from a start derived from the total height, so that total and the later
 * steps have to agree.
 */
#include "RecapShareImage.hpp"

#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include <OlvaneKit/Updater/MacUpdate.hpp>
#include <platform/window/framebuffer.hpp>
#include <platform/window/gl_render.hpp>

#include "../Mascot/BotCanvasView.hpp"
#include "../Screens/IslandControls.hpp"
#include "RecapCard.hpp"

namespace pemma {

namespace {

constexpr float W = RECAP_IMAGE_WIDTH, H = RECAP_IMAGE_HEIGHT;
constexpr const char* PRIMARY = "#F1F2F4";
constexpr const char* SECONDARY = "#8E939C";
constexpr const char* ACCENT = "#818CF8";

std::string text(std::string_view key) { return std::string(recapText(key)); }

// Centres one line on cx, with y as the top of a line at full size. A maxWidth of 0 means no
// limit.
void centred(ImDrawList* dl, float cx, float y, float size, const char* colour, std::string_view s, Weight weight,
             float maxWidth = 0, float alpha = 1) {
  std::string shown(s);
  float width = textWidth(shown, size, weight);
  // A line that does not fit shrinks (the hero and the figures may).
  float drawn = size;
  if (maxWidth > 0 && width > maxWidth) {
    // Shrinks in proportion: size 100 at a width of 1200 with a limit of 960 is drawn at 80. The
    // size stops falling at 40 %. The width is measured again because the centring needs the one
    // actually drawn.
    drawn = std::max(size * 0.4f, size * maxWidth / width);
    width = textWidth(shown, drawn, weight);
  }
  // Half the lost size is added to y, so shrunken text stays on the middle of its line: drawn at
  // 80 instead of 100, it starts 10 lower.
  drawText(dl, {cx - width / 2, y + (size - drawn) / 2}, drawn, hexColor(colour, alpha), shown, weight);
}

// Must match the loop in drawRecapImage: boxes 60 high with 16 between them, so three rows take 3
// * 60 + 2 * 16 = 212. The empty case returns first because size() - 1 is unsigned and would wrap
// to a huge number.
float rowsHeight(const std::vector<RecapImageRow>& rows) {
  if (rows.empty()) return 0;
  return float(rows.size()) * (24 + 36) + float(rows.size() - 1) * 16;
}

// The label stands at the left and the value ends at the right, cut to what the label leaves. Text
// of 24 with 18 above it sits in the middle of a box 60 high.
void boxedRow(ImDrawList* dl, ImVec2 a, ImVec2 b, const std::string& label, const std::string& value) {
  dl->AddRectFilled(a, b, IM_COL32(255, 255, 255, 13), 18);
  const float y = a.y + 18;
  drawText(dl, {a.x + 32, y}, 24, hexColor(SECONDARY), label, Weight::regular);
  const float labelEnd = a.x + 32 + textWidth(label, 24, Weight::regular) + 16;
  // In a box from 60 to 1020 with a label 200 wide, labelEnd is 60 + 32 + 200 + 16 = 308 and the
  // value may take 1020 - 32 - 308 = 680.
  const std::string shown = fitText(value, 24, std::max(0.0f, b.x - 32 - labelEnd), Weight::semibold);
  drawText(dl, {b.x - 32 - textWidth(shown, 24, Weight::semibold), y}, 24, hexColor(PRIMARY), shown, Weight::semibold);
}

}  // namespace

// Sessions and files are added even at 0, so the result is never empty; drawRecapImage divides by
// its size.
std::vector<std::pair<std::string, std::string>> recapImageFigures(const WeeklySummary& s) {
  std::vector<std::pair<std::string, std::string>> figures{
      {fmt::format("{}", s.sessionCount), text("recap.image.sessions")},
      {fmt::format("{}", s.filesChanged), text("recap.image.files")},
  };
  if (s.commandsRun >= 1) figures.emplace_back(fmt::format("{}", s.commandsRun), text("recap.image.commands"));
  return figures;
}

std::vector<RecapImageRow> recapImageRows(const WeeklySummary& s, bool hideProjects) {
  std::vector<RecapImageRow> rows;
  if (s.topAgent) rows.push_back({text("recap.image.top-agent"), *s.topAgent});
  // With hideProjects set, the project's name does not enter the rows at all, so it cannot reach
  // the picture.
  if (!hideProjects && s.topProject) rows.push_back({text("recap.image.top-project"), *s.topProject});
  if (s.busiestDay) rows.push_back({text("recap.image.busiest-day"), *s.busiestDay});
  if (s.longestSessionMinutes >= 2)
    rows.push_back({text("recap.image.longest-session"), Recap::formatDuration(s.longestSessionMinutes)});
  // One row carries both counts, and a zero is still written beside the other. The filled
  // secondLabel is what makes drawRecapImage split the row into two boxes.
  if (s.permissionsAllowed + s.permissionsDenied >= 1)
    rows.push_back({text("recap.image.approved"), fmt::format("{}", s.permissionsAllowed), text("recap.image.denied"),
                    fmt::format("{}", s.permissionsDenied)});
  return rows;
}

void drawRecapImage(ImDrawList* dl, const WeeklySummary& s, bool hideProjects) {
  const float cx = W / 2;
  dl->PushClipRect({0, 0}, {W, H}, false);  // the whole picture, whatever the caller's window
  dl->AddRectFilled({0, 0}, {W, H}, hexColor("#0B0C0E"));
  // The glow: rings from the centre (540, 1440) out to 65 % of 900.
  constexpr int RINGS = 48;
  // Translucent discs are stacked from the largest to the smallest, about 12.2 apart in radius.
  // The outermost has an alpha of 0 and the innermost about 0.02; a point at the centre lies under
  // all 48, whose alphas add up to 0.47, so the glow builds up inwards.
  for (int i = RINGS; i >= 1; --i) {
    const float r = 900 * 0.65f * float(i) / RINGS;
    const float alpha = 0.30f * (1 - float(i) / RINGS) / RINGS * 3.2f;
    dl->AddCircleFilled({cx, H * 0.75f}, r, hexColor("#6366F1", alpha), 96);
  }
  const bool lines = s.linesAdded + s.linesRemoved >= 1;
  const std::vector<RecapImageRow> rows = recapImageRows(s, hideProjects);
  // The sum of every step y takes below, in the same order; change a gap or a size in both places
  // or the block leaves the centre. With lines and three rows it is 808 + 212 = 1020, which starts
  // y at (1920 - 80 - 1020) / 2 = 410.
  const float content = 200 + 20 + 52 + 6 + 30 + 14 + 24 + 80 + (100 + 6 + 22) + 56 + (64 + 8 + 18) +
                        (lines ? 24 + 28 : 0) + 56 + rowsHeight(rows);
  constexpr float FOOTER = 20 + 60;
  float y = std::max(0.0f, (H - FOOTER - content) / 2);

  // Static, so one canvas serves each later call as well. Its 200 are added to y even when it is
  // not drawn, which keeps the text in the same place without a GL context.
  static BotCanvas mascot;
  if (glfwGetCurrentContext() != nullptr) {
    mascot.render(200, 200, true);
    mascot.show(dl, {cx - 100, y});
  }
  y += 200 + 20;
  centred(dl, cx, y, 52, PRIMARY, text("tarnwick"), Weight::semibold);
  y += 52 + 6;
  centred(dl, cx, y, 30, SECONDARY, text("recap.title"), Weight::medium);
  y += 30 + 14;
  centred(dl, cx, y, 24, ACCENT, Recap::weekRangeLabel(s), Weight::regular);
  y += 24 + 80;
  centred(dl, cx, y, 100, PRIMARY, Recap::formatDuration(s.totalMinutes), Weight::semibold, W - 120);
  y += 100 + 6;
  centred(dl, cx, y, 22, SECONDARY, text("recap.image.time-coding"), Weight::semibold);
  y += 22 + 56;

  const auto figures = recapImageFigures(s);
  // Equal columns between 40 and 1040: two figures get 500 each with centres at 290 and 790, three
  // get about 333 each.
  const float rowLeft = 40, rowWidth = W - 80, share = rowWidth / float(figures.size());
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const float fx = rowLeft + share * (float(i) + 0.5f);
    // The limit of share - 16 keeps the large numbers of neighbouring columns apart.
    centred(dl, fx, y, 64, PRIMARY, figures[i].first, Weight::semibold, share - 16);
    centred(dl, fx, y + 64 + 8, 18, SECONDARY, figures[i].second, Weight::semibold);
    // The divider stands on the border with the column before, so the first column has none.
    if (i > 0) {
      const float dx = rowLeft + share * float(i);
      dl->AddRectFilled({dx, y + 5}, {dx + 1, y + 85}, IM_COL32(255, 255, 255, 20));
    }
  }
  y += 64 + 8 + 18;

  if (lines) {
    y += 24;
    const std::string added = fmt::format("+{}", s.linesAdded), removed = fmt::format("\u2212{}", s.linesRemoved);
    const float wa = textWidth(added, 28, Weight::semibold), wr = textWidth(removed, 28, Weight::semibold);
    // Both numbers are centred as one group: widths of 100 and 80 make 204, so the first starts at
    // 438 and the second at 562.
    const float x0 = cx - (wa + 24 + wr) / 2;
    drawText(dl, {x0, y}, 28, hexColor("#4ADE80"), added, Weight::semibold);
    drawText(dl, {x0 + wa + 24, y}, 28, hexColor("#F87171"), removed, Weight::semibold);
    y += 28;
  }

  y += 56;
  for (const RecapImageRow& row : rows) {
    const float top = y, bottom = y + 24 + 36;
    if (row.secondLabel.empty()) {
      boxedRow(dl, {60, top}, {W - 60, bottom}, row.label, row.value);
    } else {
      // Two halves of 472 with a gap of 16: boxes from 60 to 532 and from 548 to 1020, flush with
      // the full-width rows.
      const float half = (W - 120 - 16) / 2;
      boxedRow(dl, {60, top}, {60 + half, bottom}, row.label, row.value);
      boxedRow(dl, {60 + half + 16, top}, {W - 60, bottom}, row.secondLabel, row.secondValue);
    }
    y = bottom + 16;
  }

  const std::string footer = "tarnwick \u00b7 github.com/" + std::string(MacUpdate::releaseRepository());
  // Placed from the bottom edge and not from y; the 80 it takes up is what FOOTER keeps clear
  // above.
  centred(dl, cx, H - 60 - 20, 20, SECONDARY, footer, Weight::medium, 0, 0.6f);
  dl->PopClipRect();
}

std::expected<platform::window::png_io::Image, std::string> renderRecapImage(const WeeklySummary& summary,
                                                                             bool hideProjects) {
  // Checked before any GL call: glfwGetProcAddress needs a current context, and the draw list
  // below uses ImGui's shared data and its font texture.
  if (glfwGetCurrentContext() == nullptr || ImGui::GetCurrentContext() == nullptr || ImGui::GetFont() == nullptr)
    return std::unexpected("No drawing context");
  using GenFramebuffers = void (*)(GLsizei, GLuint*);
  using BindFramebuffer = void (*)(GLenum, GLuint);
  using FramebufferTexture = void (*)(GLenum, GLenum, GLenum, GLuint, GLint);
  using CheckFramebuffer = GLenum (*)(GLenum);
  auto gen = reinterpret_cast<GenFramebuffers>(glfwGetProcAddress("glGenFramebuffers"));
  auto bind = reinterpret_cast<BindFramebuffer>(glfwGetProcAddress("glBindFramebuffer"));
  auto attach = reinterpret_cast<FramebufferTexture>(glfwGetProcAddress("glFramebufferTexture2D"));
  auto check = reinterpret_cast<CheckFramebuffer>(glfwGetProcAddress("glCheckFramebufferStatus"));
  auto drop = reinterpret_cast<GenFramebuffers>(glfwGetProcAddress("glDeleteFramebuffers"));
  if (!gen || !bind || !attach || !check || !drop) return std::unexpected("No off-screen framebuffer");
  const int w = RECAP_IMAGE_WIDTH, h = RECAP_IMAGE_HEIGHT;
  // Only the height is compared, because it is the longer side of the picture.
  if (platform::window::gl_render::max_texture_side() < h) return std::unexpected("The picture is too large to draw");

  GLint previous = 0;
  // Remembered so that the caller's framebuffer can be bound again after the drawing.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  GLuint target = 0, fbo = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gen(1, &fbo);
  bind(GL_FRAMEBUFFER, fbo);
  attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  // Starts out as the failure, so an incomplete framebuffer skips the drawing yet still passes
  // through the clean-up below.
  std::expected<platform::window::png_io::Image, std::string> out = std::unexpected("The picture could not be drawn");
  if (check(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    ImDrawList list(ImGui::GetDrawListSharedData());
    // A list made by hand lacks what ImGui::Begin sets up for a window's list: it needs the reset,
    // a clip rectangle and the font texture before anything is added.
    list._ResetForNewFrame();
    list.PushClipRect({0, 0}, {float(w), float(h)});
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    drawRecapImage(&list, summary, hideProjects);
    ImDrawList* lists[] = {&list};
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.TotalVtxCount = list.VtxBuffer.Size;
    data.TotalIdxCount = list.IdxBuffer.Size;
    // An origin of 0 and a scale of 1 make one layout unit one pixel of the picture, whatever the
    // desktop's scale.
    data.DisplayPos = {0, 0};
    data.DisplaySize = {float(w), float(h)};
    data.FramebufferScale = {1, 1};
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    platform::window::gl_render::render(&data);
    platform::window::png_io::Image image;
    image.width = std::uint32_t(w);
    image.height = std::uint32_t(h);
    // Read while the off-screen framebuffer is still bound.
    image.rgba = platform::window::framebuffer::read_rgba(w, h);
    // The picture is opaque.
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    out = std::move(image);
  }
  // The caller's framebuffer comes back before the temporary objects are deleted, on success and
  // on failure alike.
  bind(GL_FRAMEBUFFER, GLuint(previous));
  drop(1, &fbo);
  glDeleteTextures(1, &target);
  return out;
}

}  // namespace pemma
