// The main area's views in the real window (under xvfb-run), in the three
// themes: the empty state of a workspace with projects and no session
// selected, a live session split with a document at three divider places,
// the peek window, and the stage rail of a guided session's chat column.
// The panes are real tmux sessions on a private server; the screenshots go
// into <build>/screenshots/ to be looked at.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <platform/process.hpp>
#include <platform/window/png_io.hpp>
#include <tarnwick_app/viewer/doc_loader.hpp>
#include <tarnwick_app/viewer/mermaid_loader.hpp>
#include <tarnwick_app/viewer/pictures.hpp>
#include <platform/window/fonts.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/views/chat_loader.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/conversations/chat.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/store/store.hpp>
#include "chat_fixture.hpp"
#include "band_picture.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "workspace_fixture.hpp"
#include "window_shots.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;
using tarnwick_core::ui_state::MainMode;

// These ids tie the fixtures together: the tmux session names are derived from the first three,
// and the plan file's name ends in the first eight characters of GUIDED. CONVERSATION is both the
// guided session's agent_session_id and the name of its transcript file.
constexpr const char* GUIDED = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr const char* LIVE = "bbbbbbbb-2222-4222-8222-222222222222";
constexpr const char* PEEKED = "cccccccc-3333-4333-8333-333333333333";
constexpr const char* CONVERSATION = "11111111-2222-4333-8444-555555555555";


// A tmux command on Tarnwick's own server (in the test's TMUX_TMPDIR).
bool tmux(std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"tmux", "-L", "tarnwick"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env_unset = {"TMUX"};
  c.timeout = std::chrono::seconds(10);
  auto out = platform::process::run(c);
  return out && out->ok() && (args.front() != "list-clients" || !out->out.empty());
}

using frame_test::drawn_child;

// ImGui keeps a window's record after it is no longer drawn, so finding it by name is not enough;
// Active tells that it was submitted in the current frame.
bool drawn_window(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w && w->Active;
}

class MainAreaWindow : public ::testing::Test {
 protected:
  // The folders the window reads, in the test's home; the old values come back after.
  void SetUp() override {
    // This check comes before any environment change. The failure returns from SetUp with started_
    // still false, and gtest calls TearDown all the same.
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    const fs::path h = home_.path();
    // The first frame starts an update check: a closed port on loopback answers it at once.
    const std::vector<std::pair<std::string, std::string>> folders = {
        {"HOME", h},
        {"XDG_DATA_HOME", h / "data"},
        {"XDG_STATE_HOME", h / "state"},
        {"TARNWICK_HOME", h / "tarnwick"},
        {"TMUX_TMPDIR", h},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"TARNWICK_UPDATE_HOST", "127.0.0.1:9"}};
    env_.set(folders);
    started_ = true;
  }
  void TearDown() override {
    // Before the environment is set, the socket name "tarnwick" would resolve in the user's own
    // tmux folder, and kill-server would end the sessions running there. started_ keeps this call
    // to the case where TMUX_TMPDIR points into the test's home.
    if (started_) (void)tmux({"kill-server"});
  }
  tw_test::TempHome home_;
  // Declared after home_, so it is destroyed first and the variables no longer name the temp
  // folder when home_ goes. TearDown runs before both, while TMUX_TMPDIR still leads to the test's
  // server.
  tw_test::ScopedEnv env_;
  bool started_ = false;
};

using window_shots::Shot;

