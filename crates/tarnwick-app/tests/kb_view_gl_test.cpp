// The knowledge-base view in the real window (under xvfb-run): a project of
// a real git repository built by the real worker at load, its graph fitted,
// a node found by search, the documents' confirm step, the memory list
// with a waiting global fact, and a worktree session's diff with its impact
// block opened. Screenshots go into <build>/screenshots/.

#include <gtest/gtest.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_app/kb_view_panel/kb_view_panel.hpp>
#include <tarnwick_app/review/diff_view.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_kb/memory.hpp>
#include <platform/window/drawn_text.hpp>
#include <tarnwick_app/kb_view/kb_view.hpp>
#include "chat_fixture.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "window_driver.hpp"
#include "window_shots.hpp"
// Last: the X headers it includes define names such as Status.
#include "private_x.hpp"
#undef Status

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
constexpr const char* PROJECT = "5d0c3e2a-8b1f-4c7e-9a3d-2f6b1e0c9d84";
constexpr const char* SESSION = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr const char* CHANGE = "bbbbbbbb-2222-4222-8222-222222222222";

// Opens, in every window, a collapsing item drawn at the window's own id
// level under `id`, as a click on it would.
void open_item(const std::string& id, const char* in_window = nullptr) {
  for (ImGuiWindow* w : GImGui->Windows) {
    if (in_window && std::string_view(w->Name).find(in_window) == std::string_view::npos) continue;
    w->StateStorage.SetInt(ImHashStr(id.c_str(), 0, w->ID), 1);
  }
}
bool has_window(const char* part) {
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && std::string_view(w->Name).find(part) != std::string_view::npos) return true;
  return false;
}

using window_shots::Shot;

