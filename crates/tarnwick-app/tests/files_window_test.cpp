// The file explorer and the editor in the real window (under xvfb-run): a
// git repository with modified, added and untracked files, shown in the
// sidebar's and the right panel's Files tabs; a Python file opened in the
// editor with colours and the gutter; a change on disk while the text is
// unsaved raises the banner; closing asks "Unsaved changes"; deleting the
// session warns that its unsaved text goes with it; the session's diff
// names the symbol its change touches. Screenshots go
// to <build>/screenshots/files-*.png to be looked at.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <platform/process.hpp>
#include <platform/window/raw_input.hpp>
#include <tarnwick_app/review/diff_view.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_kb/store.hpp>

#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

bool git(const fs::path& dir, std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"git", "-C", dir.string()};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env_set = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
               {"GIT_COMMITTER_EMAIL", "t@example.com"}};
  c.timeout = std::chrono::seconds(60);
  auto r = platform::process::run(c);
  return r && r->ok();
}

constexpr const char* PROJECT = "0000aaaa-0000-4000-8000-00000000000a";

const char* PY = R"(import os

# Reads the settings file once.
class Settings:
    def __init__(self, path: str):
        self.path = path
        self.count = 42

    def load(self):
        with open(self.path) as f:
            return f.read()  # the whole file
)";

class FilesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    env_.set(tw_test::window_folders(home_.path()));
    repo_ = fs::canonical(home_.path()) / "shop";
    put(repo_ / "src" / "settings.py", PY);
    put(repo_ / "src" / "cart.rs", "fn main() {\n    let total: u32 = 3;\n}\n");
    put(repo_ / "README.md", "# Shop\n");
    put(repo_ / ".gitignore", "build/\n");
    put(repo_ / "docs" / "notes.txt", "notes\n");
    ASSERT_TRUE(git(repo_, {"init", "-q", "-b", "main"}));
    ASSERT_TRUE(git(repo_, {"add", "."}));
    ASSERT_TRUE(git(repo_, {"commit", "-q", "-m", "first"}));
    put(repo_ / "src" / "cart.rs", "fn main() {\n    let total: u32 = 4;\n}\n");  // modified
    put(repo_ / "src" / "orders.py", "print('new')\n");                       // untracked
    put(repo_ / "docs" / "plan.md", "plan\n");
    // Names that are not UTF-8 and one that shows as they do: three rows, each
    // keyed by its own raw name.
    for (const char* name : {"bad\xfdname.txt", "bad\xffname.txt", "bad\xef\xbf\xbdname.txt"})
      put(repo_ / "docs" / name, name);
    ASSERT_TRUE(git(repo_, {"add", "docs/plan.md"}));                          // added
    put(repo_ / "build" / "out.o", "x");                                        // ignored

    tarnwick_core::store::Store store = frame_test::development_store(home_.path() / "tarnwick" / "state.json");
    store.state.settings.file_explorer = true;
    frame_test::add_project(store.state, PROJECT, "shop", repo_).default_branch = "main";
    frame_test::add_session(store.state, "aaaaaaaa-1111-4111-8111-111111111111", PROJECT, "Tidy the settings", repo_);
    store.state.explorer.roots[repo_] = {"src", "docs"};
    ASSERT_TRUE(store.write_state(false));
    // The project's map: main() of cart.rs, which the session changed, used
    // by settings.py.
    tarnwick_kb::model::Map map;
    map.built_at = "2025-01-31T12:00:00Z";
    tarnwick_kb::model::FileRecord cart{"src/cart.rs", 0, 0, tarnwick_kb::model::Lang::Rust, {}, {}};
    cart.symbols.push_back({"main", tarnwick_kb::model::SymbolKind::Function, 1, 3, std::nullopt});
    tarnwick_kb::model::FileRecord settings{"src/settings.py", 0, 0, tarnwick_kb::model::Lang::Python, {}, {}};
    settings.refs.push_back({"main", 9, false});
    map.files = {cart, settings};
    ASSERT_TRUE(tarnwick_kb::store::save(home_.path() / "tarnwick" / "kb" / PROJECT, map, "summary"));
  }
  tw_test::TempHome home_;
  fs::path repo_;
  tw_test::ScopedEnv env_;
};

