// Sharing in the real window (under xvfb-run): a Claude Code session in a
// worktree of a git project, with a transcript whose first turn holds a key
// id; "Share…" opens the share window, "Create link" shows the link, "Copy
// link" puts it on the window's clipboard, File ▸ Import from Link… takes it
// from there, and the downloaded package opens in the import window with the
// project of the same remote chosen. The window runs on a private X server:
// on the display the suite shares, another test's copy could take the
// clipboard between the copy and the import. Screenshots go into
// <build>/screenshots/.

#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <platform/process.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/share/share_feature.hpp>
#include <tarnwick_app/workspace/sidebar/actions.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/store/store.hpp>

#include "share_relay_fixture.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
// Last: the X headers it includes define names such as None.
#include "private_x.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using SK = share_dialog::ShareAction::Kind;
constexpr const char* SESSION = "aaaaaaaa-1111-4111-8111-111111111111";

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void git(const fs::path& dir, std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"git"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.cwd = dir;
  c.timeout = seconds(60);
  auto r = platform::process::run(c);
  ASSERT_TRUE(r && r->ok()) << (r ? r->err : r.error().text());
}

class ShareWindowGl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE(relay_.running());
    display_.emplace("1600x1000x24");
    if (!display_->ok()) GTEST_FAIL() << "Xvfb did not start";
    const fs::path h = home_.path();
    const std::vector<std::pair<std::string, std::string>> vars = {
        {"HOME", h.string()},
        {"XDG_DATA_HOME", (h / "data").string()},
        {"XDG_STATE_HOME", (h / "logs").string()},
        {"XDG_CACHE_HOME", (h / "cache").string()},
        {"TARNWICK_HOME", (h / "tarnwick").string()},
        {"TMUX_TMPDIR", h.string()},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"}, {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@t"},
        {"TARNWICK_SHARE_HOST", relay_.host()},
        {"TARNWICK_SHARE_CA_FILE", relay_.cert().string()}};
    env_.set(vars);
    // A project cloned from its origin, the session's worktree one change ahead.
    const fs::path origin = h / "origin.git", work = h / "code" / "bakery";
    fs::create_directories(h / "code");
    git(h, {"init", "-q", "--bare", "-b", "main", origin.string()});
    git(h, {"clone", "-q", origin.string(), work.string()});
    git(work, {"checkout", "-q", "-B", "main"});
    put(work / "README.md", "bakery\n");
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "-m", "first"});
    git(work, {"push", "-q", "-u", "origin", "main"});
    const fs::path tree = h / "trees" / "login";
    git(work, {"worktree", "add", "-q", "-b", "feature/login", tree.string(), "main"});
    put(tree / "login.txt", "form\n");
    tarnwick_core::store::Store store;
    store.path = h / "tarnwick" / "state.json";
    fs::create_directories(store.path.parent_path());
    tarnwick_core::model::Project p;
    p.id = "p1";
    p.name = "bakery";
    p.path = work;
    p.default_branch = "main";
    store.state.projects.push_back(p);
    tarnwick_core::model::Session s;
    s.id = SESSION;
    s.project_id = "p1";
    s.name = "Login form";
    s.agent = tarnwick_core::model::Agent::ClaudeCode;
    s.agent_session_id = "conv-1";
    s.cwd = tree;
    s.worktree = tarnwick_core::model::Worktree{tree, "feature/login"};
    s.tmux_name = tarnwick_core::model::tmux_name_for(SESSION);
    s.created_at = s.updated_at = "2026-05-01T09:30:00.000000000Z";
    store.state.sessions.push_back(s);
    store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
    store.state.settings.telemetry = false;
    ASSERT_TRUE(store.write_state(false));
    put(tarnwick_core::metrics::claude::transcript_path_in(h / ".claude/projects", tree, "conv-1"),
        R"({"type":"user","message":{"role":"user","content":"add a login form; the deploy key is AKIAIOSFODNN7EXAMPLE"}})"
        "\n"
        R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Added login.txt with the form."}]}})"
        "\n");
  }
  share_test::ShareRelay relay_;
  std::optional<tw_test::PrivateX> display_;
  tw_test::TempHome home_;
  tw_test::ScopedEnv env_;
};

TEST_F(ShareWindowGl, ShareCreateCopyAndImportFromTheLink) {
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  int step = 0, phase = 0, settled = 0;
  double now = 0;
  std::string link;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    // The splash goes by in the first frames.
    now += step < 8 ? 0.5 : 0.05;
    ++step;
    std::this_thread::sleep_for(milliseconds(15));
    if (!f.workspace) return step < 300;
    Workspace& ws = *f.workspace;
    ShareFeature& share = ws.share_feature();
    auto& w = share.window;
    if (phase == 0) {
      if (step < 20) return true;
      ws.handle_sidebar(sidebar::ShareSession{SESSION});
      ++phase;
    } else if (phase == 1) {
      if (w.loaded && !share.links.busy() && ++settled == 10) {
        EXPECT_TRUE(share_dialog::secrets_line(w.secrets));
        EXPECT_TRUE(std::holds_alternative<share_loader::CodeFacts>(w.code)) << std::get<std::string>(w.code);
        EXPECT_TRUE(save_screenshot(dir / "share-window.png"));
        ws.act_share({.kind = SK::CreateLink});
        settled = 0;
        ++phase;
      }
    } else if (phase == 2) {
      if ((w.links.created || w.links.link_error) && ++settled == 10) {
        EXPECT_TRUE(w.links.created) << w.links.link_error.value_or("");
        EXPECT_TRUE(save_screenshot(dir / "share-link.png"));
        if (!w.links.created) return false;
        link = w.links.created->link.format();
        ws.act_share({.kind = SK::CopyLink});
        ws.act_share({.kind = SK::Close});
        ws.app_command_request = menu::AppCommand::ImportFromLink;
        settled = 0;
        ++phase;
      }
    } else if (phase == 3) {
      if (share.link_window.open && ++settled == 10) {
        EXPECT_EQ(share.link_window.text, link);
        EXPECT_TRUE(save_screenshot(dir / "link-window.png"));
        ws.act_link(link_dialog::LinkAction::Download);
        settled = 0;
        ++phase;
      }
    } else if (phase == 4) {
      const auto* ready = std::get_if<import_dialog::Ready>(&share.import_window.state);
      if ((ready || std::holds_alternative<import_dialog::Failed>(share.import_window.state) || share.link_window.error) &&
          ++settled == 10) {
        EXPECT_TRUE(ready) << share.link_window.error.value_or("");
        if (ready) {
          EXPECT_EQ(ready->selected, std::optional<std::string>("p1"));
        }
        EXPECT_TRUE(save_screenshot(dir / "import-window.png"));
        return false;
      }
    }
    return step < 3000;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  EXPECT_EQ(phase, 4);
  EXPECT_TRUE(fs::exists(dir / "import-window.png"));
}

}  // namespace
}  // namespace tarnwick::app
