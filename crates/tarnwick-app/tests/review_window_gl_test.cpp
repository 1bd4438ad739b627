// The review window and the session diff view in the real window (under
// xvfb-run), on real git repositories: two projects with worktree sessions
// (one to merge, one dirty, one unchanged, one whose configuration is
// hostile), the confirmation and the merge, then the diff view with a
// selection and its comment bar. Screenshots go into <build>/screenshots/.

#include <gtest/gtest.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <iostream>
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
#include "drawn_text.hpp"
#include "scoped_env.hpp"
#include "surfaces.hpp"
#include "temp_home.hpp"
#include "window_driver.hpp"
#include "window_shots.hpp"
// Last: the X headers it includes define names such as Status.
#include "private_x.hpp"
#undef Status

// Declared by hand with C linkage so that it matches GLFW's own symbol. The X window id it returns
// is what xdotool needs for its --window option.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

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

// Runs git and returns its output, trailing newline included. A failure is recorded with git's
// message but does not stop the test; the caller then gets an empty string.
std::string git(const fs::path& dir, std::vector<std::string> args) {
  auto out = tarnwick_core::git::git_in(dir, args);
  EXPECT_TRUE(out) << args[0] << ": " << (out ? "" : out.error().text());
  return out ? *out : std::string();
}

// Gives each test a temporary home, an environment pointing into it, and helpers that build real
// repositories there.
class ReviewWindowGl : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no window is attempted
    // without a display.
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    env_.set(tw_test::window_folders(home_.path()));
    // Identity and configuration come from the environment, so commits succeed on a machine where
    // git has no user set up and are not affected by its system-wide settings.
    env_.set({{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@e"},
              {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@e"}});
  }
  void TearDown() override {
    platform::process::Command c;
    // Ends the tmux server on the socket named "tarnwick" inside the test's environment. The
    // result is ignored because there may be no server to end.
    c.argv = {"tmux", "-L", "tarnwick", "kill-server"};
    (void)platform::process::run(c);
  }
  // A project with a bare origin and one commit on main.
  fs::path project(const std::string& name) {
    const fs::path origin = home_.path() / (name + ".git"), work = home_.path() / name;
    git(home_.path(), {"init", "-q", "--bare", "-b", "main", origin.string()});
    git(home_.path(), {"clone", "-q", origin.string(), work.string()});
    // A clone of an empty repository may start on another branch name, depending on git's
    // defaults. -B puts the work on main in either case.
    git(work, {"checkout", "-q", "-B", "main"});
    tw_test::write_file(work / "README.md", "# " + name + "\n\nThe shop's site.\n");
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "-m", "first"});
    // The push creates origin/main and makes it the upstream, giving the repository a remote state
    // to compare with.
    git(work, {"push", "-q", "-u", "origin", "main"});
    return work;
  }
  // Creates the branch from the repository's HEAD and checks it out outside the project folder.
  // The project therefore needs its first commit before this is called.
  fs::path worktree(const fs::path& repo, const std::string& branch, const std::string& folder) {
    const fs::path wt = home_.path() / "worktrees" / folder;
    EXPECT_TRUE(tarnwick_core::git::worktree_add(repo, branch, wt, "HEAD"));
    return wt;
  }
  // Members are destroyed in reverse order, so env_ goes before the folder its variables point
  // into.
  tw_test::TempHome home_;
  tw_test::ScopedEnv env_;
};

using window_shots::Shot;

