// The real window (under xvfb-run) on a guided session in the chat column,
// with a conversation and a waiting permission request, then the resume
// picker and the Backups dialog opened from the Workspace; screenshots go
// into <build>/screenshots/ to be looked at.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <platform/process.hpp>
#include <platform/window/fonts.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/views/chat_loader.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/conversations/chat.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/hooks/permission.hpp>
#include <tarnwick_core/checkpoint/snapshot.hpp>
#include <tarnwick_core/store/store.hpp>
#include "chat_fixture.hpp"
#include "temp_home.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
namespace pm = tarnwick_core::permission;

// The first eight characters return in the worktree folder and the branch name below.
constexpr const char* GUIDED = "aaaaaaaa-1111-4111-8111-111111111111";
// Links two places: the session's agent_session_id and the name of the conversation file. If they
// differ, the chat finds no turns.
constexpr const char* CONVERSATION = "11111111-2222-4333-8444-555555555555";
constexpr const char* REQUEST = "0123456789abcdef";


// Points the process at a temporary home before the window starts, because run() reads its state,
// conversations and hook files from the folders named in the environment.
class ChatWindow : public ::testing::Test {
 protected:
  // The folders the window reads, in the test's home; the old values come back after.
  void SetUp() override {
    // A fatal failure here skips the test body. TearDown still runs, with an empty list, and so
    // changes nothing.
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    const fs::path h = home_.path();
    // The 1 for git is a flag and not a folder; it shares the path type of the list. With it and
    // the new HOME, neither the system's nor the user's git settings reach the test.
    const std::vector<std::pair<std::string, fs::path>> folders = {
        {"HOME", h}, {"XDG_DATA_HOME", h / "data"}, {"XDG_STATE_HOME", h / "state"},
        {"TARNWICK_HOME", h / "tarnwick"}, {"TMUX_TMPDIR", h}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    for (const auto& [name, value] : folders) {
      const char* old = std::getenv(name.c_str());
      // The old value is copied before setenv, which may invalidate the pointer from getenv. An
      // empty optional means the variable was not set, and TearDown then removes it instead of
      // leaving an empty string.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  tw_test::TempHome home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ChatWindow, TheGuidedChatTheResumePickerAndTheBackupsDialog) {
  const fs::path project = home_.path() / "bakery";
  const fs::path worktree = home_.path() / "worktrees" / "bakery-aaaaaaaa";
  for (const fs::path& folder : {project, worktree}) {
    fs::create_directories(folder);
    // Git needs a name and an address to commit, and the temporary home has no settings to supply
    // them.
    const std::vector<std::vector<std::string>> steps = {
        {"init", "-q", "-b", "main"}, {"config", "user.email", "t@example.invalid"}, {"config", "user.name", "t"}};
    for (const auto& args : steps) ASSERT_TRUE(tarnwick_core::git::git_in(folder, args));
  }
  tw_test::write_file(worktree / "index.html", "<h1>Bakery</h1>\n");
  // Saved once now and again after the page has changed, which gives the two entries the Backups
  // dialog must list at the end.
  ASSERT_TRUE(tarnwick_core::snapshot::save(worktree, GUIDED));
  tw_test::write_file(worktree / "index.html", "<h1>Bakery</h1><p>Open daily</p>\n");
  ASSERT_TRUE(tarnwick_core::snapshot::save(worktree, GUIDED));

  tarnwick_core::store::Store store;
  // Lies in the folder TARNWICK_HOME names, so the window loads this state when it starts. It has
  // to be written before run().
  store.path = home_.path() / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  tarnwick_core::model::Project p;
  p.id = "p1";
  p.name = "bakery";
  p.path = project;
  store.state.projects.push_back(p);
  tarnwick_core::model::Session s;
  s.id = GUIDED;
  s.project_id = "p1";
  s.name = "Bakery site";
  s.agent = tarnwick_core::model::Agent::ClaudeCode;
  s.cwd = worktree;
  s.worktree = tarnwick_core::model::Worktree{worktree, "tarnwick/bakery-aaaaaaaa"};
  s.tmux_name = tarnwick_core::model::tmux_name_for(GUIDED);
  s.created_at = s.updated_at = "2026-12-17T12:00:00.000000000Z";
  s.agent_session_id = CONVERSATION;
  s.guide = tarnwick_core::guide::GuideState{tarnwick_core::guide::Stage::Build};
  store.state.sessions.push_back(s);
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Vibecoding;
  ASSERT_TRUE(store.write_state(false));

  // The conversation, and an earlier one of the project for the picker.
  const fs::path claude = home_.path() / ".claude" / "projects";
  // Conversations are kept by working folder: this one under the worktree, where the session runs,
  // the next under the project itself, from where the picker can offer it.
  tw_test::write_file(claude / tarnwick_core::chat::cwd_folder(worktree) / (std::string(CONVERSATION) + ".jsonl"),
        tw_test::claude_line("user", "A one-page site for my bakery, with opening hours and a map.") +
            tw_test::claude_line("assistant", "I made index.html with the name, the hours and a map. Next I will add a contact form.") +
            tw_test::claude_line("user", "Yes, add the form.") + tw_test::claude_line("assistant", "Adding the form now. I need to install a package."));
  tw_test::write_file(claude / tarnwick_core::chat::cwd_folder(project) / "33333333-4444-4555-8666-777777777777.jsonl",
        tw_test::claude_line("user", "Draft a menu page"));
  // A waiting permission request, kept alive while the window runs.
  const fs::path hooks = tarnwick_core::agent_state::hook_dir(home_.path() / "tarnwick");
  // The first line repeats the id from the file name and the JSON follows, the same form the chat
  // view's tests write.
  tw_test::write_file(pm::request_path(hooks, GUIDED, REQUEST),
        std::string(REQUEST) + "\n" + R"({"tool_name":"Bash","tool_input":{"command":"npm install formspree"}})");

  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  double now = 0;
  int step = 0;
  int phase = 0;
  // Lets the chat be drawn for some frames with its data before the first picture is taken.
  int settled = 0;  // frames since the chat's reads were in
  Hooks hooks_of_run;
  // The app's time comes from this counter and not from the real clock, so the test decides how
  // much time passes per frame.
  hooks_of_run.clock = [&] { return now; };
  hooks_of_run.after_frame = [&](FrameContext& f) {
    // Half a second for each of the first eight frames, so 4 seconds pass quickly at the start;
    // after that 0.05 per frame.
    now += step < 8 ? 0.5 : 0.05;
    ++step;
    // Written again in every frame: the request counts as waiting only while this file is fresh,
    // and would turn into an interrupted one otherwise.
    tw_test::write_file(pm::alive_path(hooks, GUIDED, REQUEST), "");
    // Until there is a workspace nothing can be checked, so the run goes on, but for fewer than
    // 300 frames.
    if (!f.workspace) return step < 300;
    Workspace& ws = *f.workspace;
    // Real time for the background reads, which the counter above does not speed up.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (phase == 0) {
      ws.selected_id = GUIDED;
      ++phase;
    } else if (phase == 1) {
      // The chat shows once the conversation and the request were read.
      auto* loader = dynamic_cast<chat_loader::ChatLoader*>(ws.chat.get());
      const auto* turns = loader ? loader->turns.value(GUIDED) : nullptr;
      // Three levels must hold: a loader of the expected type, a value already read, and a read
      // that succeeded. Only then is the kind looked at.
      const auto* pending = loader ? loader->permissions.value(GUIDED) : nullptr;
      const bool shown = turns && *turns && pending && *pending &&
                         (*pending)->kind == chat_loader::Pending::Kind::Request;
      // The counter comes last in the condition, so it rises only in frames where the chat is
      // shown with its data. The tenth such frame takes the picture.
      if (shown && ws.main_mode == tarnwick_core::ui_state::MainMode::Chat && ++settled == 10) {
        EXPECT_TRUE(save_screenshot(dir / "chat-column-permission.png"));
        ws.ask_resume("p1");
        ++phase;
      }
    } else if (phase == 2) {
      auto* picker = ws.dialog ? std::get_if<ResumePickerDialog>(&*ws.dialog) : nullptr;
      // The load state holds rows only once the reading has finished. Trying on every tenth step
      // alone spaces out the attempts.
      if (picker && std::holds_alternative<std::vector<resume_picker::Row>>(picker->picker.load) && step % 10 == 0) {
        EXPECT_TRUE(save_screenshot(dir / "window-resume-picker.png"));
        // The picker is closed first, so the dialog found in the next phase is the one for the
        // backups.
        ws.dialog.reset();
        ws.ask_backups(GUIDED);
        ++phase;
      }
    } else if (phase == 3) {
      auto* backups = ws.dialog ? std::get_if<BackupsDialog>(&*ws.dialog) : nullptr;
      if (backups && !backups->busy() && step % 10 == 0) {
        EXPECT_EQ(backups->backups.size(), 2u);
        EXPECT_TRUE(save_screenshot(dir / "window-backups.png"));
        // Ends the run early; this is the only way out after all three pictures were taken.
        return false;
      }
    }
    // The upper limit, at least 12 seconds with the 20 ms sleeps. A step that hangs in an earlier
    // phase ends here and is caught by the phase check below.
    return step < 600;
  };
  EXPECT_EQ(run(Launch{}, hooks_of_run), 0);
  EXPECT_EQ(phase, 3);
  // The window's fonts went with its context: a later context in this
  // process must not draw with them.
  EXPECT_EQ(platform::window::fonts::current().mono, nullptr);
  EXPECT_EQ(platform::window::fonts::current().small, nullptr);
  EXPECT_TRUE(fs::exists(dir / "chat-column-permission.png"));
  EXPECT_TRUE(fs::exists(dir / "window-resume-picker.png"));
  EXPECT_TRUE(fs::exists(dir / "window-backups.png"));
  platform::process::Command tmux;
  // The environment is still the test's own at this point, as TearDown has not run, so the name
  // leads to the socket in the temporary home and not to a server the user runs. The result is
  // ignored because there may be no server to stop.
  tmux.argv = {"tmux", "-L", "tarnwick", "kill-server"};
  tmux.env_unset = {"TMUX"};
  tmux.timeout = std::chrono::seconds(10);
  (void)platform::process::run(tmux);
}

}  // namespace
}  // namespace tarnwick::app
