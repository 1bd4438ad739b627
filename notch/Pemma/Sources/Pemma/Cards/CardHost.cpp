/*
 * Hosts the card of a catalogue pill: it keeps the registry of cards by route, picks the route for
 * the pill and draws that content. Each frame first settles whether the card has just come into
 * view, which may ask a feed for fresh data, then the route, then the cross-fade between the old
 * and the new content. What the drawn card sets on its frame, such as its row count, motion and
 * event, is copied back or returned at the end. The detail flag, the last route and the last frame
 * number live in IntegrationCard, so it must persist between frames.
 */
#include "CardHost.hpp"

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include <Pemma/Demo/DemoEngine.hpp>

#include <chrono>

#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/OpenTargets.hpp>
#include <Pemma/Screens/SessionScreen.hpp>
#include <Pemma/Screens/Ticker.hpp>

#include "FallbackCard.hpp"

namespace pemma {

Instant CardFrame::now() const { return card.services.now ? card.services.now() : std::chrono::system_clock::now(); }

void CardFrame::openWeb(const std::string& url) const {
  if (safeWebURL(url) && card.services.openWeb) card.services.openWeb(url);
}

void CardFrame::copy(const std::string& text) const {
  if (card.services.copy) card.services.copy(text);
}

// The flag takes effect in the next frame: this one's route is already chosen, and
// drawIntegrationCard sees the flip by comparing with detailWas.
void CardFrame::openDetail() { card.showingDetail = true; }
void CardFrame::closeDetail() { card.showingDetail = false; }

// A card without a draw function is turned away here, because drawRoute calls draw without testing
// it.
void CardRegistry::add(CardRoute route, ServiceCard card) {
  if (route == CardRoute::agentSession || route == CardRoute::fallback || !card.draw) return;
  cards_[route] = std::move(card);
}

const ServiceCard* CardRegistry::find(CardRoute route) const {
  const auto found = cards_.find(route);
  return found == cards_.end() ? nullptr : &found->second;
}

bool CardRegistry::ready(CardRoute route, const AgentTask& task, const AppState& state) const {
  const ServiceCard* card = find(route);
  return card != nullptr && (!card->ready || card->ready(task, state));
}

// Empty sources are dropped so that fillFacts can call each one untested. They run in the order
// they were added, so a later one overwrites a field that an earlier one also set.
void CardRegistry::addFacts(std::function<void(IntegrationFacts& facts)> source) {
  if (source) facts_.push_back(std::move(source));
}

void CardRegistry::fillFacts(IntegrationFacts& facts) const {
  for (const auto& source : facts_) source(facts);
}

CardRegistry& CardRegistry::program() {
  // The registry is built on first use and never deleted, so references to it hold until the
  // program ends. addProgramCards runs inside this initialisation and must use the registry it is
  // given; calling program() from there would enter the static again.
  static CardRegistry* cards = [] {
    auto* made = new CardRegistry;
    addProgramCards(*made);
    return made;
  }();
  return *cards;
}

void startStripeRefresh(const CardRegistry& cards, const CardServices& services) {
  if (DemoEngine::isPollerPaused || !cards.refreshStripe || !services.secret) return;
  if (auto key = services.secret("stripe-api-key")) cards.refreshStripe(*key);
}

// GitHub returns before the gate because its feed judges the age of its own data, 60 seconds here.
// The other feeds must pass the card's refresh gate first, so flicking between pills does not ask
// them each time.
void cardCameIntoView(IntegrationCard& card, const CardRegistry& cards, const AgentTask& task, Instant now) {
  const FocusFeed feed = focusFeed(task.id);
  if (feed == FocusFeed::github) {
    if (cards.refreshGitHubIfStale) cards.refreshGitHubIfStale(60);
    return;
  }
  if (!card.refreshGate.pass(feed, now)) return;
  if (feed == FocusFeed::stripe) startStripeRefresh(cards, card.services);
  else if (feed == FocusFeed::calcom && cards.refreshCalcom) cards.refreshCalcom();
}

CardRoute integrationRoute(const IntegrationCard& card, const CardRegistry& cards, const AgentTask& task,
                           const AppState& state) {
  return routeCard(task, card.showingDetail, [&](CardRoute route) { return cards.ready(route, task, state); });
}

namespace {

/// One content of the card (the session's ticker draws its own backdrop,
/// the others stand on the host's).
void drawRoute(CardRoute route, CardFrame& frame, const CardRegistry& cards) {
  // The route is part of the id, so two contents drawn in the same frame during a fade keep their
  // controls apart.
  ImGui::PushID("integration-card");
  ImGui::PushID(int(route));
  switch (route) {
    case CardRoute::agentSession: {
      // An empty ticker stands in when the caller hands over none, since drawSession takes a
      // reference.
      Ticker still;
      frame.event = drawSession(frame.dl, frame.a, frame.b, &frame.task, frame.ticker ? *frame.ticker : still);
      break;
    }
    case CardRoute::fallback: drawFallbackCard(frame, cards); break;
    default:
      if (const ServiceCard* own = cards.find(route)) own->draw(frame);
      break;
  }
  ImGui::PopID();
  ImGui::PopID();
}

}  // namespace

std::optional<ScreenEvent> drawIntegrationCard(ImDrawList* dl, ImVec2 a, ImVec2 b, IntegrationCard& card,
                                               const CardRegistry& cards, const AgentTask& task, AppState& state,
                                               Bus& bus, const Ticker* ticker) {
  // A new pill, or the first frame after the card was away (the island
  // opened on it): the card comes into view.
  const int frameNo = ImGui::GetFrameCount();
  // This frame draws nothing; it serves for the clock and for the leave callback, before the real
  // frame is filled in.
  CardFrame probe{dl, a, b, task, state, bus, card, ticker};
  // Drawn without a break, the frame numbers differ by 1; 102 after 100 means the card was away
  // for a frame. The starting value of -10 makes the very first frame count as appearing.
  const bool appeared = task.id != card.lastShownId || frameNo - card.lastShownFrame > 1;
  if (appeared) cardCameIntoView(card, cards, task, probe.now());
  card.lastShownId = task.id;
  card.lastShownFrame = frameNo;
  const CardRoute route = integrationRoute(card, cards, task, state);
  // The GitHub detail asks for a pulse older than a minute as it opens.
  // (coming into view has asked already).
  if (!appeared && route == CardRoute::githubDetail && card.shown != route && cards.refreshGitHubIfStale)
    cards.refreshGitHubIfStale(60);
  const bool changed = card.shown != route;
  if (changed)
    if (const ServiceCard* gone = cards.find(card.shown); gone && gone->left) gone->left(probe);
  // The old route is needed for the leave callback above, so it is replaced only now.
  card.shown = route;
  CardFrame frame{dl, a, b, task, state, bus, card, ticker};
  frame.appeared = appeared || changed;
  // The keyboard's request is taken out as it is read, so it reaches one frame only, whether or
  // not the card uses it.
  frame.activate = std::exchange(card.pendingActivation, std::nullopt);
  frame.seconds = card.services.seconds ? card.services.seconds() : steadySeconds();
  // Opening or closing the detail cross-fades the two contents; any other
  // change of content shows at once.
  const bool detailFlipped = card.detailWas != card.showingDetail;
  card.detailWas = card.showingDetail;
  // In the frame after a flip the animated argument is false again, but the key is unchanged, so
  // the running fade goes on. A different route without a flip replaces the fade and shows at
  // once.
  card.fade.show(int(route), frame.seconds, detailFlipped && !appeared, DETAIL_SPRING);
  if (route != CardRoute::agentSession) cardBackground(dl, a, b, Wash::none);
  if (const auto out = card.fade.outgoing(frame.seconds)) {
    const auto gone = CardRoute(out->first);
    // The pill or its data may have changed since the fade began, so a registered card is drawn on
    // its way out only while it is still ready.
    if (gone == CardRoute::agentSession || gone == CardRoute::fallback || cards.ready(gone, task, state)) {
      // The leaving content draws on a copy of the card: it takes no
      // clicks and keys, and nothing it sets stays.
      IntegrationCard scratch = card;
      // Its `appeared` stays false and its row count and event are dropped, so only the incoming
      // content speaks for the card.
      CardFrame leaving{dl, a, b, task, state, bus, scratch, ticker};
      leaving.seconds = frame.seconds;
      FadedContent faded(dl, out->second, true);
      drawRoute(gone, leaving, cards);
    }
  }
  {
    FadedContent faded(dl, card.fade.incoming(frame.seconds));
    drawRoute(route, frame, cards);
  }
  // This only raises the flag, so a card that asked for motion itself keeps it after the fade has
  // ended.
  if (card.fade.moving(frame.seconds)) frame.moving = true;
  if (state.cardItemCount != frame.items) state.cardItemCount = frame.items;
  card.moving = frame.moving;
  card.redrawIn = frame.redrawIn;
  return frame.event;
}

}  // namespace pemma
