/*
 * Builds the timer's card as plain values for one moment, then draws it and passes a tapped button
 * on to the controller. Status, time, banner and buttons all come from the same instant, so they
 * agree within a frame. The pill's label is worked out separately from the same controller and
 * follows its own rule for the banner.
 */
#include "RarurididaViews.hpp"

#include <imgui.h>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Feeds/RarurididaController.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Screens/IslandControls.hpp>

#include "FeedCardParts.hpp"

namespace pemma {

namespace {

constexpr const char* FALLBACK_ACCENT = "#0EA5E9";

}  // namespace

RarurididaCard rarurididaCard(const RarurididaController& timer, const Defaults& defaults, Instant at) {
  using Action = RarurididaCard::Action;
  RarurididaCard card;
  // With no time remaining to report, the full work length stands in: 25 minutes give 1500
  // seconds, shown as "25:00".
  const double seconds = timer.remaining(at).value_or(RarurididaSettings::workMinutes(defaults) * 60.0);
  card.time = RarurididaEngine::clock(seconds);
  // Paused is tested before the phases, so a paused timer shows neither "Work" nor "Rest".
  if (timer.paused()) card.status = "Paused";
  else if (timer.phase() == RarurididaPhase::work) card.status = "Work";
  else if (timer.phase() == RarurididaPhase::rest) card.status = "Rest";
  else card.status = "Ready";
  if (!timer.paused()) card.banner = timer.banner(at);
  // The idle test comes first here, so an idle timer offers "Start" whatever its paused flag says.
  if (timer.phase() == RarurididaPhase::idle) card.buttons = {{"Start", true, Action::begin}};
  else if (timer.paused()) card.buttons = {{"Resume", true, Action::resume}, {"Stop", false, Action::end}};
  else card.buttons = {{"Pause", false, Action::pause}, {"Stop", false, Action::end}};
  card.accent = pillAccent(RarurididaController::PILL, FALLBACK_ACCENT, defaults);
  return card;
}

std::string rarurididaPillLabel(const RarurididaController& timer, Instant at) {
  // Unlike the card, the label shows a banner even while the timer is paused.
  if (auto banner = timer.banner(at)) return *banner;
  if (timer.phase() == RarurididaPhase::idle) return "Raruridida";
  const auto left = timer.remaining(at);
  return left ? RarurididaEngine::clock(*left) : std::string("Raruridida");
}

void drawRarurididaCard(CardFrame& frame, RarurididaController& timer, const Defaults& defaults) {
  const RarurididaCard card = rarurididaCard(timer, defaults, frame.now());
  ImDrawList* dl = frame.dl;
  const float left = frame.left();
  float y = frame.a.y + 4 + 6;
  drawCardHeader(dl, left, y, card.accent, "Raruridida", card.status);
  // Time and buttons.
  y += 15 + 6;
  const float timeLeft = frame.a.x + 116;
  drawText(dl, {timeLeft, y}, 18, hexColor("#F5F6F8"), card.time, Weight::semibold);
  float widths = 0;
  for (const auto& b : card.buttons) widths += textWidth(b.title, 11, Weight::semibold) + 20 + 6;
  // Lines the buttons up at the right edge, but never closer than 12 to the time. The sum counts a
  // gap after the last button, hence the 6 added back: titles 40 and 30 wide sum to 122, the row
  // starts 128 before the card's edge and ends 12 before it.
  float x = std::max(timeLeft + textWidth(card.time, 18, Weight::semibold) + 4 + 8, frame.b.x - 12 - widths + 6);
  std::optional<RarurididaCard::Action> tapped;
  for (const auto& b : card.buttons) {
    const float w = textWidth(b.title, 11, Weight::semibold) + 20;
    const ImVec2 a{x, y + 2}, z{x + w, y + 2 + 15 + 8};
    dl->AddRectFilled(a, z, b.filled ? hexColor(card.accent) : IM_COL32(255, 255, 255, 20), (z.y - a.y) / 2);
    drawText(dl, {x + 10, a.y + 4}, 11, hexColor(b.filled ? "#041018" : "#E8E9EC"), b.title, Weight::semibold);
    ImGui::SetCursorScreenPos(a);
    // The buttons share one label, so their titles must differ within a card to keep the ImGui IDs
    // apart.
    ImGui::PushID(b.title.c_str());
    if (ImGui::InvisibleButton("##raruridida", {w, z.y - a.y})) tapped = b.action;
    ImGui::PopID();
    x += w + 6;
  }
  // The banner, for eight seconds after a phase change.
  if (card.banner) {
    y += 26 + 3;
    drawText(dl, {timeLeft, y}, 11, hexColor(card.accent), fitText(*card.banner, 11, frame.b.x - 12 - timeLeft, Weight::medium),
             Weight::medium);
  }
  // The tap is acted on only after everything is drawn, so this frame still shows the state from
  // before it.
  if (!tapped) return;
  switch (*tapped) {
    case RarurididaCard::Action::begin: timer.begin(); break;
    case RarurididaCard::Action::pause: timer.pause(); break;
    case RarurididaCard::Action::resume: timer.resume(); break;
    case RarurididaCard::Action::end: timer.end(); break;
  }
}

void addRarurididaCards(CardRegistry& cards, RarurididaController& timer, const Defaults& defaults) {
  // Timer and defaults are captured by reference and must outlive the registered card.
  cards.add(CardRoute::raruridida,
            ServiceCard{{}, [&timer, &defaults](CardFrame& frame) { drawRarurididaCard(frame, timer, defaults); }});
}

}  // namespace pemma
