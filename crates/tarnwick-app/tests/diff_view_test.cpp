// The session diff view's logic without pixels: the rows it builds, the
// new-file numbering of patch lines, the composed comment, the selection's
// rules and what survives a reload; and a selected line's colours as drawn.

#include <tarnwick_app/review/diff_view.hpp>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <optional>

#include "imgui_headless.hpp"
#include <tarnwick_app/shell/theme.hpp>

namespace {

namespace dv = tarnwick::diff_view;
namespace md = tarnwick_core::metrics::diff;
using K = md::LineKind;

std::vector<md::PatchLine> patch() {
  return {{"@@ -1,4 +10,5 @@", K::Hunk}, {" keep", K::Context},  {"-gone", K::Removed},  {"+new one", K::Added},
          {"+new two", K::Added},         {"\\ No newline", K::Other}, {" tail", K::Context}, {"@@ -x +y @@", K::Hunk},
          {"+lost", K::Added}};
}

dv::LoadResult loaded(std::vector<md::PatchLine> lines) {
  md::DiffSnapshot snap{"main", {{"a.txt", md::Tracked{}, 3, 1}, {"b.txt", md::Untracked{}, {}, {}}}, {}};
  snap.patches["a.txt"] = md::Text{std::move(lines), 0};
  return dv::Loaded{std::move(snap)};
}

TEST(DiffViewNumbers, NewFileNumbersFollowHunkHeaders) {
  auto n = dv::new_line_numbers(patch());
  using O = std::optional<std::uint32_t>;
  EXPECT_EQ(n, (std::vector<O>{std::nullopt, 10, std::nullopt, 11, 12, std::nullopt, 13, std::nullopt, std::nullopt}));
  // Lines before any hunk header count from 1.
  EXPECT_EQ(dv::new_line_numbers({{" a", K::Context}})[0], O(1));
}

TEST(DiffViewCompose, HeadingsAndTheDiffBlock) {
  const auto lines = patch();
  EXPECT_EQ(*dv::compose(lines, {"a.txt", 3, 7}, "  rename this  "),
            "En `a.txt`, líneas 11-13:\n```diff\n+new one\n+new two\n tail\n```\nrename this");
  EXPECT_EQ(*dv::compose(lines, {"a.txt", 2, 2}, "why?"), "En `a.txt`:\n```diff\n-gone\n```\nwhy?");
  EXPECT_EQ(*dv::compose(lines, {"a.txt", 1, 2}, "x"), "En `a.txt`, línea 10:\n```diff\n keep\n-gone\n```\nx");
  // A selection past the end is cut; a blank comment sends nothing.
  EXPECT_EQ(*dv::compose(lines, {"a.txt", 8, 40}, "x"), "En `a.txt`:\n```diff\n+lost\n```\nx");
  EXPECT_FALSE(dv::compose(lines, {"a.txt", 1, 2}, "   \n"));
  // Lines without their mark get it.
  EXPECT_EQ(*dv::compose({{"@@ -1 +1 @@", K::Hunk}, {"bare", K::Context}}, {"p", 0, 1}, "c"),
            "En `p`, línea 1:\n```diff\n bare\n```\nc");
}

TEST(DiffViewCompose, ControlCharactersNeverReachThePaste) {
  // An agent-written file could end a bracketed paste early and type keys.
  const std::string evil = "+x\x1b[201~\x03rm -rf ~\r\xc2\x9b" "201~\tok";
  auto text = dv::compose({{"@@ -1 +1 @@", K::Hunk}, {evil, K::Added}}, {"f\x1b.txt", 0, 1}, "look");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "En `f.txt`, línea 1:\n```diff\n+x[201~rm -rf ~201~\tok\n```\nlook");
  EXPECT_EQ(text->find('\x1b'), std::string::npos);
  EXPECT_EQ(dv::without_controls("a\tb\x7f\x01\xc2\x85é"), "a\tbé");
}