class KbViewGl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    env_.set(tw_test::window_folders(home_.path()));
    env_.set({{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@e"},
              {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@e"}});
  }
  void TearDown() override {
    platform::process::Command c;
    c.argv = {"tmux", "-L", "tarnwick", "kill-server"};
    (void)platform::process::run(c);
  }
  tw_test::TempHome home_;
  /// The state file's store: one project on `repo` and one shell session in it.
  tarnwick_core::store::Store store_with(const fs::path& repo, const std::string& project, const std::string& session) {
    tarnwick_core::store::Store store;
    store.path = home_.path() / "tarnwick" / "state.json";
    fs::create_directories(store.path.parent_path());
    tarnwick_core::model::Project p;
    p.id = PROJECT;
    p.name = project;
    p.path = repo;
    p.default_branch = "main";
    store.state.projects.push_back(p);
    tarnwick_core::model::Session s;
    s.id = SESSION;
    s.project_id = PROJECT;
    s.name = session;
    s.agent = tarnwick_core::model::Agent::Shell;
    s.cwd = repo;
    s.tmux_name = tarnwick_core::model::tmux_name_for(SESSION);
    s.created_at = s.updated_at = "2026-12-27T12:00:00.000000000Z";
    store.state.sessions.push_back(s);
    return store;
  }
  tw_test::ScopedEnv env_;
};

TEST_F(KbViewGl, GraphSearchDocumentsAndMemory) {
  const fs::path repo = home_.path() / "shop";
  fs::create_directories(repo);
  ASSERT_TRUE(tarnwick_core::git::git_in(repo, {"init", "-q", "-b", "main"}));
  // A small shop in three languages whose files use each other.
  for (int i = 0; i < 12; ++i) {
    std::string py = "from core import parse_order, Basket\n\n";
    py += "def handler_" + std::to_string(i) + "(request):\n    order = parse_order(request)\n    return Basket(order)\n\n";
    py += "class View" + std::to_string(i) + ":\n    def render(self):\n        return handler_" + std::to_string(i) + "(None)\n";
    tw_test::write_file(repo / "views" / ("view_" + std::to_string(i) + ".py"), py);
  }
  tw_test::write_file(repo / "core.py", "class Basket:\n    def total(self):\n        return 0\n\ndef parse_order(text):\n    return text\n\ndef price(item):\n    return 1\n");
  for (int i = 0; i < 8; ++i)
    tw_test::write_file(repo / "web" / ("widget" + std::to_string(i) + ".js"),
                        "import { formatPrice } from './money.js';\nexport function widget" + std::to_string(i) +
                            "() { return formatPrice(" + std::to_string(i) + "); }\n");
  tw_test::write_file(repo / "web" / "money.js", "export function formatPrice(n) { return n.toFixed(2); }\n");
  tw_test::write_file(repo / "engine" / "lib.rs", "pub struct Ledger { total: u64 }\npub fn settle(l: &Ledger) -> u64 { l.total }\n");
  tw_test::write_file(repo / "docs" / "shipping.md", "Orders ship within two days.\n");
  ASSERT_TRUE(tarnwick_core::git::git_in(repo, {"add", "-A"}));
  ASSERT_TRUE(tarnwick_core::git::git_in(repo, {"commit", "-q", "-m", "shop"}));

  tarnwick_core::store::Store store = store_with(repo, "shop", "Checkout");
  const tarnwick_core::model::Session s = store.state.sessions.back();
  // A second session on a worktree whose change touches a function that
  // every view uses, a method that twelve classes define and one nobody uses.
  const fs::path wt = home_.path() / "worktrees" / "change";
  ASSERT_TRUE(tarnwick_core::git::worktree_add(repo, "feat/total", wt, "HEAD"));
  tw_test::write_file(wt / "core.py", "class Basket:\n    def total(self):\n        return 0\n\ndef parse_order(text):\n    return text.strip()\n\ndef price(item):\n    return 2\n");
  tw_test::write_file(wt / "views" / "view_3.py",
                      "from core import parse_order, Basket\n\ndef handler_3(request):\n    order = parse_order(request)\n    return Basket(order)\n\nclass View3:\n    def render(self):\n        return handler_3(request=None)\n");
  tarnwick_core::model::Session w = s;
  w.id = CHANGE;
  w.name = "Trim orders";
  w.cwd = wt;
  w.worktree = tarnwick_core::model::Worktree{wt, "feat/total"};
  w.tmux_name = tarnwick_core::model::tmux_name_for(CHANGE);
  store.state.sessions.push_back(w);
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  store.state.ui.sidebar_visible = true;
  ASSERT_TRUE(store.write_state(false));
  namespace m = tarnwick_kb::memory;
  const fs::path state = home_.path() / "tarnwick";
  ASSERT_TRUE(m::append(state / "kb" / PROJECT, m::Add{{"f1", 1798000000, "aaaaaaaa", std::nullopt, "Run the tests with pytest -q"}}));
  ASSERT_TRUE(m::append(m::global_dir(state), m::Pending{{"g1", 1798000000, "aaaaaaaa", PROJECT, "The person prefers short answers"}}));

  auto kb = [](Workspace& ws) { return ws.kb_feature(); };
  auto ready = [&](Workspace& ws) {
    auto* f = kb(ws);
    return f && f->worker.view && f->worker.view->has_value() && kb_host::status_of(ws, PROJECT) &&
           std::holds_alternative<kb_worker::Ready>(*kb_host::status_of(ws, PROJECT));
  };
  std::vector<Shot> shots = {
      {"kb-graph.png",
       [](Workspace& ws) {
         ws.select_session(SESSION);
         ws.app_command_request = menu::AppCommand::ShowKnowledgeBase;
       },
       ready},
      {"kb-search.png",
       [&](Workspace& ws) {
         auto* f = kb(ws);
         f->view->query = "parse";
         const auto& data = **f->worker.view;
         auto hit = kb_view_panel::search(data->graph.nodes, "parse", 1);
         ASSERT_FALSE(hit.empty());
         kb_view_panel::focus(*f->view, *data, hit.front());
       },
       [](Workspace&) { return true; }},
      {"kb-confirm.png",
       [&](Workspace& ws) {
         auto* f = kb(ws);
         f->view->selected.reset();
         f->view->query.clear();
         ASSERT_TRUE(f->docs_worker.send(kb_docs::List{PROJECT, repo, true}));
         f->docs[PROJECT].phase = kb_docs_ui::Listing{};
         f->docs[PROJECT].agent = tarnwick_core::model::Agent::ClaudeCode;
       },
       [&](Workspace& ws) { return std::holds_alternative<kb_docs_ui::Confirm>(kb(ws)->docs[PROJECT].phase); }},
      {"kb-memory.png",
       [&](Workspace& ws) {
         auto* f = kb(ws);
         f->docs[PROJECT].phase = kb_docs_ui::Idle{};
         (void)kb_docs_ui::apply(f->docs[PROJECT], kb_docs_ui::OpenMemory{}, state, PROJECT, 1798000000);
       },
       [&](Workspace& ws) { return kb(ws)->docs[PROJECT].memory.has_value(); }},
      {"kb-impact.png",
       [&](Workspace& ws) {
         kb_host::close_view(ws);
         ws.select_session(CHANGE);
         ws.open_diff_on(CHANGE, "core.py");
       },
       [&](Workspace& ws) {
         auto* v = ws.diff_viewer();
         if (!v || !v->state || !*v->state || v->load_job || v->dirty) return false;
         const auto& impact = (*v->state)->impact;
         if (!impact || !impact->has_value() || (*impact)->touched.empty()) return false;
         // The block opened, as a click on its header does.
         open_item("###diff_impact" + std::string(CHANGE));
         return has_window("diff_impact_list");
       },
       [&](Workspace& ws) {
         const auto& touched = (*(*ws.diff_viewer()->state)->impact)->touched;
         std::vector<std::string> names;
         for (const auto& t : touched) names.push_back(t.symbol.name);
         // parse_order and price in core.py, render in view_3.py (defined by every view).
         EXPECT_NE(std::find(names.begin(), names.end(), "parse_order"), names.end());
         EXPECT_NE(std::find(names.begin(), names.end(), "price"), names.end());
         for (const auto& t : touched) {
           if (t.symbol.name == "render") EXPECT_FALSE(t.user_paths.has_value());
           if (t.symbol.name == "parse_order") EXPECT_EQ(t.user_paths ? t.user_paths->size() : 0u, 12u);
         }
       }},
      {"kb-impact-users.png", nullptr,
       [&](Workspace& ws) {
         // Then the first symbol that other files use: its list is taller
         // than the block and scrolls inside it.
         const auto& touched = (*(*ws.diff_viewer()->state)->impact)->touched;
         for (std::size_t i = 0; i < touched.size(); ++i)
           if (touched[i].user_paths && !touched[i].user_paths->empty()) {
             open_item(fmt::format("###diff_impact_row{}/{}", CHANGE, i), "diff_impact_list");
             return true;
           }
         return false;
       }},
  };

  window_shots::Walk how;
  how.budget = 1500;
  EXPECT_EQ(window_shots::walk(shots, how), shots.size());
}


// A crowded map at 1280 × 720 (forty modules around one core, names beyond
// ASCII): once fitted, no node lies under the legend, and every label drawn
// lies off the nodes and off the other labels (read from the frame's glyphs).
TEST_F(KbViewGl, LabelsAndLegendKeepOffTheNodes) {
  tw_test::PrivateX display("1600x1000x24");
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  const fs::path repo = home_.path() / "laden";
  fs::create_directories(repo);
  ASSERT_TRUE(tarnwick_core::git::git_in(repo, {"init", "-q", "-b", "main"}));
  tw_test::write_file(repo / "kern.py", "class Warenkorb:\n    def summe(self):\n        return 0\n\n"
                                        "def größe_berechnen(x):\n    return x\n\ndef preis(x):\n    return 1\n");
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    tw_test::write_file(repo / "ansichten" / ("übersicht_" + n + ".py"),
                        "from kern import größe_berechnen, preis, Warenkorb\n\ndef zeige_" + n +
                            "(anfrage):\n    return Warenkorb(größe_berechnen(preis(anfrage)))\n\nclass Ansicht" + n +
                            ":\n    def render(self):\n        return zeige_" + n + "(None)\n");
  }
  for (int i = 0; i < 12; ++i)
    tw_test::write_file(repo / "web" / ("价格_" + std::to_string(i) + ".js"),
                        "import { 格式化 } from './货币.js';\nexport function 小部件" + std::to_string(i) + "() { return 格式化(" +
                            std::to_string(i) + "); }\n");
  tw_test::write_file(repo / "web" / "货币.js", "export function 格式化(n) { return n.toFixed(2) + ' €'; }\n");
  tw_test::write_file(repo / "docs" / "┌versand┐.md", "Bestellungen gehen in zwei Tagen raus. 🚚\n");
  ASSERT_TRUE(tarnwick_core::git::git_in(repo, {"add", "-A"}));
  ASSERT_TRUE(tarnwick_core::git::git_in(repo, {"commit", "-q", "-m", "laden"}));

  tarnwick_core::store::Store store = store_with(repo, "laden", "Kasse ┃ 结账");
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  ASSERT_TRUE(store.write_state(false));

  auto shown = [](Workspace& ws) -> std::pair<const kb_worker::ViewData*, kb_view::KbViewState*> {
    auto* f = ws.kb_feature();
    if (!f || !f->view || !f->worker.view || !f->worker.view->has_value()) return {nullptr, nullptr};
    return {(**f->worker.view).get(), &*f->view};
  };
  std::vector<window_shots::Step> road = {
      {"the map at 1280 × 720",
       [](Workspace& ws) {
         GLFWwindow* own = glfwGetCurrentContext();
         glfwSetWindowPos(own, 0, 0);
         glfwSetWindowSize(own, 1280, 720);
         // The pointer off the window: no node hovered, no tooltip.
         EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "mousemove", "1500", "950"}));
         ws.select_session(SESSION);
         ws.app_command_request = menu::AppCommand::ShowKnowledgeBase;
       },
       [&](Workspace& ws) {
         auto [data, state] = shown(ws);
         return ImGui::GetIO().DisplaySize.y == 720 && data && state->fitted && data->graph.nodes.size() > 50 &&
                state->placed.max.x > state->placed.min.x &&
                kb_host::status_of(ws, PROJECT) && std::holds_alternative<kb_worker::Ready>(*kb_host::status_of(ws, PROJECT));
       }},
      {"labels and legend apart from the nodes",
       [&](Workspace& ws) {
         auto [data, state] = shown(ws);
         ASSERT_TRUE(data);
         const kb_view::CanvasPlace& at = state->placed;
         const ImRect canvas(at.min, at.max), legend(at.legend_min, at.legend_max);
         std::vector<ImRect> markers;
         for (std::size_t i = 0; i < data->graph.nodes.size(); ++i) {
           const ImVec2 c = kb_view::on_screen(*state, at, data->positions[i]);
           const float r = kb_view::marker_radius(data->graph.nodes[i].degree);
           markers.emplace_back(ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r));
           if (canvas.Overlaps(markers.back()))
             EXPECT_FALSE(legend.Overlaps(markers.back())) << data->graph.nodes[i].label << " lies under the legend";
         }
         // The labels: the glyphs on the canvas outside its hint, legend and zoom box.
         const auto runs = platform::window::drawn_text::runs(ImGui::GetDrawData(), true);
         std::vector<ImRect> boxes = {legend};
         for (const auto& r : runs)
           if (r.text.starts_with("Drag to move") || r.text == "Fit") boxes.push_back(r.box);
         ImRect zoom_row;
         for (const auto& r : runs)
           if (r.text == "Fit") zoom_row = ImRect(ImVec2(r.box.Min.x - 80, r.box.Min.y - 8), ImVec2(at.max.x, at.max.y));
         boxes.push_back(zoom_row);
         auto on_labels = [&](const ImRect& box) {
           return canvas.Contains(box) && std::none_of(boxes.begin(), boxes.end(), [&](const ImRect& b) { return b.Overlaps(box); });
         };
         EXPECT_GE(std::count_if(runs.begin(), runs.end(), [&](const auto& r) { return on_labels(r.box); }), 10)
             << "the map shows few labels";
         std::vector<platform::window::drawn_text::Glyph> labels;
         for (const auto& g : platform::window::drawn_text::glyphs(ImGui::GetDrawData(), true))
           if (on_labels(g.box)) labels.push_back(g);
         for (std::size_t i = 0; i < labels.size(); ++i) {
           ImRect a = labels[i].box;
           a.Expand(-1.0f);
           for (const ImRect& m : markers) EXPECT_FALSE(a.Overlaps(m)) << "a label's glyph lies over a node";
           for (std::size_t j = i + 1; j < labels.size(); ++j) {
             ImRect b = labels[j].box;
             b.Expand(-1.0f);
             EXPECT_FALSE(a.Overlaps(b)) << "two labels lie over each other";
           }
         }
         EXPECT_TRUE(save_screenshot(window_shots::folder() / "kb-graph-1280x720.png"));
       },
       [](Workspace&) { return true; }},
  };
  int waited = 0;
  EXPECT_EQ(window_shots::run_road(road, Launch{.size = std::pair{1280, 720}}, waited, {}), road.size());
}

}  // namespace
}  // namespace tarnwick::app
