// The computer-control section's permission rows and "Check again", with a
// stand-in for the desktop's grants, in headless frames.

#include <gtest/gtest.h>

#include "imgui_headless.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/control/control_ui.hpp>

namespace tarnwick::control_ui {
namespace {

using tarnwick_core::control::ControlSet;
using tarnwick_core::model::Agent;

// The stand-in's answer and how often it was asked.
Grants answer;
int probes = 0;
Grants stand_in() {
  ++probes;
  return answer;
}

Perms stand_in_perms() {
  probes = 0;
  answer = {};
  Perms p;
  p.probe = &stand_in;
  return p;
}

TEST(ControlPermissions, RowsSayWhatIsGrantedAndAskOnlyForWhatIsMissing) {
  struct Case {
    Grants granted;
    bool spanish;
    std::vector<PermissionRow> rows;
  };
  using P = Permission;
  for (const Case& c : {
           Case{{}, false,
                {{P::ScreenRecording, "Screen Recording: missing", true}, {P::Accessibility, "Accessibility: missing", true}}},
           Case{{.screen_recording = false, .accessibility = true}, false,
                {{P::ScreenRecording, "Screen Recording: missing", true},
                 {P::Accessibility, "Accessibility: granted", false}}},
           Case{{.screen_recording = true, .accessibility = true}, false,
                {{P::ScreenRecording, "Screen Recording: granted", false},
                 {P::Accessibility, "Accessibility: granted", false}}},
           Case{{.screen_recording = true, .accessibility = false}, true,
                {{P::ScreenRecording, "Grabación de pantalla: concedido", false},
                 {P::Accessibility, "Accesibilidad: falta", true}}},
       }) {
    platform::lang::set_spanish(c.spanish);
    EXPECT_EQ(permission_rows(c.granted), c.rows);
  }
  platform::lang::set_spanish(false);
}

// The grants are read on the first frame that shows the rows and then kept;
// only the desktop shows them.
TEST(ControlPermissions, TheGrantsAreReadOnceWhenTheDesktopIsOn) {
  tw_test::HeadlessImGui imgui;
  struct Case {
    ControlSet set;
    Agent agent;
    bool offered;
    int reads;
    ControlSet after;
  };
  for (const Case& c : {Case{{.desktop = true}, Agent::ClaudeCode, true, 1, {.desktop = true}},
                        Case{{.desktop = true}, Agent::ClaudeCode, false, 0, {}},
                        Case{{.desktop = true}, Agent::Shell, true, 0, {}},
                        Case{{.browser = true, .real_chrome = true}, Agent::Codex, true, 0,
                             {.browser = true, .real_chrome = true}},
                        Case{{.mobile = true}, Agent::Gemini, true, 0, {.mobile = true}}}) {
    Perms perms = stand_in_perms();
    ControlSet set = c.set;
    for (int i = 0; i < 3; ++i) imgui.frame(0.016f, [&] { checkboxes(set, c.agent, perms, c.offered); });
    EXPECT_EQ(probes, c.reads) << int(c.agent) << c.offered;
    EXPECT_EQ(set, c.after) << int(c.agent) << c.offered;
    EXPECT_EQ(perms.granted.has_value(), c.reads > 0);
  }
}

TEST(ControlPermissions, CheckAgainAndAskReadTheGrantsAnew) {
  tw_test::HeadlessImGui imgui;
  Perms perms = stand_in_perms();
  ControlSet set{.desktop = true};
  imgui.frame(0.016f, [&] { checkboxes(set, Agent::Grok, perms, true); });
  EXPECT_EQ(perms.granted, Grants{});
  // Granted outside the program: noticed only when asked to look again.
  answer = {.screen_recording = true, .accessibility = false};
  imgui.frame(0.016f, [&] { checkboxes(set, Agent::Grok, perms, true); });
  EXPECT_EQ(perms.granted, Grants{});
  check_again(perms);
  EXPECT_EQ(perms.granted, answer);
  answer.accessibility = true;
  const int before = probes;
  ask(perms, Permission::Accessibility);
  EXPECT_EQ(perms.granted, answer);
  EXPECT_GT(probes, before);
}

}  // namespace
}  // namespace tarnwick::control_ui
