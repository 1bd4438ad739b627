// The knowledge-base view in the real window (under xvfb-run): a project of
// a real git repository built by the real worker at load, its graph fitted,
// a node found by search, the documents' confirm step, the memory list
// with a waiting global fact, and a worktree session's diff with its impact
// block opened. Screenshots go into <build>/screenshots/.

#include <gtest/gtest.h>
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
#include "chat_fixture.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "window_shots.hpp"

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
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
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

  tarnwick_core::store::Store store;
  store.path = home_.path() / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  tarnwick_core::model::Project p;
  p.id = PROJECT;
  p.name = "shop";
  p.path = repo;
  p.default_branch = "main";
  store.state.projects.push_back(p);
  tarnwick_core::model::Session s;
  s.id = SESSION;
  s.project_id = PROJECT;
  s.name = "Checkout";
  s.agent = tarnwick_core::model::Agent::Shell;
  s.cwd = repo;
  s.tmux_name = tarnwick_core::model::tmux_name_for(SESSION);
  s.created_at = s.updated_at = "2026-12-27T12:00:00.000000000Z";
  store.state.sessions.push_back(s);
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

}  // namespace
}  // namespace tarnwick::app
