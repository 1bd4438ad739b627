#include "FallbackCard.hpp"

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Cards/CardRoute.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include <Pemma/Demo/DemoEngine.hpp>
#include <Pemma/Screens/IslandControls.hpp>

#include "CardHost.hpp"
#include "IntegrationStatus.hpp"

namespace pemma {

// Claude Code is matched by its base id, before the catalogue is asked with the full id, so its
// fixed title wins over a catalogue name.
std::string fallbackTitle(const AgentTask& task) {
  if (cardBaseId(task.id) == "integration_claude") return "Claude Code";
  if (const PillDefinition* definition = PillCatalog::definition(task.id)) return std::string(definition->name);
  return task.name;
}

std::string_view fallbackSubtitle(const AgentTask& task) {
  const PillDefinition* definition = PillCatalog::definition(task.id);
  return definition ? definition->subtitle : std::string_view("Integration");
}

// The callables are copied into the facts, so those do not point back into the frame. Callables
// that are not set stay empty, and the status functions test for that before calling.
IntegrationFacts fallbackFacts(const CardFrame& frame, const CardRegistry& cards) {
  const CardServices& services = frame.card.services;
  IntegrationFacts facts;
  facts.relayInstalled = services.relayInstalled;
  // Reduces the secret to a yes or no: the facts learn whether an account has a key, not the key
  // itself. A missing secret service counts as no key.
  facts.keyed = [secret = services.secret](const std::string& account) { return secret && secret(account).has_value(); };
  facts.subscriptionTool = services.subscriptionTool;
  facts.chatModel = services.chatModel;
  facts.serverURL = services.serverURL;
  facts.appInstalled = services.appInstalled;
  if (services.secret) facts.n8nUrl = services.secret("n8n-url");
  facts.stripeError = frame.state.stripeError;
  facts.calcomError = frame.state.calcomError;
  facts.musicPlaying = frame.state.musicPlaying;
  // Runs last, so a module's source can add facts that are not set above, or replace those that
  // are.
  cards.fillFacts(facts);
  return facts;
}

namespace {

// Each service is optional, and an action whose callable is not set does nothing. The kind decides
// what `argument` means: a desktop id for launchApp, an address for openPage, a section name for
// settings.
void act(CardFrame& frame, const CardRegistry& cards, const CardAction& action) {
  using Kind = CardAction::Kind;
  const CardServices& services = frame.card.services;
  switch (action.kind) {
    case Kind::activateHost:
      if (services.activateHost) services.activateHost(frame.task);
      break;
    case Kind::openInTarnwick:
      if (services.openInTarnwick) services.openInTarnwick(frame.task);
      break;
    case Kind::launchApp:
      if (services.launchApp) services.launchApp(action.argument);
      break;
    case Kind::workflowChip: frame.openDetail(); break;
    case Kind::openPage: frame.openWeb(action.argument); break;
    case Kind::chat:
      // The provider is derived again from the pill's id, since the chat action carries no
      // argument.
      if (auto provider = chatProviderFromPillId(frame.task.id); provider && services.chatWith) services.chatWith(*provider);
      break;
    case Kind::refreshStripe: startStripeRefresh(cards, services); break;
    case Kind::refreshCalcom:
      if (cards.refreshCalcom) cards.refreshCalcom();
      break;
    case Kind::settings: frame.bus.post(lumkin::openFullSettings, action.argument); break;
  }
}

/// The n8n run's chip: dot, workflow name, an ellipsis, on a capsule of its
/// colour. Returns its width; true in `tapped` on a click.
float workflowChip(ImDrawList* dl, ImVec2 at, const CardAction& action, bool& tapped) {
  const std::string name = fitText(action.title, 11, 160);
  // From the left: padding 8, dot 5, gap 5, name, gap 5, ellipsis 8, padding 8. A name at the 160
  // limit gives a chip 199 wide; the height is 19.
  const float w = 8 + 5 + 5 + textWidth(name, 11) + 5 + 8 + 8, h = 11 + 2 + 6;
  ImGui::SetCursorScreenPos(at);
  tapped = ImGui::InvisibleButton("##workflow-chip", {w, h});
  const ImU32 tint = hexColor(action.color);
  dl->AddRectFilled(at, {at.x + w, at.y + h}, hexColor(action.color, 0.10f), h / 2);
  dl->AddRect(at, {at.x + w, at.y + h}, hexColor(action.color, 0.22f), h / 2, 0, 1);
  float x = at.x + 8;
  dl->AddCircleFilled({x + 2.5f, at.y + h / 2}, 2.5f, tint);
  x += 5 + 5;
  drawText(dl, {x, at.y + 3}, 11, hexColor("#C5C8CD"), name);
  x += textWidth(name, 11) + 5;
  // The ellipsis is three drawn dots with centres at 1, 4 and 7, which stay inside the 8 points
  // reserved for it in the width.
  for (int i = 0; i < 3; ++i) dl->AddCircleFilled({x + 1 + i * 3.0f, at.y + h / 2}, 0.9f, hexColor(STATUS_GREY));
  return w;
}

}  // namespace

void drawFallbackCard(CardFrame& frame, const CardRegistry& cards) {
  ImDrawList* dl = frame.dl;
  const AgentTask& task = frame.task;
  const float left = frame.left();
  const float right = frame.b.x - 36;
  float y = frame.a.y + 4 + 6;
  // Header: dot, title, subtitle.
  dl->AddCircleFilled({left + 3.5f, y + 6}, 3.5f, hexColor(task.color));
  float x = left + 7 + 6;
  // Holds back 60 points for the subtitle, but gives the title at least 20 on a very narrow card.
  const std::string title = fitText(fallbackTitle(task), 12, std::max(right - x - 60, 20.0f), Weight::semibold);
  drawText(dl, {x, y}, 12, hexColor("#F5F6F8"), title, Weight::semibold);
  x += textWidth(title, 12, Weight::semibold) + 6;
  drawText(dl, {x, y + 1}, 11, hexColor("#8E939C"), fitText(fallbackSubtitle(task), 11, std::max(right - x, 0.0f)));

  // Status: dot and label.
  const IntegrationFacts facts = fallbackFacts(frame, cards);
  y += 15 + 2;
  dl->AddCircleFilled({left + 2.5f, y + 7}, 2.5f, hexColor(statusDot(task, facts)));
  // The 10 taken off the width is the status dot with its gap, so a long error text ends 12 points
  // before the card's edge.
  drawText(dl, {left + 5 + 5, y}, 11, hexColor(STATUS_GREY), fitText(statusLabel(task, facts), 11, frame.b.x - 12 - left - 10));

  // Actions.
  y += 14 + 2 + 2;
  x = left;
  for (const CardAction& action : fallbackActions(task, facts)) {
    // The plain buttons share one label, so the kind keeps their ids apart. This works because
    // fallbackActions puts a kind in its list at most once; a second action of the same kind would
    // need another id.
    ImGui::PushID(int(action.kind));
    bool tapped = false;
    if (action.kind == CardAction::Kind::workflowChip) {
      x += workflowChip(dl, {x, y}, action, tapped) + 8;
    } else {
      const Weight weight = action.medium ? Weight::medium : Weight::regular;
      const float w = textWidth(action.title, 11, weight);
      ImGui::SetCursorScreenPos({x, y});
      tapped = ImGui::InvisibleButton("##card-action", {w, 15});
      drawText(dl, {x, y + 1}, 11, hexColor(action.color, action.opacity), action.title, weight);
      x += w + 8;
    }
    // Acts in the middle of the loop. The list is a separate copy of the actions, so it stays
    // valid whatever the action changes, and the remaining buttons are still drawn in this frame.
    if (tapped) act(frame, cards, action);
    ImGui::PopID();
  }
}

}  // namespace pemma
