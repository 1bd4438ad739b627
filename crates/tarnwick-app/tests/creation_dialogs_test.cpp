// The first-run dialogs in headless frames: the mode chooser's opening, its
// language and its stand-in store, the guided form's name checks, and the wizard as the
// Workspace's dialog (progress saved on change, a failed save shown).

#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_core/host/host.hpp>

#include <chrono>
#include <functional>

#include <platform/lang.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

namespace ob = tarnwick_core::onboarding;

TEST(GuidedTarget, NameRules) {
  struct Case {
    std::string name;
    bool parent;
    std::optional<std::string> folder_name;  ///< the target's name; none: no target
    bool message;
  };
  const std::vector<Case> cases = {
      {"", true, std::nullopt, false},       {"   ", true, std::nullopt, false},
      {"  my site ", true, "my site", false}, {"my site", false, std::nullopt, false},
      {"a/b", true, std::nullopt, true},     {"a\\b", true, std::nullopt, true},
      {".", true, std::nullopt, true},       {"..", true, std::nullopt, true},
      {"...", true, "...", false},           {"tab\there", true, std::nullopt, true},
      {"x\xc2\x85y", true, std::nullopt, true},
  };
  for (const auto& c : cases) {
    guided_new::GuidedNewForm form;
    form.name = c.name;
    if (c.parent) form.parent = "/home/u";
    auto t = guided_new::target(form);
    EXPECT_EQ(!t.has_value(), c.message) << c.name;
    if (!t) {
      EXPECT_EQ(t.error(), "The name cannot contain / or \\, control characters, or be . or ..");
      continue;
    }
    EXPECT_EQ(t->has_value(), c.folder_name.has_value()) << c.name;
    if (*t) {
      EXPECT_EQ((*t)->name, *c.folder_name);
      EXPECT_EQ((*t)->folder, fs::path("/home/u") / *c.folder_name);
    }
  }
}

class CreationDialogs : public WorkspaceFrame {};

// A frame that brings nothing puts the new-session form back as last drawn:
// its items are not laid out, so none is hovered there. With the pointer
// resting on Cancel meanwhile, the click that follows closes the form.
TEST_F(CreationDialogs, AStillNewSessionFormIsPutBackAndTheClickAfterItLands) {
  ws_->ask_new_session("p1");
  // No key saved: the form's check of the key store answers at once (while
  // it runs the form is drawn in every frame, to show its answer).
  std::get<new_session::NewSessionDialog>(*ws_->dialog).section.io.get =
      []() -> std::expected<std::optional<std::string>, std::string> { return std::nullopt; };
  // The check runs on its own thread: on a loaded machine its answer can take many frames.
  auto& section = std::get<new_session::NewSessionDialog>(*ws_->dialog).section;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do frame();
  while ((!section.checked || section.pending) && std::chrono::steady_clock::now() < limit);
  ASSERT_FALSE(section.pending) << "the key check never answered";
  frame();
  ImGuiWindow* form = ImGui::FindWindowByName("###new-session");
  ASSERT_TRUE(form);
  const ImGuiID cancel = form->GetID("###cancel");
  ASSERT_TRUE(hover_over(form, cancel, form->Size.y, form->Size.x, ImVec2(8, 4)));
  int laid_out = 0;
  for (int i = 0; i < 12; ++i) {
    frame();
    laid_out += GImGui->HoveredId == cancel ? 1 : 0;
  }
  EXPECT_LE(laid_out, 4);
  click();
  EXPECT_FALSE(ws_->dialog);
}

TEST_F(CreationDialogs, TheChooserOpensOnlyWhileNoModeIsStored) {
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_FALSE(ws_->dialog);  // the fixture's state holds a mode
  ws_->store.state.settings.app_mode.reset();
  frame();
  ASSERT_TRUE(ws_->dialog);
  EXPECT_TRUE(std::holds_alternative<mode_view::ModeChooser>(*ws_->dialog));
  // Escape does not close it.
  press_escape();
  EXPECT_TRUE(ws_->dialog);
  ASSERT_FALSE(ws_->set_app_mode(mode_view::AppMode::Development));
  EXPECT_EQ(stored().settings.app_mode, mode_view::AppMode::Development);
  ws_->dialog.reset();
  frame();
  EXPECT_FALSE(ws_->dialog);
}

// Picks "Español" in the chooser's language list: the pointer finds the
// list's face at the top of the dialog, then the list's second entry.
// False when the face was never hovered.
bool pick_spanish_in_the_chooser(const std::function<void()>& frame) {
  ImGuiWindow* w = ImGui::FindWindowByName("###mode-chooser");
  if (!w) return false;
  const ImGuiID face = w->GetID("##settings_language");
  ImGuiIO& io = ImGui::GetIO();
  auto click = [&](ImVec2 at) {
    io.MousePos = at;
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    frame();
  };
  for (float y = w->Pos.y + 4; y < w->Pos.y + 80; y += 4)
    for (float x = w->Pos.x + 4; x < w->Pos.x + 420; x += 8) {
      io.MousePos = ImVec2(x, y);
      frame();
      if (GImGui->HoveredId != face) continue;
      click(io.MousePos);
      if (GImGui->OpenPopupStack.empty() || !GImGui->OpenPopupStack.back().Window) return false;
      ImGuiWindow* list = GImGui->OpenPopupStack.back().Window;
      const float row = ImGui::GetTextLineHeightWithSpacing();
      click(ImVec2(list->Pos.x + 20, list->Pos.y + ImGui::GetStyle().WindowPadding.y + row * 1.5f));
      return true;
    }
  return false;
}

