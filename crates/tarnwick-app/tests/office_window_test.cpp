// The office view in the real window (under xvfb-run), in the three themes:
// projects as rooms with a session in every state (working, finished with
// changes, asking permission and a question, an error, no state yet, a
// shell, resumable, stopped), a stuck mark and a project icon, the waiting
// card, "Office only", the peek window, the three other worlds, and the
// empty office. The sessions' states come from the real sources: tmux
// sessions on the private server and hook token files written as the hooks
// write them. The screenshots go into <build>/screenshots/ to be looked at.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <platform/process.hpp>
#include <platform/window/png_io.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/office/office_view/screen.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/store/store.hpp>
#include "chat_fixture.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "window_shots.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;
using tarnwick_core::office::World;
using tarnwick_core::ui_state::MainMode;

// Runs one tmux command on the server with the socket name "tarnwick", apart from the user's
// default one. TMUX is unset so that a tmux around the test run plays no part. False covers both a
// command that could not be run and one that failed.
bool tmux(std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"tmux", "-L", "tarnwick"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env_unset = {"TMUX"};
  c.timeout = std::chrono::seconds(10);
  auto out = platform::process::run(c);
  return out && out->ok();
}

// The frame's child window called `name` (the last part of its path), drawn.
bool drawn_child(std::string_view name) {
  // Dear ImGui names a child window after its parent, a slash, its own name, an underscore and an
  // id in hex. Looking for "/office-debate-card_" therefore works under any parent and does not
  // match a longer name that merely starts the same.
  const std::string tail = "/" + std::string(name) + "_";
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::string_view(w->Name).find(tail) != std::string_view::npos && w->Active) return true;
  return false;
}

// ImGui keeps a window in its list after it stops being drawn, so finding it is not enough: Active
// tells whether the current frame uses it. A window never opened is null.
bool drawn_window(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w && w->Active;
}

class OfficeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_FAIL returns from SetUp at once. GoogleTest then skips the test body but still calls
    // TearDown, which is why started_ is set last.
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    env_.set(tw_test::window_folders(home_.path()));
    // Makes git ignore the machine's system-wide configuration, so that the repositories behave
    // alike everywhere.
    env_.set("GIT_CONFIG_NOSYSTEM", "1");
    started_ = true;
  }
  void TearDown() override {
    // The result is dropped because the command also fails when no server is running. TearDown
    // comes before the members are destroyed, so the temporary home and environment are still in
    // place here.
    if (started_) (void)tmux({"kill-server"});
  }
  // Declared before env_, so it is destroyed after it: the environment is restored first and the
  // folder it pointed to goes last.
  tw_test::TempHome home_;
  tw_test::ScopedEnv env_;
  bool started_ = false;
};

using window_shots::Shot;

// One session of the office: its id, project, name, agent, live or not,
// and the hook token its agent last wrote.
struct Row {
  std::string id, project, name;
  Agent agent;
  // A live row gets a real tmux session; the others have just their entry in the store.
  bool live;
  // No value means that no token file is written, and then states_in does not wait for a state
  // either.
  std::optional<std::string> token;
  bool resumable = false;
};

