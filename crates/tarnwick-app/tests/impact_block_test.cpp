// The impact block of the diff view: its header and line texts, and the
// loading job's impact half against real git and a stored map (no map, a
// damaged map, a change that touches a symbol used elsewhere).

#include <tarnwick_app/impact_block/impact_block.hpp>
#include <tarnwick_app/review/diff_view.hpp>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <fstream>

#include <platform/process.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_kb/store.hpp>

#include "imgui_headless.hpp"
#include "temp_home.hpp"

namespace tarnwick::impact_block {
namespace {

namespace fs = std::filesystem;
using tarnwick_kb::impact::Touched;

// `users` has two distinct empty forms: `nullopt` is a name too ambiguous to resolve, an empty
// vector a resolved name that no other file uses. `line_text` words them differently, so they must
// not be merged.
Touched touched(std::string name, std::string path, std::uint32_t line, std::optional<std::vector<std::string>> users) {
  Touched t;
  t.symbol.name = std::move(name);
  t.symbol.line = line;
  t.path = std::move(path);
  t.user_paths = std::move(users);
  return t;
}

TEST(ImpactBlock, HeaderTexts) {
  tarnwick_core::lang::OverrideGuard en(tarnwick_core::lang::Lang::En);
  // The header counts entries, not distinct names: passing this same symbol twice must give "2
  // symbols".
  const Touched one = touched("total", "src/cart.py", 3, std::vector<std::string>{});
  struct Case {
    Impact impact;
    std::string header;
  };
  const Case cases[] = {
      {Report{"2025-01-31T12:00:00Z", {}}, "Impact: no symbol touched (by name, map of 2025-01-31T12:00:00Z)"},
      {Report{"2025-01-31T12:00:00Z", {one}}, "Impact: 1 symbol touched (by name, map of 2025-01-31T12:00:00Z)"},
      {Report{"2025-01-31T12:00:00Z", {one, one}}, "Impact: 2 symbols touched (by name, map of 2025-01-31T12:00:00Z)"},
      {std::unexpected(std::string("map JSON is invalid")), "Impact: could not compute it: map JSON is invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(header_label(c.impact), c.header);
  // This guard stacks on the English one, which is still alive, and wins until it is destroyed
  // first at the end of the scope. The map's date is printed as given, so "x" comes out unchanged.
  tarnwick_core::lang::OverrideGuard es(tarnwick_core::lang::Lang::Es);
  EXPECT_EQ(header_label(Report{"x", {one, one}}), "Impacto: 2 símbolos tocados (por nombre, mapa del x)");
}

TEST(ImpactBlock, LineTextsByUsers) {
  tarnwick_core::lang::OverrideGuard en(tarnwick_core::lang::Lang::En);
  const std::pair<Touched, std::string> cases[] = {
      {touched("Cart", "src/cart.py", 1, std::nullopt), "Cart  src/cart.py:1  ·  ambiguous name: users not resolved"},
      {touched("total", "src/cart.py", 3, std::vector<std::string>{}), "total  src/cart.py:3  ·  used by no other file"},
      {touched("total", "src/cart.py", 3, std::vector<std::string>{"a.py"}), "total  src/cart.py:3  ·  used by 1 file"},
      {touched("total", "src/cart.py", 3, std::vector<std::string>{"a.py", "b.py"}), "total  src/cart.py:3  ·  used by 2 files"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(line_text(t), text);
}

// The list area of one diff's block, when it was drawn in the last frame.
ImGuiWindow* list_of(std::string_view key) {
  // ImGui builds a child window's name from its parent's name, the given name and an id, joined as
  // "parent/name_id". Hence the substring search, and the closing "_" that keeps key "A" from
  // matching a longer key that starts with A.
  const std::string name = "diff_impact_list" + std::string(key) + "_";
  // ImGui keeps a window's record after it stops being drawn, so the name alone would also find a
  // list that has closed.
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->WasActive && std::string_view(w->Name).find(name) != std::string_view::npos) return w;
  return nullptr;
}

// In headless frames: only a block that touched something opens, a click
// opens one diff's block and leaves the other's closed, and a long list
// stays within 220 points and scrolls.
TEST(ImpactBlock, OpensPerDiffAndScrollsPast220Points) {
  tarnwick_core::lang::OverrideGuard en(tarnwick_core::lang::Lang::En);
  tw_test::HeadlessImGui imgui;
  std::vector<Touched> many;
  // Forty lines are sure to overflow: 220 points would leave each only 5.5, less than a line of
  // text needs.
  for (int i = 0; i < 40; ++i)
    many.push_back(touched("f" + std::to_string(i), "src/a.py", std::uint32_t(i + 1), std::vector<std::string>{"b.py"}));
  // `header` is refreshed in every frame, because a list that opens pushes the blocks below it
  // down and an older rectangle would send the click elsewhere.
  struct Block {
    std::string key;
    Impact impact;
    ImRect header;
  };
  std::vector<Block> blocks = {
      {"A", Report{"t", many}, {}},
      {"B", Report{"t", many}, {}},
      {"C", Report{"t", {}}, {}},
      {"D", std::unexpected(std::string("map JSON is invalid")), {}},
  };
  // The rectangle is that of the last item `draw` submitted. The clicks below all go to blocks
  // that are still closed, where that item is the header.
  auto draw_all = [&] {
    for (Block& b : blocks) {
      draw(b.impact, b.key);
      b.header = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
  };
  ImGuiIO& io = ImGui::GetIO();
  // Hover, press and release each get a frame of their own, since ImGui compares the button
  // between frames and a click completes on release. The centre is read before the first frame, so
  // `r` changing while the blocks are drawn does no harm. The idle frames at the end let the new
  // list be drawn, marked active and given its final size before it is looked up.
  auto click = [&](const ImRect& r) {
    io.MousePos = r.GetCenter();
    imgui.frame(0.016f, draw_all);
    io.MouseDown[0] = true;
    imgui.frame(0.016f, draw_all);
    io.MouseDown[0] = false;
    imgui.frame(0.016f, draw_all);
    io.MousePos = ImVec2(-1, -1);
    for (int i = 0; i < 3; ++i) imgui.frame(0.016f, draw_all);
  };
  // One frame must run before the first click: until then every header rectangle is empty and its
  // centre is 0, 0.
  imgui.frame(0.016f, draw_all);
  for (const Block& b : blocks) EXPECT_EQ(list_of(b.key), nullptr) << b.key << " starts closed";

  click(blocks[0].header);
  ImGuiWindow* a = list_of("A");
  ASSERT_NE(a, nullptr) << "A opens";
  EXPECT_EQ(list_of("B"), nullptr) << "B keeps its own state";
  EXPECT_FLOAT_EQ(a->Size.y, 220.0f);
  EXPECT_GT(a->ScrollMax.y, 0.0f) << "forty lines scroll inside the block";

  // The plain headers of an empty analysis and of a failure do not open.
  click(blocks[2].header);
  click(blocks[3].header);
  EXPECT_EQ(list_of("C"), nullptr);
  EXPECT_EQ(list_of("D"), nullptr);
  // A is looked up again to show that clicks on other blocks have not closed it.
  ASSERT_NE(list_of("A"), nullptr);

  // A short list is as tall as its lines, not 220 points.
  blocks[1].impact = Report{"t", {many[0], many[1]}};
  // B is still closed here, and its key is unchanged, so the click opens the block with the
  // two-line report just stored.
  click(blocks[1].header);
  ImGuiWindow* b = list_of("B");
  ASSERT_NE(b, nullptr);
  EXPECT_LT(b->Size.y, 100.0f);
  EXPECT_EQ(b->ScrollMax.y, 0.0f);
}

// Runs one git command in `dir` and gives false when it can't start, times out or exits with an
// error. The identity comes from the environment and the global configuration is empty, so commits
// work on a machine without a git user and ignore the user's own settings.
bool git(const fs::path& dir, std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"git", "-C", dir.string()};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env_set = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
               {"GIT_COMMITTER_EMAIL", "t@example.com"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  c.timeout = std::chrono::seconds(60);
  auto r = platform::process::run(c);
  return r && r->ok();
}

// The steps share one repository and one `kb` folder and build on each other: no map, a good map,
// a damaged map, then no folder given. Their order matters.
TEST(ImpactBlock, TheLoadersImpactHalf) {
  tw_test::TempHome tmp;
  const fs::path repo = tmp.path() / "repo", kb = tmp.path() / "kb";
  fs::create_directories(repo / "src");
  std::ofstream(repo / "src" / "cart.py") << "def total(items):\n    return sum(items)\n";
  std::ofstream(repo / "src" / "shop.py") << "from cart import total\nprint(total([1]))\n";
  ASSERT_TRUE(git(repo, {"init", "-q", "-b", "main"}));
  ASSERT_TRUE(git(repo, {"add", "."}));
  ASSERT_TRUE(git(repo, {"commit", "-q", "-m", "first"}));
  std::ofstream(repo / "src" / "cart.py") << "def total(items):\n    return sum(items) + 1\n";

  // No map stored: no impact at all.
  EXPECT_FALSE(diff_view::load_impact(kb, repo, "main").has_value());

  tarnwick_kb::model::Map map;
  map.built_at = "2025-01-31T12:00:00Z";
  tarnwick_kb::model::FileRecord cart{"src/cart.py", 0, 0, tarnwick_kb::model::Lang::Python, {}, {}};
  cart.symbols.push_back({"total", tarnwick_kb::model::SymbolKind::Function, 1, 2, std::nullopt});
  tarnwick_kb::model::FileRecord shop{"src/shop.py", 0, 0, tarnwick_kb::model::Lang::Python, {}, {}};
  shop.refs.push_back({"total", 2, false});
  map.files = {cart, shop};
  ASSERT_TRUE(tarnwick_kb::store::save(kb, map, "summary"));
  // The result has two layers: the outer optional is empty when there is no map to compare with,
  // and the inner expected holds either the report or the error text. The outer one has to be
  // checked first.
  auto impact = diff_view::load_impact(kb, repo, "main");
  ASSERT_TRUE(impact.has_value());
  ASSERT_TRUE(impact->has_value()) << impact->error();
  EXPECT_EQ((*impact)->built_at, "2025-01-31T12:00:00Z");
  ASSERT_EQ((*impact)->touched.size(), 1u);
  EXPECT_EQ((*impact)->touched[0].symbol.name, "total");
  // The file that defines the symbol is not listed among its users.
  EXPECT_EQ((*impact)->touched[0].user_paths, std::optional(std::vector<std::string>{"src/shop.py"}));

  // A damaged map is a failure, and the diff itself still loads.
  std::ofstream(kb / "map.json") << "{ not json";
  impact = diff_view::load_impact(kb, repo, "main");
  ASSERT_TRUE(impact.has_value());
  EXPECT_FALSE(impact->has_value());
  diff_view::LoadRequest request{repo, repo, std::nullopt, "main", kb};
  auto loaded = diff_view::load(request, {});
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->impact.has_value());
  // The failure stays inside `impact`; `load` itself succeeded, so the diff can still be shown
  // beside the error.
  EXPECT_FALSE(loaded->impact->has_value());
  // The knowledge base off: no impact.
  request.kb_dir.reset();
  // The damaged map is still on disk, so an empty result here shows that it was not consulted;
  // otherwise the failure would appear again.
  loaded = diff_view::load(request, {});
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->impact.has_value());
}

}  // namespace
}  // namespace tarnwick::impact_block