// The chooser's language list sets the language at once and stores it; a
// language that cannot be stored is put back, with the reason shown.
TEST_F(CreationDialogs, TheChoosersLanguageIsAppliedAndStored) {
  ws_->store.state.settings.app_mode.reset();
  for (const bool broken : {false, true}) {
    platform::lang::set_spanish(false);
    ws_->store.state.settings.language = platform::lang::Lang::En;
    ws_->dialog.reset();
    frame();
    frame();
    ASSERT_TRUE(ws_->dialog && std::holds_alternative<mode_view::ModeChooser>(*ws_->dialog));
    if (broken) break_the_store();
    ASSERT_TRUE(pick_spanish_in_the_chooser([&] { frame(); })) << broken;
    ASSERT_TRUE(ws_->dialog && std::holds_alternative<mode_view::ModeChooser>(*ws_->dialog));
    const auto& chooser = std::get<mode_view::ModeChooser>(*ws_->dialog);
    EXPECT_TRUE(platform::lang::spanish()) << broken;
    EXPECT_FALSE(chooser.error) << broken;
    if (!broken) {
      EXPECT_EQ(stored().settings.language, platform::lang::Lang::Es);
    } else {
      // The write is the writer thread's: its failure comes in a later frame.
      const auto notice = notice_after_writes();
      ASSERT_TRUE(notice);
      EXPECT_TRUE(notice->starts_with("No se pudieron guardar los cambios: ")) << *notice;
    }
  }
  platform::lang::set_spanish(false);
}

TEST_F(CreationDialogs, AModeThatCannotBeWrittenHoldsAndTheFailureIsReported) {
  ws_->store.state.settings.app_mode.reset();
  break_the_store();
  EXPECT_FALSE(ws_->set_app_mode(mode_view::AppMode::Vibecoding));
  EXPECT_EQ(ws_->store.state.settings.app_mode, tarnwick_core::settings::AppMode::Vibecoding);
  const auto notice = notice_after_writes();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Could not save the changes: ")) << *notice;
}

TEST_F(CreationDialogs, VibecodingStartsTheWizardUntilTheFirstRunIsOver) {
  auto first = onboarding_view::guided_entry(*ws_);
  EXPECT_TRUE(std::holds_alternative<onboarding_view::OnboardingDialog>(first));
  ws_->store.state.settings.onboarding.finished = true;
  auto later = onboarding_view::guided_entry(*ws_);
  EXPECT_TRUE(std::holds_alternative<guided_new::GuidedNewForm>(later));
}

// The wizard in frames: its silent checks run in real login shells; the
// found claude folder joins the agents' PATH and the progress is saved.
TEST_F(CreationDialogs, TheWizardSavesItsProgressAndAddsTheFoundFolder) {
  const fs::path local_bin = tmp_.path() / "home" / ".local" / "bin";
  fs::create_directories(local_bin);
  std::ofstream(local_bin / "claude") << "#!/bin/sh\necho '{\"loggedIn\": true}'\n";
  fs::permissions(local_bin / "claude", fs::perms::owner_all);
  ws_->dialog = onboarding_view::start(ws_->store.state.settings.onboarding);
  ASSERT_TRUE(until([&] {
    auto* d = std::get_if<onboarding_view::OnboardingDialog>(&*ws_->dialog);
    return d && !d->wizard.checking() && !d->wizard.running;
  }));
  frame();
  const auto saved = stored().settings.onboarding;
  EXPECT_EQ(saved.steps.at(ob::Step::Install).kind, ob::StepStatus::Kind::Done);
  EXPECT_EQ(saved.steps.at(ob::Step::Login).kind, ob::StepStatus::Kind::Done);
  EXPECT_FALSE(saved.finished);
  const auto path = tarnwick_core::host::effective_path();
  ASSERT_TRUE(path);
  EXPECT_NE(path->find(local_bin.string()), std::string::npos) << *path;
  // Escape closes the wizard.
  press_escape();
  EXPECT_FALSE(ws_->dialog);
}

// The progress is written off the frame: a failed write is reported once the
// writer tried it, and the progress holds in memory.
TEST_F(CreationDialogs, AFailedSaveOfTheProgressIsReported) {
  break_the_store();
  ws_->dialog = onboarding_view::start(ws_->store.state.settings.onboarding);
  ASSERT_TRUE(until([&] { return ws_->notice.has_value(); }));
  EXPECT_TRUE(ws_->notice->starts_with("Could not save the changes: ")) << *ws_->notice;
  EXPECT_NE(ws_->store.state.settings.onboarding, tarnwick_core::onboarding::OnboardingState{});
}

}  // namespace
}  // namespace tarnwick::app::frame_test