TEST_F(ReviewWindowGl, GroupsDiffColoursConfirmationMergeAndTheDiffView) {
  const fs::path site = project("site"), bakery = project("bakery");
  const fs::path merge_wt = worktree(site, "feat/x", "merge");
  // Two commits on feat/x leave two changed files: README.md, edited here, and hours.html, added
  // next. The walk below needs that second file.
  tw_test::write_file(merge_wt / "README.md", "# site\n\nThe shop's site, with the opening hours.\n\nOpen 8-14.\n");
  git(merge_wt, {"commit", "-q", "-am", "hours"});
  tw_test::write_file(merge_wt / "hours.html", "<p>Monday to Saturday</p>\n<p>8:00 to 14:00</p>\n");
  git(merge_wt, {"add", "-A"});
  git(merge_wt, {"commit", "-q", "-m", "hours page"});
  const fs::path dirty_wt = worktree(site, "feat/menu", "dirty");
  // The file is written but never added, so the worktree is dirty through an untracked file while
  // its branch has no commit of its own.
  tw_test::write_file(dirty_wt / "menu.txt", "bread\n");
  const fs::path same_wt = worktree(site, "feat/idle", "same");
  const fs::path hostile_wt = worktree(bakery, "feat/evil", "hostile");
  // A plain "git config" in a worktree writes to the configuration shared by the whole repository.
  // That is why this session has a project to itself: in site it would affect the other three as
  // well. If the filter ran, it would leave the file "ran", which is looked for at the end.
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
  // The state has to be on disk before the walk opens the window, since the projects and sessions
  // are handed over through this file.
  ASSERT_TRUE(store.write_state(false));

  auto desk = [](Workspace& ws) { return ws.review_desk(); };
  // Rows are looked up by label, so the steps do not depend on the order in which the sessions are
  // listed. The answer is empty until the rows have loaded.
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
    // The check for a missing index comes first because two empty optionals compare equal: with no
    // such row and nothing selected, the comparison alone would pass and *i would be read empty.
    if (!i || d->window.selected_session != i) return nullptr;
    return &(*d->loader.rows)[*i];
  };
  // Filled in while the merge shot waits and compared with the repository after the walk, so it is
  // declared outside the shots that capture it.
  std::string merged_head;
  // Each shot has a file name, an action, a condition to wait for and, for some, a check. Their
  // order matters: later shots rely on the rows loaded and the session chosen by earlier ones.
  std::vector<Shot> shots = {
      {"review-groups.png", [](Workspace& ws) { ws.app_command_request = menu::AppCommand::ShowReview; },
       [&](Workspace& ws) {
         auto* d = desk(ws);
         if (!d || !d->window.open || !d->loader.rows || d->loader.loading()) return false;
         auto i = row_index(ws, "Opening hours");
         if (!i) return false;
         // The condition does work too, since the rows must have loaded before one can be chosen.
         // Guarding each selection keeps repeated polls from applying it again and restarting the
         // diff that is being waited for.
         if (d->window.selected_session != i) rw::apply(d->window, d->loader, rw::SelectSession{*i});
         // Index 1 is the second of the session's two changed files.
         if (!d->window.selected_file) rw::apply(d->window, d->loader, rw::SelectFile{1});
         return std::holds_alternative<tarnwick_core::review::FileDiff>(d->loader.diff);
       }},
      {"review-dirty.png",
       [&](Workspace& ws) { rw::apply(desk(ws)->window, desk(ws)->loader, rw::SelectSession{*row_index(ws, "Menu page")}); },
       [&](Workspace& ws) { return selected(ws, "Menu page") != nullptr; },
       [&](Workspace& ws) {
         // Its untracked file is listed, and the merge waits for it to be committed.
         const rl::ReviewRow* row = selected(ws, "Menu page");
         // An ASSERT inside this lambda leaves the lambda alone, so the walk still goes on to the
         // next shots. The message reads the error only when there is a row whose changes failed.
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
         // Here a failed load is the expected result: the row exists, but in place of changes it
         // holds an error naming the configuration key.
         ASSERT_TRUE(row);
         ASSERT_FALSE(row->changes) << "the hostile worktree was reviewed";
         EXPECT_NE(row->changes.error().find("filter.evil.clean"), std::string::npos) << row->changes.error();
       }},
      {"review-confirm.png",
       [&](Workspace& ws) {
         auto* d = desk(ws);
         rw::apply(d->window, d->loader, rw::SelectSession{*row_index(ws, "Opening hours")});
         // Setting the flag directly opens the confirmation without needing the position of the
         // button.
         d->window.confirm_merge = true;  // as "Merge…" does
       },
       [](Workspace&) { return true; }},
      {"review-merged.png",
       [&](Workspace& ws) {
         auto* d = desk(ws);
         // The selection is still "Opening hours" from the confirmation shot. Its row supplies the
         // branch and both head commits, so the merge is requested for the commits the review
         // listed.
         const auto& c = *(*d->loader.rows)[*d->window.selected_session].changes;
         rw::apply(d->window, d->loader, rw::Merge{{site, merge_wt, c.head, *c.dest_branch, c.dest_head, true}});
       },
       [&](Workspace& ws) {
         auto* d = desk(ws);
         // The merge slot holds an outcome once the job has finished, whether it merged or not. A
         // refusal is recorded as a failure below and still ends the wait, so the remaining shots
         // run.
         const auto* o = std::get_if<tarnwick_core::review_merge::MergeOutcome>(&d->loader.merge);
         if (!o || d->loader.loading()) return false;
         const auto* m = std::get_if<tarnwick_core::review_merge::Merged>(o);
         EXPECT_NE(m, nullptr);
         if (m) merged_head = m->head;
         return true;
       }},
      {"diff-view.png",
       [&](Workspace& ws) {
         // The review is modal and would cover the diff view, so it is closed first.
         desk(ws)->window.open = false;
         ws.select_session(DIRTY);
         ws.open_diff_on(DIRTY, "menu.txt");
       },
       [&](Workspace& ws) {
         auto* v = ws.diff_viewer();
         // The state has two layers: the outer one is empty until something has loaded, the inner
         // one is false when loading failed. A running job or a pending reload also means that the
         // lines may still change.
         if (!v || !v->state || !*v->state || v->load_job || v->dirty) return false;
         if (!tarnwick::diff_view::patch_lines(v->state, "menu.txt")) return false;
         // Clicks the first line and fills in the comment a single time; later polls find the
         // selection already there and leave it alone.
         if (!v->selection) {
           v->apply(tarnwick::diff_view::ClickLine{"menu.txt", 0, false});
           v->comment = "Add prices next to each bread.";
         }
         return true;
       }},
  };

  // A shot whose condition is never met would leave the count short of the total.
  EXPECT_EQ(window_shots::walk(shots), shots.size());
  EXPECT_FALSE(fs::exists(home_.path() / "ran")) << "the hostile filter never ran";
  EXPECT_EQ(git(site, {"log", "-1", "--format=%s"}), "Merge branch 'feat/x' into main\n");
  // rev-parse prints a 40-character hash and a newline, which substr cuts off. The merge commit
  // must be the HEAD of the project's own checkout, not just of some other worktree.
  EXPECT_EQ(git(site, {"rev-parse", "HEAD"}).substr(0, 40), merged_head);
}


