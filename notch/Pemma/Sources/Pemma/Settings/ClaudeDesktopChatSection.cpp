/*
 * Finds out once, on a worker, whether the accessibility bus answers, and draws the chat watch's
 * group from the result. Worker and drawing share one atomic flag, which drawing only reads, so a
 * slow bus does not hold up a frame.
 */
#include "ClaudeDesktopChatSection.hpp"

#include <imgui.h>

#include <OlvaneKit/Agents/ClaudeDesktopChat.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/desktop/control_grants.hpp>

namespace pemma {

ClaudeDesktopChatSection makeClaudeDesktopChatSection() {
  ClaudeDesktopChatSection section;
  // The lambda copies the shared pointer, so the flag outlives a section that is destroyed before
  // the bus answers.
  auto started = MainQueue::main().offMain("pemma-a11y-check", [trusted = section.trusted] {
    trusted->store(platform::desktop::control_grants::atspi_bus() ? 1 : 0);
    return std::function<void()>();
  });
  // Without a worker nothing would replace the initial -1, so the bus counts as not answering.
  if (!started) section.trusted->store(0);
  return section;
}

void drawClaudeDesktopChatSection(ClaudeDesktopChatSection& section, Defaults& defaults) {
  bool on = ClaudeDesktopChat::watchEnabled(defaults);
  if (ImGui::Checkbox("Tell me when a reply in the Claude desktop app is ready", &on))
    ClaudeDesktopChat::setWatchEnabled(defaults, on);
  ImGui::SetWindowFontScale(0.85f);
  ImGui::PushTextWrapPos(0);
  ImGui::TextDisabled(
      "When you leave the Claude desktop app while it is still answering, the island tells you once the answer is "
      "ready. It reads the app's windows through the accessibility bus.");
  // While the flag is still -1 no warning shows.
  if (on && section.trusted->load() == 0)
    ImGui::TextColored({1.0f, 0.58f, 0.0f, 1},
                       "The accessibility bus (AT-SPI) does not answer: turn on assistive technologies in your "
                       "desktop's settings.");
  ImGui::PopTextWrapPos();
  ImGui::SetWindowFontScale(1.0f);
}

}  // namespace pemma
