#pragma once
// A private world for the Workspace's frame in headless ImGui frames: a
// TARNWICK_HOME with a project p1 and sessions A and B in its state file, a
// private tmux socket folder, and a Workspace loaded from it whose clock and
// window the test sets.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <imgui_internal.h>

#include "imgui_headless.hpp"
#include <platform/process.hpp>
#include "temp_home.hpp"
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::app::frame_test {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;

constexpr const char* A = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr const char* B = "bbbbbbbb-2222-4222-8222-222222222222";

inline bool tmux(std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"tmux", "-L", "tarnwick", "-f", "/dev/null"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env_unset = {"TMUX"};
  c.timeout = std::chrono::seconds(10);
  auto r = platform::process::run(c);
  return r && r->ok();
}

// The time a test's sessions were made and last changed, as the state file
// writes it.
inline constexpr const char* SESSION_TIME = "2025-01-31T12:00:00.000000000Z";

// A store writing `file` (its folder made), in Development mode so that the
// mode chooser stays shut.
inline tarnwick_core::store::Store development_store(const fs::path& file) {
  tarnwick_core::store::Store store;
  store.path = file;
  fs::create_directories(file.parent_path());
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  return store;
}

// A project of `state`: `id`, `name` and its folder.
inline tarnwick_core::model::Project& add_project(tarnwick_core::store::State& state, std::string id, std::string name,
                                                  fs::path folder) {
  tarnwick_core::model::Project& p = state.projects.emplace_back();
  p.id = std::move(id);
  p.name = std::move(name);
  p.path = std::move(folder);
  return p;
}

// A session of the project `project_id` working in `cwd`, its tmux name
// made from its id as the program makes it.
inline Session& add_session(tarnwick_core::store::State& state, std::string id, std::string project_id, std::string name,
                            fs::path cwd, std::string at = SESSION_TIME) {
  Session& s = state.sessions.emplace_back();
  s.id = std::move(id);
  s.project_id = std::move(project_id);
  s.name = std::move(name);
  s.cwd = std::move(cwd);
  s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
  s.created_at = s.updated_at = std::move(at);
  return s;
}

// The frame's child window called `name` (the last part of its path), drawn
// or not (or only when it was drawn in the last frame).
inline ImGuiWindow* child_window(std::string_view name, bool drawn = false) {
  for (ImGuiWindow* w : GImGui->Windows) {
    std::string_view full = w->Name;
    const size_t slash = full.rfind('/');
    if ((w->Active || !drawn) && slash != std::string_view::npos && full.substr(slash + 1).starts_with(std::string(name) + "_"))
      return w;
  }
  return nullptr;
}

// The child window `name`, when it was drawn in the last frame.
inline ImGuiWindow* drawn_child(std::string_view name) { return child_window(name, true); }

// A private world with a project p1 and sessions A and B in the state file,
// and a Workspace loaded from it with a clock the test moves.
class WorkspaceFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "TMUX_TMPDIR", "SHELL", "TARNWICK_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    fs::create_directories(tmp_.path() / "home");
    fs::create_directories(tmp_.path() / "sock");
    setenv("HOME", (tmp_.path() / "home").c_str(), 1);
    setenv("TMUX_TMPDIR", (tmp_.path() / "sock").c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
    setenv("TARNWICK_HOME", state_dir().c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (tmp_.path() / "logs").c_str(), 1);
    unsetenv("TMUX");
    tarnwick_core::store::Store store = development_store(state_file());
    add_project(store.state, "p1", "site", tmp_.path());
    store.state.settings.telemetry = false;  // the usage notice stays shut and telemetry.json unmade
    for (const char* id : {A, B})
      add_session(store.state, id, "p1", std::string("session ") + id[0], tmp_.path()).agent = Agent::ClaudeCode;
    ASSERT_TRUE(store.write_state(false));
    load();
  }
  void TearDown() override {
    // Selecting opens sessions; their threads finish before the next test.
    while (ws_ && (ws_->opening(A) || ws_->opening(B))) {
      ws_->poll_jobs();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ws_.reset();
    (void)tmux({"kill-server"});
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  void load() {
    ws_.reset();
    auto loaded = Workspace::load(std::nullopt);
    ASSERT_TRUE(loaded) << loaded.error();
    ws_.emplace(std::move(*loaded));
    ws_->detect_request = false;
    ws_->clock = [this] { return now_; };
    ws_->read_window = [this] { return window_; };
  }

  fs::path state_dir() const { return tmp_.path() / "state"; }
  fs::path state_file() const { return state_dir() / "state.json"; }
  // The state file once the writer has written what was asked for so far.
  tarnwick_core::store::State stored() const {
    if (ws_ && ws_->writer) ws_->writer->flush();
    auto state = tarnwick_core::store::read_state(state_file());
    EXPECT_TRUE(state) << state.error().text();
    return state ? *state : tarnwick_core::store::State{};
  }
  fs::file_time_type written() const {
    if (ws_ && ws_->writer) ws_->writer->flush();
    return fs::last_write_time(state_file());
  }
  // Every later write fails: the state folder becomes a plain file.
  void break_the_store() {
    if (ws_ && ws_->writer) ws_->writer->flush();  // nothing is being written into the folder
    fs::remove_all(state_dir());
    std::ofstream(state_dir()) << "not a folder";
  }

  // One frame, then the writer's work done (the test reads the file next).
  void frame(std::chrono::milliseconds later = std::chrono::milliseconds(16)) {
    raw_frame(later);
    if (ws_->writer) ws_->writer->flush();
  }
  // The notice once the writer has tried what was asked for so far and a
  // frame has taken its failure.
  std::optional<std::string> notice_after_writes() {
    if (ws_->writer) ws_->writer->flush();
    frame();
    return ws_->notice;
  }
  // One frame and nothing more: the writer may still be at work.
  void raw_frame(std::chrono::milliseconds later = std::chrono::milliseconds(16)) {
    now_ += later;
    imgui_.frame(0.016f, [&] { ws_->ui(false, std::nullopt, false); });
  }
  // One frame with the Escape key down.
  void press_escape() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = 300;
    io.KeysDown[300] = true;
    frame();
    io.KeysDown[300] = false;
  }
  // Moves the pointer from the bottom of `w` up, `depth` points at most and
  // over its first `across` points, until the item `id` is hovered, and
  // leaves it there; false when it never was, or was disabled.
  bool hover_over(ImGuiWindow* w, ImGuiID id, float depth, float across, ImVec2 step) {
    ImGuiIO& io = ImGui::GetIO();
    const float bottom = w->Pos.y + w->Size.y;
    for (float y = bottom - 2; y > std::max(w->Pos.y, bottom - depth); y -= step.y)
      for (float x = w->Pos.x + 2; x < w->Pos.x + across; x += step.x) {
        io.MousePos = ImVec2(x, y);
        frame();
        if (GImGui->HoveredId != id) continue;
        return !GImGui->HoveredIdDisabled;
      }
    return false;
  }
  // A click where the pointer is: pressed in one frame, let go in the next.
  void click() {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }
  template <typename F>
  bool until(F done) {
    for (int i = 0; i < 1000; ++i) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  tw_test::TempHome tmp_;
  tw_test::HeadlessImGui imgui_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::optional<Workspace> ws_;
  std::chrono::steady_clock::time_point now_{};
  WindowGeometry window_{};
};

}  // namespace tarnwick::app::frame_test
