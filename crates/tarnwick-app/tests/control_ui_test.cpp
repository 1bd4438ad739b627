// The computer-control section's permission rows and "Check again", with a
// stand-in for the desktop's grants, in headless frames.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "imgui_headless.hpp"
#include "scoped_env.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/control/control_ui.hpp>

namespace tarnwick::control_ui {
namespace {

using tarnwick_core::control::ControlSet;
using tarnwick_core::model::Agent;

// The stand-in's answer and how often it was asked.
Grants answer;
// Counts calls of stand_in() since the last stand_in_perms(), which is how the tests tell a fresh
// read from a kept one.
int probes = 0;
Grants stand_in() {
  ++probes;
  return answer;
}

// Resets the shared count and answer as well, so each case starts from zero reads and nothing
// granted. Two of these objects used side by side would share both.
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
    // The language is global to the process, so each case sets its own, and English is put back
    // after the loop for the tests that follow.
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
  // Desktop control survives only when it is offered and the agent is not the shell: the second
  // and third cases lose it from the set and read no grants. Browser and mobile control pass
  // through unchanged, also without a read.
  for (const Case& c : {Case{{.desktop = true}, Agent::ClaudeCode, true, 1, {.desktop = true}},
                        Case{{.desktop = true}, Agent::ClaudeCode, false, 0, {}},
                        Case{{.desktop = true}, Agent::Shell, true, 0, {}},
                        Case{{.browser = true, .real_chrome = true}, Agent::Codex, true, 0,
                             {.browser = true, .real_chrome = true}},
                        Case{{.mobile = true}, Agent::Gemini, true, 0, {.mobile = true}}}) {
    Perms perms = stand_in_perms();
    ControlSet set = c.set;
    // Three frames rather than one, so that a read repeated in every frame would count 3 where 1
    // is expected.
    for (int i = 0; i < 3; ++i) imgui.frame(0.016f, [&] { checkboxes(set, c.agent, perms, c.offered); });
    EXPECT_EQ(probes, c.reads) << int(c.agent) << c.offered;
    EXPECT_EQ(set, c.after) << int(c.agent) << c.offered;
    // An empty value means the grants were not read yet, which differs from a read that found
    // nothing granted.
    EXPECT_EQ(perms.granted.has_value(), c.reads > 0);
  }
}

TEST(ControlPermissions, CheckAgainAndAskReadTheGrantsAnew) {
  tw_test::HeadlessImGui imgui;
  Perms perms = stand_in_perms();
  ControlSet set{.desktop = true};
  imgui.frame(0.016f, [&] { checkboxes(set, Agent::Grok, perms, true); });
  // The first frame has read and kept the empty answer, which is the state the next steps start
  // from.
  EXPECT_EQ(perms.granted, Grants{});
  // Granted outside the program: noticed only when asked to look again.
  answer = {.screen_recording = true, .accessibility = false};
  imgui.frame(0.016f, [&] { checkboxes(set, Agent::Grok, perms, true); });
  // The desktop's answer has changed, yet a further frame still shows the old one.
  EXPECT_EQ(perms.granted, Grants{});
  check_again(perms);
  EXPECT_EQ(perms.granted, answer);
  answer.accessibility = true;
  const int before = probes;
  ask(perms, Permission::Accessibility);
  EXPECT_EQ(perms.granted, answer);
  // Only a rise is required, since asking may read the grants more than once.
  EXPECT_GT(probes, before);
}

// The flag after the text is the offer to install. It is true for Missing alone: with Denied or
// Unknown the extension may well be there, so the line says what went wrong instead, and Denied
// names the path.
TEST(ControlChrome, EachAnswerHasItsLineAndOnlyMissingOffersTheInstall) {
  struct Case {
    ExtensionAnswer answer;
    bool spanish;
    ChromeLine line;
  };
  for (const Case& c : {
           Case{{ExtensionState::Installed, {}}, false, {"Playwright extension in Chrome: installed", false}},
           Case{{ExtensionState::Missing, {}}, false, {"Playwright extension in Chrome: missing", true}},
           Case{{ExtensionState::Missing, {}}, true, {"Extensión de Playwright en Chrome: falta", true}},
           Case{{ExtensionState::Denied, "/home/u/.config/google-chrome/Default/Preferences"}, false,
                {"⚠ Playwright extension in Chrome: unknown. This computer denies Tarnwick the read of "
                 "/home/u/.config/google-chrome/Default/Preferences",
                 false}},
           Case{{ExtensionState::Unknown, {}}, false,
                {"⚠ Playwright extension in Chrome: unknown. Tarnwick could not read Chrome's folder; the error is in "
                 "the app log",
                 false}},
       }) {
    platform::lang::set_spanish(c.spanish);
    EXPECT_EQ(chrome_line(c.answer), c.line);
  }
  platform::lang::set_spanish(false);
}

// With real Chrome chosen the area starts the look on its first frame, shows
// "checking…" until the answer, keeps the answer, and "Check again" looks
// anew. The look reads a temporary home's configuration folder.
TEST(ControlChrome, TheAreaLooksOnceAndCheckAgainLooksAnew) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("control-chrome-" + std::to_string(::getpid()));
  // The profile folder exists but holds nothing, so the first look has something to read and
  // answers Missing.
  fs::create_directories(home / ".config/google-chrome/Default");
  // Set before the first frame, since that frame already starts the look.
  tw_test::ScopedEnv env({{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}});
  tw_test::HeadlessImGui imgui;
  Perms perms = stand_in_perms();
  ControlSet set{.browser = true, .real_chrome = true};
  imgui.frame(0.016f, [&] { checkboxes(set, Agent::ClaudeCode, perms, true); });
  // The look may finish within this very frame, so either a running check or its answer is
  // accepted.
  EXPECT_TRUE(perms.extension_check || perms.extension);
  // Draws frames until the answer has been picked up, because the area collects it while it is
  // drawn. The 2000 rounds with a pause of a millisecond bound the wait at a few seconds; the
  // caller then asserts that an answer came.
  auto settle = [&] {
    for (int i = 0; i < 2000 && !perms.extension; ++i) {
      imgui.frame(0.016f, [&] { checkboxes(set, Agent::ClaudeCode, perms, true); });
      if (!perms.extension) ::usleep(1000);
    }
  };
  settle();
  ASSERT_TRUE(perms.extension);
  EXPECT_EQ(perms.extension->state, ExtensionState::Missing);
  // Once the answer is taken the finished check is let go, so no second one is under way.
  EXPECT_FALSE(perms.extension_check);
  // Installed meanwhile: the area does not look again by itself.
  std::ofstream(home / ".config/google-chrome/Default/Preferences")
      << R"({"extensions":{"settings":{"mmlmfjhmonkocbjadbfplnigmagldckm":{"state":1}}}})";
  // The extension is now listed in the profile's Preferences, but frames alone keep the earlier
  // answer.
  for (int i = 0; i < 3; ++i) imgui.frame(0.016f, [&] { checkboxes(set, Agent::ClaudeCode, perms, true); });
  EXPECT_EQ(perms.extension->state, ExtensionState::Missing);
  // The second argument says that real Chrome is chosen; it drops the kept answer and so makes the
  // area look again.
  check_again(perms, true);
  EXPECT_FALSE(perms.extension);  // "checking…" again until the new answer
  settle();
  ASSERT_TRUE(perms.extension);
  EXPECT_EQ(perms.extension->state, ExtensionState::Installed);
  // Without real Chrome, "Check again" reads the grants only.
  check_again(perms, false);
  // The earlier answer is still there, which shows that no new look was begun.
  EXPECT_TRUE(perms.extension);
  fs::remove_all(home);
}

}  // namespace
}  // namespace tarnwick::control_ui
