// Sharing between two people's machines: two Tarnwicks with their own homes
// and state folders, each on its own X server, and the local relay between
// them. The sharer (a child process on a private X server) creates a link
// for a Claude Code session and copies it; the test carries the clipboard
// across with xclip; the receiver (this process, on a private X server of
// its own, so no other test's window or copy reaches its clipboard) imports
// it from its clipboard. The new session's worktree reads as the
// sharer's (`git status`, the commit, the files), ignored files stay home,
// and the agent is started on the shared conversation as background.

#include <gtest/gtest.h>
#include <imgui.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <platform/process.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/menu.hpp>
#include <tarnwick_app/share/share_feature.hpp>
#include <tarnwick_app/workspace/sidebar/actions.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/session/import.hpp>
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
constexpr const char* TURN = "add a login form to the bakery site";

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string git(const fs::path& dir, std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"git"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.cwd = dir;
  c.timeout = seconds(60);
  auto r = platform::process::run(c);
  EXPECT_TRUE(r && r->ok()) << "git " << args[0] << ": " << (r ? r->err : r.error().text());
  return r && r->ok() ? r->out : std::string();
}

bool wait_for(const std::function<bool()>& done, seconds limit = seconds(120)) {
  for (auto end = steady_clock::now() + limit; steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return done();
}

// How long either side's window runs before it gives up: well inside the
// test program's own time limit, so a step that never comes fails the test
// with its name instead of hanging it.
constexpr seconds WINDOW_LIMIT{120};

// One person's machine: its home and state folder, the relay's address.
std::vector<std::pair<std::string, std::string>> folders_of(const fs::path& h, const share_test::ShareRelay& relay) {
  const char* path = std::getenv("PATH");
  return {{"HOME", h.string()},
          {"XDG_DATA_HOME", (h / "data").string()},
          {"XDG_STATE_HOME", (h / "logs").string()},
          {"XDG_CACHE_HOME", (h / "cache").string()},
          {"XDG_CONFIG_HOME", (h / "config").string()},
          {"XDG_RUNTIME_DIR", (h / "run").string()},
          {"TARNWICK_HOME", (h / "tarnwick").string()},
          {"TMUX_TMPDIR", h.string()},
          {"PATH", (h / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_AUTHOR_NAME", "t"},
          {"GIT_AUTHOR_EMAIL", "t@t"},
          {"GIT_COMMITTER_NAME", "t"},
          {"GIT_COMMITTER_EMAIL", "t@t"},
          {"TARNWICK_SHARE_HOST", relay.host()},
          {"TARNWICK_SHARE_CA_FILE", relay.cert().string()}};
}

// The project checkout in a home, cloned from the shared origin, and its
// state file with that project.
fs::path make_home(const fs::path& h, const fs::path& origin) {
  fs::create_directories(h / "run");
  fs::permissions(h / "run", fs::perms::owner_all);
  fs::create_directories(h / "code");
  const fs::path work = h / "code" / "bakery";
  git(h, {"clone", "-q", origin.string(), work.string()});
  tarnwick_core::store::Store store;
  store.path = h / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  tarnwick_core::model::Project p;
  p.id = "p1";
  p.name = "bakery";
  p.path = work;
  p.default_branch = "main";
  store.state.projects.push_back(p);
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  store.state.settings.telemetry = false;
  EXPECT_TRUE(store.write_state(false));
  return work;
}

class ShareTwoHomes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    if (!fs::exists("/usr/bin/xclip")) FAIL() << "xclip is missing (scripts/deps installs xclip)";
    ASSERT_TRUE(relay_.running());
    receiver_x_.emplace("1600x1000x24");
    if (!receiver_x_->ok()) GTEST_FAIL() << "Xvfb did not start";
    receiver_display_ = receiver_x_->display();
    root_ = fs::canonical(home_.path());
    sender_ = root_ / "sender";
    receiver_ = root_ / "receiver";
    origin_ = root_ / "origin.git";
    const fs::path seed = root_ / "seed";
    git(root_, {"init", "-q", "--bare", "-b", "main", origin_.string()});
    git(root_, {"clone", "-q", origin_.string(), seed.string()});
    git(seed, {"checkout", "-q", "-B", "main"});
    put(seed / "README.md", "bakery\n");
    put(seed / ".gitignore", "build/\n");
    put(seed / "menu.txt", "bread\ncake\n");
    git(seed, {"-c", "user.name=t", "-c", "user.email=t@t", "add", "-A"});
    git(seed, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "first"});
    git(seed, {"push", "-q", "-u", "origin", "main"});
  }
  void TearDown() override {
    if (clip_pid_ > 0) ::kill(clip_pid_, SIGTERM), ::waitpid(clip_pid_, nullptr, 0);
    if (child_ > 0) ::kill(child_, SIGKILL), ::waitpid(child_, nullptr, 0);
  }

  // The sharer's side, in the forked child: its session in a worktree with a
  // commit, an uncommitted change, an untracked and an ignored file.
  [[noreturn]] void sender_side(const std::string& display) {
    tw_test::ScopedEnv env;
    env.set(folders_of(sender_, relay_));
    ::setenv("DISPLAY", display.c_str(), 1);
    const fs::path work = make_home(sender_, origin_);
    const fs::path tree = sender_ / "trees" / "login";
    git(work, {"worktree", "add", "-q", "-b", "feature/login", tree.string(), "origin/main"});
    put(tree / "login.txt", "form\n");
    git(tree, {"add", "login.txt"});
    git(tree, {"commit", "-q", "-m", "login form"});
    put(tree / "menu.txt", "bread\ncake\npie\n");  // changed, not committed
    put(tree / "notes" / "todo.txt", "style it\n");  // untracked
    put(tree / "build" / "out.o", "object\n");       // ignored: stays here
    auto store = tarnwick_core::store::Store::load_from(sender_ / "tarnwick" / "state.json");
    if (!store) ::_exit(3);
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
    store->state.sessions.push_back(s);
    if (!store->write_state(false)) ::_exit(3);
    put(tarnwick_core::metrics::claude::transcript_path_in(sender_ / ".claude/projects", tree, "conv-1"),
        std::string(R"({"type":"user","message":{"role":"user","content":")") + TURN + R"("}})" "\n" +
            R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Added login.txt with the form."}]}})"
            "\n");
    put(sender_ / "status.txt", git(tree, {"status", "--porcelain=v1", "--untracked-files=all"}));

    int phase = 0, settled = 0, frame = 0;
    const auto give_up = steady_clock::now() + WINDOW_LIMIT;
    Hooks hooks;
    hooks.after_frame = [&](FrameContext& f) {
      ++frame;
      std::this_thread::sleep_for(milliseconds(10));
      if (steady_clock::now() > give_up) {
        put(sender_ / "failed", "the sharer's window gave up in step " + std::to_string(phase));
        return false;
      }
      if (!f.workspace || frame < 20) return true;
      Workspace& ws = *f.workspace;
      ShareFeature& share = ws.share_feature();
      auto& w = share.window;
      if (phase == 0) {
        ws.handle_sidebar(sidebar::ShareSession{SESSION});
        ++phase;
      } else if (phase == 1 && w.loaded && ++settled == 5) {
        ws.act_share({.kind = SK::CreateLink});
        settled = 0;
        ++phase;
      } else if (phase == 2 && (w.links.created || w.links.link_error)) {
        if (!w.links.created) {
          put(sender_ / "failed", *w.links.link_error);
          return false;
        }
        ws.act_share({.kind = SK::CopyLink});
        put(sender_ / "link", w.links.created->link.format());
        ++phase;
      } else if (phase == 3 && fs::exists(sender_ / "quit")) {
        return false;  // the clipboard was read: the sharer closes the window
      }
      return true;
    };
    const int status = run(Launch{}, hooks);
    std::fflush(nullptr);
    ::_exit(status);
  }

  share_test::ShareRelay relay_;
  // The receiver's display; the test's own comes back when it ends.
  std::optional<tw_test::PrivateX> receiver_x_;
  tw_test::TempHome home_;
  fs::path root_, sender_, receiver_, origin_;
  std::string receiver_display_;
  pid_t child_ = -1, clip_pid_ = -1;
};

TEST_F(ShareTwoHomes, ALinkCreatedOnOneMachineIsImportedOnTheOther) {
  // The sharer's own X server; this process goes back to the test's display.
  std::string sender_display;
  {
    std::optional<tw_test::PrivateX> x;
    x.emplace("1280x900x24");
    if (!x->ok()) GTEST_FAIL() << "Xvfb did not start";
    sender_display = x->display();
    ::setenv("DISPLAY", receiver_display_.c_str(), 1);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) sender_side(sender_display);

    ASSERT_TRUE(wait_for([&] { return fs::exists(sender_ / "link") || fs::exists(sender_ / "failed"); }))
        << "the sharer made no link";
    ASSERT_FALSE(fs::exists(sender_ / "failed")) << slurp(sender_ / "failed");
    const std::string link = slurp(sender_ / "link");
    EXPECT_TRUE(link.starts_with("https://")) << link;

    // What the sharer's clipboard holds, read on its display.
    platform::process::Command read;
    read.argv = {"xclip", "-o", "-selection", "clipboard"};
    read.env_set = {{"DISPLAY", sender_display}};
    read.timeout = seconds(10);
    std::string copied;
    ASSERT_TRUE(wait_for([&] {
      auto r = platform::process::run(read);
      copied = r && r->ok() ? r->out : "";
      return copied == link;
    }, seconds(30))) << copied;
    put(sender_ / "quit", "");
    int status = -1;
    ASSERT_TRUE(wait_for([&] { return ::waitpid(child_, &status, WNOHANG) == child_; }));
    child_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::setenv("DISPLAY", receiver_display_.c_str(), 1);

    // The receiver's clipboard gets the same text, as a paste on that machine would.
    put(root_ / "clip.txt", copied);
    platform::process::Command fill;
    fill.argv = {"xclip", "-quiet", "-selection", "clipboard", "-i", (root_ / "clip.txt").string()};
    fill.env_set = {{"DISPLAY", receiver_display_}};
    auto pid = platform::process::spawn_detached(fill);
    ASSERT_TRUE(pid);
    clip_pid_ = *pid;
    // The receiver starts once its clipboard holds the link.
    read.env_set = {{"DISPLAY", receiver_display_}};
    std::string pasted;
    ASSERT_TRUE(wait_for([&] {
      auto r = platform::process::run(read);
      pasted = r && r->ok() ? r->out : "";
      return pasted == copied;
    }, seconds(30))) << pasted;
  }
  ::setenv("DISPLAY", receiver_display_.c_str(), 1);

  // The receiver: the same project (same origin), no session yet, and a
  // stand-in for Claude Code that notes the prompt it was started with.
  tw_test::ScopedEnv env;
  env.set(folders_of(receiver_, relay_));
  // The imported session's tmux server ends with the test, however it ends.
  struct EndTmux {
    ~EndTmux() { (void)tarnwick_core::tmux::run(tarnwick_core::tmux::TmuxServer::Own, {"kill-server"}); }
  } end_tmux;
  const fs::path work = make_home(receiver_, origin_);
  put(receiver_ / "bin" / "claude", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/claude-args\"\nexec sleep 600\n");
  fs::permissions(receiver_ / "bin" / "claude", fs::perms::owner_all);
  put(receiver_ / ".profile", "PATH=\"$HOME/bin:$PATH\"\n");  // the agent's shell is a login shell

  const std::string link = slurp(sender_ / "link");
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  int phase = 0, settled = 0, frame = 0;
  std::optional<tarnwick_core::model::Session> imported;
  std::string failure;
  double now = 0;
  const auto give_up = steady_clock::now() + WINDOW_LIMIT;
  Hooks hooks;
  // The splash goes by in the first frames.
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    now += frame < 8 ? 0.5 : 0.05;
    std::this_thread::sleep_for(milliseconds(10));
    if (steady_clock::now() > give_up) {
      failure = "the receiver's window gave up in step " + std::to_string(phase);
      return false;
    }
    if (!f.workspace || frame < 20) return true;
    Workspace& ws = *f.workspace;
    ShareFeature& share = ws.share_feature();
    if (phase == 0) {
      ws.app_command_request = menu::AppCommand::ImportFromLink;
      ++phase;
    } else if (phase == 1 && share.link_window.open && ++settled == 5) {
      if (share.link_window.text != link) {
        failure = "the link window was prefilled with \"" + share.link_window.text + "\", not the link";
        return false;
      }
      EXPECT_TRUE(save_screenshot(dir / "share-two-homes-link.png"));
      ws.act_link(link_dialog::LinkAction::Download);
      settled = 0;
      ++phase;
    } else if (phase == 2) {
      const auto* ready = std::get_if<import_dialog::Ready>(&share.import_window.state);
      if (share.link_window.error || std::holds_alternative<import_dialog::Failed>(share.import_window.state)) {
        failure = share.link_window.error.value_or("the import window failed");
        return false;
      }
      if (ready && ++settled == 5) {
        EXPECT_EQ(ready->selected, std::optional<std::string>("p1"));
        EXPECT_TRUE(save_screenshot(dir / "share-two-homes-import.png"));
        ws.act_import(import_dialog::ImportAction::Import);
        settled = 0;
        ++phase;
      }
    } else if (phase == 3) {
      if (std::holds_alternative<import_dialog::Failed>(share.import_window.state)) {
        failure = "the import failed";
        return false;
      }
      if (share.import_window.closed() && !ws.store.state.sessions.empty()) {
        imported = ws.store.state.sessions.front();
        EXPECT_EQ(ws.selected_id, imported->id) << "the new session is selected";
        return false;
      }
    }
    return true;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  ASSERT_TRUE(failure.empty()) << failure;
  ASSERT_TRUE(imported);
  ASSERT_TRUE(imported->worktree);
  const fs::path tree = imported->worktree->path;

  // The sharer's code, as the sharer left it.
  EXPECT_EQ(git(tree, {"status", "--porcelain=v1", "--untracked-files=all"}), slurp(sender_ / "status.txt"));
  EXPECT_EQ(git(tree, {"log", "-1", "--format=%s"}), "login form\n");
  EXPECT_EQ(slurp(tree / "login.txt"), "form\n");
  EXPECT_EQ(slurp(tree / "menu.txt"), "bread\ncake\npie\n");
  EXPECT_EQ(slurp(tree / "notes" / "todo.txt"), "style it\n");
  EXPECT_FALSE(fs::exists(tree / "build")) << "ignored files stay on the sharer's machine";
  // No import or share ref is left behind on either side.
  EXPECT_EQ(git(work, {"for-each-ref", "refs/tarnwick/"}), "");

  // The agent was started on the conversation, fenced as background.
  const bool started = wait_for([&] { return fs::exists(receiver_ / "claude-args"); }, seconds(60));
  auto screen = tarnwick_core::tmux::capture_pane(imported->tmux_name);
  EXPECT_TRUE(started) << (screen ? *screen : screen.error().text());
  const std::string args = slurp(receiver_ / "claude-args");
  std::string handoff;
  for (const auto& e : fs::recursive_directory_iterator(tree))
    if (e.is_regular_file() && e.path().filename().string().find(tarnwick_core::session::import_name(imported->id)) != std::string::npos) {
      handoff = slurp(e.path());
      EXPECT_NE(args.find(e.path().filename().string()), std::string::npos) << args;
    }
  EXPECT_NE(handoff.find(TURN), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::app
