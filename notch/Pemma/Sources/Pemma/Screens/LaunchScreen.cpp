/*
 * Draws the launch panel afresh each frame and turns its input into a session start. drawLaunch
 * first takes in a finished folder pick, then draws the title, folder button, recent-folders
 * popup, prompt field and launch button, and reads their clicks as it goes. The chosen folder
 * lives in the SessionLauncher, while the prompt, the last failure and the open picker live in
 * LaunchScreen, so both must persist between frames. A start goes through launchFromScreen, whose
 * collapse event drawLaunch hands back to its caller; on other frames it returns nothing.
 */
#include "LaunchScreen.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <OlvaneKit/Agents/ChatRecords.hpp>
#include <OlvaneKit/Flow/MacDictation.hpp>
#include <OlvaneKit/Pills/SessionBoard.hpp>

#include "DictationMenu.hpp"
#include "IslandControls.hpp"

namespace pemma {

std::string launchFolderTitle(const SessionLauncher& launcher) {
  // An unset folder and an empty path both give the prompt text, so lastPathComponent is not
  // called for either.
  if (!launcher.selectedFolder || launcher.selectedFolder->empty()) return "Choose a folder…";
  return lastPathComponent(*launcher.selectedFolder);
}

std::string launchFailureText(const std::string& reason) { return "Could not start Claude Code: " + reason; }

std::optional<ScreenEvent> launchFromScreen(LaunchScreen& screen, LaunchServices& services) {
  if (services.launcher == nullptr) return std::nullopt;
  auto launched = launchSession(*services.launcher, screen.text, services.system);
  if (!launched) {
    // The typed prompt is left as it is here, so the user can try again without retyping it.
    screen.failure = launched.error();
    return std::nullopt;
  }
  screen.failure.reset();
  screen.text.clear();
  return ScreenEvent{ScreenEvent::Kind::collapse, {}, std::nullopt};
}

std::optional<ScreenEvent> drawLaunch(ImDrawList* dl, ImVec2 a, ImVec2 b, LaunchScreen& screen, LaunchServices& services,
                                      MacDictation* dictation) {
  std::optional<ScreenEvent> event;
  // Neither flag is cleared by leaving the screen here: inView has to be set back to false
  // elsewhere for the field to take focus on the next showing.
  if (!screen.inView) {
    screen.inView = true;
    screen.focusField = true;
  }
  // A picked folder comes back on a later frame.
  if (screen.picker && services.launcher != nullptr) {
    // The poll has three outcomes besides "not yet": an error, a path, or neither, which leaves
    // the chosen folder as it was. Resetting the picker also enables the "Choose folder…" item
    // again.
    if (auto answer = screen.picker->poll()) {
      screen.picker.reset();
      if (!*answer) screen.failure = answer->error();
      else if (answer->value()) chooseFolder(*services.launcher, answer->value()->string(), services.home);
    }
  }
  cardBackground(dl, a, b, Wash::none);
  const float left = a.x + 98, right = b.x - 16;
  float y = a.y + 12;
  drawText(dl, {left, y}, 14, hexColor("#F5F6F8"), "New Claude Code session");
  // Drawing the same text again half a pixel to the right thickens the strokes, giving a bold look
  // without a bold font.
  drawText(dl, {left + 0.5f, y}, 14, hexColor("#F5F6F8"), "New Claude Code session");

  // The folder button with the recent folders.
  const std::string folder = services.launcher ? launchFolderTitle(*services.launcher) : "Choose a folder…";
  const float inTitle = textWidth("New Claude Code session", 14) + 12;
  if (capsuleButton(dl, "launch-folder", {left + inTitle, y - 6}, folder, ButtonLook::secondary))
    ImGui::OpenPopup("##launch-recent");
  if (ImGui::BeginPopup("##launch-recent")) {
    if (services.launcher != nullptr) {
      for (const auto& recent : services.launcher->recentProjects) {
        const bool chosen = services.launcher->selectedFolder == recent;
        if (ImGui::MenuItem(recent.c_str(), nullptr, chosen)) chooseFolder(*services.launcher, recent, services.home);
      }
      if (!services.launcher->recentProjects.empty()) ImGui::Separator();
    }
    // Disabled while a picker is up, so a second one cannot be opened from this menu.
    if (ImGui::MenuItem("Choose folder…", nullptr, false, !screen.picker.has_value()) && services.pickFolder)
      services.pickFolder(screen);
    ImGui::EndPopup();
  }
  y += 14 + 14;

  // The prompt field, the microphone and "Launch".
  const float barH = 30;
  const float launchW = capsuleWidth("Launch");
  const ImVec2 barA{left, y}, barB{right - launchW - 8, y + barH};
  dl->AddRectFilled(barA, barB, IM_COL32(255, 255, 255, 15), 10);
  // The microphone takes an 18 px square, 8 px in from the bar's right end and centred in height:
  // (30 - 18) / 2 puts it 6 px below the bar's top.
  const ImVec2 micAt{barB.x - 8 - 18, y + (barH - 18) / 2};
  ImGui::SetCursorScreenPos({barA.x + 10, y + (barH - ImGui::GetFrameHeight()) / 2});
  // The field starts 10 px inside the bar and stops 8 px short of the microphone, so the two never
  // overlap.
  ImGui::PushItemWidth(micAt.x - 8 - (barA.x + 10));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, hexColor("#F1F2F4"));
  // Focus goes to the next widget submitted, so this has to stand directly before the input. The
  // flag is then cleared; otherwise the field would grab the keyboard on each frame.
  if (screen.focusField) ImGui::SetKeyboardFocusHere();
  screen.focusField = false;
  const bool entered = ImGui::InputTextWithHint("##launch-prompt", "First prompt (optional)", &screen.text,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::PopStyleColor(2);
  ImGui::PopItemWidth();

  dictationButton(dl, micAt, "launch-mic", dictation, screen.text);

  const bool canLaunch = services.launcher != nullptr && services.launcher->selectedFolder.has_value();
  const bool pressed = capsuleButton(dl, "launch-go", {right - launchW, y + (barH - 26.5f) / 2}, "Launch", ButtonLook::primary, canLaunch);
  // Return bypasses the button's disabled state, so it needs the canLaunch test of its own. The
  // launch runs before the failure line below is drawn, so a new error shows in the same frame.
  if ((pressed || (entered && canLaunch))) event = launchFromScreen(screen, services);
  y += barH + 8;
  if (screen.failure) drawText(dl, {left, y}, 11.5f, hexColor("#FF8D97"), fitText(launchFailureText(*screen.failure), 11.5f, right - left));
  return event;
}

}  // namespace pemma
