/*
 * Turns the app state into mascot pictures: a large canvas for the island and small ones for
 * tasks. A frame call compares the state with what was shown last, passes the differences to the
 * engine, steps it and draws when a picture is due; show then places that picture so that the
 * body's centre lands on the asked point, so frame comes first. The island's canvas also takes
 * requests from the bus and hashes its pictures to learn when nothing moves, which tells a caller
 * how long it may wait. The small canvases step by the clock and live in a map by host and task
 * until unseen for long enough.
 */
#include "BotCanvasView.hpp"

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Agents/CodexPlanGauge.hpp>
#include <OlvaneKit/Agents/PlanUsage.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/HexColor.hpp>
#include <OlvaneKit/Mascot/MachineVitals.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "../Updater/MacUpdater.hpp"
#include "../Music/MusicController.hpp"
#include "../Music/SpotifyController.hpp"
#include "../Pills/PlanPill.hpp"
#include "BotDrawing.hpp"

namespace pemma {

// ---- one canvas -----------------------------------------------------------

BotCanvas::BotCanvas(BotEngineServices services) : engine(std::move(services)) {}

void BotCanvas::render(int W, int H, bool full, double scale) { render(W, H, full, scale, engine.now()); }

// The time is a parameter of its own so that a caller can redraw an earlier moment, as the
// island's standstill test does.
void BotCanvas::render(int W, int H, bool full, double scale, double t) {
  cairo_t* cr = picture_.begin(W, H);
  if (scale != 1) {
    // Moving the middle to the origin and back makes the scale work about the centre. At W = 100
    // and scale 2, x = 50 stays at 50 while x = 0 goes to -50 and is cut off.
    cairo_translate(cr, W / 2.0, H / 2.0);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -W / 2.0, -H / 2.0);
  }
  drawBotFrame(cr, engine, std::max(W, 1), std::max(H, 1), t, full);
  picture_.end(cr);
}

// ---- the island's mascot ----------------------------------------------------

namespace {

// "integration_claude#2" gives "integration_claude". Without a '#', find returns npos and substr
// keeps the whole id.
std::string idBeforeHash(const std::string& id) { return id.substr(0, id.find('#')); }

}  // namespace

bool mascotSeen(const AppState& state) { return state.mode != IslandMode::hidden || state.tuffetOnDesktop; }

// An override wins over the focused task, and with neither the mascot is idle.
BotState effectiveState(const AppState& state) {
  if (state.stateOverride) return *state.stateOverride;
  if (const AgentTask* t = state.focusTask()) return t->state;
  return BotState::idle;
}

std::optional<RGB> miniBodyColor(const std::string& hex) {
  const auto c = cgColorFromHex(hex);
  if (!c) return std::nullopt;
  return RGB{c->red, c->green, c->blue};
}

IslandBotCanvas::IslandBotCanvas(MainQueue& queue, Bus& bus)
    : canvas(BotEngineServices{&queue, {}, [&bus](std::string_view n) { bus.post(n); }, {}}), bus_(bus) {
  BotEngine& e = canvas.engine;
  // Keeps each observer's token for the destructor. The callbacks hold a reference to the engine
  // inside this object, so none may outlive it. Those that need a value test its type and ignore a
  // message carrying another one.
  auto on = [&](std::string_view name, Bus::Observer fn) { tokens_.push_back(bus_.observe(name, std::move(fn))); };
  on(lumkin::triggerEmote, [&e](const BusObject& o) {
    if (const auto* emote = std::get_if<BotEmote>(&o)) e.triggerEmote(*emote, 1.8, false);
  });
  on(lumkin::triggerSlap, [&e](const BusObject&) { e.slap(); });
  on(lumkin::botBlink, [&e](const BusObject&) { e.blink(); });
  on(lumkin::botSetTgEs, [&e](const BusObject& o) {
    if (const auto* v = std::get_if<double>(&o)) e.tgEs = *v;
  });
  on(lumkin::botGulp, [&e](const BusObject&) { e.gulp(); });
  on(lumkin::botMorphTo, [&e](const BusObject& o) {
    // A target above 0.5 takes 550, a lower one 650: morphing back is the slower way.
    if (const auto* v = std::get_if<double>(&o)) e.animate("morph", {{*v, *v > 0.5 ? 550.0 : 650.0, easeInOutCubic}});
  });
  on(lumkin::botGreet, [&e](const BusObject&) { e.greet(); });
}

