/*
 * Draws the error, finished, confused and empty cards and reports their button presses as events.
 * The draw functions keep no state between calls: each time, the error and finished cards derive
 * their texts and buttons from the task through the small helpers, paint the background, then the
 * text, then the buttons. An event is returned from the call in which a button was pressed, and
 * acting on it is left to the caller. The task may be null, and each helper that words a card has
 * its own fallback for that.
 */
#include "OutcomeScreens.hpp"

#include <imgui.h>

#include "ApprovalScreen.hpp"
#include "IslandControls.hpp"
#include "SessionScreen.hpp"

namespace pemma {

namespace {

// Searches from the newest step back and skips diff steps, so the steps "Reading", then a diff,
// give "Reading". Nothing is returned when there are no steps or all of them are diffs.
std::optional<std::string> lastPlainStep(const AgentTask& task) {
  for (auto it = task.steps.rbegin(); it != task.steps.rend(); ++it)
    if (!isDiffStep(*it)) return *it;
  return std::nullopt;
}

std::optional<ScreenEvent> buttonRow(ImDrawList* dl, ImVec2 at, const std::vector<OutcomeButton>& buttons,
                                     const std::optional<std::string>& n8nAddress) {
  std::optional<ScreenEvent> event;
  for (const auto& button : buttons) {
    float width = 0;
    const std::string id = "outcome-" + std::string(button.title);
    // The loop goes on after a press so that the remaining buttons are still drawn in this frame.
    // The id is built from the title, so titles within one row must differ. `width` is filled in
    // by the call and places the next button 8 points further on.
    if (capsuleButton(dl, id.c_str(), at, button.title, button.primary ? ButtonLook::primary : ButtonLook::secondary, true, &width))
      event = ScreenEvent{button.kind, button.kind == ScreenEvent::Kind::openN8n ? n8nAddress.value_or("") : std::string(), std::nullopt};
    at.x += width + 8;
  }
  return event;
}

// Fakes a bold weight by drawing the text twice, half a point apart, which makes it that much
// wider than its measured width.
void boldText(ImDrawList* dl, ImVec2 at, float size, ImU32 color, std::string_view text) {
  drawText(dl, at, size, color, text);
  drawText(dl, {at.x + 0.5f, at.y}, size, color, text);
}

}  // namespace

/// Up to `lines` wrapped lines of `text`, the last one cut with "…".
void clampedText(ImDrawList* dl, ImVec2 at, float size, ImU32 color, std::string_view text, float width, int lines) {
  std::string_view rest = text;
  for (int line = 0; line < lines && !rest.empty(); ++line) {
    // The last permitted line is not wrapped: it is cut at its first newline and fitted to the
    // width. With `lines` at 1 this happens at once, and with 0 nothing is drawn.
    if (line == lines - 1) {
      const auto newline = rest.find('\n');
      drawText(dl, at, size, color, fitText(rest.substr(0, newline), size, width));
      return;
    }
    const char* end = ImGui::GetFont()->CalcWordWrapPositionA(size / ImGui::GetFont()->FontSize, rest.data(),
                                                              rest.data() + rest.size(), width);
    // When the width cannot hold even one character, the wrap position is the start itself; taking
    // one byte anyway makes sure the text gets shorter on every pass.
    if (end == rest.data()) ++end;
    drawText(dl, at, size, color, rest.substr(0, std::size_t(end - rest.data())));
    // Blanks and newlines at the break are dropped so the next line starts flush left; a run of
    // empty lines therefore collapses.
    rest.remove_prefix(std::size_t(end - rest.data()));
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n')) rest.remove_prefix(1);
    at.y += size + 2;
  }
}


std::string errorDetail(const AgentTask* task) {
  if (task != nullptr) {
    // An empty final line is passed over here, whereas finishedDetail takes it as it is.
    if (task->finalLine && !task->finalLine->empty()) return *task->finalLine;
    if (task->source == AgentSource::n8n) {
      // An n8n run needs at least two steps for its last one to count as the detail. A single step
      // gives the fallback text, and diff steps are not filtered out on this path.
      if (task->steps.size() >= 2) return task->steps.back();
    } else if (auto step = lastPlainStep(*task)) {
      return *step;
    }
  }
  return "No detail available.";
}

std::string finishedDetail(const AgentTask* task) {
  if (task != nullptr) {
    if (task->finalLine) return *task->finalLine;
    if (auto step = lastPlainStep(*task)) return *step;
  }
  return "Session finished";
}

std::string_view errorTitle(const AgentTask* task) {
  return task != nullptr && task->source == AgentSource::n8n ? "Workflow stopped." : "Session stopped on an error.";
}

std::string_view errorWho(const AgentTask* task) {
  return task == nullptr ? "Claude Code" : sourceLabel(task->source);
}

std::string_view finishedWho(const AgentTask* task) {
  return task != nullptr && task->source == AgentSource::agent ? "finished" : "Claude Code finished";
}

std::vector<OutcomeButton> outcomeButtons(const AgentTask* task, bool errorCard, bool hasN8nAddress) {
  std::vector<OutcomeButton> buttons;
  if (errorCard && task != nullptr && task->source == AgentSource::n8n) {
    // Without an address, an n8n error card has "OK" alone; it does not fall back to the terminal
    // button. On a finished card the same task does get "Open terminal", as this branch is for
    // errors only.
    if (hasN8nAddress) buttons.push_back({"Open in n8n", ScreenEvent::Kind::openN8n, true});
  } else if (task != nullptr && pillKind(task->id) == "agent_claude-desktop") {
    buttons.push_back({"Open Claude", ScreenEvent::Kind::openClaude, true});
  } else {
    buttons.push_back({"Open terminal", ScreenEvent::Kind::openTerminal, true});
  }
  buttons.push_back({"OK", ScreenEvent::Kind::collapse, false});
  return buttons;
}

namespace {

/// The card, tinted, and its agent line `top` below the card's top; gives
/// the column's left edge and the height below the agent line.
ImVec2 outcomeHead(ImDrawList* dl, ImVec2 a, ImVec2 b, Wash wash, const AgentTask* task, std::string_view who, float top) {
  // The draw list paints in call order, so the background has to come before the agent line or it
  // would cover it.
  cardBackground(dl, a, b, wash);
  const ImVec2 at{a.x + 116, a.y + top};
  agentWho(dl, at, task, who);
  return {at.x, at.y + 12};
}

}  // namespace

std::optional<ScreenEvent> drawError(ImDrawList* dl, ImVec2 a, ImVec2 b, const AgentTask* task,
                                     const std::optional<std::string>& n8nAddress) {
  const ImVec2 at = outcomeHead(dl, a, b, Wash::red, task, errorWho(task), 14);
  boldText(dl, {at.x, at.y + 6}, 15, hexColor("#F5F6F8"), errorTitle(task));
  clampedText(dl, {at.x, at.y + 6 + 15 + 6}, 12, hexColor("#FF8D97"), errorDetail(task), b.x - 16 - at.x, 2);
  return buttonRow(dl, {at.x, b.y - 12 - 26}, outcomeButtons(task, true, n8nAddress.has_value()), n8nAddress);
}

std::optional<ScreenEvent> drawFinished(ImDrawList* dl, ImVec2 a, ImVec2 b, const AgentTask* task) {
  const ImVec2 at = outcomeHead(dl, a, b, Wash::green, task, finishedWho(task), 18);
  const std::string detail = finishedDetail(task);
  // The detail serves as a one-line title here, so everything after its first newline is dropped
  // before it is fitted to the width.
  boldText(dl, {at.x, at.y + 8}, 15, hexColor("#F5F6F8"), fitText(detail.substr(0, detail.find('\n')), 15, b.x - 16 - at.x));
  return buttonRow(dl, {at.x, b.y - 14 - 26}, outcomeButtons(task, false, false), std::nullopt);
}

void drawConfused(ImDrawList* dl, ImVec2 a, ImVec2 b) {
  cardBackground(dl, a, b, Wash::pink);
  const float left = a.x + 128;
  const float mid = (a.y + b.y) / 2;
  // The two lines are centred as one block: 15 high from mid - 17, a gap of 5, then 13 high from
  // mid + 3, which ends at mid + 16.
  boldText(dl, {left, mid - 17}, 15, hexColor("#F5F6F8"), "Too many hits at once.");
  drawText(dl, {left, mid + 3}, 13, hexColor("#9398A1"), "Give me a sec — back to work in three seconds.");
}

std::optional<ScreenEvent> drawEmpty(ImDrawList* dl, ImVec2 a, ImVec2 b) {
  cardBackground(dl, a, b, Wash::none);
  const float left = a.x + 118;
  const float mid = (a.y + b.y) / 2;
  boldText(dl, {left, mid - 17}, 15, hexColor("#F5F6F8"), "Nothing running right now.");
  drawText(dl, {left, mid + 3}, 13, hexColor("#9398A1"), "Drop a file or window, or ask me anything.");
  // The width is measured before drawing because the button is placed by its right edge, 18 points
  // inside the card.
  const float w = capsuleWidth("Ask Claude");
  if (capsuleButton(dl, "empty-ask", {b.x - 18 - w, mid - 13}, "Ask Claude", ButtonLook::primary))
    return ScreenEvent{ScreenEvent::Kind::askClaude, {}, std::nullopt};
  return std::nullopt;
}

}  // namespace pemma
