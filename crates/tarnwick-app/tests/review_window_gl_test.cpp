// The review window and the session diff view in the real window (under
// xvfb-run), on real git repositories: two projects with worktree sessions
// (one to merge, one dirty, one unchanged, one whose configuration is
// hostile), the confirmation and the merge, then the diff view with a
// selection and its comment bar. Screenshots go into <build>/screenshots/.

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
#include <tarnwick_app/review/diff_view.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/review_desk.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/store/store.hpp>
#include "chat_fixture.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "window_shots.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
namespace rl = review_loader;
namespace rw = review_window;
using tarnwick_core::model::Agent;

constexpr const char* MERGE = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr const char* DIRTY = "bbbbbbbb-2222-4222-8222-222222222222";
constexpr const char* SAME = "cccccccc-3333-4333-8333-333333333333";
constexpr const char* HOSTILE = "dddddddd-4444-4444-8444-444444444444";

std::string git(const fs::path& dir, std::vector<std::string> args) {
  auto out = tarnwick_core::git::git_in(dir, args);
  EXPECT_TRUE(out) << args[0] << ": " << (out ? "" : out.error().text());
  return out ? *out : std::string();
}

class ReviewWindowGl : public ::testing::Test {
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
  // A project with a bare origin and one commit on main.
  fs::path project(const std::string& name) {
    const fs::path origin = home_.path() / (name + ".git"), work = home_.path() / name;
    git(home_.path(), {"init", "-q", "--bare", "-b", "main", origin.string()});
    git(home_.path(), {"clone", "-q", origin.string(), work.string()});
    git(work, {"checkout", "-q", "-B", "main"});
    tw_test::write_file(work / "README.md", "# " + name + "\n\nThe shop's site.\n");
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "-m", "first"});
    git(work, {"push", "-q", "-u", "origin", "main"});
    return work;
  }
  fs::path worktree(const fs::path& repo, const std::string& branch, const std::string& folder) {
    const fs::path wt = home_.path() / "worktrees" / folder;
    EXPECT_TRUE(tarnwick_core::git::worktree_add(repo, branch, wt, "HEAD"));
    return wt;
  }
  tw_test::TempHome home_;
  tw_test::ScopedEnv env_;
};

using window_shots::Shot;

