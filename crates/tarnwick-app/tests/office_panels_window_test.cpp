// The office as a user meets it in the real window (under xvfb-run, on an X
// server of its own), driven by the X server's pointer and keyboard: the
// sidebar's "Office" opens it with the panels as they were and the strip
// offers "Office only"; the toggle hides both panels and brings them back;
// in a narrow window the status counts go on below instead of vanishing; a
// project's people wear its icon's colour; a panel hidden inside the office
// stays hidden after "Back to terminal"; and the uses of the office and the
// diff view are counted in telemetry.json. What the strip and the bars say
// is read from the frame's draw lists. Screenshots go to <build>/screenshots/.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <platform/process.hpp>
#include <platform/window/png_io.hpp>
#include <tarnwick_app/office/office_view/screen.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/telemetry/local.hpp>

#include "drawn_text.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "workspace_fixture.hpp"
#include "window_driver.hpp"
#include "window_shots.hpp"
// Last: the X headers it includes define names such as Status.
#include "private_x.hpp"
#undef Status

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::ui_state::MainMode;
using window_shots::Step;

constexpr const char* A = "a1100000-0000-4000-8000-000000000001";

using frame_test::tmux;

bool xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return tw_test::window_driver::tool(argv).has_value();
}

// Today's feature counts in telemetry.json, once it reads.
std::optional<tarnwick_core::telemetry::Features> features(const fs::path& dir) {
  std::ifstream in(dir / "telemetry.json");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto t = tarnwick_core::telemetry::local::from_text(text);
  if (!t || t->days.empty()) return std::nullopt;
  return t->days.rbegin()->second.features;
}

class OfficePanelsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    if (!tw_test::window_driver::tool({"xdotool", "version"})) FAIL() << "xdotool is missing (scripts/deps installs xdotool)";
    display_.emplace("1600x1000x24");
    if (!display_->ok()) GTEST_FAIL() << "Xvfb did not start";
    env_.set(tw_test::window_folders(home_.path()));
    env_.set("TARNWICK_TELEMETRY_HOST", "127.0.0.1:9");  // a report that goes out goes nowhere
    started_ = true;
  }
  void TearDown() override {
    if (started_) (void)tmux({"kill-server"});
  }
  tw_test::TempHome home_;
  tw_test::ScopedEnv env_;
  std::optional<tw_test::PrivateX> display_;
  bool started_ = false;
};

