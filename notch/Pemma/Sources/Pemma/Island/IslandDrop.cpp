/*
 * Turns the window's drag events into an island-relative cursor and shared drag state, and hands a
 * drop to the first route that accepts it. Entering sets the drag flag, and moves keep the session
 * under the pointer up to date in AppState. A drop brings no position of its own, so it goes by
 * what the last move left there.
 */
#include "IslandDrop.hpp"

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include "IslandController.hpp"

namespace pemma {

std::pair<double, double> panelToIsland(const AppState& state, const Rect& island, double panelWidth, double x,
                                        double y) {
  // In a panel 800 wide the notch case gives left = 80, so a panel x of 400 becomes 320.
  const double left = isCorner(state.islandPlacement()) ? island.x : (panelWidth - 640) * 0.5;
  return {x - left, y - island.y};
}

IslandDrop::IslandDrop(AppState& state, Bus& bus, IslandController& controller, DropRoutes routes)
    : state_(state), bus_(bus), controller_(controller), routes_(std::move(routes)) {}

bool IslandDrop::mailCardShown() const {
  return controller_.screens.mail.voiceDraft.has_value() && state_.view == IslandView::mail;
}

void IslandDrop::entered(double x, double y) {
  cursor_ = panelToIsland(state_, controller_.islandRect(), PANEL_WIDTH, x, y);
  state_.fileDragOver = true;
  state_.signalChange();
  if (!mailCardShown()) bus_.post(lumkin::hookExpand, IslandView::upload);
  bus_.post(lumkin::botMorphTo, 1.0);
}

void IslandDrop::moved(double x, double y) {
  cursor_ = panelToIsland(state_, controller_.islandRect(), PANEL_WIDTH, x, y);
  // The pill lookup works in panel coordinates, so it gets x and y as they came, not cursor_.
  std::optional<std::string> hit = routes_.sessionAt ? routes_.sessionAt(x, y) : std::nullopt;
  // Only a change is written, so the screens are not woken on every movement.
  if (hit != state_.dropSessionTarget) {
    state_.dropSessionTarget = std::move(hit);
    state_.signalChange();
  }
}

void IslandDrop::exited() {
  state_.fileDragOver = false;
  state_.dropSessionTarget.reset();
  state_.signalChange();
  bus_.post(lumkin::botMorphTo, 0.0);
}

void IslandDrop::dropped(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  // The order decides: the visible draft card wins, then voiceMail, whose call both offers the
  // file and tells whether it was taken, then a session, then the general flow. The first two get
  // only the first path.
  if (mailCardShown()) {
    attachToMailCard(paths.front());
  } else if (routes_.voiceMail && routes_.voiceMail(paths.front())) {
    state_.fileDragOver = false;
    bus_.post(lumkin::botMorphTo, 0.0);
  } else if (state_.dropSessionTarget && routes_.sendToSession) {
    routes_.sendToSession(*state_.dropSessionTarget, paths);
  } else if (routes_.general) {
    routes_.general(paths);
  }
  state_.signalChange();
}

// The voice draft on the mail screen takes the first file as its attachment.
void IslandDrop::attachToMailCard(const std::string& path) {
  if (routes_.voiceMailCard) routes_.voiceMailCard(lastPathComponent(path));
  state_.fileDragOver = false;
  state_.droppedFile = DroppedFile{path, lastPathComponent(path)};
  bus_.post(lumkin::botGulp);
  bus_.post(lumkin::botMorphTo, 0.0);
  bus_.post(lumkin::triggerEmote, BotEmote::happy);
  if (state_.soundEnabled()) SoundEngine::shared().play("approve");
  controller_.fsm.forceHome();
  controller_.expand(IslandView::mail);
}

}  // namespace pemma