TEST_F(ReviewWindowGl, GroupsDiffColoursConfirmationMergeAndTheDiffView) {
  const fs::path site = project("site"), bakery = project("bakery");
  const fs::path merge_wt = worktree(site, "feat/x", "merge");
  tw_test::write_file(merge_wt / "README.md", "# site\n\nThe shop's site, with the opening hours.\n\nOpen 8-14.\n");
  git(merge_wt, {"commit", "-q", "-am", "hours"});
  tw_test::write_file(merge_wt / "hours.html", "<p>Monday to Saturday</p>\n<p>8:00 to 14:00</p>\n");
  git(merge_wt, {"add", "-A"});
  git(merge_wt, {"commit", "-q", "-m", "hours page"});
  const fs::path dirty_wt = worktree(site, "feat/menu", "dirty");
  tw_test::write_file(dirty_wt / "menu.txt", "bread\n");
  const fs::path same_wt = worktree(site, "feat/idle", "same");
  const fs::path hostile_wt = worktree(bakery, "feat/evil", "hostile");
  git(hostile_wt, {"config", "filter.evil.clean", "touch " + (home_.path() / "ran").string()});

  tarnwick_core::store::Store store;
  store.path = home_.path() / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  for (auto [id, name, path] : {std::tuple{"p1", "site", site}, std::tuple{"p2", "bakery", bakery}}) {
    tarnwick_core::model::Project p;
    p.id = id;
    p.name = name;
    p.path = path;
    p.default_branch = "main";
    store.state.projects.push_back(p);
  }
  struct Row {
    const char* id;
    const char* project;
    const char* name;
    fs::path wt;
    const char* branch;
  };
  for (const Row& r : {Row{MERGE, "p1", "Opening hours", merge_wt, "feat/x"}, Row{DIRTY, "p1", "Menu page", dirty_wt, "feat/menu"},
                       Row{SAME, "p1", "Idle idea", same_wt, "feat/idle"},
                       Row{HOSTILE, "p2", "Photos", hostile_wt, "feat/evil"}}) {
    tarnwick_core::model::Session s;
    s.id = r.id;
    s.project_id = r.project;
    s.name = r.name;
    s.agent = Agent::Shell;
    s.cwd = r.wt;
    s.worktree = tarnwick_core::model::Worktree{r.wt, r.branch};
    s.tmux_name = tarnwick_core::model::tmux_name_for(r.id);
    s.created_at = s.updated_at = "2026-12-27T12:00:00.000000000Z";
    store.state.sessions.push_back(s);
  }
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  store.state.ui.sidebar_visible = true;
  ASSERT_TRUE(store.write_state(false));

  auto desk = [](Workspace& ws) { return ws.review_desk(); };
  auto row_index = [&](Workspace& ws, const std::string& label) -> std::optional<std::size_t> {
    auto* d = desk(ws);
    if (!d || !d->loader.rows) return std::nullopt;
    for (std::size_t i = 0; i < d->loader.rows->size(); ++i)
      if ((*d->loader.rows)[i].target.label == label) return i;
    return std::nullopt;
  };
  // The selected row, once it is the one labelled `label`.
  auto selected = [&](Workspace& ws, const std::string& label) -> const rl::ReviewRow* {
    auto* d = desk(ws);
    auto i = row_index(ws, label);
    if (!i || d->window.selected_session != i) return nullptr;
    return &(*d->loader.rows)[*i];
  };
  std::string merged_head;
  std::vector<Shot> shots = {
      {"review-groups.png", [](Workspace& ws) { ws.app_command_request = menu::AppCommand::ShowReview; },
       [&](Workspace& ws) {
         auto* d = desk(ws);
         if (!d || !d->window.open || !d->loader.rows || d->loader.loading()) return false;
         auto i = row_index(ws, "Opening hours");
         if (!i) return false;
         if (d->window.selected_session != i) rw::apply(d->window, d->loader, rw::SelectSession{*i});
         if (!d->window.selected_file) rw::apply(d->window, d->loader, rw::SelectFile{1});
         return std::holds_alternative<tarnwick_core::review::FileDiff>(d->loader.diff);
       }},
      {"review-dirty.png",
       [&](Workspace& ws) { rw::apply(desk(ws)->window, desk(ws)->loader, rw::SelectSession{*row_index(ws, "Menu page")}); },
       [&](Workspace& ws) { return selected(ws, "Menu page") != nullptr; },
       [&](Workspace& ws) {
         // Its untracked file is listed, and the merge waits for it to be committed.
         const rl::ReviewRow* row = selected(ws, "Menu page");
         ASSERT_TRUE(row && row->changes) << (row && !row->changes ? row->changes.error() : "");
         EXPECT_TRUE(row->changes->session_dirty);
         ASSERT_EQ(row->changes->files.size(), 1u);
         EXPECT_EQ(row->changes->files[0].path, "menu.txt");
         EXPECT_EQ(tarnwick_core::review_merge::merge_block(*row->changes, true),
                   tarnwick_core::review_merge::MergeBlock::SessionDirty);
       }},
      {"review-unsafe.png",
       [&](Workspace& ws) { rw::apply(desk(ws)->window, desk(ws)->loader, rw::SelectSession{*row_index(ws, "Photos")}); },
       [&](Workspace& ws) { return selected(ws, "Photos") != nullptr; },
       [&](Workspace& ws) {
         // Its hostile configuration is refused, not read: no changes to merge.
         const rl::ReviewRow* row = selected(ws, "Photos");
         ASSERT_TRUE(row);
         ASSERT_FALSE(row->changes) << "the hostile worktree was reviewed";
         EXPECT_NE(row->changes.error().find("filter.evil.clean"), std::string::npos) << row->changes.error();
       }},
      {"review-confirm.png",
       [&](Workspace& ws) {
         auto* d = desk(ws);
         rw::apply(d->window, d->loader, rw::SelectSession{*row_index(ws, "Opening hours")});
         d->window.confirm_merge = true;  // as "Merge…" does
       },
       [](Workspace&) { return true; }},
      {"review-merged.png",
       [&](Workspace& ws) {
         auto* d = desk(ws);
         const auto& c = *(*d->loader.rows)[*d->window.selected_session].changes;
         rw::apply(d->window, d->loader, rw::Merge{{site, merge_wt, c.head, *c.dest_branch, c.dest_head, true}});
       },
       [&](Workspace& ws) {
         auto* d = desk(ws);
         const auto* o = std::get_if<tarnwick_core::review_merge::MergeOutcome>(&d->loader.merge);
         if (!o || d->loader.loading()) return false;
         const auto* m = std::get_if<tarnwick_core::review_merge::Merged>(o);
         EXPECT_NE(m, nullptr);
         if (m) merged_head = m->head;
         return true;
       }},
      {"diff-view.png",
       [&](Workspace& ws) {
         desk(ws)->window.open = false;
         ws.select_session(DIRTY);
         ws.open_diff_on(DIRTY, "menu.txt");
       },
       [&](Workspace& ws) {
         auto* v = ws.diff_viewer();
         if (!v || !v->state || !*v->state || v->load_job || v->dirty) return false;
         if (!tarnwick::diff_view::patch_lines(v->state, "menu.txt")) return false;
         if (!v->selection) {
           v->apply(tarnwick::diff_view::ClickLine{"menu.txt", 0, false});
           v->comment = "Add prices next to each bread.";
         }
         return true;
       }},
  };

  EXPECT_EQ(window_shots::walk(shots), shots.size());
  EXPECT_FALSE(fs::exists(home_.path() / "ran")) << "the hostile filter never ran";
  EXPECT_EQ(git(site, {"log", "-1", "--format=%s"}), "Merge branch 'feat/x' into main\n");
  EXPECT_EQ(git(site, {"rev-parse", "HEAD"}).substr(0, 40), merged_head);
}

}  // namespace
}  // namespace tarnwick::app
