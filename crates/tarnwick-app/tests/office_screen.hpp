#pragma once
// The office screen in headless frames: a store with projects and sessions,
// the status maps the view borrows, a 1200 x 760 window the screen fills,
// the scene it keeps, and clicks and pointer moves in it.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "imgui_headless.hpp"
#include <tarnwick_app/office/office_view/screen.hpp>
#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/supervision/attention.hpp>

namespace tw_test {

class OfficeScreen : public ::testing::Test {
 protected:
  using Action = std::optional<tarnwick::office_view::OfficeAction>;

  void project(const std::string& id) {
    tarnwick_core::model::Project p;
    p.id = id;
    p.name = id;
    store_.state.projects.push_back(p);
  }
  tarnwick_core::model::Session& session(const std::string& id, const std::string& project,
                                         tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode) {
    tarnwick_core::model::Session s;
    s.id = id;
    s.project_id = project;
    s.name = id;
    s.agent = agent;
    s.created_at = s.updated_at = "2026-12-17T12:00:00.000000000Z";
    store_.state.sessions.push_back(s);
    return store_.state.sessions.back();
  }
  tarnwick::office_view::OfficeView view() const {
    tarnwick::office_view::OfficeView v{std::nullopt, debating_, store_, liveness_, states_, changes_,
                                        details_,     titles_,   clocks_, stuck_,   icons_};
    v.world = world_;
    v.debate = debate_;
    return v;
  }
  /// One frame of `dt` seconds of the screen; its action.
  Action frame(float dt = 0.016f) {
    Action action;
    imgui_.frame(dt, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1200, 760));
      ImGui::Begin("office", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      action = tarnwick::office_view::show(view(), scene_, nullptr);
      ImGui::End();
    });
    return action;
  }
  /// Presses and lets go where the pointer is; the action of either frame.
  Action click() {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = true;
    Action pressed = frame();
    io.MouseDown[0] = false;
    Action released = frame();
    return released ? released : pressed;
  }
  /// Presses and lets go at `at`.
  Action click(ImVec2 at) {
    ImGui::GetIO().MousePos = at;
    (void)frame();
    return click();
  }
  /// Moves the pointer over the window in steps of `step` points until
  /// `found` holds after a frame; false when it never does.
  bool point_until(const std::function<bool()>& found, float step = 6) {
    for (float y = 2; y < 760; y += step)
      for (float x = 2; x < 1200; x += step) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        (void)frame();
        if (found()) return true;
      }
    return false;
  }
  /// The active child window whose name ends in `name`.
  static ImGuiWindow* child(std::string_view name) {
    const std::string tail = "/" + std::string(name) + "_";
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find(tail) != std::string_view::npos) return w->Active ? w : nullptr;
    return nullptr;
  }

  HeadlessImGui imgui_;
  tarnwick_core::store::Store store_;
  std::set<std::string> debating_;
  std::map<std::string, tarnwick::app::Status> liveness_;
  std::map<std::string, tarnwick_core::agent_state::AgentState> states_;
  std::map<std::string, bool> changes_;
  std::map<std::string, std::string> details_;
  tarnwick::titles::Titles titles_;
  tarnwick_core::attention::WaitClock clocks_;
  std::set<std::string> stuck_;
  std::map<std::string, std::optional<std::filesystem::path>> icons_;
  tarnwick_core::office::World world_ = tarnwick_core::office::World::Office;
  const tarnwick_core::debate::Debate* debate_ = nullptr;
  tarnwick::office_view::OfficeScene scene_;
};

}  // namespace tw_test
