#pragma once
// The texts a frame drew, read back from its draw lists: each glyph quad is
// matched to the font atlas's glyph at its texture corner, and glyphs drawn
// one after the other on one line make a run ("Office only", "Active").
// Glyphs the clipping cut are not read. Positions are the window's.

#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw_test {

struct DrawnGlyph {
  char32_t c = 0;
  ImRect box;
};

/// A line of glyphs drawn in a row, with a space where a gap is wider than
/// a quarter of their height.
struct DrawnRun {
  std::string text;
  ImRect box;
  ImVec2 centre() const { return box.GetCenter(); }
};

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F)), out += char(0x80 | ((c >> 6) & 0x3F)),
        out += char(0x80 | (c & 0x3F));
  }
}

/// The runs of the last rendered frame (ImGui::GetDrawData()), in drawing order.
inline std::vector<DrawnRun> drawn_runs(const ImDrawData* data = ImGui::GetDrawData()) {
  std::vector<DrawnRun> runs;
  if (!data) return runs;
  std::map<std::pair<float, float>, const ImFontGlyph*> by_corner;
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
    for (const ImFontGlyph& g : font->Glyphs)
      if (g.Visible) by_corner.emplace(std::pair(g.U0, g.V0), &g);
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
    std::optional<DrawnRun> run;
    float last_right = 0;
    auto close = [&] {
      if (run) runs.push_back(std::move(*run));
      run.reset();
    };
    for (int i = 0; i + 3 < v.Size;) {
      auto found = by_corner.find(std::pair(v[i].uv.x, v[i].uv.y));
      const bool glyph = found != by_corner.end() && v[i + 2].uv.x == found->second->U1 && v[i + 2].uv.y == found->second->V1;
      if (!glyph) {
        close();
        ++i;
        continue;
      }
      const ImRect box(v[i].pos, v[i + 2].pos);
      const float h = std::max(box.GetHeight(), 1.0f);
      if (run && (std::abs(box.Max.y - run->box.Max.y) > h || box.Min.x < last_right - h || box.Min.x > last_right + 2 * h))
        close();
      if (!run) run = DrawnRun{"", box};
      else if (box.Min.x - last_right > h / 4) run->text += ' ';
      append_utf8(run->text, char32_t(found->second->Codepoint));
      run->box.Add(box);
      last_right = box.Max.x;
      i += 4;
    }
    close();
  }
  return runs;
}

/// The first run that holds `text`, if one was drawn.
inline std::optional<DrawnRun> drawn(std::string_view text, const std::vector<DrawnRun>& runs = drawn_runs()) {
  for (const DrawnRun& r : runs)
    if (r.text.find(text) != std::string::npos) return r;
  return std::nullopt;
}

}  // namespace tw_test
