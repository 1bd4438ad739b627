// The knowledge-base view in the real window (under xvfb-run): a project of
// a real git repository built by the real worker at load, its graph fitted,
// a node found by search, the documents' confirm step, and the memory list
// with a waiting global fact. Screenshots go into <build>/screenshots/.

#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <platform/process.hpp>
#include <tarnwick_app/kb_view_panel/kb_view_panel.hpp>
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
  };

  window_shots::Walk how;
  how.budget = 1500;
  EXPECT_EQ(window_shots::walk(shots, how), shots.size());
}

}  // namespace
}  // namespace tarnwick::app