TEST(DiffViewRows, RowsOfOpenAndClosedFiles) {
  const auto state = std::optional<dv::LoadResult>(loaded(patch()));
  auto rows = dv::build_rows(state, {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(dv::stat_label({"a.txt", md::Tracked{}, 3, 1}), "+3 -1");
  EXPECT_EQ(dv::stat_label({"b.txt", md::Untracked{}, {}, {}}), "new");
  EXPECT_EQ(dv::stat_label({"c", md::Tracked{}, {}, 4}), "binary");
  EXPECT_EQ(dv::stat_label({"c", md::Tracked{}, 2, {}}), "+2 -0");
  rows = dv::build_rows(state, {"a.txt", "b.txt"});
  ASSERT_EQ(rows.size(), 2u + patch().size() + 1);
  EXPECT_EQ(std::get<dv::LineRow>(rows[4]).index, 3u);
  EXPECT_EQ(std::get<dv::TextRow>(rows.back()).text, "Loading…");  // b.txt has no patch yet

  std::vector<dv::Row> more;
  dv::push_patch(more, "x", nullptr);
  EXPECT_EQ(std::get<dv::TextRow>(more.at(0)).text, "Loading…");
  md::PatchContent empty = md::Text{{}, 0}, omitted = md::Text{{}, 7}, big = md::TooLarge{5000};
  more.clear();
  dv::push_patch(more, "x", &empty);
  dv::push_patch(more, "x", &omitted);
  dv::push_patch(more, "x", &big);
  ASSERT_EQ(more.size(), 3u);
  EXPECT_EQ(std::get<dv::TextRow>(more[0]).text, "No content changes");
  EXPECT_EQ(std::get<dv::TextRow>(more[1]).text, "7 lines omitted");
  EXPECT_EQ(std::get<dv::TextRow>(more[2]).text, "File too large (4 KB)");

  md::DiffSnapshot none{"main", {}, {}};
  rows = dv::build_rows(std::optional<dv::LoadResult>(dv::Loaded{none}), {});
  EXPECT_EQ(std::get<dv::TextRow>(rows[0]).text, "No changes compared to main");
}

TEST(DiffViewSelection, ClicksShiftClicksAndClosing) {
  dv::DiffViewer v("s1");
  v.state = loaded(patch());
  v.expanded = {"a.txt"};
  v.apply(dv::ClickLine{"a.txt", 5, false});
  v.apply(dv::ClickLine{"a.txt", 2, true});
  EXPECT_EQ(v.selection, (dv::LineSelection{"a.txt", 2, 5}));
  v.apply(dv::ClickLine{"b.txt", 1, true});
  EXPECT_EQ(v.selection, (dv::LineSelection{"b.txt", 1, 1})) << "shift in another file starts anew";
  v.apply(dv::ClickLine{"a.txt", 3, false});
  v.apply(dv::ToggleFile{"b.txt"});
  EXPECT_TRUE(v.selection) << "closing another file keeps it";
  EXPECT_TRUE(v.dirty) << "opening a file loads its patch at once";
  v.comment = "  ";
  EXPECT_TRUE(std::holds_alternative<dv::Stay>(v.apply(dv::Send{})));
  v.comment = "better name";
  auto sent = v.apply(dv::Send{});
  ASSERT_TRUE(std::holds_alternative<dv::Paste>(sent));
  EXPECT_EQ(std::get<dv::Paste>(sent).text, "En `a.txt`, línea 11:\n```diff\n+new one\n```\nbetter name");
  v.apply(dv::ToggleFile{"a.txt"});
  EXPECT_FALSE(v.selection) << "closing the selected file drops the selection";
  v.selection = dv::LineSelection{"a.txt", 1, 1};
  v.apply(dv::CancelComment{});
  EXPECT_FALSE(v.selection);
  EXPECT_TRUE(v.comment.empty());
}

}  // namespace

namespace {

// WCAG relative luminance of a straight-alpha ImGui colour, alpha left out.
double luminance(ImU32 c) {
  auto channel = [](unsigned v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c & 0xFF) + 0.7152 * channel((c >> 8) & 0xFF) + 0.0722 * channel((c >> 16) & 0xFF);
}
double contrast(ImU32 a, ImU32 b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

}  // namespace

// A selected line of every kind, in every theme: its letters (the glyph
// vertices drawn after the fill) stand out from the fill under them.
TEST(DiffViewSelection, ASelectedLineReadsOnItsFillInEveryTheme) {
  tw_test::HeadlessImGui imgui;
  const tarnwick::theme::UiTheme before = tarnwick::theme::current_theme();
  for (auto look : {tarnwick::theme::UiTheme::Solar, tarnwick::theme::UiTheme::Mono, tarnwick::theme::UiTheme::Glass}) {
    tarnwick::theme::set(look);
    for (K kind : {K::Added, K::Removed, K::Context, K::Hunk}) {
      const dv::Row row = dv::LineRow{0, "a.txt", {"+let total = price * count;", kind}};
      ImVec2 top;
      imgui.frame(0.016f, [&] {
        top = ImGui::GetCursorScreenPos();
        (void)dv::show_row(row, 0, dv::LineSelection{"a.txt", 0, 0});
      });
      ImDrawList* dl = ImGui::FindWindowByName("test")->DrawList;
      const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
      // A vertex at a glyph's corner in the font atlas is a letter's.
      auto glyph_corner = [](ImVec2 uv) {
        for (const ImFontGlyph& g : ImGui::GetFont()->Glyphs)
          if (g.Visible && g.U0 == uv.x && g.V0 == uv.y) return true;
        return false;
      };
      // The row's fill in the selection colour, and the colour of its letters.
      const ImU32 selection = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
      bool filled = false;
      std::optional<ImU32> letters;
      for (const ImDrawVert& v : dl->VtxBuffer) {
        // The row's own, not the window's borders beside it.
        if (v.pos.y < top.y || v.pos.y > top.y + 18 || v.pos.x < top.x + 2 || v.pos.x > top.x + 400) continue;
        const bool plain = v.uv.x == white.x && v.uv.y == white.y;
        if (plain && v.col == selection) filled = true;
        if (!plain && !letters && glyph_corner(v.uv)) letters = v.col;
      }
      ASSERT_TRUE(filled && letters) << int(look) << " " << int(kind);
      EXPECT_GE(contrast(selection, *letters), 3.0) << "theme " << int(look) << ", line kind " << int(kind);
    }
  }
  tarnwick::theme::set(before);
}