// The store, repositories, tmux sessions and tokens are made first, then a list of shots, and
// walk() runs them in one window. A shot has a file name, a step that changes the workspace and a
// check that tells when it is ready. Steps build on what earlier shots left, so their order
// matters.
TEST_F(OfficeWindow, RoomsWorldsCardsAndPeekInTheThreeThemes) {
  const fs::path h = home_.path();
  // The first project is also called "tarnwick", so its folder is this same directory and
  // state.json lies inside that project's work tree.
  const fs::path state_dir = h / "tarnwick";
  fs::create_directories(state_dir);
  tarnwick_core::store::Store store;
  store.path = state_dir / "state.json";
  // The order counts: the icon is given to projects[2], the ledger, and the rows refer to the ids
  // p1 to p3.
  const std::vector<std::tuple<std::string, std::string>> projects = {
      {"p1", "tarnwick"}, {"p2", "bakery-site"}, {"p3", "ledger"}};
  for (const auto& [id, name] : projects) {
    const fs::path folder = h / name;
    fs::create_directories(folder);
    // The identity is set in each repository, so nothing depends on a global git configuration.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"init", "-q", "-b", "main"}, {"config", "user.email", "t@example.invalid"}, {"config", "user.name", "t"}})
      ASSERT_TRUE(tarnwick_core::git::git_in(folder, args));
    tarnwick_core::model::Project p;
    p.id = id;
    p.name = name;
    p.path = folder;
    store.state.projects.push_back(p);
  }
  // A project icon: a small orange square with a dark centre.
  platform::window::png_io::Image icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      // Both comparisons are strict, so the dark centre covers pixels 11 to 21 each way, 11 x 11
      // of the 32 x 32.
      const bool centre = x > 10 && x < 22 && y > 10 && y < 22;
      // Four bytes a pixel, row by row: pixel (11, 11) starts at byte (11 x 32 + 11) x 4 = 1452.
      auto* px = &icon.rgba[(y * 32 + x) * 4];
      px[0] = centre ? 40 : 240, px[1] = centre ? 30 : 120, px[2] = centre ? 20 : 30, px[3] = 255;
    }
  const auto png = platform::window::png_io::encode(icon);
  {
    // The block around the stream closes it, so the whole picture is on disk before the window
    // starts. Binary mode keeps the bytes unchanged.
    std::ofstream out(h / "ledger" / "icon.png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  store.state.projects[2].icon = h / "ledger" / "icon.png";

  // Ten sessions, eight of them live. Rows 0 and 2 are picked by index further down, for the
  // debate's author and the peek, so new rows belong after them.
  const std::vector<Row> rows = {
      {"a1100000-0000-4000-8000-000000000001", "p1", "Fix the parser", Agent::ClaudeCode, true, "busy"},
      {"a1200000-0000-4000-8000-000000000002", "p1", "Write release notes", Agent::ClaudeCode, true, "idle"},
      {"a1300000-0000-4000-8000-000000000003", "p1", "Migrate the store", Agent::Codex, true, "permission"},
      {"a1400000-0000-4000-8000-000000000004", "p1", "Shell", Agent::Shell, true, std::nullopt},
      {"b2100000-0000-4000-8000-000000000001", "p2", "Opening hours", Agent::ClaudeCode, true, "question"},
      {"b2200000-0000-4000-8000-000000000002", "p2", "Contact form", Agent::ClaudeCode, true, "error"},
      {"b2300000-0000-4000-8000-000000000003", "p2", "Menu page", Agent::ClaudeCode, true, std::nullopt},
      {"c3100000-0000-4000-8000-000000000001", "p3", "Old import", Agent::ClaudeCode, false, std::nullopt, true},
      {"c3200000-0000-4000-8000-000000000002", "p3", "Quarter report", Agent::Codex, false, std::nullopt},
      {"c3300000-0000-4000-8000-000000000003", "p3", "Tax rules", Agent::ClaudeCode, true, "busy"},
  };
  for (const Row& row : rows) {
    tarnwick_core::model::Session s;
    s.id = row.id;
    s.project_id = row.project;
    s.name = row.name;
    s.agent = row.agent;
    // Must agree with the folder names made from the projects list above.
    s.cwd = h / (row.project == "p1" ? "tarnwick" : row.project == "p2" ? "bakery-site" : "ledger");
    s.tmux_name = tarnwick_core::model::tmux_name_for(row.id);
    s.created_at = s.updated_at = "2026-12-17T12:00:00.000000000Z";
    // This id is what sets the resumable row apart from the stopped one; neither has a tmux
    // session.
    if (row.resumable) s.agent_session_id = "11111111-2222-4333-8444-555555555555";
    store.state.sessions.push_back(s);
    if (row.live) {
      // The empty configuration file keeps the user's tmux settings out. The closing "exec sh"
      // leaves a shell running, since the session would end as soon as printf was done.
      ASSERT_TRUE(tmux({"-f", "/dev/null", "new-session", "-d", "-s", s.tmux_name, "-x", "100", "-y", "30", "sh", "-c",
                        "printf 'working\\n'; exec sh"}));
    }
    if (row.token) {
      // The path is derived from the state folder and the session id, the way the hooks' files are
      // found, so the state reaches the window through a file and not through the store.
      const fs::path token = tarnwick_core::agent_state::token_path(tarnwick_core::agent_state::hook_dir(state_dir), row.id);
      tw_test::write_file(token, *row.token);
    }
  }
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  store.state.ui.sidebar_visible = true;
  store.state.ui.metrics_visible = false;
  // walk() is not given this store, so everything the window should show has to be on disk before
  // it starts.
  ASSERT_TRUE(store.write_state(false));

  const std::string busy = rows[0].id, needs = rows[2].id;
  // Answers false until all live rows are Active and all rows with a token have a state, so the
  // first picture does not show sessions as unmeasured. It uses rows by reference, so rows must
  // outlive the shots.
  auto states_in = [&](Workspace& ws) {
    // Every live session reported alive and the hook tokens read.
    for (const Row& row : rows) {
      auto live = ws.statuses.find(row.id);
      if (row.live && (live == ws.statuses.end() || live->second != Status::Active)) return false;
      // Asks whether some state has arrived, not which one.
      if (row.token && !ws.agent_states.contains(row.id)) return false;
    }
    return true;
  };

  std::vector<Shot> shots;
  // Seven shots for each of the three themes, and the empty office at the end: 22 pictures.
  for (const auto& [look, name] : {std::pair{theme::UiTheme::Solar, "solar"}, std::pair{theme::UiTheme::Mono, "mono"},
                                   std::pair{theme::UiTheme::Glass, "glass"}}) {
    const std::string suffix = std::string(name) + ".png";
    // The steps run after this loop is over, so they capture copies, not references to the loop's
    // variables.
    const theme::UiTheme t = look;
    shots.push_back({"office-rooms-" + suffix,
                     [t](Workspace& ws) {
                       ws.set_theme(t);
                       ws.peek_open = false;
                       ws.selected_id.reset();
                       if (ws.main_mode != MainMode::Office) {
                         ws.office_panels = std::pair(ws.sidebar_shown, ws.metrics_shown);
                         ws.main_mode = MainMode::Office;
                       }
                       // The "Office only" step below hides the panels just when nothing is
                       // remembered here, so a value left over would make it do nothing.
                       ws.office_panels.reset();
                       // From the second theme on, the shot before this one was in the battle
                       // world, so the plain office has to be set again.
                       ws.store.state.settings.office_world = World::Office;
                     },
                     states_in});
    // A debate of the working session waits for its author's resolution:
    // the card in the scene's lower-left corner.
    shots.push_back({"office-debate-" + suffix,
                     [busy, h](Workspace& ws) {
                       // A repeated call leaves an existing run alone. The next shot clears it, so
                       // each theme builds its own.
                       if (ws.debates().run) return;
                       namespace db = tarnwick_core::debate;
                       const db::ReviewerSpec codex{Agent::Codex, std::nullopt}, claude{Agent::ClaudeCode, std::nullopt};
                       db::Debate d;
                       d.author = busy;
                       d.reviewers = {codex, claude};
                       d.folder = "docs/plans/debate-a1100000";
                       const auto finding = [](std::uint32_t n, db::Label l) {
                         return db::Finding{n, l, "title", "plan", "evidence", "problem", "fix"};
                       };
                       // Two reports numbered 0, one from each reviewer, and a second one from
                       // codex numbered 1, which brings in finding 4.
                       d.filed = {{db::Report{{finding(1, db::Label::Important), finding(2, db::Label::Nit),
                                               finding(3, db::Label::Important)}}, codex, 0},
                                  {db::Report{{finding(1, db::Label::Nit)}}, claude, 0},
                                  {db::Report{{finding(1, db::Label::Important), finding(4, db::Label::Nit)}}, codex, 1}};
                       // Answers cover the four findings of the reports numbered 0, with each
                       // verdict used at least once. Finding 4 has none, which leaves something
                       // open while the phase is resolving.
                       d.answers = std::vector<db::Answer>{{{codex, 1}, db::Verdict::Rejected, "e", "r"},
                                                           {{codex, 2}, db::Verdict::Accepted, "e", "r"},
                                                           {{codex, 3}, db::Verdict::Partial, "e", "r"},
                                                           {{claude, 1}, db::Verdict::Accepted, "e", "r"}};
                       d.phase = db::Phase::resolving();
                       auto runner = debate_runner::DebateRunner::create(
                           (h / "tarnwick").string(), {busy, tarnwick_core::model::tmux_name_for(busy), "Fix the parser",
                                                       Agent::ClaudeCode});
                       // A failed ASSERT returns from this lambda alone, not from the test. No run
                       // is set then, so this shot's check cannot become true.
                       ASSERT_TRUE(runner);
                       ws.debates().run = debate_run::DebateRun{.debate = std::move(d),
                                                                .runner = std::move(*runner),
                                                                .phase_since = std::chrono::steady_clock::now(),
                                                                .show_grid = false};
                     },
                     [](Workspace& ws) { return ws.debates().run && drawn_child("office-debate-card"); }});
    shots.push_back({"office-only-" + suffix,
                     [](Workspace& ws) {
                       ws.debates().run.reset();
                       if (!ws.office_panels) {
                         // The panels' visibility is saved before both are switched off; the peek
                         // step puts them back from this pair.
                         ws.office_panels = std::pair(ws.sidebar_shown, ws.metrics_shown);
                         ws.sidebar_shown = ws.metrics_shown = false;
                       }
                     },
                     [](Workspace& ws) { return !ws.sidebar_shown; }});
    shots.push_back({"office-peek-" + suffix,
                     [needs](Workspace& ws) {
                       if (ws.office_panels) {
                         // Undoes "Office only" before the peek, so that this picture and the
                         // following ones have their panels again.
                         std::tie(ws.sidebar_shown, ws.metrics_shown) = *ws.office_panels;
                         ws.office_panels.reset();
                       }
                       // The session asking permission is a live one, so there is a tmux session
                       // for the pane to attach to. The check waits for both the window and the
                       // pane.
                       ws.peek(needs);
                     },
                     [needs](Workspace& ws) { return drawn_window("office-peek") && ws.pane_attached(needs); }});
    for (auto [world, label] : {std::pair{World::Orbital, "orbital"}, std::pair{World::City, "city"},
                                std::pair{World::Battle, "battle"}}) {
      // A plain copy for the lambda, as with the theme above.
      const World w = world;
      shots.push_back({fmt::format("office-{}-{}", label, suffix),
                       [w](Workspace& ws) {
                         // The peek window is still open from the shot before and would cover the
                         // world.
                         ws.peek_open = false;
                         ws.store.state.settings.office_world = w;
                       },
                       [](Workspace&) { return true; }});
    }
  }
  // Must stay last: it hides every project, and no step brings them back. The theme and the world
  // are set again because the loop ended in glass and battle.
  shots.push_back({"office-empty-solar.png",
                   [](Workspace& ws) {
                     ws.set_theme(theme::UiTheme::Solar);
                     ws.store.state.settings.office_world = World::Office;
                     for (auto& p : ws.store.state.projects) p.hidden = true;
                   },
                   [](Workspace&) { return true; }});

  window_shots::Walk how;
  // Holds for each shot, so a step that drops out of the office is reported with its file name.
  how.each = [](Workspace& ws, const Shot& shot) { EXPECT_EQ(ws.main_mode, MainMode::Office) << shot.file; };
  // Fewer than all shots means that the walk ended early, even if no single check failed.
  EXPECT_EQ(window_shots::walk(shots, how), shots.size());
}

}  // namespace
}  // namespace tarnwick::app
