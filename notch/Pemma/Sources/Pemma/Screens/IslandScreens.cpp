#include "IslandScreens.hpp"

#include <imgui.h>

#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/Bus.hpp>

#include "ApprovalScreen.hpp"

namespace pemma {

bool drawIslandScreen(IslandScreens& screens, AppState& state, Bus& bus, ImDrawList* dl, ImVec2 a, ImVec2 b) {
  const AgentTask* focus = state.focusTask();
  std::optional<ScreenEvent> event;
  if (state.view != IslandView::question) screens.questionCard.inView = false;
  if (state.view != IslandView::overview) screens.diff.reset();
  switch (state.view) {
    case IslandView::overview:
      if (screens.diff) event = drawDiffCard(dl, a, b, *screens.diff);
      else event = drawSession(dl, a, b, focus);
      break;
    case IslandView::approval: event = drawApproval(dl, a, b, focus, state.pendingApproval); break;
    case IslandView::question: event = drawQuestion(dl, a, b, screens.questionCard, screens.question, state.tasks); break;
    case IslandView::error: event = drawError(dl, a, b, focus, screens.n8nAddress); break;
    case IslandView::finished: event = drawFinished(dl, a, b, focus); break;
    case IslandView::empty: event = drawEmpty(dl, a, b); break;
    default: return false;
  }
  if (event) routeScreenEvent(screens, state, bus, *event);
  return true;
}

void routeScreenEvent(IslandScreens& screens, AppState& state, Bus& bus, const ScreenEvent& event) {
  using Kind = ScreenEvent::Kind;
  switch (event.kind) {
    case Kind::askClaude:
      state.view = IslandView::prompt;
      state.signalChange();
      break;
    case Kind::openDiff:
      if (const AgentTask* focus = state.focusTask(); focus != nullptr && screens.findDiff) {
        const std::string kind(focus->id.substr(0, focus->id.find('#')));
        screens.diff = screens.findDiff(kind, event.text);
      }
      break;
    case Kind::closeDiff: screens.diff.reset(); break;
    default: break;
  }
  if (screens.onEvent) screens.onEvent(event);
  if (event.kind == Kind::collapse || event.kind == Kind::openTerminal || event.kind == Kind::openClaude ||
      event.kind == Kind::openN8n)
    bus.post(lumkin::islandCollapse);
}

}  // namespace pemma
