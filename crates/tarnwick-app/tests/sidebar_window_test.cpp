// The sidebar in the real window (under xvfb-run): three projects, one with
// an icon, one hidden, sessions with a pin, a terminal and a hidden one,
// drawn in the three themes and saved as <build>/screenshots/sidebar-*.png
// to be looked at; and every change of a session or project made as the
// program makes it, shown by the very next frame.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include <platform/process.hpp>
#include <platform/window/png_io.hpp>
#include <platform/window/raw_input.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/sidebar/actions.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/store/store.hpp>

#include "drawn_text.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;

tarnwick_core::model::Session session(std::string id, std::string project, std::string name) {
  tarnwick_core::model::Session s;
  s.id = std::move(id);
  s.project_id = std::move(project);
  s.name = std::move(name);
  s.cwd = "/tmp";
  s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
  s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
  return s;
}

class SidebarWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    env_.set(tw_test::window_folders(home_.path()));
    tarnwick_core::store::Store store;
    store.path = home_.path() / "tarnwick" / "state.json";
    fs::create_directories(store.path.parent_path());
    store.state.settings.app_mode = tarnwick_core::settings::AppMode::Vibecoding;
    const fs::path icon = home_.path() / "icon.svg";
    std::ofstream(icon) << "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
                           "<circle cx='8' cy='8' r='7' fill='#e0533d'/></svg>";
    const char* names[] = {"website", "Straße api", "archive"};
    for (int p = 0; p < 3; ++p) {
      tarnwick_core::model::Project project;
      project.id = "p" + std::to_string(p);
      project.name = names[p];
      project.path = home_.path();
      store.state.projects.push_back(project);
    }
    store.state.projects[1].icon = icon;
    store.state.projects[2].hidden = true;
    auto& sessions = store.state.sessions;
    sessions.push_back(session("aaaaaaaa-1111-4111-8111-111111111111", "p0", "Fix the login form"));
    sessions.push_back(session("bbbbbbbb-2222-4222-8222-222222222222", "p0", "Write the release notes"));
    sessions.push_back(session("cccccccc-3333-4333-8333-333333333333", "p0", "Old experiment"));
    sessions.push_back(session("dddddddd-4444-4444-8444-444444444444", "p1", "Rate limits"));
    sessions.back().pinned = true;
    sessions.push_back(session("eeeeeeee-5555-4555-8555-555555555555", "p1", "shell"));
    sessions.back().agent = Agent::Shell;
    sessions[2].hidden = true;
    ASSERT_TRUE(store.write_state(false));
  }
  tw_test::TempHome home_;
  tw_test::ScopedEnv env_;
};

