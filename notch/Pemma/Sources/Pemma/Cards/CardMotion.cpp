/*
 * Works out the motion of the cards as pure functions of time and applies fades to what has been
 * drawn. Springs and easing curves turn elapsed seconds into a share of the way, and the
 * cross-fade, the rolling number and the moving list build on that share. Those three hold only
 * where they started, where they are going and when; the caller passes the same steady clock on
 * each call and keeps drawing while `moving` is true. FadedContent then scales the alpha of the
 * vertices added during its lifetime.
 */
#include "CardMotion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <platform/window/motion.hpp>

namespace pemma {

namespace {

float clamped(double v) { return float(std::clamp(v, 0.0, 1.0)); }

/// An upper bound of how far the spring is from its end `t` seconds in.
double springReach(double t, double response, double damping) {
  // Below a damping of 1 the cosine and sine are replaced by their largest values, so the swing's
  // passes through the end cannot make the spring look finished too early.
  const double w0 = 2 * std::numbers::pi / response;
  if (damping >= 1) return (1 + w0 * t) * std::exp(-w0 * t);
  const double wd = w0 * std::sqrt(1 - damping * damping);
  return std::exp(-damping * w0 * t) * (1 + damping * w0 / wd);
}

}  // namespace

// A damping of 1 or more is treated as critical and never passes the end. Below 1 it overshoots:
// with damping 0.5 and response 0.5 the value peaks near 1.16 after about 0.29 s, so callers that
// need an opacity must clamp it.
double springProgress(double t, double response, double damping) {
  if (t <= 0) return 0;
  if (response <= 0) return 1;
  const double w0 = 2 * std::numbers::pi / response;
  if (damping >= 1) return 1 - (1 + w0 * t) * std::exp(-w0 * t);
  const double wd = w0 * std::sqrt(1 - damping * damping);
  return 1 - std::exp(-damping * w0 * t) * (std::cos(wd * t) + damping * w0 / wd * std::sin(wd * t));
}

double cardProgress(const CardTiming& timing, double elapsed) {
  if (elapsed <= 0) return 0;
  switch (timing.kind) {
    case CardTiming::Kind::spring:
      // A finished spring returns exactly 1, as the formula itself only draws near it.
      return cardFinished(timing, elapsed) ? 1 : springProgress(elapsed, timing.seconds, timing.damping);
    case CardTiming::Kind::easeOut:
      return timing.seconds <= 0 ? 1 : platform::window::motion::timing_curve(elapsed / timing.seconds, 0, 0, 0.58, 1);
    case CardTiming::Kind::easeInOut:
      return timing.seconds <= 0 ? 1 : platform::window::motion::timing_curve(elapsed / timing.seconds, 0.42, 0, 0.58, 1);
  }
  return 1;
}

bool cardFinished(const CardTiming& timing, double elapsed) {
  if (timing.kind != CardTiming::Kind::spring) return elapsed >= timing.seconds;
  // A critically damped spring with a response of 1 s counts as finished after about 1.47 s. The
  // test for a positive time matters because a negative one can make the reach negative, which
  // would pass as finished.
  return timing.seconds <= 0 || (elapsed > 0 && springReach(elapsed, timing.seconds, timing.damping) < 1e-3);
}

double breathingOpacity(const CardTiming& timing, double elapsed, double low) {
  if (timing.seconds <= 0 || elapsed <= 0) return low;
  // The time folds into a rise and a fall of equal length: with 1 s per leg, 1.5 s gives 0.5 on
  // the way down and 2.25 s gives 0.25 on the way up again.
  const double leg = std::fmod(elapsed, 2 * timing.seconds);
  const double up = leg <= timing.seconds ? leg : 2 * timing.seconds - leg;
  return low + (1 - low) * cardProgress(timing, up);
}

// Keys must be 0 or more, as -1 means that nothing is leaving. Calling it in each frame with the
// same key changes nothing. An unanimated change drops any running fade, and an animated one
// during a fade keeps only the content shown last as the leaving one.
void Crossfade::show(int key, double now, bool animated, const CardTiming& how) {
  if (!started || !animated) {
    if (!started || key != shown) *this = Crossfade{key, -1, now, how, true};
    return;
  }
  if (key == shown) return;
  leaving = shown;
  shown = key;
  since = now;
  timing = how;
}

float Crossfade::incoming(double now) const {
  if (leaving < 0 && !moving(now)) return 1;
  return clamped(cardProgress(timing, now - since));
}

std::optional<std::pair<int, float>> Crossfade::outgoing(double now) const {
  if (leaving < 0 || !moving(now)) return std::nullopt;
  return std::pair{leaving, 1 - clamped(cardProgress(timing, now - since))};
}

// `leaving` keeps its key after the fade, so the elapsed time alone decides when it is over.
bool Crossfade::moving(double now) const { return started && leaving >= 0 && !cardFinished(timing, now - since); }

std::int64_t NumberRoll::value(std::int64_t target, double now) {
  if (!started) {
    *this = NumberRoll{target, target, now, true, timing};
    return target;
  }
  if (target != to) {
    // A new target starts from the number on show, so the roll does not jump. The inner call
    // passes the current target and therefore goes no deeper.
    from = value(to, now);
    to = target;
    since = now;
  }
  if (cardFinished(timing, now - since)) return to;
  const double share = cardProgress(timing, now - since);
  // From 100 to 200 a share of 0.25 shows 125. The share is not clamped, so a spring that
  // overshoots can carry the number past its target for a moment.
  return from + std::int64_t(std::llround(double(to - from) * share));
}

bool NumberRoll::moving(double now) const { return started && from != to && !cardFinished(timing, now - since); }

// True means that a new move began. The first list only sets the starting point, so its rows
// appear in place.
bool ListMotion::update(const std::vector<std::string>& ids, double now) {
  if (!started_) {
    ids_ = before_ = ids;
    since_ = now;
    started_ = true;
    return false;
  }
  if (ids == ids_) return false;
  before_ = std::exchange(ids_, ids);
  since_ = now;
  return true;
}

// Rows are matched by id, so ids must be unique within a list. At half way a row going from place
// 2 to 0 stands at 1, and a new first row at -0.5. A removed row slides towards place rows_: from
// 1 with three rows, it stands at 2 with opacity 0.5.
std::vector<RowSlot> ListMotion::slots(double now) const {
  const bool still = !moving(now);
  const float p = still ? 1.0f : float(cardProgress(timing_, now - since_));
  // Places use the raw share and may overshoot with the spring, while opacities use the clamped
  // one.
  const float shown = clamped(p);
  auto indexIn = [](const std::vector<std::string>& ids, const std::string& id) -> std::optional<int> {
    const auto at = std::find(ids.begin(), ids.end(), id);
    return at == ids.end() ? std::nullopt : std::optional(int(at - ids.begin()));
  };
  std::vector<RowSlot> out;
  for (int i = 0; i < int(ids_.size()); ++i) {
    if (still) {
      out.push_back({ids_[i], float(i), 1, false});
      continue;
    }
    const std::optional<int> was = indexIn(before_, ids_[i]);
    // A new row comes down from one place above the list's top edge.
    const float from = was ? float(*was) : -1.0f;
    out.push_back({ids_[i], from + (float(i) - from) * p, was ? 1.0f : shown, false});
  }
  if (still) return out;
  for (int i = 0; i < int(before_.size()); ++i)
    if (!indexIn(ids_, before_[i]))
      out.push_back({before_[i], float(i) + (float(rows_) - float(i)) * p, 1 - shown, true});
  return out;
}

bool ListMotion::moving(double now) const { return started_ && before_ != ids_ && !cardFinished(timing_, now - since_); }

void fadeVertices(ImDrawList* dl, int firstVertex, float opacity) {
  if (opacity >= 1) return;
  const float keep = std::max(opacity, 0.0f);
  for (int i = std::max(firstVertex, 0); i < dl->VtxBuffer.Size; ++i) {
    ImU32& col = dl->VtxBuffer.Data[i].col;
    const ImU32 alpha = (col >> IM_COL32_A_SHIFT) & 0xFF;
    // Only the alpha is scaled, so 200 at 0.5 becomes 100. Vertices faded twice multiply, which
    // lets a fade inside another work.
    col = (col & ~IM_COL32_A_MASK) | (ImU32(std::lround(float(alpha) * keep)) << IM_COL32_A_SHIFT);
  }
}

// The vertex count is noted before the content is drawn, so everything added until destruction
// fades, and the object's scope must hold just that content.
FadedContent::FadedContent(ImDrawList* dl, float opacity, bool inert)
    : dl_(dl), first_(dl ? dl->VtxBuffer.Size : 0), opacity_(opacity), inert_(inert) {
  if (inert_) {
    // Its controls share their names with the content that replaces it.
    ImGui::PushID("##leaving");
    ImGui::BeginDisabled();
  }
}

FadedContent::~FadedContent() {
  if (inert_) {
    // These undo the constructor's calls in reverse order, and the content must have popped its
    // own ids by now.
    ImGui::EndDisabled();
    ImGui::PopID();
  }
  if (dl_) fadeVertices(dl_, first_, opacity_);
}

}  // namespace pemma