IslandBotCanvas::~IslandBotCanvas() {
  for (int t : tokens_) bus_.remove(t);
}

// The canvas is wider than the body to leave room around it: a diameter of 24 gives 24 / 0.48 =
// 50. Tiny diameters still get 8 pixels.
int IslandBotCanvas::widthFor(double diameter) { return std::max(8, int(std::lround(diameter / 0.48))); }

// A tighter square than widthFor gives: a diameter of 24 makes 40 here, not 50.
int IslandBotCanvas::islandWidthFor(double diameter) { return std::max(8, int(std::lround(diameter / 0.6))); }

// The order matters: changes of state, voice, view and mode come first, then the targets and
// colours that are set anew on each call, then one engine step, and last the drawing, which shows
// the result of them all.
void IslandBotCanvas::frame(AppState& state, double diameter, std::pair<double, double> screenCentre) {
  BotEngine& e = canvas.engine;
  const BotState effective = effectiveState(state);
  const bool wardrobe = state.mode == IslandMode::expanded && state.view == IslandView::wardrobe;
  const bool otherFocus = state.focusId && *state.focusId != state.mainPillId;
  // The outfit belongs to the main pill. When the expanded island focuses another one it comes
  // off, except in the wardrobe, where it has to be seen.
  const Outfit outfit = (otherFocus && state.mode == IslandMode::expanded && !wardrobe) ? Outfit::none
                                                                                        : state.resolvedOutfit();
  // The first frame copies the state into the remembered values, so the comparisons below find no
  // difference and start no transition.
  if (!appeared_) {
    appeared_ = true;
    e.setState(effective, true);
    e.setOutfit(outfit, false);
    shown_ = effective;
    view_ = state.view;
    mode_ = state.mode;
    voiceActive_ = state.voiceActive;
  }
  if (effective != shown_) {
    shown_ = effective;
    e.setState(effective, false);
  }
  if (state.voiceActive != voiceActive_) {
    voiceActive_ = state.voiceActive;
    if (voiceActive_) e.enterVoiceCompact();
    else e.exitVoiceCompact();
  }
  // Entering the upload view morphs to 1, and going on to uploading leaves the morph alone. Moving
  // to a view other than these two morphs back to 0, unless it is already within 0.01 of it.
  if (state.view != view_) {
    const IslandView old = view_, now = state.view;
    view_ = now;
    if (state.mode == IslandMode::expanded && now == IslandView::upload) {
      e.animate("morph", {{1, 550, easeInOutCubic}});
    } else if (now != IslandView::upload && now != IslandView::uploading) {
      if (e.morph > 0.01) e.animate("morph", {{0, 550, easeInOutCubic}});
      if (now == IslandView::listening) e.enterListening();
    }
    // Leaving the listening view tells the engine whether words were heard.
    if (old == IslandView::listening && now != IslandView::listening) e.exitListening(heardWords());
  }
  if (state.mode != mode_) {
    mode_ = state.mode;
    if (mode_ != IslandMode::expanded) {
      // The running tween and its lock go before the value is set; a tween left behind would move
      // the morph away from 0 again in the next update.
      e.tweens.erase("morph");
      e.locks.erase("morph");
      e.morph = 0;
    }
  }

  // The island's mascot stands in a square of its diameter / 0.6 with 40
  // points above it for the particles: its rays end within the 108 points
  // the cards keep free on their left.
  const int W = islandWidthFor(diameter);
  const double overhang = PARTICLE_OVERHANG;
  // tanh keeps the look within -1 and 1 however far the pointer is: 260 points to the side gives
  // tanh(1), about 0.76, and 520 gives about 0.96.
  e.lookX = std::tanh((state.mousePosition.first - screenCentre.first) / 260);
  e.lookY = -std::tanh((state.mousePosition.second - screenCentre.second) / 200);
  e.particleOverhang = overhang;
  const MachineVitals* vitals = MachineVitals::shared();
  e.moodTarget = vitals ? vitals->mood() : TuffetMood{};
  if (e.morph > 0.3) {
    // The slot opens only for a file dragged over a mascot that is well into its morph. Once the
    // morph is below 0.05, height and speed are both zeroed, so that no leftover motion shows.
    e.slotHTarget = state.fileDragOver ? 0.2 : 0;
  } else {
    e.slotHTarget = 0;
    if (e.morph < 0.05) e.slotH = e.slotHVel = 0;
  }
  // The colour is worked out afresh in each frame, so one whose reason has ended does not linger.
  // The plan's gauge comes before the focused integration's colour.
  e.bodyColor.reset();
  if (state.showingPlanDetail) {
    // The plan's gauge colour while its detail shows.
    const Instant now = std::chrono::system_clock::now();
    const std::string hex = state.planDetailIsCodex ? CodexPlanGauge::color(state.codexPlanUsage, now)
                                                    : std::string(planPillColor(state.claudePlanUsage, now));
    const RgbColor c = colorFromHex(hex);
    e.bodyColor = RGB{c.red, c.green, c.blue};
  } else if (const AgentTask* focus = state.focusTask(); focus && focus->isIntegration &&
                                                  idBeforeHash(focus->id) != "integration_claude")
    e.bodyColor = miniBodyColor(focus->color);
  const bool hint = MacUpdater::shared().hintActive() &&
                    (effective == BotState::idle || effective == BotState::sleeping) && !state.pendingApproval &&
                    !state.pendingQuestion && !state.showingPlanDetail;
  // Set after the other colours, so the hint's blue replaces the colour of a focused integration.
  if (hint) e.bodyColor = BotEngine::updateBlue;
  e.setUpdateHint(hint);
  e.setOutfit(outfit, !wardrobe);
  // While listening, or in a voice turn on the compact island, the drawn
  // level moves 0.12 of the way to the microphone's.
  const bool hears = e.isInListeningMode || (state.voiceActive && state.mode == IslandMode::compact);
  // From 0 towards a steady 1 the level goes 0.12, then 0.12 + 0.12 * 0.88 = 0.2256, and so on,
  // which smooths a jumpy input.
  if (hears && micLevel) e.listeningLevel += 0.12 * (micLevel() - e.listeningLevel);
  if (state.view == IslandView::listening) e.listeningHasWords = heardWords();
  const SpotifyController* spotify = SpotifyController::shared();
  const bool dancing = islandMascotDances(state, effective, spotify != nullptr && spotify->isPlaying());
  if (e.isDancing != dancing) e.isDancing = dancing;
  // The mascot shows the voice turn's phase while one runs.
  if (state.voiceActive) e.voiceSubState = state.voiceSubState;
  else if (e.voiceSubState != BotVoiceSubState::none) e.voiceSubState = BotVoiceSubState::none;
  // One fixed step for each call, however much time has passed; the minis count their steps by the
  // clock instead.
  e.update(0.05);
  const int H = int(std::lround(W + overhang));
  const double now = e.now();
  // Half the diameter, as the canvas is diameter / 0.6 wide: a diameter of 60 gives W = 100 and a
  // unit of 30.
  bodyUnit_ = 0.3 * W;
  const double rays = raysWobbleClock(now, bodyUnit_);
  // Standing still, the rays' wobble moved on a step: drawn at the step
  // shown last, the same picture says that nothing else moved, and the new
  // step is shown without frames to make sure of it.
  bool still = false;
  if (atRest() && rays != raysClock_ && raysClock_ >= 0) {
    // Half a step past the start of the step shown last lies clear of both its edges, so rounding
    // cannot pick a neighbouring step.
    canvas.render(W, H, true, 1, raysClock_ + raysWobbleStep(bodyUnit_) / 2);
    still = pictureHash() == lastPicture_;
  }
  raysClock_ = rays;
  // The test above may have left the old step on the canvas, so the present one is always drawn
  // over it.
  canvas.render(W, H, true);
  // The same picture twice running: the mascot stands still.
  const std::uint64_t hash = pictureHash();
  // One differing picture starts the count again; atRest() asks for at least two in a row.
  stillFrames_ = still || hash == lastPicture_ ? stillFrames_ + 1 : 0;
  lastPicture_ = hash;
}