TEST_F(SidebarWindow, ThreeThemes) {
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  const theme::UiTheme themes[] = {theme::UiTheme::Solar, theme::UiTheme::Mono, theme::UiTheme::Glass};
  const char* files[] = {"sidebar-solar.png", "sidebar-mono.png", "sidebar-glass.png"};
  double now = 0;
  int frame = 0, shot = 0;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  // The intro ends at 3.5 s of this clock; from then each theme gets a few
  // frames (its icon decodes off the frame thread) before its picture.
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    now = frame < 4 ? 1.0 * frame : 3.6 + 0.1 * frame;
    if (f.workspace && frame >= 6 && frame % 6 == 0 && shot < 3) {
      EXPECT_TRUE(save_screenshot(dir / files[shot]));
      if (++shot < 3) f.workspace->set_theme(themes[shot]);
      else platform::window::raw_input::request_close();
    } else if (f.workspace && frame == 5) {
      f.workspace->set_theme(themes[0]);
    }
    return frame < 200;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  ASSERT_EQ(shot, 3) << "every theme was drawn";
  std::ifstream in(dir / files[1], std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = platform::window::png_io::decode(bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1280u);
}

// The texts the sidebar showed in the last frame (its child windows'; a
// text clipped away is not read).
std::vector<tw_test::DrawnRun> sidebar_runs() {
  ImVector<ImDrawList*> lists;
  for (ImGuiWindow* w : GImGui->Windows) {
    if (w->Active && std::string_view(w->Name).find("/sidebar_") != std::string_view::npos &&
        w->DrawList->VtxBuffer.Size > 0) {
      lists.push_back(w->DrawList);
    }
  }
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = lists.Data;
  data.CmdListsCount = lists.Size;
  return platform::window::drawn_text::runs(&data, true);
}

// The top of the first shown text holding `text` (spaces aside). Long names
// are cut with an ellipsis and project names shown in capitals, so the
// checks name what is shown: "Write the release", "STRASSE API".
std::optional<float> top_of(std::string_view text, const std::vector<tw_test::DrawnRun>& runs) {
  const auto run = tw_test::drawn_words(text, runs);
  return run ? std::optional(run->box.Min.y) : std::nullopt;
}

// Whether `first` is shown above `second`.
bool above(std::string_view first, std::string_view second, const std::vector<tw_test::DrawnRun>& runs) {
  const auto a = top_of(first, runs), b = top_of(second, runs);
  return a && b && *a < *b;
}

// The first run holding `text`, spaces left out of both (the gaps between
// glyphs are read as spaces): the whole run as it was drawn, without spaces.
std::optional<std::string> run_holding(std::string_view text, const std::vector<tw_test::DrawnRun>& runs) {
  auto bare = [](std::string_view t) {
    std::string out(t);
    std::erase(out, ' ');
    return out;
  };
  const std::string wanted = bare(text);
  for (const auto& r : runs) {
    if (std::string all = bare(r.text); all.find(wanted) != std::string::npos) return all;
  }
  return std::nullopt;
}

using frame_test::tmux;

constexpr std::string_view LONG_NAME = "表 ┌ 🚀 a very long name that no sidebar row has room for ═══ 长长长长";

const std::string LOGIN = "aaaaaaaa-1111-4111-8111-111111111111";
const std::string NOTES = "bbbbbbbb-2222-4222-8222-222222222222";
const std::string LIMITS = "dddddddd-4444-4444-8444-444444444444";
const std::string BOXES = "ffffffff-6666-4666-8666-666666666666";
const std::string FRESH = "99999999-7777-4777-8777-777777777777";

// One change made as the program makes it (through the Workspace's own
// calls, or the real status thread's report), and what the next frame's
// sidebar must show. `ready` (when set) holds the change back until it is
// true of the Workspace, for a change that comes from outside, and is then
// checked in that very frame.
struct Change {
  std::string name;
  std::function<void(Workspace&)> make;
  std::function<bool(const Workspace&)> ready;
  std::function<bool(const std::vector<tw_test::DrawnRun>&)> shown;
};

// The sidebar keeps its rows and sums between frames and looks at nothing
// when nothing changed: each change below, of a session's text, place,
// flags, existence or life and of a project's place and flag, must still
// show on the frame right after it, never later.
TEST_F(SidebarWindow, EveryChangeShowsOnTheNextFrame) {
  // A session whose name holds box drawing, CJK and an emoji from the start,
  // so its glyphs are in the atlas before it is renamed with the same ones.
  {
    auto store = tarnwick_core::store::Store::load_from(home_.path() / "tarnwick" / "state.json");
    ASSERT_TRUE(store);
    store->state.sessions.push_back(session(BOXES, "p1", "┌ 表 🚀"));
    ASSERT_TRUE(store->write_state(false));
  }
  auto write = [](Workspace& ws) { ASSERT_TRUE(ws.store.write_state(false)); };
  const std::vector<Change> changes = {
      {"a session renamed", [](Workspace& ws) { ASSERT_TRUE(tarnwick_core::session::rename(ws.store, BOXES, "表 ┌ 🚀")); },
       {}, [](const auto& runs) { return tw_test::drawn_words("表 ┌ 🚀", runs) && !tw_test::drawn_words("┌ 表 🚀", runs); }},
      // A name longer than its row is cut at a character with "…"; the same
      // row given a short name again shows it whole.
      {"a session renamed to a name longer than its row",
       [](Workspace& ws) {
         ASSERT_TRUE(tarnwick_core::session::rename(ws.store, BOXES, std::string(LONG_NAME)));
       },
       {}, [](const auto& runs) {
         const auto cut = run_holding("表 ┌ 🚀 a very long", runs);
         return cut && cut->ends_with("…") && cut->find("═══长长") == std::string::npos;
       }},
      {"a session renamed back to a short name",
       [](Workspace& ws) { ASSERT_TRUE(tarnwick_core::session::rename(ws.store, BOXES, "表 ┌ 🚀")); }, {},
       [](const auto& runs) {
         const auto whole = run_holding("表 ┌ 🚀", runs);
         return whole && !whole->ends_with("…") && !run_holding("a very long", runs);
       }},
      {"a session pinned", [](Workspace& ws) { ws.handle_sidebar(sidebar::SetPinned{NOTES, true}); }, {},
       [](const auto& runs) { return above("Write the release", "Fix the login form", runs); }},
      {"a session unpinned", [](Workspace& ws) { ws.handle_sidebar(sidebar::SetPinned{NOTES, false}); }, {},
       [](const auto& runs) { return above("Fix the login form", "Write the release", runs); }},
      {"a session hidden", [](Workspace& ws) { ws.handle_sidebar(sidebar::SetSessionHidden{NOTES, true}); }, {},
       [](const auto& runs) {
         return tw_test::drawn_words("Hidden (2)", runs) && !tw_test::drawn_words("Write the release", runs);
       }},
      {"a session shown again", [](Workspace& ws) { ws.handle_sidebar(sidebar::SetSessionHidden{NOTES, false}); }, {},
       [](const auto& runs) {
         return tw_test::drawn_words("Hidden (1)", runs) && tw_test::drawn_words("Write the release", runs);
       }},
      {"a session added",
       [&](Workspace& ws) {
         ASSERT_TRUE(ws.store.add_session(session(FRESH, "p0", "Brand new 表")));
         write(ws);
       },
       {}, [](const auto& runs) { return above("WEBSITE", "Brand new", runs) && above("Brand new", "STRASSE API", runs); }},
      {"a session moved to another project",
       [&](Workspace& ws) {
         auto moved = *ws.store.session(FRESH);
         moved.project_id = "p1";
         ASSERT_TRUE(ws.store.update_session(moved));
         write(ws);
       },
       {}, [](const auto& runs) { return above("Rate limits", "Brand new", runs) && above("STRASSE API", "Brand new", runs); }},
      {"a session removed",
       [&](Workspace& ws) {
         ASSERT_TRUE(ws.store.remove_session(FRESH));
         write(ws);
       },
       {}, [](const auto& runs) { return !tw_test::drawn_words("Brand new", runs) && tw_test::drawn_words("Rate limits", runs); }},
      {"a project moved", [](Workspace& ws) { ws.handle_sidebar(sidebar::MoveProject{"p1", 0}); }, {},
       [](const auto& runs) { return above("STRASSE API", "WEBSITE", runs) && above("Rate limits", "Fix the login form", runs); }},
      {"a project hidden", [](Workspace& ws) { ws.handle_sidebar(sidebar::SetProjectHidden{"p0", true}); }, {},
       [](const auto& runs) { return tw_test::drawn_words("Hidden projects (2)", runs) && !tw_test::drawn_words("Fix the login form", runs); }},
      {"a project shown again", [](Workspace& ws) { ws.handle_sidebar(sidebar::SetProjectHidden{"p0", false}); }, {},
       [](const auto& runs) { return tw_test::drawn_words("Hidden projects (1)", runs) && tw_test::drawn_words("Fix the login form", runs); }},
      // The session's tmux session started on the program's own server: the
      // status thread reports it alive, and the foot counts it.
      {"a session came alive",
       [](Workspace& ws) {
         ASSERT_TRUE(tmux({"new-session", "-d", "-s", ws.store.session(LIMITS)->tmux_name, "-x", "80", "-y", "24"}));
       },
       [](const Workspace& ws) {
         const auto status = ws.statuses.find(LIMITS);
         return status != ws.statuses.end() && status->second == Status::Active;
       },
       [](const auto& runs) { return tw_test::drawn_words("1 active", runs).has_value(); }},
      {"a session ended", [](Workspace& ws) { ASSERT_TRUE(tmux({"kill-session", "-t", "=" + ws.store.session(LIMITS)->tmux_name})); },
       [](const Workspace& ws) {
         const auto status = ws.statuses.find(LIMITS);
         return status != ws.statuses.end() && status->second != Status::Active;
       },
       [](const auto& runs) { return tw_test::drawn_words("0 active", runs).has_value(); }},
  };
  double now = 0;
  int frame = 0;
  std::size_t step = 0;
  bool made = false;  // the current step's change is made; the next frame must show it
  std::vector<std::string> failures;
  std::string last_texts;
  // Real time for the status thread's reports: at most two minutes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    now = frame < 4 ? 1.0 * frame : 3.6 + 0.02 * frame;
    if (std::chrono::steady_clock::now() > deadline || step == changes.size()) return false;
    if (!f.workspace) return true;
    Workspace& ws = *f.workspace;
    const std::vector<tw_test::DrawnRun> runs = sidebar_runs();
    last_texts.clear();
    for (const auto& r : runs) last_texts += r.text + " | ";
    // The list as written, its glyphs in the atlas, before the first change.
    if (step == 0 && !made && !(tw_test::drawn_words("┌ 表 🚀", runs) && tw_test::drawn_words("0 active", runs))) return true;
    const Change& c = changes[step];
    if (made && (!c.ready || c.ready(ws))) {
      if (!c.shown(runs)) failures.push_back(c.name + " did not show on the next frame; it showed: " + last_texts);
      made = false;
      ++step;
      return step < changes.size();
    }
    if (!made) {
      c.make(ws);
      made = true;
    }
    return true;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  (void)tmux({"kill-server"});
  EXPECT_EQ(step, changes.size()) << "stopped at \"" << (step < changes.size() ? changes[step].name : "") << "\"; the sidebar showed: "
                                  << last_texts;
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace tarnwick::app
