/*
 * Computes the frames, fades and springs of the island's stacked screen layers, and copies drawn
 * geometry so that a leaving layer can be replayed. `followView` records a screen change,
 * `layerValue` and `headerOpacity` turn the recorded state into values at a given time, and
 * `layerLook` turns a layer's value into opacity and scale. `markDrawList` is taken before a layer
 * is drawn; `transformSince` and `pictureSince` then work on what came after it. Times are in
 * seconds on one clock that the caller passes in.
 */
#include "IslandContent.hpp"

#include <algorithm>
#include <cmath>

namespace pemma {

namespace motion = platform::window::motion;

namespace {

// The drawing in progress belongs to the screen on show (main thread only).
bool VIEW_ACTIVE = true;

// Settles a spring within a thousandth of the show value.
constexpr float SETTLE = 0.001f;

bool isLeftCorner(IslandPlacement p) { return p == IslandPlacement::topLeft || p == IslandPlacement::bottomLeft; }
bool isRightCorner(IslandPlacement p) { return p == IslandPlacement::topRight || p == IslandPlacement::bottomRight; }

// Eases from `fade.from` to the target. Turning off from 1 over 0.2 s, it gives 0.5 after 0.1 s,
// the midpoint of the symmetric curve.
float fadeValue(const Fade& fade, double now, double duration) {
  const float target = fade.on ? 1.0f : 0.0f;
  if (motion::REDUCED.load() || now - fade.since >= duration) return target;
  const float t = now <= fade.since ? 0.0f : float((now - fade.since) / duration);
  return fade.from + (target - fade.from) * easeInOut(t);
}

// The value of a layer on its way out: an ease-in to 0 from where it was.
float leavingValue(const LayerMotion& m, double now) {
  if (motion::REDUCED.load() || now - m.since >= LAYER_FADE_SECONDS) return 0;
  const float t = now <= m.since ? 0.0f : float((now - m.since) / LAYER_FADE_SECONDS);
  return m.from * (1 - easeIn(t));
}

}  // namespace

// The comparison is exact, so a spring rests only once it sits on its target with no velocity.
bool springMoving(const motion::Tracked& s, double target) { return s.value != float(target) || s.velocity != 0; }

// The shared spring advances at most 0.05 s a call; the island may draw only
// ten frames a second, so the spring is walked to `now` in such steps (at
// most 2 s of them: it has settled long before).
float springTo(motion::Tracked& s, float target, float response, float epsilon, float damping, double now) {
  constexpr double STEP = 0.05;
  // After a gap of 0.12 s, two steps of 0.05 s run here and the call below covers the last 0.02 s.
  for (int i = 0; i < 40 && now - s.time > STEP && springMoving(s, target); ++i)
    motion::step(s, target, response, epsilon, s.time + STEP, false, damping);
  if (!springMoving(s, target)) {
    // A resting spring's clock still moves on, so a later change of target doesn't replay the idle
    // time. The max keeps a start time that lies ahead.
    s.time = std::max(s.time, now);
    return s.value;
  }
  return motion::step(s, target, response, epsilon, now, false, damping);
}

float easeIn(float t) { return float(motion::timing_curve(t, 0.42, 0, 1, 1)); }
float easeInOut(float t) { return float(motion::timing_curve(t, 0.42, 0, 0.58, 1)); }

bool cornerOverview(IslandPlacement placement, IslandView view) {
  return placement != IslandPlacement::notch && view == IslandView::overview;
}

double headerInset(IslandPlacement placement, IslandView view) {
  return cornerOverview(placement, view) ? CORNER_HEADER_INSET : 0;
}

HeaderPadding headerPadding(IslandPlacement placement, IslandView view) {
  const double inset = headerInset(placement, view);
  return {isLeftCorner(placement) ? inset : 0, isRightCorner(placement) ? inset : 0};
}

// The prompt fills whether shown or not. An overview in a corner fills only while active; in the
// notch it is 98 high plus the mail's extra, so an extra of 40 gives 138.
LayerFrame layerFrame(IslandView layer, IslandView current, IslandPlacement placement, double mailExtra) {
  LayerFrame frame;
  const bool active = layerActive(layer, current);
  if (active)
    frame.fills = layer == IslandView::prompt || layer == IslandView::mail || layer == IslandView::whatsNew ||
                  (layer == IslandView::overview && cornerOverview(placement, current));
  else frame.fills = layer == IslandView::prompt;
  if (frame.fills) frame.mayShrinkToZero = !active;
  else
    frame.height = placement == IslandPlacement::notch && layer == IslandView::overview ? LAYER_HEIGHT + mailExtra
                                                                                          : LAYER_HEIGHT;
  frame.alignTop = layer == IslandView::overview;
  return frame;
}

double mailExtraFor(std::optional<double> detailHeight) {
  // A detail 200 high gives 40 extra; one of 120 gives 0.
  return detailHeight ? std::max(*detailHeight - 160, 0.0) : 0;
}

bool islandViewActive() { return VIEW_ACTIVE; }

// The previous flag is kept and put back, so scopes can nest.
IslandViewActiveScope::IslandViewActiveScope(bool active) : saved_(VIEW_ACTIVE) { VIEW_ACTIVE = active; }
IslandViewActiveScope::~IslandViewActiveScope() { VIEW_ACTIVE = saved_; }

void followView(IslandContent& content, IslandView view, double now) {
  if (!content.view) {
    for (std::size_t i = 0; i < content.layers.size(); ++i) {
      const bool shown = static_cast<IslandView>(i) == view;
      const float value = shown ? 1.0f : 0.0f;
      // Dating the change one fade back puts the first screen past its delay and the others past
      // their fade, so nothing animates on opening.
      content.layers[i] = LayerMotion{shown, now - LAYER_FADE_SECONDS, value, {value, 0, now}};
    }
    const bool on = view != IslandView::confused;
    content.header = Fade{on, now, on ? 1.0f : 0.0f};
    content.view = view;
    return;
  }
  if (*content.view == view) return;
  const bool wasConfused = *content.view == IslandView::confused;
  content.view = view;
  for (std::size_t i = 0; i < content.layers.size(); ++i) {
    const auto layer = static_cast<IslandView>(i);
    // Read before the layer is overwritten below: a switch that interrupts another carries on from
    // the value reached so far.
    const float value = layerValue(content, layer, now);
    const bool shown = layer == view;
    // The incoming layer waits out the outgoing one's fade, then springs.
    content.layers[i] = LayerMotion{shown, now, value, {value, 0, now + LAYER_FADE_SECONDS}};
  }
  if (wasConfused != (view == IslandView::confused))
    content.header = Fade{view != IslandView::confused, now, fadeValue(content.header, now, HEADER_FADE_SECONDS)};
}

float layerValue(IslandContent& content, IslandView layer, double now) {
  LayerMotion& m = content.layers[static_cast<std::size_t>(layer)];
  if (!m.shown) return leavingValue(m, now);
  if (motion::REDUCED.load()) {
    // The spring is set at rest too, so `contentMoving` doesn't wait on it.
    m.spring = {1, 0, now};
    return 1;
  }
  if (now < m.since + LAYER_FADE_SECONDS) return m.from;
  if (!springMoving(m.spring, 1) || now <= m.spring.time) return m.spring.value;
  return springTo(m.spring, 1.0f, LAYER_SPRING_RESPONSE, SETTLE, LAYER_SPRING_DAMPING, now);
}

LayerLook layerLook(float value) {
  // A spring overshoot shows only in the scale: 1.02 gives opacity 1 and scale 1.0006, while 0.5
  // gives 0.5 and 0.985.
  return {std::clamp(value, 0.0f, 1.0f), LAYER_AWAY_SCALE + (1 - LAYER_AWAY_SCALE) * value};
}

float headerOpacity(IslandContent& content, double now) { return fadeValue(content.header, now, HEADER_FADE_SECONDS); }

void resizeForMail(IslandContent& content, std::optional<double> detailHeight, double now) {
  // Brings the spring up to `now` under the old target first; otherwise the time since the last
  // frame would be walked towards the new one.
  mailExtraAt(content, now);
  content.mailExtraTarget = mailExtraFor(detailHeight);
}

double mailExtraAt(IslandContent& content, double now) {
  motion::Tracked& s = content.mailSpring;
  if (motion::REDUCED.load()) s = {float(content.mailExtraTarget), 0, now};
  else if (now > s.time) springTo(s, float(content.mailExtraTarget), MAIL_SPRING_RESPONSE, 0.05f, MAIL_SPRING_DAMPING, now);
  content.mailExtra = s.value;
  return content.mailExtra;
}

bool contentMoving(const IslandContent& content, double now) {
  for (const LayerMotion& m : content.layers) {
    // An incoming layer counts as moving during its delay although its value stands still, so the
    // wait isn't taken for the end of the switch. An outgoing one counts only if it had something
    // left to fade.
    if (m.shown ? (now < m.since + LAYER_FADE_SECONDS || springMoving(m.spring, 1))
                : (m.from > 0 && now - m.since < LAYER_FADE_SECONDS))
      return true;
  }
  if (fadeValue(content.header, now, HEADER_FADE_SECONDS) != (content.header.on ? 1.0f : 0.0f)) return true;
  return springMoving(content.mailSpring, content.mailExtraTarget);
}

DrawMark markDrawList(const ImDrawList* dl) {
  // The last command may still grow with what is drawn next, so the mark names it rather than the
  // one after; the index count tells its old part from the new.
  return {dl->CmdBuffer.Size - 1, dl->IdxBuffer.Size, dl->VtxBuffer.Size};
}

namespace {

ImVec2 scaled(ImVec2 p, ImVec2 centre, float scale) {
  return {centre.x + (p.x - centre.x) * scale, centre.y + (p.y - centre.y) * scale};
}

ImU32 faded(ImU32 col, float opacity) {
  const auto alpha = float((col >> IM_COL32_A_SHIFT) & 0xFF) * std::clamp(opacity, 0.0f, 1.0f);
  // Adding 0.5 rounds to the nearest step: 255 at half opacity gives 127.5, stored as 128.
  return (col & ~IM_COL32_A_MASK) | (ImU32(alpha + 0.5f) << IM_COL32_A_SHIFT);
}

}  // namespace

// Only vertices change; the clip rectangles of the commands stay as they were.
void transformSince(ImDrawList* dl, const DrawMark& mark, ImVec2 centre, const LayerLook& look) {
  if (look.opacity == 1 && look.scale == 1) return;
  for (int i = mark.vertex; i < dl->VtxBuffer.Size; ++i) {
    ImDrawVert& v = dl->VtxBuffer[i];
    v.pos = scaled(v.pos, centre, look.scale);
    v.col = faded(v.col, look.opacity);
  }
}

LayerPicture pictureSince(const ImDrawList* dl, const DrawMark& mark, ImVec2 centre) {
  LayerPicture picture;
  picture.centre = centre;
  // On an empty command buffer the mark is -1, so the walk starts at 0.
  for (int c = std::max(mark.command, 0); c < dl->CmdBuffer.Size; ++c) {
    const ImDrawCmd& cmd = dl->CmdBuffer[c];
    if (cmd.UserCallback != nullptr) continue;
    // Skips the indices that the marked command already held before the layer was drawn.
    const int begin = std::max(int(cmd.IdxOffset), mark.index);
    const int end = int(cmd.IdxOffset + cmd.ElemCount);
    if (begin >= end) continue;
    unsigned lo = ~0u, hi = 0;
    for (int i = begin; i < end; ++i) {
      lo = std::min(lo, unsigned(dl->IdxBuffer[i]));
      hi = std::max(hi, unsigned(dl->IdxBuffer[i]));
    }
    LayerPicture::Part part{cmd.ClipRect, cmd.TextureId, {}, {}};
    // Copies the span from the lowest to the highest vertex used and rebases the indices on it: 40
    // to 47 become 0 to 7, so the part stands without the original buffer.
    part.vertices.assign(dl->VtxBuffer.Data + cmd.VtxOffset + lo, dl->VtxBuffer.Data + cmd.VtxOffset + hi + 1);
    part.indices.reserve(std::size_t(end - begin));
    for (int i = begin; i < end; ++i) part.indices.push_back(ImDrawIdx(dl->IdxBuffer[i] - lo));
    picture.parts.push_back(std::move(part));
  }
  return picture;
}

void drawPicture(ImDrawList* dl, const LayerPicture& picture, const LayerLook& look) {
  for (const auto& part : picture.parts) {
    // A part too large for one 16-bit index range is left out.
    if (part.vertices.size() >= (1u << 16) - 1) continue;
    dl->PushClipRect({part.clip.x, part.clip.y}, {part.clip.z, part.clip.w}, true);
    dl->PushTextureID(part.texture);
    dl->PrimReserve(int(part.indices.size()), int(part.vertices.size()));
    // Read after `PrimReserve`, which can start a new vertex offset and reset this counter.
    const auto base = dl->_VtxCurrentIdx;
    // Taken by value, so the stored picture stays unscaled and unfaded for the next frame.
    for (ImDrawVert v : part.vertices) {
      v.pos = scaled(v.pos, picture.centre, look.scale);
      v.col = faded(v.col, look.opacity);
      *dl->_VtxWritePtr++ = v;
    }
    for (ImDrawIdx i : part.indices) *dl->_IdxWritePtr++ = ImDrawIdx(base + i);
    // Raw writes don't advance the counter; without this, the next primitive's indices would point
    // into this part's vertices.
    dl->_VtxCurrentIdx += unsigned(part.vertices.size());
    dl->PopTextureID();
    dl->PopClipRect();
  }
}

}  // namespace pemma