TEST_F(OfficePanelsWindow, TheStripTheToggleAndLeavingAsAUserMeetsThem) {
  const fs::path h = home_.path();
  const fs::path state_dir = h / "tarnwick";
  fs::create_directories(state_dir);
  // This user answered the usage notice in an earlier run.
  std::ofstream(state_dir / "telemetry.json")
      << R"({"install_id": "6f1e2d3c-4b5a-4978-8a1b-2c3d4e5f6a7b", "days": {}, "notice_seen": true})";
  tarnwick_core::store::Store store;
  store.path = state_dir / "state.json";
  for (const auto& [id, name] : {std::pair{"p1", "site"}, std::pair{"p2", "ledger"}}) {
    fs::create_directories(h / name);
    tarnwick_core::model::Project p;
    p.id = id;
    p.name = name;
    p.path = h / name;
    store.state.projects.push_back(p);
  }
  // The ledger's icon: orange with a dark centre, whose dark part is no colour.
  platform::window::png_io::Image icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      const bool centre = x > 10 && x < 22 && y > 10 && y < 22;
      auto* px = &icon.rgba[(y * 32 + x) * 4];
      px[0] = centre ? 40 : 240, px[1] = centre ? 30 : 120, px[2] = centre ? 20 : 30, px[3] = 255;
    }
  const auto png = platform::window::png_io::encode(icon);
  std::ofstream(h / "ledger" / "icon.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  store.state.projects[1].icon = h / "ledger" / "icon.png";
  const std::vector<std::pair<std::string, std::string>> rows = {{A, "p1"},
                                                                 {"a1200000-0000-4000-8000-000000000002", "p1"},
                                                                 {"b2100000-0000-4000-8000-000000000001", "p2"}};
  for (const auto& [id, project] : rows) {
    tarnwick_core::model::Session s;
    s.id = id;
    s.project_id = project;
    s.name = "Session " + id.substr(0, 2);
    s.cwd = h / (project == "p1" ? "site" : "ledger");
    s.tmux_name = tarnwick_core::model::tmux_name_for(id);
    s.created_at = s.updated_at = "2026-12-17T12:00:00.000000000Z";
    store.state.sessions.push_back(s);
    ASSERT_TRUE(tmux({"new-session", "-d", "-s", s.tmux_name, "-x", "100", "-y", "30", "sh", "-c", "exec sleep 600"}));
  }
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  store.state.settings.telemetry = true;
  store.state.ui.sidebar_visible = true;
  store.state.ui.metrics_visible = true;
  ASSERT_TRUE(store.write_state(false));

  Workspace* ws = nullptr;
  GLFWwindow* own = nullptr;
  const fs::path shots = window_shots::folder();
  auto screen = [&](ImVec2 at) {
    int wx = 0, wy = 0;
    glfwGetWindowPos(own, &wx, &wy);
    return ImVec2(float(wx) + at.x, float(wy) + at.y);
  };
  // A click on a text the last frame drew: the pointer goes there, the
  // button goes down in one frame and up in a later one.
  auto click_on = [&](const std::string& name, std::function<std::optional<tw_test::DrawnRun>()> find) {
    auto target = std::make_shared<ImVec2>();
    return std::vector<Step>{
        {"the pointer on " + name,
         [=, &screen, &display = *display_](Workspace&) {
           auto run = find();
           ASSERT_TRUE(run) << name << " is not drawn";
           *target = run->centre();
           const ImVec2 s = screen(*target);
           display.move(int(s.x), int(s.y));
         },
         [=](Workspace&) {
           const ImVec2 m = ImGui::GetIO().MousePos;
           return std::abs(m.x - int(target->x)) < 1.5f && std::abs(m.y - int(target->y)) < 1.5f;
         }},
        {"a press on " + name, [&display = *display_](Workspace&) { display.button(true); },
         [](Workspace&) { return ImGui::GetIO().MouseDown[0]; }},
        {"the release on " + name, [&display = *display_](Workspace&) { display.button(false); },
         [](Workspace&) { return !ImGui::GetIO().MouseDown[0]; }},
    };
  };
  // A run of exactly `text` inside the sidebar.
  auto sidebar_run = [](const char* text) {
    return [text]() -> std::optional<tw_test::DrawnRun> {
      const ImGuiWindow* sidebar = nullptr;
      for (const ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::string_view(w->Name).find("/sidebar_") != std::string_view::npos) sidebar = w;
      if (!sidebar) return std::nullopt;
      for (const auto& r : tw_test::drawn_runs())
        if (r.text == text && r.box.Max.x <= sidebar->Pos.x + sidebar->Size.x) return r;
      return std::nullopt;
    };
  };
  // The highest run of exactly `text` (the bars sit at the top).
  auto topmost = [](const char* text) {
    return [text]() -> std::optional<tw_test::DrawnRun> {
      std::optional<tw_test::DrawnRun> best;
      for (const auto& r : tw_test::drawn_runs())
        if (r.text == text && (!best || r.box.Min.y < best->box.Min.y)) best = r;
      return best;
    };
  };
  auto shows = [](const char* text) { return tw_test::drawn(text).has_value(); };
  // Holds for 15 frames in a row: the panels' easing is over and what is
  // drawn stands still.
  auto settled = [](std::function<bool(Workspace&)> holds) {
    auto frames = std::make_shared<int>(0);
    return [=](Workspace& w) {
      *frames = holds(w) ? *frames + 1 : 0;
      return *frames >= 15;
    };
  };
  const std::vector<const char*> labels = {"Working", "Needs you", "Finished", "Error", "Active", "Resumable", "Stopped"};

  std::vector<Step> road = {
      {"the window at the screen's corner, every session alive",
       [&](Workspace& w) {
         ws = &w;
         own = glfwGetCurrentContext();
         glfwSetWindowPos(own, 0, 0);
         EXPECT_TRUE(xdo({"windowfocus", "--sync", std::to_string(glfwGetX11Window(own))}));
         w.select_session(A);
       },
       [&](Workspace& w) {
         for (const auto& [id, project] : rows)
           if (auto s = w.statuses.find(id); s == w.statuses.end() || s->second != Status::Active) return false;
         return w.sidebar_shown && w.metrics_shown && sidebar_run("Office")().has_value();
       }},
  };
  auto add = [&](std::vector<Step> steps) { road.insert(road.end(), steps.begin(), steps.end()); };
  add(click_on("the sidebar's Office", sidebar_run("Office")));
  add({{"the office opens with both panels: the strip offers \"Office only\"",
        [](Workspace&) {},
        settled([&](Workspace& w) { return w.main_mode == MainMode::Office && shows("Office only"); })},
       {"checked",
        [&](Workspace& w) {
          EXPECT_TRUE(w.sidebar_shown && w.metrics_shown);
          EXPECT_FALSE(w.office_panels) << "office-only mode starts only from the toggle";
          EXPECT_FALSE(shows("Show panels"));
          EXPECT_TRUE(save_screenshot(shots / "office-panels-entered.png"));
        },
        [](Workspace&) { return true; }}});
  add(click_on("\"Office only\"", topmost("Office only")));
  add({{"both panels hide and the toggle offers them back",
        [](Workspace&) {},
        settled([&](Workspace& w) { return !w.sidebar_shown && !w.metrics_shown && w.office_panels && shows("Show panels"); })}});
  add(click_on("\"Show panels\"", topmost("Show panels")));
  add({{"the panels come back as they were",
        [](Workspace&) {},
        settled([&](Workspace& w) { return w.sidebar_shown && w.metrics_shown && !w.office_panels && shows("Office only"); })},
       // The ledger's people wear its icon's orange (the icon scaled to its
       // small size: the orange's bucket), the site's their palette colour.
       {"the icon's colour on its people",
        [](Workspace&) {},
        [&](Workspace& w) {
          if (!w.office_state) return false;
          const auto& sheets = w.office_state->scene.textures.sheets;
          return std::any_of(sheets.begin(), sheets.end(), [](const auto& s) {
            const auto c = s.first.shirt;
            return office_pixels::red(c) >= 224 && office_pixels::green(c) / 32 == 3 && office_pixels::blue(c) < 32;
          });
        }},
       // The narrowest window, both panels shown: the counts need several lines.
       {"a narrow window", [&](Workspace&) { glfwSetWindowSize(own, 900, 700); },
        [&](Workspace&) {
          int width = 0, height = 0;
          glfwGetWindowSize(own, &width, &height);
          if (width != 900) return false;
          for (const char* label : labels)
            if (!shows(label)) return false;
          return true;
        }},
       {"the counts on several lines, none over another",
        [&](Workspace&) {
          const auto runs = tw_test::drawn_runs();
          std::set<float> lines;
          std::vector<ImRect> boxes;
          for (const char* label : labels) {
            auto run = tw_test::drawn(label, runs);
            ASSERT_TRUE(run) << label;
            lines.insert(std::round(run->box.GetCenter().y));
            for (const ImRect& other : boxes) EXPECT_FALSE(run->box.Overlaps(other)) << label;
            boxes.push_back(run->box);
          }
          EXPECT_GE(lines.size(), 2u) << "the counts wrap below";
          EXPECT_TRUE(save_screenshot(shots / "office-panels-narrow.png"));
        },
        [](Workspace&) { return true; }},
       {"the sidebar hidden with its keys, inside the office", [&](Workspace&) { EXPECT_TRUE(xdo({"key", "--delay", "60", "ctrl+shift+b"})); },
        settled([&](Workspace& w) { return !w.sidebar_shown && w.main_mode == MainMode::Office && shows("Back to terminal"); })}});
  add(click_on("\"Back to terminal\"", topmost("Back to terminal")));
  add({{"the terminal again, the sidebar still hidden",
        [](Workspace&) {},
        settled([&](Workspace& w) { return w.main_mode == MainMode::Single && shows("Changes"); })},
       {"checked",
        [&](Workspace& w) {
          EXPECT_FALSE(w.sidebar_shown) << "a change made in the office stays";
          EXPECT_TRUE(w.metrics_shown);
        },
        [](Workspace&) { return true; }}});
  add(click_on("\"Changes\"", topmost("Changes")));
  add({{"the diff view opens, and both uses are counted",
        [](Workspace&) {},
        [&](Workspace& w) {
          auto f = features(state_dir);
          return w.diff_viewer() && f && f->office == 1 && f->diff == 1;
        }}});
  int waited = 0;
  EXPECT_EQ(window_shots::run_road(road, Launch{}, waited, [&] { display_->button(false); }), road.size());
}

}  // namespace
}  // namespace tarnwick::app
