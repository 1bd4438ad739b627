#include <tarnwick_app/agent_logo.hpp>

#include <gtest/gtest.h>

#include "imgui_headless.hpp"
#include <tarnwick_app/theme.hpp>

namespace tarnwick::agent_logo {
namespace {

using tarnwick_core::model::Agent;

TEST(AgentLogo, GlyphsAndBadgesCoverEveryKind) {
  for (Agent a : tarnwick_core::model::ALL_AGENTS) EXPECT_NE(glyph_of(a).has_value(), badge_of(a).has_value());
  EXPECT_EQ(glyph_of(Agent::ClaudeCode)->id, "bytes://agent/claude.svg");
  EXPECT_EQ(badge_of(Agent::Grok), (Badge{'K', true}));
  EXPECT_EQ(badge_of(Agent::Codex), (Badge{'X', false}));
  EXPECT_EQ(badge_of(Agent::Custom), (Badge{'T', false}));
}

TEST(AgentLogo, WhiteDocumentsForceTheFill) {
  const std::string& claude = white("bytes://agent/claude.svg");
  EXPECT_TRUE(claude.starts_with("<svg fill=\"#FFFFFF\" xmlns="));
  EXPECT_NE(claude.find("<title>Claude</title>"), std::string::npos);
  EXPECT_EQ(&claude, &white("bytes://agent/claude.svg"));  // built once
}

ImU32 only_colour(ImDrawList* draw, int from) {
  ImU32 colour = draw->VtxBuffer[from].col;
  for (int i = from; i < draw->VtxBuffer.Size; ++i) EXPECT_EQ(draw->VtxBuffer[i].col & IM_COL32_A_MASK, colour & IM_COL32_A_MASK);
  return colour;
}

TEST(AgentLogo, GlyphsAreTintedMutedAndBadgesUseTheirColour) {
  tw_test::HeadlessImGui ui;
  for (theme::UiTheme t : {theme::UiTheme::Mono, theme::UiTheme::Glass, theme::UiTheme::Solar}) {
    theme::set(t);
    ui.frame(0.016f, [] {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      int from = draw->VtxBuffer.Size;
      show(draw, Agent::ClaudeCode, ImVec2(50, 50), 16);
      EXPECT_GT(draw->VtxBuffer.Size, from);
      EXPECT_EQ(draw->VtxBuffer[from].col, theme::current().text_muted.u32());
      from = draw->VtxBuffer.Size;
      show(draw, Agent::Grok, ImVec2(80, 50), 16);
      EXPECT_EQ(draw->VtxBuffer[from].col, theme::current().neutral.u32());
    });
  }
  theme::set(theme::UiTheme::Solar);
}

TEST(AgentLogo, ADeletedCustomAgentShowsTheTBadge) {
  tw_test::HeadlessImGui ui;
  tarnwick_core::settings::CustomAgent bob;
  bob.id = "bob";
  std::vector<tarnwick_core::settings::CustomAgent> agents = {bob};
  static int faces = 0;
  auto face_of = [](const tarnwick_core::office::Look&) {
    ++faces;
    return Face{1, 1, {IM_COL32(255, 0, 0, 255)}};
  };
  ui.frame(0.016f, [&] {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    show_session(draw, Agent::Custom, "alice", agents, face_of, ImVec2(20, 20), 16);
    EXPECT_EQ(faces, 0);
    int from = draw->VtxBuffer.Size;
    show_session(draw, Agent::Custom, "bob", agents, face_of, ImVec2(20, 20), 16);
    EXPECT_EQ(faces, 1);
    EXPECT_EQ(only_colour(draw, from), IM_COL32(255, 0, 0, 255));
  });
}

}  // namespace
}  // namespace tarnwick::agent_logo
