/*
 * Draws the card anew each frame from the controller's fields and turns clicks into controller
 * calls. drawSpotifyCard picks one of three states in order: refused, an item, or idle. With an
 * item, nowPlaying draws the tile, texts and progress line and hands the lower row to controls.
 * What has to outlast a frame, such as the drag position, the stepped clock and the last frame
 * drawn, sits in function statics, so the code expects a single card on one thread. The motion
 * result tells the card host when to draw again.
 */
#include "SpotifyCard.hpp"

#include <OlvaneKit/Music/MprisProps.hpp>
#include <OlvaneKit/Music/NowPlaying.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include "../Cards/CardHost.hpp"
#include "../Screens/IslandControls.hpp"
#include "NowPlayingViews.hpp"
#include "SpotifyController.hpp"
#include "TransportGlyphs.hpp"

namespace pemma {

namespace {

constexpr const char* GREEN = "#1DB954";
constexpr const char* DOWNLOAD_PAGE = "https://www.spotify.com/download/";

/// The dot, "Spotify" and the pill's subtitle.
void header(ImDrawList* dl, ImVec2 at, const char* dot) {
  dl->AddCircleFilled({at.x + 3.5f, at.y + 8}, 3.5f, hexColor(dot));
  float x = at.x + 7 + 6;
  drawText(dl, {x, at.y}, 12, hexColor("#F5F6F8"), "Spotify", Weight::semibold);
  x += textWidth("Spotify", 12, Weight::semibold) + 6;
  const PillDefinition* d = PillCatalog::definition(SPOTIFY_PILL_ID);
  drawText(dl, {x, at.y + 1}, 11, hexColor("#8E939C"), d ? std::string(d->subtitle) : "Integration");
}

/// A plain text button; true on a click.
bool textButton(ImDrawList* dl, const char* id, ImVec2 at, const char* title) {
  const float w = textWidth(title, 11, Weight::medium);
  ImGui::SetCursorScreenPos(at);
  const bool clicked = ImGui::InvisibleButton(id, {w, 14});
  drawText(dl, at, 11, hexColor(GREEN, 0.85f), title, Weight::medium);
  return clicked;
}

/// A 16 × 18 icon button around `c`; true on a click.
bool iconButton(const char* id, ImVec2 c, const char* tooltip) {
  ImGui::SetCursorScreenPos({c.x - 8, c.y - 9});
  const bool clicked = ImGui::InvisibleButton(id, {16, 18});
  // Passed as an argument, since a percent sign in a format string would be read as a conversion.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
  return clicked;
}

void shuffleGlyph(ImDrawList* dl, ImVec2 c, ImU32 col) {
  dl->AddLine({c.x - 5, c.y - 3}, {c.x + 4, c.y + 3}, col, 1.2f);
  dl->AddLine({c.x - 5, c.y + 3}, {c.x + 4, c.y - 3}, col, 1.2f);
  dl->AddTriangleFilled({c.x + 5, c.y - 3}, {c.x + 2, c.y - 5}, {c.x + 2, c.y - 1}, col);
  dl->AddTriangleFilled({c.x + 5, c.y + 3}, {c.x + 2, c.y + 1}, {c.x + 2, c.y + 5}, col);
}

void repeatGlyph(ImDrawList* dl, ImVec2 c, ImU32 col) {
  dl->AddRect({c.x - 5, c.y - 3}, {c.x + 5, c.y + 3}, col, 2, 0, 1.2f);
  dl->AddTriangleFilled({c.x + 1, c.y - 5.5f}, {c.x + 4, c.y - 3}, {c.x + 1, c.y - 0.5f}, col);
}

void controls(ImDrawList* dl, ImVec2 at, float right, SpotifyController& s) {
  const float cy = at.y + 10;
  // x is the centre of the current button and walks along the row: 8, 34, 62, 90 and 116 from the
  // left edge.
  float x = at.x + 8;
  const ImU32 grey = hexColor("#6B7079"), light = hexColor("#C5C8CD");
  // The setter changes the field at once when the client runs, so the glyph below already has the
  // new colour in this frame.
  if (iconButton("##spotify-shuffle", {x, cy}, s.shuffling ? "Shuffle on" : "Shuffle off")) s.setShuffling(!s.shuffling);
  shuffleGlyph(dl, {x, cy}, s.shuffling ? hexColor(GREEN) : grey);
  x += 16 + 10;
  if (iconButton("##spotify-previous", {x, cy}, "Previous")) s.previousTrack();
  drawTransportGlyph(dl, TransportGlyph::backward, {x, cy}, light, 5.5f);
  x += 8 + 10 + 10;
  ImGui::SetCursorScreenPos({x - 10, cy - 10});
  // Read once before the click is handled, so tooltip and glyph agree within the frame; a click
  // shows in the next one.
  const bool playing = s.isPlaying();
  if (ImGui::InvisibleButton("##spotify-play", {20, 20})) s.playPause();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", playing ? "Pause" : "Play");
  const float scale = ImGui::IsItemActive() ? 0.9f : 1.0f;
  dl->AddCircleFilled({x, cy}, 10 * scale, hexColor("#F5F6F8"));
  drawTransportGlyph(dl, playing ? TransportGlyph::pause : TransportGlyph::play, {x + (playing ? 0 : 1), cy},
                     hexColor("#0E0F11"), 4.25f * scale);
  x += 10 + 10 + 8;
  if (iconButton("##spotify-next", {x, cy}, "Next")) s.nextTrack();
  drawTransportGlyph(dl, TransportGlyph::forward, {x, cy}, light, 5.5f);
  x += 16 + 10;
  if (iconButton("##spotify-repeat", {x, cy}, s.repeating ? "Repeat on" : "Repeat off")) s.setRepeating(!s.repeating);
  repeatGlyph(dl, {x, cy}, s.repeating ? hexColor(GREEN) : grey);
  // The volume line at the row's right end.
  const float volumeLeft = std::max(x + 8 + 8, right - (13 + 5 + 44));
  // Its 13 + 5 + 44 = 62 points end at the right edge, unless that would bring it within 16 of the
  // repeat button's centre.
  nowPlayingVolume(dl, "##spotify-volume", {volumeLeft, cy - 6}, s.volume, GREEN, [&](int v) { s.setVolume(v); });
}

void nowPlaying(ImDrawList* dl, ImVec2 at, float right, SpotifyController& s, const SpotifyTrack& track,
                SpotifyCardMotion& motion) {
  static std::optional<double> dragFraction;
  static ProgressTimeline timeline;
  float y = at.y + 6;
  // The cover tile: a placeholder note until a cover is known; a click opens Spotify.
  const ImVec2 tileA{at.x, y}, tileB{at.x + 36, y + 36};
  motion.moving = nowPlayingArtwork(dl, tileA, tileB, s.artwork, GREEN, ImGui::GetTime());
  ImGui::SetCursorScreenPos(tileA);
  if (ImGui::InvisibleButton("##spotify-artwork", {36, 36})) s.openSpotify();
  // The joined string is a temporary that lives until the SetTooltip call ends, so its c_str()
  // must not be stored first.
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", track.album.empty() ? "Open Spotify" : (track.album + " — open Spotify").c_str());
  const float textLeft = at.x + 36 + 9, textRight = right - 24;
  dl->AddCircleFilled({textLeft + 3, y + 8 + 2}, 3, hexColor(GREEN));
  const std::string title = isAdvertisement(track.id) ? "Advertisement" : track.title;
  // The title starts 11 after textLeft, behind the dot, so the fitted width gives up the same 11.
  drawText(dl, {textLeft + 6 + 5, y + 2}, 12, hexColor("#F5F6F8"),
           fitText(title, 12, textRight - textLeft - 11, Weight::semibold), Weight::semibold);
  if (const std::string sub = trackSubtitle(track.artist, track.album); !sub.empty())
    drawText(dl, {textLeft, y + 2 + 16 + 2}, 11, hexColor("#8E939C"), fitText(sub, 11, textRight - textLeft));
  y += 36 + 7;
  // A duration of 0 means unknown, and any fraction of it would seek to the start.
  const bool canSeek = !isAdvertisement(track.id) && track.duration > 0;
  // The line moves on at most twice a second while playing, and stands while paused.
  const double now = s.clock();
  // The stepped time, not the real one, places the bar and its texts, so they move together;
  // nextIn then says when to draw the next step.
  const double shownAt = timeline.tick(now, s.isPlaying());
  motion.redrawIn = timeline.nextIn(now, s.isPlaying());
  nowPlayingProgress(dl, "##spotify-progress", {at.x, y}, right - 12 - at.x, s.position(shownAt), track.duration, GREEN,
                     canSeek, dragFraction, [&](double seconds) { s.seek(seconds); });
  controls(dl, {at.x, y + 12 + 4}, right - 12, s);
}

}  // namespace

SpotifyCardMotion drawSpotifyCard(ImDrawList* dl, ImVec2 from, float right, SpotifyController* spotify,
                                  const std::function<void(const std::string&)>& openWeb) {
  SpotifyCardMotion motion;
  if (spotify == nullptr) return motion;
  // Each time the card comes on screen it reads the client afresh.
  static int lastFrame = -2;
  const int frame = ImGui::GetFrameCount();
  if (frame != lastFrame + 1 && frame != lastFrame) spotify->refresh();
  lastFrame = frame;
  const ImVec2 at{from.x, from.y + 4};
  // Tested before the track, so a refusal hides an item that is still held.
  if (spotify->automationDenied) {
    header(dl, {at.x, at.y + 6}, "#F4505E");
    drawText(dl, {at.x, at.y + 6 + 16 + 4}, 11, hexColor("#8E939C"), "Allow tarnwick to control Spotify");
    return motion;
  }
  if (spotify->track) {
    nowPlaying(dl, at, right, *spotify, *spotify->track, motion);
    return motion;
  }
  const bool installed = spotify->isInstalled();
  header(dl, {at.x, at.y + 6}, GREEN);
  float y = at.y + 6 + 16 + 6 + 2;
  dl->AddCircleFilled({at.x + 2.5f, y + 7}, 2.5f, hexColor(installed ? "#22C55E" : "#F4505E"));
  drawText(dl, {at.x + 5 + 5, y}, 11, hexColor("#6B7079"), installed ? "Not playing" : "Spotify not installed");
  y += 14 + 6 + 2;
  if (textButton(dl, "##spotify-open", {at.x, y}, installed ? "Open Spotify" : "Get Spotify")) {
    if (installed) spotify->openSpotify();
    else if (openWeb) openWeb(DOWNLOAD_PAGE);
  }
  return motion;
}

void addSpotifyCards(CardRegistry& cards) {
  // The controller is looked up in each frame, so the card can be registered before one exists;
  // with none it draws nothing.
  cards.add(CardRoute::spotify, ServiceCard{{}, [](CardFrame& f) {
                                              const SpotifyCardMotion motion = drawSpotifyCard(
                                                  f.dl, {f.left(), f.a.y}, f.b.x, SpotifyController::shared(),
                                                  [&f](const std::string& url) { f.openWeb(url); });
                                              // Combined rather than assigned, so movement already
                                              // asked for by another part of the frame is kept.
                                              f.moving = f.moving || motion.moving;
                                              f.redrawIn = motion.redrawIn;
                                            }});
}

}  // namespace pemma
