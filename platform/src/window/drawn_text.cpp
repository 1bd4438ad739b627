#include <platform/window/drawn_text.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include <platform/utf8.hpp>

#include <utf8proc.h>

namespace platform::window::drawn_text {

namespace {

/// The clip rectangle each vertex of `list` is drawn under (none for a
/// vertex no command draws).
std::vector<const ImVec4*> clip_rects_of(const ImDrawList& list) {
  std::vector<const ImVec4*> clips(std::size_t(list.VtxBuffer.Size), nullptr);
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (cmd.UserCallback != nullptr) continue;
    for (unsigned e = cmd.IdxOffset; e < cmd.IdxOffset + cmd.ElemCount && e < unsigned(list.IdxBuffer.Size); ++e) {
      const std::size_t v = std::size_t(list.IdxBuffer[int(e)]) + cmd.VtxOffset;
      if (v < clips.size()) clips[v] = &cmd.ClipRect;
    }
  }
  return clips;
}

bool glyph_inside_clip(const ImRect& box, const ImVec4* clip) {
  constexpr float SLACK = 0.5f;
  return clip != nullptr && box.Min.x >= clip->x - SLACK && box.Min.y >= clip->y - SLACK &&
         box.Max.x <= clip->z + SLACK && box.Max.y <= clip->w + SLACK;
}

/// A combining mark: nonspacing, spacing (the vowel signs of Indic
/// scripts) or enclosing.
bool is_mark(char32_t c) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC || category == UTF8PROC_CATEGORY_ME;
}

}  // namespace

std::vector<Glyph> glyphs(const ImDrawData* data, bool visible_only) {
  std::vector<Glyph> out;
  if (data == nullptr) return out;
  std::map<std::pair<float, float>, const ImFontGlyph*> by_corner;
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
    for (const ImFontGlyph& g : font->Glyphs)
      if (g.Visible) by_corner.emplace(std::pair(g.U0, g.V0), &g);
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    const ImVector<ImDrawVert>& v = list.VtxBuffer;
    const std::vector<const ImVec4*> clips = visible_only ? clip_rects_of(list) : std::vector<const ImVec4*>{};
    bool follows = false;
    for (int i = 0; i + 3 < v.Size;) {
      auto found = by_corner.find(std::pair(v[i].uv.x, v[i].uv.y));
      const bool glyph = found != by_corner.end() && v[i + 2].uv.x == found->second->U1 && v[i + 2].uv.y == found->second->V1;
      if (!glyph) {
        follows = false;
        ++i;
        continue;
      }
      const ImRect box(v[i].pos, v[i + 2].pos);
      if (visible_only && !glyph_inside_clip(box, clips[std::size_t(i)])) {
        follows = false;
        i += 4;
        continue;
      }
      out.push_back({char32_t(found->second->Codepoint), box, v[i].col, follows});
      follows = true;
      i += 4;
    }
  }
  return out;
}

std::vector<Run> runs(const ImDrawData* data, bool visible_only) {
  std::vector<Run> out;
  std::optional<Run> run;
  float last_right = 0;
  auto close = [&] {
    if (run) out.push_back(std::move(*run));
    run.reset();
  };
  for (const Glyph& g : glyphs(data, visible_only)) {
    const float h = std::max(g.box.GetHeight(), 1.0f);
    // A combining mark or vowel sign is a small glyph over, under or before
    // its letter (its ink may reach back across it): it stays in the
    // letter's run while it keeps within the run's height and ends past the
    // letter's start, and the next letter is measured from the letter.
    if (run && is_mark(g.c)) {
      const float line = std::max(h, run->box.GetHeight());
      if (g.follows && std::abs(g.box.Max.y - run->box.Max.y) <= line && g.box.Max.x >= last_right - line &&
          g.box.Min.x <= last_right + 2 * h) {
        platform::utf8::append(run->text, g.c);
        run->box.Add(g.box);
        last_right = std::max(last_right, g.box.Max.x);
        continue;
      }
    }
    if (!g.follows ||
        (run && (std::abs(g.box.Max.y - run->box.Max.y) > h || g.box.Min.x < last_right - h || g.box.Min.x > last_right + 2 * h)))
      close();
    if (!run) run = Run{"", g.box, g.color};
    else if (g.box.Min.x - last_right > h / 4) run->text += ' ';
    platform::utf8::append(run->text, g.c);
    run->box.Add(g.box);
    last_right = g.box.Max.x;
  }
  close();
  return out;
}

}  // namespace platform::window::drawn_text
