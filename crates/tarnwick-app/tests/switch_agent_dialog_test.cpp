/*
 * Checks the wording of the agent-switch dialog and that drawing it gives no answer by itself. The
 * texts come from free functions that take a dialog value, so the first test needs no ImGui, while
 * the second draws such a value in a headless context.
 */
#include <tarnwick_app/session/switch_agent_dialog.hpp>

#include <gtest/gtest.h>

#include "imgui_headless.hpp"

namespace {

using namespace tarnwick::switch_agent;
using tarnwick_core::model::Agent;

TEST(SwitchAgentDialog, TextsAndNotice) {
  struct Case {
    Agent current;
    const char* label;
    bool notice;
  };
  const Case cases[] = {{Agent::ClaudeCode, "Claude Code", false}, {Agent::Codex, "Codex", false},
                        {Agent::Gemini, "Gemini", true},           {Agent::Antigravity, "Antigravity", true},
                        {Agent::Custom, "personalizado", false}};
  for (const auto& c : cases) {
    SwitchAgentDialog d{c.current, c.label, "Codex", std::nullopt};
    EXPECT_EQ(title(d), "Switch to Codex");
    EXPECT_EQ(body(d), std::string("Switching to Codex closes the current terminal and stops the work in progress. "
                                   "The conversation of ") + c.label + " is saved and can be resumed.");
    // Just the presence of the notice is compared here; its exact words are checked once, for
    // Gemini, after the loop.
    EXPECT_EQ(notice(d).has_value(), c.notice) << c.label;
  }
  SwitchAgentDialog gemini{Agent::Gemini, "Gemini", "Claude Code", std::nullopt};
  EXPECT_EQ(notice(gemini), std::optional<std::string>("No context handoff from Gemini in this version."));
}

TEST(SwitchAgentDialog, DrawsWithoutAnEventUntilPressed) {
  tw_test::HeadlessImGui ui;
  SwitchAgentDialog d{Agent::Gemini, "Gemini", "Codex", std::string("extra")};
  // Drawn for three frames in a row, since an immediate-mode dialog could also report a press
  // late.
  for (int i = 0; i < 3; ++i) ui.frame(1.0f / 60, [&] { EXPECT_EQ(show(d), std::nullopt); });
}

}  // namespace