// At 1280 × 720 with long names beyond ASCII: each session's name gives way
// to its "+N −M" counts, and a click on a session (which brings the merge
// and PR rows) chooses the session pointed at and leaves the window where it
// was, so what lay under the pointer still does; its merge names its branch.
TEST_F(ReviewWindowGl, AtTheLaptopSizeNamesKeepOffTheirCountsAndAChoiceMovesNothing) {
  // A display of its own keeps the pointer under the test's control, and at 1600 × 1000 it has
  // room for the whole 1280 × 720 window.
  tw_test::PrivateX display("1600x1000x24");
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  const fs::path site = project("site");
  std::string long_file;
  // The 125 lines set the size of the removal count. Each session replaces them all with six
  // others, so its counts are +6 and −125, wide enough to compete with a long name.
  for (int i = 1; i <= 125; ++i) long_file += "Zeile " + std::to_string(i) + " ┃ 行\n";
  tw_test::write_file(site / "notes.md", long_file);
  git(site, {"add", "-A"});
  git(site, {"commit", "-q", "-m", "notes"});
  git(site, {"push", "-q"});

  tarnwick_core::store::Store store;
  store.path = home_.path() / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  tarnwick_core::model::Project p;
  p.id = "p1";
  p.name = "site";
  p.path = site;
  p.default_branch = "main";
  store.state.projects.push_back(p);
  const std::vector<std::string> ids = {MERGE, DIRTY, SAME};
  for (std::size_t n = 0; n < ids.size(); ++n) {
    // Branches count from 0 and the names below from 1, so "Nummer 1" works on feat/0. The last
    // step relies on this offset.
    const std::string branch = "feat/" + std::to_string(n);
    const fs::path wt = worktree(site, branch, "wt" + std::to_string(n));
    tw_test::write_file(wt / "notes.md", "┌─ kurz ─┐\n│ 短い │\n│ 🚀 │\n└──────┘\nEnde\n" + std::to_string(n) + "\n");
    git(wt, {"commit", "-q", "-am", "shorter notes"});
    tarnwick_core::model::Session s;
    s.id = ids[n];
    s.project_id = "p1";
    // The shared beginning identifies a name even when it is cut short, and the number at the end
    // tells the sessions apart where the name is shown whole.
    s.name = "Überarbeitung des Zahlungsdienstes ┃ 支付服务重构 🚀 Nummer " + std::to_string(n + 1);
    s.agent = Agent::Shell;
    s.cwd = wt;
    s.worktree = tarnwick_core::model::Worktree{wt, branch};
    s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
    s.created_at = s.updated_at = "2026-12-27T12:00:00.000000000Z";
    store.state.sessions.push_back(s);
  }
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  ASSERT_TRUE(store.write_state(false));

  std::string window;
  // Finds the review as the modal window among the drawn surfaces. The answer is null while it is
  // not open, and the pointer is looked up afresh at each use.
  auto review = []() -> const ImGuiWindow* {
    for (const ImGuiWindow* w : tw_test::surfaces())
      if (w->Flags & ImGuiWindowFlags_Modal) return w;
    return nullptr;
  };
  // The texts of the review's sessions column.
  auto session_runs = [&] {
    std::vector<tw_test::DrawnRun> out;
    const ImGuiWindow* w = review();
    if (!w) return out;
    // ImGui builds a child window's name from its parent's and its own, so the list is found by
    // part of the name. The runs are collected from the review as a whole and kept when their
    // centre lies inside the list.
    for (const ImGuiWindow* child : GImGui->Windows)
      if (child->Active && child->RootWindow == w && std::string_view(child->Name).find("review_sessions_list") != std::string_view::npos)
        for (const auto& r : tw_test::runs_of(w))
          if (child->Rect().Contains(r.centre())) out.push_back(r);
    return out;
  };
  // The n-th session's name as drawn, top to bottom.
  auto name_run = [&](std::size_t n) -> std::optional<tw_test::DrawnRun> {
    std::vector<tw_test::DrawnRun> names;
    for (const auto& r : session_runs())
      if (r.text.starts_with("Überarbeitung")) names.push_back(r);
    // Sorting by the top edge makes n a position on the screen, whatever order the texts were
    // drawn in.
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.box.Min.y < b.box.Min.y; });
    if (n < names.size()) return names[n];
    return std::nullopt;
  };
  // The end of the name the pointer's tooltip shows whole ("Nummer 2"), or "".
  auto tooltip_name = []() -> std::string {
    // The names in the list lose their number to the ellipsis, so the tooltip is where the pointed
    // session can be told from the others. Hidden tooltips are passed over because their text is
    // not on the screen.
    for (const ImGuiWindow* w : GImGui->Windows)
      if (w->Active && !w->Hidden && (w->Flags & ImGuiWindowFlags_Tooltip))
        for (const auto& r : tw_test::runs_of(w))
          if (const auto at = r.text.find("Nummer "); r.text.starts_with("Überarbeitung") && at != std::string::npos)
            return r.text.substr(at);
    return {};
  };
  // These carry measurements from one step to a later one: the window's place and the second name
  // before the click, and the name that was under the pointer.
  ImRect before;
  ImVec2 pointer;
  std::string pointed;
  std::optional<tw_test::DrawnRun> second;
  // Each step acts and then waits for its condition. What a step checks at its start was made
  // ready by the wait of the step before it.
  std::vector<window_shots::Step> road = {
      {"the review at 1280 × 720",
       [&](Workspace& ws) {
         // The step runs with the application's GL context current, which is how the test gets
         // hold of its window.
         GLFWwindow* own = glfwGetCurrentContext();
         glfwSetWindowPos(own, 0, 0);
         glfwSetWindowSize(own, 1280, 720);
         window = std::to_string(glfwGetX11Window(own));
         ws.app_command_request = menu::AppCommand::ShowReview;
       },
       [&](Workspace& ws) {
         auto* d = ws.review_desk();
         // Resizing takes effect some frames later, so the size is waited for as well. The third
         // name and a drawn "−125" show that the list is complete, counts included, before
         // anything is measured.
         return ImGui::GetIO().DisplaySize.x == 1280 && ImGui::GetIO().DisplaySize.y == 720 && d && d->window.open &&
                d->loader.rows && !d->loader.loading() && name_run(2).has_value() &&
                tw_test::drawn("\u2212125", session_runs()).has_value();
       }},
      {"names and counts apart, the pointer on the top session",
       [&](Workspace&) {
         const auto runs = session_runs();
         tw_test::expect_apart("the sessions column", runs);
         int cut = 0;
         // Adds one for each name run that ends in an ellipsis; with three sessions the sum must
         // be 3.
         for (const auto& r : runs) cut += r.text.starts_with("Überarbeitung") && r.text.ends_with("…");
         EXPECT_EQ(cut, 3) << "each long name ends in an ellipsis";
         EXPECT_TRUE(save_screenshot(window_shots::folder() / "review-1280x720-sessions.png"));
         // Measured before any session is chosen, as the choice adds rows to the window.
         before = review()->Rect();
         second = name_run(1);
         const auto first = name_run(0);
         ASSERT_TRUE(first && second);
         pointer = first->centre();
         // xdotool takes whole pixels relative to the window given, so the centre of the name is
         // cut to integers.
         EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "mousemove", "--window", window, std::to_string(int(pointer.x)),
                                                   std::to_string(int(pointer.y))}));
       },
       [&](Workspace&) {
         // The tooltip takes a while to appear. Its text is kept as the record of which session
         // was pointed at.
         pointed = tooltip_name();
         return !pointed.empty();
       }},
      {"a click on it",
       [&](Workspace&) {
         EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "click", "1"}));
       },
       [&](Workspace& ws) {
         auto* d = ws.review_desk();
         // The file list and the "Merge…" row must both be drawn before the places are compared:
         // these are the additions that could push the layout about, and measuring earlier would
         // prove nothing.
         return d && d->window.selected_session && tw_test::drawn("notes.md", tw_test::runs_of(review())).has_value() &&
                tw_test::drawn("Merge…", tw_test::runs_of(review())).has_value() && !tooltip_name().empty();
       }},
      {"the window stayed where it was, with the session pointed at chosen",
       [&](Workspace& ws) {
         const ImRect after = review()->Rect();
         EXPECT_FLOAT_EQ(after.Min.y, before.Min.y) << "the review window moved when a session was chosen";
         EXPECT_FLOAT_EQ(after.Max.y, before.Max.y);
         // The second name is measured as well as the window's edges, because the list could shift
         // inside a window that stays put.
         const auto again = name_run(1);
         ASSERT_TRUE(again);
         EXPECT_FLOAT_EQ(again->box.Min.y, second->box.Min.y) << "the next session moved away from the pointer";
         // The name shown whole under the pointer is the chosen session's, as
         // it was before the click.
         auto* d = ws.review_desk();
         // The label is compared by its ending, for example "Nummer 2", so the check holds
         // whichever session is listed on top.
         const std::string& chosen = (*d->loader.rows)[*d->window.selected_session].target.label;
         EXPECT_TRUE(chosen.ends_with(pointed)) << "pointed at \"" << pointed << "\", chose \"" << chosen << "\"";
         EXPECT_EQ(tooltip_name(), pointed) << "after the click the pointer names another session";
         tw_test::check_surfaces("the review with a session chosen");
         EXPECT_TRUE(save_screenshot(window_shots::folder() / "review-1280x720-chosen.png"));
         const auto merge = tw_test::drawn("Merge…", tw_test::runs_of(review()));
         ASSERT_TRUE(merge);
         // The move and the click go into one xdotool call, in that order, so the click lands on
         // the button just measured.
         EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "mousemove", "--window", window, std::to_string(int(merge->centre().x)),
                                                   std::to_string(int(merge->centre().y)), "click", "1"}));
       },
       [&](Workspace&) { return tw_test::drawn("Merge feat/", tw_test::runs_of(review())).has_value(); }},
      {"the merge names the chosen session's branch",
       [&](Workspace&) {
         // Session "Nummer k" works on branch feat/k-1.
         const std::size_t n = std::stoul(pointed.substr(pointed.rfind(' ') + 1)) - 1;
         // For "Nummer 2" the text after the last space is 2, less one is 1, so the button must
         // read "Merge feat/1 into main".
         EXPECT_TRUE(tw_test::drawn("Merge feat/" + std::to_string(n) + " into main", tw_test::runs_of(review())))
             << "the merge offered is not the pointed session's";
         EXPECT_TRUE(save_screenshot(window_shots::folder() / "review-1280x720-merge.png"));
       },
       [](Workspace&) { return true; }},
  };
  int waited = 0;
  // The callback writes the drawn session texts to stderr and saves a screenshot, which shows what
  // was on the screen if the road is not walked to its end.
  EXPECT_EQ(window_shots::run_road(road, Launch{.size = std::pair{1280, 720}}, waited, [&] {
              for (const auto& r : session_runs()) std::cerr << "drawn: " << r.text << "\n";
              (void)save_screenshot(window_shots::folder() / "review-1280x720-late.png");
            }),
            road.size());
}

}  // namespace
}  // namespace tarnwick::app
