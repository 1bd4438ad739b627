/*
 * Keeps the pill's phase, hover, card and note, and eases its level bars. Nothing here waits by
 * itself: methods store deadlines, tick carries out those that have passed, and nextDue names the
 * earliest so the frame loop knows how long to sleep. A card goes in through announce and leaves
 * through dismissAnnouncement, which also clears its timer and action. Whatever can change
 * shouldShow must be followed by updateVisibility, which shows or hides the panel.
 */
#include "FlowPillModel.hpp"

#include <algorithm>
#include <cmath>

namespace pemma {

std::string_view rawValue(FlowPillEdge edge) {
  switch (edge) {
    case FlowPillEdge::bottom: return "bottom";
    case FlowPillEdge::left: return "left";
    case FlowPillEdge::right: return "right";
  }
  return "bottom";
}

std::optional<FlowPillEdge> flowPillEdgeFromRaw(std::string_view raw) {
  for (FlowPillEdge e : {FlowPillEdge::bottom, FlowPillEdge::left, FlowPillEdge::right})
    if (rawValue(e) == raw) return e;
  return std::nullopt;
}

const std::array<double, 9>& FlowLevelSmoother::frame(Instant at, const std::array<float, 9>* target, bool thinking) {
  const double dt = last ? std::min(Seconds(at - *last).count(), 0.1) : 1.0 / 60;
  last = at;
  // Seconds since 1 January 2001 UTC, as the wave's phase.
  const double t = unixSeconds(at) - 978307200.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double di = static_cast<double>(i);
    double goal = 0;
    if (thinking) {
      // The wave moves between 0.1 and 0.32, each bar trailing the one before it by 0.75 radians.
      goal = std::max(std::sin(7.5 * t - 0.75 * di), 0.0) * 0.22 + 0.1;
    } else {
      const double level = target ? static_cast<double>((*target)[i]) : 0.0;
      // The ripple scales the level by 0.72 to 1, so a level of zero still gives a flat bar.
      goal = (0.86 + 0.14 * std::sin(1.7 * di + 11 * t)) * level;
    }
    const double rate = values[i] < goal ? 28 : 10;
    // At 60 frames a second a rising bar covers about 47% of the distance per frame and a falling
    // one about 17%. The limit of 1 keeps a slow frame from overshooting the goal.
    const double k = std::min(rate * dt, 1.0);
    values[i] += (goal - values[i]) * k;
  }
  return values;
}

FlowPillController::FlowPillController(FlowPillPanel* panel) : panel_(panel) {
  // The slot captures this, so the controller has to stay at one address while the model is in
  // use.
  model.dismissAnnouncement = [this] { dismissAnnouncement(); };
}

std::pair<int, int> FlowPillController::size(FlowPillEdge edge) {
  return edge == FlowPillEdge::bottom ? std::pair{520, 230} : std::pair{480, 320};
}

void FlowPillController::listen() {
  // A rest still pending from the last dictation would otherwise send this one back to idle.
  restAt_.reset();
  if (panel_) {
    panel_->show(true);
    made_ = true;
  }
  smoother.reset();
  model.tooltip.reset();
  model.phase = FlowPillModel::Phase::listening;
}

void FlowPillController::rest(Instant now, double after) { restAt_ = now + secondsOf(std::max(after, 0.0)); }

void FlowPillController::setEdge(FlowPillEdge edge) {
  const bool hasPanel = panel_ != nullptr && made_;
  if (model.edge == edge && hasPanel) return;
  model.edge = edge;
  model.tooltip.reset();
  if (hasPanel) panel_->place();
}

void FlowPillController::updateVisibility() {
  if (shouldShow()) {
    if (panel_ && !panel_->visible()) {
      panel_->show(false);
      made_ = true;
    }
    return;
  }
  if (panel_) panel_->hide();
  // A pill shown again later must not start out hovered or with an old tooltip.
  model.hovered = false;
  model.tooltip.reset();
  unhoverAt_.reset();
}

void FlowPillController::announce(FlowAnnouncement a, Instant now, double forSeconds, double closesAfter,
                                  std::function<void()> perform) {
  model.tooltip.reset();
  perform_ = std::move(perform);
  closesAfter_ = closesAfter;
  // The id ties the button and the close timer to this card, so neither acts on a card that has
  // replaced it.
  const Uuid id = a.id;
  model.announcementAction = [this, id] {
    // The window passes the frame's time through `pressAnnouncementAction`;
    // a call through the slot acts at the current time.
    if (model.announcement && model.announcement->id == id) pressAnnouncementAction(std::chrono::system_clock::now());
  };
  model.announcement = std::move(a);
  updateVisibility();
  close_ = CloseTimer{now + secondsOf(forSeconds), true, id};
}

void FlowPillController::pressAnnouncementAction(Instant now) {
  if (!model.announcement) return;
  const Uuid id = model.announcement->id;
  if (perform_) perform_();
  if (closesAfter_ > 0) {
    // This replaces the display timer and ignores hover, so the card closes even with the pointer
    // still on the button.
    close_ = CloseTimer{now + secondsOf(closesAfter_), false, id};
  } else {
    dismissAnnouncement();
  }
}

void FlowPillController::dismissAnnouncement() {
  close_.reset();
  model.announcement.reset();
  model.announcementAction = nullptr;
  perform_ = nullptr;
  updateVisibility();
}

void FlowPillController::setNote(std::optional<Instant> start, Instant now) {
  model.noteStartedAt = start;
  model.noteHours = false;
  noteHoursAt_.reset();
  // A note that began over an hour ago gets now as its mark, so the next tick switches to the
  // hours form.
  if (start) noteHoursAt_ = std::max(now, *start + secondsOf(NOTE_HOURS_SECONDS));
  updateVisibility();
}

void FlowPillController::pointerInside(bool inside, Instant now) {
  if (inside) {
    unhoverAt_.reset();
    model.hovered = true;
  } else if (model.hovered && !unhoverAt_) {
    // Set on the first report outside only; later ones do not push the end of hover back.
    unhoverAt_ = now + secondsOf(UNHOVER_GRACE_SECONDS);
  }
}

void FlowPillController::tick(Instant now) {
  if (restAt_ && now >= *restAt_) {
    restAt_.reset();
    model.phase = FlowPillModel::Phase::idle;
    model.tooltip.reset();
  }
  if (unhoverAt_ && now >= *unhoverAt_) {
    unhoverAt_.reset();
    model.hovered = false;
    model.tooltip.reset();
  }
  if (close_ && now >= close_->at) {
    if (!model.announcement || model.announcement->id != close_->id) {
      close_.reset();
    } else if (close_->waitsForHover && model.hovered) {
      // A hovered card is looked at again a second later, for as long as the hover lasts.
      close_->at = now + secondsOf(1);
    } else {
      dismissAnnouncement();
    }
  }
  if (noteHoursAt_ && now >= *noteHoursAt_) {
    noteHoursAt_.reset();
    if (model.noteStartedAt) model.noteHours = true;
  }
}

std::optional<Instant> FlowPillController::nextDue() const {
  std::optional<Instant> due;
  auto consider = [&](const std::optional<Instant>& at) {
    if (at && (!due || *at < *due)) due = at;
  };
  consider(restAt_);
  consider(unhoverAt_);
  consider(noteHoursAt_);
  if (close_) consider(close_->at);
  return due;
}

}  // namespace pemma