TEST_F(MainAreaWindow, TheEmptyStateSplitPeekAndStageRailInTheThreeThemes) {
  // Two projects: "tarnwick-site" with two shell sessions, "bakery" with a guided one.
  const fs::path site = home_.path() / "site";
  const fs::path bakery = home_.path() / "bakery";
  for (const fs::path& folder : {site, bakery}) {
    fs::create_directories(folder);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"init", "-q", "-b", "main"}, {"config", "user.email", "t@example.invalid"}, {"config", "user.name", "t"}}) {
      ASSERT_TRUE(tarnwick_core::git::git_in(folder, args));
    }
  }
  const fs::path doc = site / "docs" / "release-plan.md";
  // The document holds a relative picture link, a valid diagram and a second diagram whose arrow
  // leads nowhere, so the split shots show both a drawn diagram and a malformed one.
  tw_test::write_file(doc,
                      "# Release plan\n\n1. Freeze the grid model\n2. Write the notes\n\n![The grid](img/grid.png)\n\n"
                      "```mermaid\ngraph LR\n  Freeze[Freeze the model] --> Notes[Write the notes] --> Ship\n```\n\n"
                      "```mermaid\ngraph LR\n  A --->>> \n```\n");
  fs::create_directories(doc.parent_path() / "img");
  ASSERT_TRUE(platform::window::png_io::write_file(doc.parent_path() / "img" / "grid.png", tw_test::band_picture(240, 80)));
  // The three marks, done, in progress and open, all occur in the checklist. The file name is the
  // session name in lower case with hyphens, then the start of GUIDED; keep it in step with both.
  tw_test::write_file(bakery / "docs" / "plans" / "bakery-site-aaaaaaaa.md",
        "# Bakery site\n\n## Checklist\n\n1. [x] Page with the name and the hours\n2. [x] Map of the shop\n"
        "3. [~] Contact form\n4. [ ] Photos of the bread\n5. [ ] Menu page\n");

  tarnwick_core::store::Store store;
  store.path = home_.path() / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  for (auto [id, name, path] : {std::tuple{"p1", "tarnwick-site", site}, std::tuple{"p2", "bakery", bakery}}) {
    tarnwick_core::model::Project p;
    p.id = id;
    p.name = name;
    p.path = path;
    store.state.projects.push_back(p);
  }
  struct Row {
    const char* id;
    const char* project;
    const char* name;
    Agent agent;
    fs::path cwd;
  };
  for (const Row& row : {Row{LIVE, "p1", "Fix the build", Agent::Shell, site},
                         Row{PEEKED, "p1", "Release notes", Agent::Shell, site},
                         Row{GUIDED, "p2", "Bakery site", Agent::ClaudeCode, bakery}}) {
    tarnwick_core::model::Session s;
    s.id = row.id;
    s.project_id = row.project;
    s.name = row.name;
    s.agent = row.agent;
    s.cwd = row.cwd;
    // The same function names the tmux sessions started below, which is how a stored session and
    // its live pane come to match.
    s.tmux_name = tarnwick_core::model::tmux_name_for(row.id);
    s.created_at = s.updated_at = "2026-12-17T12:00:00.000000000Z";
    // row.id is a plain char pointer, so one side is made a std::string to compare the text and
    // not the addresses.
    if (row.id == std::string(GUIDED)) {
      s.agent_session_id = CONVERSATION;
      s.guide = tarnwick_core::guide::GuideState{tarnwick_core::guide::Stage::Build};
    }
    store.state.sessions.push_back(s);
  }
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;  // the mode chooser stays shut
  store.state.ui.sidebar_visible = true;
  store.state.ui.metrics_visible = false;
  // The walk is not given this store object: the projects, sessions and settings reach the window
  // only through the state file, so it has to be written before the walk starts.
  ASSERT_TRUE(store.write_state(false));
  const fs::path claude = home_.path() / ".claude" / "projects";
  tw_test::write_file(claude / tarnwick_core::chat::cwd_folder(bakery) / (std::string(CONVERSATION) + ".jsonl"),
        tw_test::claude_line("user", "A one-page site for my bakery, with opening hours and a map.") +
            tw_test::claude_line("assistant", "I made index.html with the name, the hours and a map. Next comes the contact form."));

  // The live panes: each session's tmux session, with some coloured output.
  const std::vector<std::pair<const char*, std::string>> panes = {
      {LIVE,
       "printf '\\033[1;34m$\\033[0m make test\\n\\033[32m[ OK ]\\033[0m parser (12 tests)\\n"
       "\\033[32m[ OK ]\\033[0m store (31 tests)\\n\\033[31m[FAIL]\\033[0m grid: page index past the last page\\n'; exec sh"},
      {PEEKED, "printf '\\033[1;33mRelease notes\\033[0m\\n- the grid keeps its page\\n- the split keeps its divider\\n'; exec sh"},
      {GUIDED, "exec sh"}};
  for (const auto& [id, script] : panes) {
    // -f /dev/null keeps tmux configuration files out of the picture. It matters on the first
    // call, which starts the server; the later ones join it.
    ASSERT_TRUE(tmux({"-f", "/dev/null", "new-session", "-d", "-s", tarnwick_core::model::tmux_name_for(id), "-x", "120",
                      "-y", "40", "sh", "-c", script}))
        << id;
  }
  // Both sides must agree: the workspace says the pane is attached, and the server lists a client
  // for it. tmux is only started once the first holds. The "=" asks for an exact session name,
  // where tmux would otherwise accept a prefix.
  auto pane_live = [](Workspace& ws, const char* id) {
    return ws.pane_attached(id) && tmux({"list-clients", "-t", "=" + tarnwick_core::model::tmux_name_for(id)});
  };

  // Each shot has a file name, a step that arranges the workspace, a condition to wait for and the
  // checks made once it holds. Solar gives six shots (empty, three splits, peek, rail), Mono and
  // Glass four each, 14 in all. Order matters: only the first shot of a round sets the theme, and
  // the later ones build on the state left before them.
  std::vector<Shot> shots;
  for (const auto& round : {std::pair{theme::UiTheme::Solar, "solar"}, std::pair{theme::UiTheme::Mono, "mono"},
                             std::pair{theme::UiTheme::Glass, "glass"}}) {
    const theme::UiTheme look = round.first;
    const std::string suffix = std::string(round.second) + ".png";
    shots.push_back({"main-empty-projects-" + suffix,
                     [look](Workspace& ws) {
                       ws.set_theme(look);
                       // The rail shot that ends a round leaves the mode at Vibecoding, so the
                       // next round has to put it back.
                       ws.store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
                       ws.peek_open = false;
                       ws.doc_viewer.reset();
                       ws.main_mode = MainMode::Single;
                       ws.selected_id.reset();
                     },
                     [](Workspace& ws) { return !ws.selected_id && ws.main_mode == MainMode::Single; },
                     [](Workspace& ws) { EXPECT_FALSE(ws.store.state.projects.empty()); }});
    // The split at the middle; the narrowest and widest places in the first theme.
    const std::vector<float> ratios = look == theme::UiTheme::Solar ? std::vector{0.5f, 0.2f, 0.8f} : std::vector{0.5f};
    for (float ratio : ratios) {
      // The middle place keeps the short name: 0.5 gives "main-split-solar.png" and 0.2 gives
      // "main-split-0.2-solar.png". Comparing floats with == works here because the value is the
      // very literal from the list.
      const std::string file = ratio == 0.5f ? "main-split-" + suffix : fmt::format("main-split-{}-{}", ratio, suffix);
      shots.push_back({file,
                       [ratio, doc](Workspace& ws) {
                         // The session is selected before the document is opened, because the
                         // viewer is expected to carry the selected session's id. The later split
                         // shots find LIVE selected already and skip this.
                         if (ws.selected_id != LIVE) ws.select_session(LIVE);
                         ws.open_doc(doc);
                         ws.doc_ratio = ratio;
                       },
                       [ratio, pane_live](Workspace& ws) {
                         // The divider lies at the ratio's share of the split from its right edge.
                         const ImGuiWindow* left = drawn_child("split-left");
                         const ImGuiWindow* right = drawn_child("split-right");
                         if (!left || !right || !pane_live(ws, LIVE)) return false;
                         const float edge = right->Pos.x + right->Size.x;
                         // With the left pane at 300, the right edge at 1300 and a ratio of 0.2,
                         // the divider lies at 1300 - 1000 * 0.2 = 1100. The right pane starts 3
                         // pixels after it, at 1103, and one pixel of difference is allowed for
                         // rounding.
                         const float divider = edge - (edge - left->Pos.x) * ratio;
                         if (std::abs(right->Pos.x - 3 - divider) > 1.0f) return false;
                         // The document, its picture and its diagram drawn.
                         if (!ws.doc_viewer || !std::holds_alternative<doc_view::Loaded>(ws.doc_viewer->state)) return false;
                         // Nothing pending is also true before anything was asked for, so the
                         // loaders must first show entries; only then does the last line mean that
                         // the pictures are finished.
                         if (doc_loader::DocLoader::shared()->under(ws.doc_viewer->base).empty()) return false;
                         // Diagrams are waited for only where a renderer script is found;
                         // elsewhere this condition could never be met.
                         if (mermaid_loader::renderer_script() && mermaid_loader::MermaidLoader::shared()->entries() == 0)
                           return false;
                         return !pictures::has_pending();
                       },
                       [doc](Workspace& ws) {
                         ASSERT_TRUE(ws.doc_viewer);
                         EXPECT_EQ(ws.doc_viewer->session_id, LIVE);
                         EXPECT_EQ(ws.doc_viewer->path, doc);
                       }});
    }
    shots.push_back({"main-peek-" + suffix,
                     [](Workspace& ws) {
                       ws.doc_viewer.reset();
                       ws.main_mode = MainMode::Office;
                       ws.peek(PEEKED);
                     },
                     [pane_live](Workspace& ws) { return drawn_window("office-peek") && pane_live(ws, PEEKED); },
                     [](Workspace& ws) {
                       EXPECT_TRUE(ws.peek_open);
                       // Peeking also selects the session, though the main area stays in Office
                       // mode.
                       EXPECT_EQ(ws.selected_id, PEEKED);
                       EXPECT_NE(drawn_child("peek-session"), nullptr);
                     }});
    shots.push_back({"main-rail-" + suffix,
                     [](Workspace& ws) {
                       ws.peek_open = false;
                       // Set to Single on purpose: the condition below waits for Chat, so the
                       // workspace itself has to make the switch for a guided session in
                       // Vibecoding mode.
                       ws.main_mode = MainMode::Single;
                       ws.store.state.settings.app_mode = tarnwick_core::settings::AppMode::Vibecoding;
                       ws.selected_id = GUIDED;
                     },
                     [](Workspace& ws) {
                       auto* loader = dynamic_cast<chat_loader::ChatLoader*>(ws.chat.get());
                       if (!loader || ws.main_mode != MainMode::Chat) return false;
                       const auto* plan = loader->plans.value(GUIDED);
                       const auto* ports = loader->listeners.value(GUIDED);
                       const auto* turns = loader->turns.value(GUIDED);
                       // The plan must be present at every level, since its items are to be drawn.
                       // For the ports and the turns any answer is enough, even a failed one: the
                       // checks below then report it, where waiting for success would only run out
                       // of time.
                       if (!plan || !*plan || !**plan || !ports || !turns) return false;
                       // The plan's fold opened, as a click on its header does.
                       ImGuiWindow* rail = drawn_child("chat_stages");
                       if (!rail) return false;
                       // ImGui keeps a fold's open state in the storage of the window that draws
                       // it, so the id must be made by the rail itself; "###" makes it independent
                       // of the visible header text. The change shows when the rail is next drawn,
                       // so this pass still returns false and a later one succeeds.
                       if (!drawn_child("plan_items")) rail->StateStorage.SetInt(rail->GetID("###plan"), 1);
                       return drawn_child("plan_items") != nullptr;
                     },
                     [](Workspace& ws) {
                       auto* loader = dynamic_cast<chat_loader::ChatLoader*>(ws.chat.get());
                       ASSERT_NE(loader, nullptr);
                       const auto* ports = loader->listeners.value(GUIDED);
                       ASSERT_NE(ports, nullptr);
                       EXPECT_TRUE(*ports) << "the preview was read from the guided session's pane";
                       const auto* turns = loader->turns.value(GUIDED);
                       ASSERT_NE(turns, nullptr);
                       EXPECT_TRUE(*turns) << "the conversation was read";
                       // Still the stage written to the state file: showing the rail must not move
                       // the guide on.
                       EXPECT_EQ(ws.store.session(GUIDED)->guide->stage, tarnwick_core::guide::Stage::Build);
                     }});
  }

  window_shots::Walk how;
  how.settle = 15;  // for the panes' output to arrive
  EXPECT_EQ(window_shots::walk(shots, how), shots.size());
  // The window's fonts went with it: later frames in this process use the default font.
  EXPECT_EQ(platform::window::fonts::current().body, nullptr);
  EXPECT_EQ(platform::window::fonts::current().heading, nullptr);
  for (const Shot& shot : shots) EXPECT_TRUE(fs::exists(window_shots::folder() / shot.file)) << shot.file;
}

}  // namespace
}  // namespace tarnwick::app