TEST_F(FilesWindow, TabsEditorBannerAndQuestion) {
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  double now = 0;
  int frame = 0;
  int step = 0;
  int wait = 0;
  bool light = false;
  std::vector<std::string> shots;
  const std::string id = "aaaaaaaa-1111-4111-8111-111111111111";
  Hooks hooks;
  hooks.clock = [&] { return now; };
  auto shot = [&](const char* name) {
    EXPECT_TRUE(save_screenshot(dir / name));
    shots.push_back(name);
  };
  // A step waits until its condition holds (a minute at most: the editor's
  // disk check runs on the wall clock), then acts.
  auto step_start = std::chrono::steady_clock::now();
  int last_step = -1;
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    now = frame < 4 ? 1.0 * frame : 3.6 + 0.05 * frame;
    Workspace* ws = f.workspace;
    if (!ws || frame < 5) return frame < 100000;
    ++wait;
    if (step != last_step) {
      last_step = step;
      step_start = std::chrono::steady_clock::now();
    }
    auto rows_have = [&](const char* path) {
      for (const auto& r : ws->explorer->shown_rows())
        if (r.path == path) return true;
      return false;
    };
    switch (step) {
      case 0:
        ws->select_session(id);
        ws->left_tab = tarnwick_core::ui_state::LeftTab::Files;
        ++step, wait = 0;
        break;
      case 1:  // the sidebar's tab with its rows and marks
        if (rows_have("src/cart.rs") && rows_have("docs/plan.md") && wait > 60) {
          for (const char* name : {"bad\xfdname.txt", "bad\xffname.txt", "bad\xef\xbf\xbdname.txt"})
            EXPECT_TRUE(rows_have((std::string("docs/") + name).c_str())) << name;
          shot("files-sidebar.png");
          ws->left_tab = tarnwick_core::ui_state::LeftTab::Sessions;
          ws->metrics_shown = true;
          ws->right_tab = tarnwick_core::ui_state::RightTab::Files;
          ++step, wait = 0;
        }
        break;
      case 2:  // the right panel's tab
        if (wait > 60) {
          shot("files-right-panel.png");
          ws->metrics_shown = false;
          ws->open_editor_at(repo_ / "src" / "settings.py");
          ++step, wait = 0;
        }
        break;
      case 3:  // the editor with the grammar's colours and the gutter
        if (ws->editor && std::holds_alternative<editor_view::Ready>(ws->editor->state()) && ws->editor->colors() &&
            ws->editor->colors()->latest && wait > 30) {
          shot("files-editor.png");
          light = theme::current().light;
          ws->set_theme(light ? theme::UiTheme::Solar : theme::UiTheme::Mono);
          ++step, wait = 0;
        }
        break;
      case 4:  // the other visuals: their own syntax theme
        if (ws->editor->colors()->latest && ws->editor->colors()->latest->theme.dark == light && wait > 30) {
          shot("files-editor-other-theme.png");
          ws->set_theme(light ? theme::UiTheme::Mono : theme::UiTheme::Solar);
          *ws->editor->buffer() += "# typed here\n";
          put(repo_ / "src" / "settings.py", std::string(PY) + "# an agent wrote this\n");
          ++step, wait = 0;
        }
        break;
      case 5:  // the change on disk while unsaved: the banner
        if (ws->editor && ws->editor->banner() && wait > 5) {
          shot("files-banner.png");
          ws->ask_editor(Workspace::EditorAsk{Workspace::EditorAsk::CloseEditor{}});
          ++step, wait = 0;
        }
        break;
      case 6:  // the question
        if (wait > 10) {
          EXPECT_TRUE(ws->editor_ask.has_value());
          shot("files-question.png");
          ws->editor_ask.reset();
          ws->ask_delete(id);
          ++step, wait = 0;
        }
        break;
      case 7:  // deleting the session warns of the editor's unsaved text
        if (wait > 10) {
          EXPECT_TRUE(ws->dialog && std::get<DeleteDialog>(*ws->dialog).unsaved_file.has_value());
          shot("files-delete-unsaved.png");
          ws->dialog.reset();
          ws->editor.reset();
          ws->open_diff(id);
          ++step, wait = 0;
        }
        break;
      case 8:  // the session's diff with the reach of its change
        if (auto* v = ws->diff_viewer(); v && v->state && *v->state && (*v->state)->impact && wait > 10) {
          const auto& impact = *(*v->state)->impact;
          EXPECT_TRUE(impact && impact->touched.size() == 1) << (impact ? "" : impact.error());
          shot("files-diff-impact.png");
          platform::window::raw_input::request_close();
          ++step;
        }
        break;
      default: break;
    }
    if (step < 9 && std::chrono::steady_clock::now() - step_start > std::chrono::seconds(60)) {
      ADD_FAILURE() << "step " << step << " never came";
      platform::window::raw_input::request_close();
      step = 99;
    }
    return frame < 100000;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  EXPECT_EQ(shots.size(), 8u);
}

}  // namespace
}  // namespace tarnwick::app
