/*
 * Draws the Apple Music card in immediate mode and turns a click on one of its glyphs into a
 * command to the controller. A refused call replaces the whole card by two lines without buttons.
 * Track texts come from the controller, which may be null, while the playing flag comes from the
 * app state. The card registry gets lambdas that decide whether to show the card, draw it and
 * report the title as a fact; each looks the shared controller up anew, so none keeps a pointer
 * between calls.
 */
#include "MusicCard.hpp"

#include <OlvaneKit/Shared/AppState.hpp>

#include "../Cards/CardHost.hpp"
#include "../Cards/IntegrationStatus.hpp"
#include "MusicController.hpp"
#include "../Screens/IslandControls.hpp"
#include "TransportGlyphs.hpp"

namespace pemma {

namespace {

constexpr float LINE_WIDTH = 150;

/// One plain glyph button 16 × 16 around `centre`; true on a click.
bool glyphButton(ImDrawList* dl, const char* id, TransportGlyph glyph, ImVec2 centre, const char* color) {
  // ImGui places an item by its top-left corner, so half of the 16-point side comes off the
  // centre.
  ImGui::SetCursorScreenPos({centre.x - 8, centre.y - 8});
  const bool clicked = ImGui::InvisibleButton(id, {16, 16});
  drawTransportGlyph(dl, glyph, centre, hexColor(color), 5.5f);  // 11-point symbols
  return clicked;
}

/// The dot and its text, 6 points apart, on a 12-point line at `y`.
void header(ImDrawList* dl, ImVec2 at, const char* dot, const std::string& text) {
  dl->AddCircleFilled({at.x + 3.5f, at.y + 8}, 3.5f, hexColor(dot));
  if (!text.empty())
    drawText(dl, {at.x + 7 + 6, at.y}, 12, hexColor("#F5F6F8"), fitText(text, 12, LINE_WIDTH, Weight::semibold),
             Weight::semibold);
}

}  // namespace

MusicCardPress drawMusicCard(ImDrawList* dl, ImVec2 from, const AppState& state, MusicController* music) {
  float y = from.y + 4 + 6;
  if (state.musicAutomationDenied) {
    header(dl, {from.x, y}, "#F4505E", "Apple Music");
    y += 16 + 4;
    // The desktop has no page that grants it: the line says what is wrong.
    drawText(dl, {from.x, y}, 11, hexColor("#8E939C"), "Allow tarnwick to control Music");
    return MusicCardPress::none;
  }
  // Without a title only the dot is drawn, and y still advances by a full line.
  header(dl, {from.x, y}, "#FA2D48", music && music->trackTitle ? *music->trackTitle : "");
  y += 16 + 4;
  // Without an artist the buttons sit 18 points higher.
  if (music && music->artist) {
    drawText(dl, {from.x, y}, 11, hexColor("#8E939C"), fitText(*music->artist, 11, LINE_WIDTH));
    y += 14 + 4;
  }
  y += 6;
  MusicCardPress press = MusicCardPress::none;
  const float cy = y + 8;
  float x = from.x + 8;
  if (glyphButton(dl, "##music-card-previous", TransportGlyph::backward, {x, cy}, "#8E939C"))
    press = MusicCardPress::previous;
  // Centres lie 24 points apart: from.x + 8, + 32 and + 56.
  x += 16 + 8;
  if (glyphButton(dl, "##music-card-play", state.musicPlaying ? TransportGlyph::pause : TransportGlyph::play, {x, cy},
                  "#FA2D48"))
    press = MusicCardPress::playPause;
  x += 16 + 8;
  if (glyphButton(dl, "##music-card-next", TransportGlyph::forward, {x, cy}, "#8E939C")) press = MusicCardPress::next;
  // A null controller drops the command, but the press is still returned.
  if (music) {
    if (press == MusicCardPress::previous) music->previousTrack();
    if (press == MusicCardPress::playPause) music->playPause();
    if (press == MusicCardPress::next) music->nextTrack();
  }
  return press;
}

void addMusicCards(CardRegistry& cards) {
  cards.add(CardRoute::music,
            ServiceCard{[](const AgentTask&, const AppState& state) {
                          const MusicController* music = MusicController::shared();
                          return state.musicAutomationDenied || (music && music->trackTitle);
                        },
                        [](CardFrame& f) { drawMusicCard(f.dl, {f.left(), f.a.y}, f.state, MusicController::shared()); }});
  cards.addFacts([](IntegrationFacts& facts) {
    if (const MusicController* music = MusicController::shared()) facts.musicTrackTitle = music->trackTitle;
  });
}

}  // namespace pemma