std::uint64_t IslandBotCanvas::pictureHash() const {
  // The width goes into the start value, so that the same bytes in another shape count as another
  // picture. The multiplication wraps, which is well defined for unsigned numbers.
  std::uint64_t hash = 1469598103934665603ull ^ std::uint64_t(canvas.width());
  for (std::uint8_t byte : canvas.pixels()) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

bool IslandBotCanvas::atRest() const {
  const BotEngine& e = canvas.engine;
  // Equal pictures are not enough: a tween or particle may be under way without having changed a
  // pixel yet.
  return stillFrames_ >= 2 && e.tweens.empty() && e.particles.empty();
}

// The wait until the next blink or the next step of the rays, whichever is sooner. At 10.0, with a
// blink due at 12.5 and a step at 10.4, it is 0.4; an overdue blink gives 0. It uses the body unit
// that frame() stored, so a frame has to come first.
double IslandBotCanvas::secondsToNextChange() const {
  const BotEngine& e = canvas.engine;
  const double now = e.now();
  const double rays = raysWobbleClock(now, bodyUnit_) + raysWobbleStep(bodyUnit_);
  return std::max(0.0, std::min(e.nextBlink, rays) - now);
}

// A missing transcript source counts as no words.
bool IslandBotCanvas::heardWords() const { return commandTranscript && !commandTranscript().empty(); }

// A player counts only if it is playing and its integration is active. The mascot's state must
// then be one of the five listed, as the others have poses of their own to show.
bool islandMascotDances(const AppState& state, BotState effective, bool spotifyPlaying) {
  const auto& on = state.activeIntegrations();
  const bool music = state.musicPlaying && on.count(std::string(MUSIC_PILL_ID)) > 0;
  const bool spotify = spotifyPlaying && on.count(std::string(SPOTIFY_PILL_ID)) > 0;
  if (!music && !spotify) return false;
  switch (effective) {
    case BotState::idle: case BotState::working: case BotState::thinking: case BotState::searching:
    case BotState::finished: break;
    default: return false;
  }
  // On the compact island either player is enough. On the expanded one the overview must show,
  // focused on the pill of the very player that is playing.
  if (state.mode == IslandMode::compact) return true;
  if (state.mode != IslandMode::expanded || state.view != IslandView::overview || !state.focusId) return false;
  return (music && *state.focusId == MUSIC_PILL_ID) || (spotify && *state.focusId == SPOTIFY_PILL_ID);
}

void IslandBotCanvas::show(ImDrawList* dl, ImVec2 centre) {
  // The body's centre sits at W/2 across and W/2 + overhang down (at rest).
  const float W = float(canvas.width());
  // The canvas is W wide and W + overhang high, so the difference gives the overhang back. At 100
  // by 140 that is 40, and the picture's top goes 50 + 40 + 1.8 above the centre, the 1.8 being
  // 0.06 of the body unit of 30.
  const float overhang = float(canvas.height()) - W;
  canvas.show(dl, {centre.x - W / 2, centre.y - W / 2 - overhang - 0.018f * W});
}

// ---- minis ------------------------------------------------------------------

MiniBotCanvas::MiniBotCanvas(const AgentTask& task, BotEngineServices services)
    : canvas(std::move(services)), state_(task.state), color_(task.color) {
  BotEngine& e = canvas.engine;
  e.isMini = true;
  e.bodyColor = miniBodyColor(task.color);
  e.setState(task.state, true);
  if (task.emote) e.setPermanentEmote(*task.emote);
  // The eye is a bare number in the task, so it is checked against the table's size before the
  // cast; one out of range leaves the normal eyes.
  if (task.miniEye && *task.miniEye >= 0 && *task.miniEye < int(EYE_SHAPE_NAMES.size())) {
    e.permanentEye = e.eyeOverride = static_cast<EyeShape>(*task.miniEye);
    e.eyeOverrideUntil = BotEngine::HELD;
  }
}

// Steps the engine by the time passed but redraws only on a tick or after a change, and returns
// the seconds until the next picture is due.
double MiniBotCanvas::frame(const AgentTask& task, double diameter, bool dancing) {
  BotEngine& e = canvas.engine;
  if (task.state != state_) {
    state_ = task.state;
    e.setState(task.state, false);
    changed_ = true;
  }
  if (task.color != color_) {
    color_ = task.color;
    e.bodyColor = miniBodyColor(task.color);
    changed_ = true;
  }
  if (e.isDancing != dancing) e.isDancing = dancing;
  // The steps the clock owes the engine since the last frame; after a
  // pause (the mini unseen) it goes on from now rather than catching up.
  const double now = e.now();
  int steps = 1;
  if (stepped_ >= 0) {
    // Only whole steps are run, and stepped_ advances by just those, so the rest carries over:
    // with 2.7 steps due, 2 run and 0.7 waits. With 40 due, stepped_ is first moved to six steps
    // ago, six run, and it ends at the present. A clock that went back gives no steps.
    steps = int(std::floor((now - stepped_) * STEPS_PER_SECOND));
    if (steps > 6) stepped_ = now - 6 / STEPS_PER_SECOND;
    steps = std::clamp(steps, 0, 6);
    stepped_ += steps / STEPS_PER_SECOND;
  } else {
    stepped_ = now;
  }
  for (int i = 0; i < steps; ++i) e.update(0.05);
  const int W = IslandBotCanvas::widthFor(diameter);
  // Every mini's pictures fall on the same ticks, so that they share frames.
  if (changed_ || W != canvas.width() || now >= nextPicture_) {
    canvas.render(W, W, false);
    changed_ = false;
    // The next tick is a multiple of the picture interval, not this moment plus one interval. At
    // ten pictures a second, 3.42 and 3.47 would both lead to 3.5.
    nextPicture_ = (std::floor(now * PICTURES_PER_SECOND) + 1) / PICTURES_PER_SECOND;
  }
  return std::max(0.0, nextPicture_ - now);
}

void MiniBotCanvas::show(ImDrawList* dl, ImVec2 centre, float scale) {
  // The width as shown on screen, so the shift to the body's centre grows with the scale too.
  const float W = scale * float(canvas.width());
  // The body centre is 0.06 R below the canvas middle.
  canvas.show(dl, {centre.x - W / 2, centre.y - W / 2 - 0.018f * W}, scale);
}

MiniBotCanvas& MascotCanvases::mini(const std::string& host, const AgentTask& task) {
  // The host is part of the key, so a task shown in two places has a canvas, and a pose, for each.
  // The line break keeps the two parts apart.
  auto& slot = minis_[host + "\n" + task.id];
  if (!slot) slot = std::make_unique<MiniBotCanvas>(task, BotEngineServices{queue_, {}, {}, {}});
  // Marks the canvas as used in this frame, which holds off its removal in endFrame(). The
  // returned reference lasts until that removal.
  slot->lastFrame = frame_;
  return *slot;
}

void MascotCanvases::endFrame() {
  for (auto it = minis_.begin(); it != minis_.end();)
    // A mini unseen for a few seconds' frames is let go; one hidden for a
    // frame or two keeps its pose.
    it = it->second->lastFrame + 240 < frame_ ? minis_.erase(it) : std::next(it);
  ++frame_;
}

MascotCanvases& sharedMascotCanvases() {
  // Made at the first call and shared from then on, so callers see the same poses.
  static MascotCanvases canvases(MainQueue::main(), Bus::shared());
  return canvases;
}

double drawMiniMascot(ImDrawList* dl, MascotCanvases& canvases, const std::string& host, const AgentTask& task,
                      ImVec2 centre, float radius) {
  MiniBotCanvas& mini = canvases.mini(host, task);
  // frame() takes a diameter and has to run before show(), which puts up the picture it drew. The
  // returned wait lets the caller plan its next frame.
  const double next = mini.frame(task, 2 * radius);
  mini.show(dl, centre);
  return next;
}

}  // namespace pemma
