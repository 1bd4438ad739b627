#pragma once
// The texts a frame drew, read back from its draw lists: every glyph quad is
// matched to its glyph in the font atlas by its texture rectangle, and the
// glyphs are joined into runs (a gap wider than a pixel is a space; a new
// line or a jump back starts another run). For tests that check what a view
// shows, not only that it drew something. Call after ImGui::Render().

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <platform/utf8.hpp>
#include <platform/window/drawn_text.hpp>

namespace tw_test {

/// A run of text and the highest alpha (0-255) of its glyphs.
struct TextRun {
  std::string text;
  int alpha = 0;
  ImVec2 at;  ///< the first glyph's top-left corner
};

/// The runs of text in the last rendered frame with their alpha, in drawing order.
inline std::vector<TextRun> drawn_text_runs() {
  std::map<std::tuple<float, float, float, float>, const ImFontGlyph*> by_rect;
  for (ImFont* font : ImGui::GetIO().Fonts->Fonts)
    for (const ImFontGlyph& g : font->Glyphs)
      if (g.Visible) by_rect.emplace(std::tuple{g.U0, g.V0, g.U1, g.V1}, &g);
  std::vector<TextRun> runs;
  ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return runs;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
    bool open = false;
    float pen = 0, line = 0, height = 0;
    for (int i = 0; i + 3 < v.Size;) {
      const ImDrawVert &a = v[i], &b = v[i + 1], &c = v[i + 2], &d = v[i + 3];
      const bool quad = a.uv.y == b.uv.y && b.uv.x == c.uv.x && c.uv.y == d.uv.y && d.uv.x == a.uv.x &&
                        a.pos.y == b.pos.y && b.pos.x == c.pos.x && a.pos.x == d.pos.x;
      const auto found = quad ? by_rect.find(std::tuple{a.uv.x, a.uv.y, c.uv.x, c.uv.y}) : by_rect.end();
      if (found == by_rect.end()) {
        ++i;
        continue;
      }
      const ImFontGlyph& g = *found->second;
      const float scale = g.X1 > g.X0 ? (c.pos.x - a.pos.x) / (g.X1 - g.X0) : 1.0f;
      const float start = a.pos.x - g.X0 * scale, top = a.pos.y - g.Y0 * scale;
      const bool same_line = open && std::fabs(top - line) < 1.0f + height * 0.2f;
      if (!same_line || start < pen - 1.0f || start - pen > 4 * height) {
        runs.push_back({{}, 0, a.pos});
        open = true;
        line = top;
        height = std::max(1.0f, (g.Y1 - g.Y0) * scale);
      } else if (start - pen > 1.0f) {
        runs.back().text += ' ';
      }
      platform::utf8::append(runs.back().text, char32_t(g.Codepoint));
      runs.back().alpha = std::max(runs.back().alpha, int((a.col >> IM_COL32_A_SHIFT) & 0xFF));
      pen = start + g.AdvanceX * scale;
      height = std::max(height, (g.Y1 - g.Y0) * scale);
      i += 4;
    }
  }
  return runs;
}

/// The runs of text in the last rendered frame, in drawing order.
inline std::vector<std::string> drawn_texts() {
  std::vector<std::string> out;
  for (TextRun& run : drawn_text_runs()) out.push_back(std::move(run.text));
  return out;
}

/// How many textures other than the font atlas the last frame drew from
/// (pictures, rendered diagrams).
inline std::size_t drawn_pictures() {
  std::vector<ImTextureID> seen;
  ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return 0;
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer)
      if (cmd.ElemCount > 0 && cmd.TextureId != ImGui::GetIO().Fonts->TexID &&
          std::find(seen.begin(), seen.end(), cmd.TextureId) == seen.end())
        seen.push_back(cmd.TextureId);
  return seen.size();
}

/// All runs of the last frame, one per line.
inline std::string drawn_text() {
  std::string all;
  for (const auto& run : drawn_texts()) all += run + "\n";
  return all;
}

/// Whether the last frame drew `text` within one run.
inline bool drew(std::string_view text) {
  for (const auto& run : drawn_texts())
    if (run.find(text) != std::string::npos) return true;
  return false;
}

// Runs with the boxes they were drawn in, for tests that check where a text
// lies (one part over another, a glyph cut by the clipping is not read).
struct DrawnGlyph {
  char32_t c = 0;
  ImRect box;
};

/// A line of glyphs drawn in a row, with a space where a gap is wider than
/// a quarter of their height.
using DrawnRun = platform::window::drawn_text::Run;

/// The runs of the last rendered frame (ImGui::GetDrawData()), in drawing order.
inline std::vector<DrawnRun> drawn_runs(const ImDrawData* data = ImGui::GetDrawData()) {
  return platform::window::drawn_text::runs(data);
}

/// The first run that holds `text`, if one was drawn.
inline std::optional<DrawnRun> drawn(std::string_view text, const std::vector<DrawnRun>& runs = drawn_runs()) {
  for (const DrawnRun& r : runs)
    if (r.text.find(text) != std::string::npos) return r;
  return std::nullopt;
}

/// The first run that holds `text` when spaces are left out of both (the
/// runs of a face drawn twice for weight, or of a narrow space, are read
/// with gaps where words have none or none where they have one), with its
/// box narrowed to the part that holds `text` (in proportion to the
/// characters, for a point to press on a control drawn beside another).
inline std::optional<DrawnRun> drawn_words(std::string_view text, const std::vector<DrawnRun>& runs = drawn_runs()) {
  auto bare = [](std::string_view t) {
    std::u32string out;
    std::size_t i = 0;
    while (i < t.size())
      if (const auto c = platform::utf8::next(t, i); c && *c != U' ') out += *c;
    return out;
  };
  const std::u32string wanted = bare(text);
  for (const DrawnRun& r : runs) {
    const std::u32string all = bare(r.text);
    const std::size_t at = all.find(wanted);
    if (at == std::u32string::npos || all.empty()) continue;
    DrawnRun part = r;
    const float w = r.box.GetWidth() / static_cast<float>(all.size());
    part.text = std::string(text);
    part.box.Min.x = r.box.Min.x + w * static_cast<float>(at);
    part.box.Max.x = part.box.Min.x + w * static_cast<float>(wanted.size());
    return part;
  }
  return std::nullopt;
}

/// The first run holding `text`, with its alpha and place.
inline std::optional<TextRun> drawn_run(std::string_view text) {
  for (TextRun& run : drawn_text_runs())
    if (run.text.find(text) != std::string::npos) return std::move(run);
  return std::nullopt;
}

/// The opacity (0…1) the first run holding `text` was drawn with (its
/// glyphs' highest alpha); none when not drawn.
inline std::optional<float> drawn_opacity(std::string_view text) {
  if (const auto run = drawn_run(text)) return float(run->alpha) / 255.0f;
  return std::nullopt;
}

}  // namespace tw_test
