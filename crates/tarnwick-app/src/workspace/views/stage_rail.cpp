/*
 * Draws a panel whose height comes from the previous frame, because ImGui needs a child's size
 * before its contents are laid out. Each call measures the content, stores a changed height in the
 * parent window's storage and requests another frame, so the panel settles once two measurements
 * agree.
 */
#include <tarnwick_app/workspace/views/stage_rail.hpp>

#include <imgui.h>

#include <algorithm>
#include <chrono>

#include <tarnwick_app/shell/app.hpp>

namespace tarnwick::stage_rail {

void show(tarnwick_core::guide::Stage stage, const Ports* ports, const Plan* plan, const Content& content) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiID drawn_id = ImGui::GetID("chat_stages-drawn");
  const float drawn = memory->GetFloat(drawn_id, 0.0f);
  // Content of 60 gives 80, and the first frame gives 20. The upper bound is raised to MIN_HEIGHT
  // because std::clamp requires ordered bounds.
  const float height = std::clamp(drawn + 2 * MARGIN_Y, MIN_HEIGHT, std::max(avail.y, MIN_HEIGHT));
  const float width = std::max(avail.x, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // The margins are the panel's padding too, so that widgets spanning the
  // width (the plan's fold) keep clear of its right edge.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MARGIN_X, MARGIN_Y));
  ImGui::BeginChild("chat_stages", ImVec2(width, height), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGui::PopStyleVar();
  // Stays 0 without content, which brings the panel back to its least height.
  float measured = 0;
  if (content) {
    ImGui::SetCursorPos(ImVec2(MARGIN_X, MARGIN_Y));
    ImGui::PushTextWrapPos(std::max(width - MARGIN_X, MARGIN_X + 1));
    ImGui::BeginGroup();
    content(stage, ports, plan);
    ImGui::EndGroup();
    ImGui::PopTextWrapPos();
    measured = ImGui::GetItemRectSize().y;
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::Separator();
  if (measured != drawn) {
    memory->SetFloat(drawn_id, measured);
    app::request_repaint_after(std::chrono::milliseconds(0));
  }
}

}  // namespace tarnwick::stage_rail
