// Saving the settings through the Workspace: a record with every key set
// goes through the Settings dialog's form and back unchanged, the values
// other parts own are kept, and what takes effect at once does, against a
// state file in a private TARNWICK_HOME.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "workspace_fixture.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/settings/settings_dialog.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>

namespace tarnwick::app {
namespace {

using namespace frame_test;
namespace st = tarnwick_core::settings;
using tarnwick_core::model::Agent;

// Settings in which every key differs from a fresh installation's.
st::Settings every_key_set() {
  // The round-trip test compares the whole record at once. A key the form dropped would come back
  // as its default, so a value equal to the default here would hide the loss.
  st::Settings s;
  s.default_agent = Agent::Codex;
  s.default_worktree = false;
  s.terminal_font_size = 15;
  s.show_tmux_status = true;
  s.file_explorer = false;
  s.zoom_percent = 125;
  s.context_windows = {{"opus", 1000000}};
  s.notifications = false;
  s.notification_sound = false;
  s.voice_enabled = true;
  s.voice_locale = "es-ES";
  s.voice_auto_send = true;
  s.voice_id = "v1";
  s.voice_model = "m1";
  s.voice_auto_read = true;
  s.voice_auto_read_limit = 700;
  s.voice_read_mode = st::VoiceReadMode::Summary;
  s.voice_engine = st::VoiceEngine::Elevenlabs;
  s.voice_mac_voice = "Monica";
  // The two hosts cover both states of each optional field: the plain one has a key path and no
  // Fly machine, the other a Fly machine and no key path.
  st::CloudHost plain{"h1", "box", "box.example", "me", 2222, "~/.ssh/id_box", std::nullopt};
  st::CloudHost fly{"h2", "fly box", "fly.example", "root", 22, std::nullopt, st::FlyMachine{"app", "m", "vol", "ams"}};
  s.cloud_hosts = {plain, fly};
  s.fly_pending = {{"app-2", "fra", "2026-01-01T00:00:00Z"}};
  s.telemetry = false;
  s.turn_status = false;
  s.office_world = tarnwick_core::office::World::City;
  s.onboarding.steps[tarnwick_core::onboarding::Step::Install].kind =
      tarnwick_core::onboarding::StepStatus::Kind::Done;
  s.onboarding.finished = true;
  s.app_mode = st::AppMode::Vibecoding;
  s.language = tarnwick_core::lang::Lang::En;
  s.debate_auto = true;
  s.debate_reviewers = {Agent::Grok, Agent::Codex};
  s.knowledge_base = true;
  s.writing_rule = false;
  s.kb_opencode_model = "kb-model";
  s.ui_theme = st::UiTheme::Mono;
  s.notch = false;
  s.notch_settings.sound = false;
  s.notch_settings.volume_percent = 30;
  s.notch_settings.alerts = true;
  s.notch_settings.alerts_to = st::AlertsTo::Both;
  s.custom_agents = {{"c1", "mine", "mine --go", "-p", {}}};
  s.providers.vertex.project = "proj";
  s.providers.bedrock.region = "eu-west-1";
  s.plugins_trust = {{"plug", "abc123"}};
  return s;
}

class SettingsSave : public WorkspaceFrame {
 protected:
  void SetUp() override {
    // The language is fixed before the base fixture sets up, and the failed-write test further
    // down matches an English notice.
    platform::lang::set_spanish(false);
    WorkspaceFrame::SetUp();
  }
  // The record the open Settings dialog would save now.
  st::Settings edited() {
    // The Settings dialog must be open, so call ask_settings first: std::get throws
    // std::bad_variant_access when the variant holds another dialog.
    auto& d = std::get<SettingsDialog>(*ws_->dialog);
    const auto& converted = settings_dialog::converted(d);
    if (const auto* p = std::get_if<settings_dialog::SettingsProblem>(&converted)) {
      // ADD_FAILURE marks the test failed but does not stop it. The caller then gets a default
      // record, so its later comparisons may fail too; the problem's kind, row and name printed
      // here are the ones to read first.
      ADD_FAILURE() << "problem " << int(p->kind) << " row " << p->row << " " << p->name;
    }
    return std::holds_alternative<st::Settings>(converted) ? std::get<st::Settings>(converted) : st::Settings{};
  }
};

TEST_F(SettingsSave, EveryKeySurvivesTheDialogAndTheSave) {
  const st::Settings full = every_key_set();
  fs::create_directories(tmp_.path() / "home" / ".ssh");
  std::ofstream(tmp_.path() / "home" / ".ssh" / "id_box") << "key";
  // The record has to be in the store before ask_settings, because the form is filled when the
  // dialog opens and the test expects to get this same record out of it.
  ASSERT_TRUE(ws_->store.apply([&](auto& state) -> std::expected<void, tarnwick_core::store::StoreError> {
    state.settings = full;
    return {};
  }, false));
  ask_settings(*ws_);
  ASSERT_TRUE(ws_->dialog);
  EXPECT_EQ(ws_->save_settings(edited()), std::nullopt);
  // The state in memory and the stored copy are compared separately, since a save could change one
  // and leave the other behind.
  EXPECT_EQ(ws_->store.state.settings, full);
  EXPECT_EQ(stored().settings, full);
  EXPECT_FLOAT_EQ(ws_->zoom_factor(), 1.25f);
}

TEST_F(SettingsSave, WhatOtherPartsChangeMeanwhileIsKept) {
  ask_settings(*ws_);
  // While the dialog is open: a plug-in is approved, a Fly.io machine is
  // made and the wizard moves on.
  st::Settings& live = ws_->store.state.settings;
  // These changes go straight into the live state after the form was filled, so the form knows
  // nothing of them and a save that replaced the whole record would lose them.
  live.plugins_trust["plug"] = "hash";
  live.cloud_hosts.push_back({"fly1", "fly", "fly.example", "root", 22, std::nullopt, st::FlyMachine{"a", "m", "v", "r"}});
  live.onboarding.finished = true;
  // A copy, not a reference: the save changes the live settings, and a reference would then
  // compare them with themselves.
  const st::Settings kept = live;
  st::Settings mine = edited();
  mine.zoom_percent = 150;
  // The edited record now disagrees with the live one on a key the dialog does not own. The save
  // has to choose key by key: this text is ignored, while the zoom of 150 set beside it is taken.
  mine.kb_opencode_model = "not mine to set";
  ASSERT_EQ(ws_->save_settings(mine), std::nullopt);
  const st::Settings now = stored().settings;
  EXPECT_EQ(now.plugins_trust, kept.plugins_trust);
  EXPECT_EQ(now.cloud_hosts, kept.cloud_hosts);
  EXPECT_EQ(now.onboarding, kept.onboarding);
  EXPECT_EQ(now.kb_opencode_model, kept.kb_opencode_model);
  EXPECT_EQ(now.app_mode, kept.app_mode);
  EXPECT_EQ(now.zoom_percent, 150);
}

TEST_F(SettingsSave, TheZoomIsClampedAndTheAgentsDetectedAgainOnlyWhenTheyChanged) {
  struct Case {
    std::uint16_t percent;
    float factor;
  };
  // The factor is the percentage over 100, held between 0.5 and 2: 40 would give 0.4 and becomes
  // 0.5, 300 would give 3 and becomes 2, and 125 passes as 1.25.
  for (const Case& c : {Case{40, 0.5f}, Case{300, 2.0f}, Case{125, 1.25f}}) {
    st::Settings s = ws_->store.state.settings;
    s.zoom_percent = c.percent;
    ASSERT_EQ(ws_->save_settings(s), std::nullopt);
    EXPECT_FLOAT_EQ(ws_->zoom_factor(), c.factor) << c.percent;
    // GetIO needs a current ImGui context, so its absence ends the test here instead of crashing
    // on the next line.
    ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, c.factor) << "the interface text follows at once";
  }
  st::Settings s = ws_->store.state.settings;
  s.custom_agents = {{"a", "A", "a", std::nullopt, {}}, {"b", "B", "b", std::nullopt, {}}};
  // The flag is cleared by hand before a save, so that a true value afterwards can come only from
  // that save. Two new agents set it, the same list saved again does not, and the two swapped do:
  // their order counts as a change.
  ws_->detect_request = false;
  ASSERT_EQ(ws_->save_settings(s), std::nullopt);
  EXPECT_TRUE(ws_->detect_request);
  ws_->detect_request = false;
  ASSERT_EQ(ws_->save_settings(s), std::nullopt);
  EXPECT_FALSE(ws_->detect_request);
  std::swap(s.custom_agents[0], s.custom_agents[1]);
  ASSERT_EQ(ws_->save_settings(s), std::nullopt);
  EXPECT_TRUE(ws_->detect_request);
}

// The settings are written off the frame: they take effect, and a failed
// write is reported once the writer tried it.
TEST_F(SettingsSave, AFailedWriteIsReportedAndTheSettingsHold) {
  const st::Settings before = ws_->store.state.settings;
  break_the_store();
  st::Settings s = before;
  s.zoom_percent = 180;
  s.show_tmux_status = true;
  // An empty result means that nothing was refused at once. The broken store shows itself only
  // after the write was tried, through the notice read below.
  EXPECT_FALSE(ws_->save_settings(s));
  EXPECT_EQ(ws_->store.state.settings.zoom_percent, 180);
  EXPECT_FLOAT_EQ(ws_->zoom_factor(), 1.8f);
  const auto notice = notice_after_writes();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Could not save the changes: ")) << *notice;
}

}  // namespace
}  // namespace tarnwick::app
