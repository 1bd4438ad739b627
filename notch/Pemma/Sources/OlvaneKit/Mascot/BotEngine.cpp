/*
 * Advances a mascot's pose one frame at a time. Callers start motions through animate() or change
 * state with setState(), and update() then plays the tweens, works out gaze, tilt and scale
 * targets, and eases every pose value it steers that no tween has locked. Colour, blinks,
 * particles and springs follow in the same step, the springs last because they react to how far
 * the pose moved. Delayed steps share the queue's clock with update(), and tokens or serial
 * numbers let a newer request cancel an older one.
 */
#include "BotEngine.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "../Shared/Bus.hpp"
#include "../Shared/MainQueue.hpp"
#include "../Sound/SoundEngine.hpp"

namespace pemma {

namespace {

// A colour with fewer than three components counts as white.
RGB componentsOf(const BotColor& c) {
  if (c.components < 3) return {1, 1, 1};
  return {c.r, c.g, c.b};
}

bool isSleepingOrDizzy(BotState s) { return s == BotState::sleeping || s == BotState::dizzy; }

}  // namespace

BotEngine::BotEngine(BotEngineServices services)
    : queue_(services.queue ? services.queue : &MainQueue::main()),
      playSound_(std::move(services.playSound)),
      postNotice_(std::move(services.postNotice)),
      rng_(services.seed ? *services.seed : std::random_device{}()) {
  // Filling in the defaults here means play() and the notice posts never call an empty function.
  if (!playSound_) playSound_ = [](std::string_view name) { SoundEngine::shared().play(name); };
  if (!postNotice_) postNotice_ = [](std::string_view name) { Bus::shared().post(name); };
  double start = now();
  // Moving the time origin back by up to 5 s gives each engine its own phase in the sine motions
  // of update().
  t0 = start - uniform(0, 5);
  nextBlink = start + 1.5 + uniform(0, 2);
}

BotEngine::~BotEngine() = default;

double BotEngine::now() const { return queue_->now(); }

double BotEngine::uniform(double a, double b) {
  // 53 random bits over [0, 2^53 - 1]: both ends can come out.
  constexpr double top = 9007199254740991.0;
  double u = static_cast<double>(rng_() >> 11) / top;
  return a + (b - a) * u;
}

void BotEngine::after(double seconds, std::function<void()> fn) {
  // life_ is released with the engine, so lock() then fails and fn, which usually holds a raw
  // this, is not run.
  std::weak_ptr<int> life = life_;
  queue_->after(seconds, [life, fn = std::move(fn)] {
    if (life.lock()) fn();
  });
}

void BotEngine::play(std::string_view sound) { playSound_(sound); }

// A pose value must be listed here to be tweened or set by name. For an unlisted name animate()
// still runs its keys and completion, but nothing is written.
double* BotEngine::field(std::string_view name) {
  struct Named {
    std::string_view name;
    double BotEngine::*member;
  };
  static constexpr Named table[] = {
      {"yaw", &BotEngine::yaw},       {"pitch", &BotEngine::pitch},
      {"roll", &BotEngine::roll},     {"tilt", &BotEngine::tilt},
      {"open", &BotEngine::open},     {"sx", &BotEngine::sx},
      {"sy", &BotEngine::sy},         {"oy", &BotEngine::oy},
      {"ox", &BotEngine::ox},         {"tint", &BotEngine::tint},
      {"morph", &BotEngine::morph},   {"hands", &BotEngine::hands},
      {"blush", &BotEngine::blush},   {"es", &BotEngine::es},
      {"badgeS", &BotEngine::badgeS}, {"outfitPresence", &BotEngine::outfitPresence},
      {"listenHandRaise", &BotEngine::listenHandRaise},
  };
  for (const Named& n : table)
    if (n.name == name) return &(this->*n.member);
  return nullptr;
}

void BotEngine::setProperty(std::string_view name, double value) {
  if (double* f = field(name)) *f = value;
}

double BotEngine::getProperty(std::string_view name) const {
  // The cast only lets the const getter reuse the lookup; the value is just read.
  double* f = const_cast<BotEngine*>(this)->field(name);
  return f ? *f : 0;
}

// Needs at least one key, because update() reads the first without checking.
void BotEngine::animate(std::string_view name, std::vector<TweenKey> keys, std::function<void()> onComplete) {
  Tween t;
  t.property = std::string(name);
  t.keys = std::move(keys);
  // Starting from the current value keeps a replaced tween from making the pose jump.
  t.from = getProperty(name);
  t.startTime = now() * 1000;
  t.onComplete = std::move(onComplete);
  // The serial lets update() tell this tween from an earlier one under the same name.
  t.serial = ++nextSerial_;
  tweens[t.property] = std::move(t);
  locks.insert(std::string(name));
}

void BotEngine::blink() {
  // A blink under way is left to finish instead of starting over.
  if (isLocked("open")) return;
  animate("open", blinkKeys());
}

void BotEngine::doRoll(double durationMs, double turns) {
  // animate() takes the present value as its start, so roll is zeroed first; one turn then runs
  // from 0 to about 6.28. Whole turns end where they began, which lets the completion set it back
  // to 0 without a visible change.
  roll = 0;
  rollTurns = turns;
  animate("roll", {{2 * std::numbers::pi * turns, durationMs, easeInOutCubic}}, [this] {
    roll = 0;
    squash();
  });
}

// Tint switches at once, while the body colour only gets a new target that update() eases towards.
// Calling with the current state does nothing unless force is set, which replays the entry motion.
void BotEngine::setState(BotState next, bool force) {
  if (next == state && !force) return;
  BotState previous = state;
  state = next;
  cfg = &botStateCfg(next);
  colT = componentsOf(cfg->color);
  if (!isLocked("tint")) tint = cfg->tint;
  if (!isLocked("tilt")) tgTilt = cfg->tilt;
  // While an update is pending, its arrow takes the place of the state's own badge, but only in
  // idle and sleeping.
  if (updateHint && (next == BotState::idle || next == BotState::sleeping))
    setBadge(BadgeType{BadgeType::Kind::arrow, BotColor::rgb(updateBlue.r, updateBlue.g, updateBlue.b)});
  else
    setBadge(cfg->badge);
  switch (next) {
    case BotState::approval:
      animate("oy", {{-0.2, 150, easeOutCubic}, {0, 300, easeOutBack}});
      break;
    case BotState::error:
      animate("ox", {{0.08, 50, easeOutCubic}, {-0.08, 70, easeInOutCubic}, {0.05, 70, easeInOutCubic},
                     {0, 90, easeOutCubic}});
      break;
    case BotState::finished:
      doRoll(950, 1);
      // The sparks come about halfway through the 950 ms roll.
      after(0.5, [this] { emit(Particle::ParticleType::spark, 5); });
      break;
    case BotState::dizzy: doRoll(1300, 2); break;
    case BotState::ratelimit: emit(Particle::ParticleType::sweat, 1); break;
    case BotState::question: blink(); break;
    default:
      // A forced idle to idle change does not blink.
      if (!(previous == BotState::idle && next == BotState::idle)) blink();
      break;
  }
}

void BotEngine::setUpdateHint(bool on) {
  if (on == updateHint) return;
  updateHint = on;
  if (on) {
    setBadge(BadgeType{BadgeType::Kind::arrow, BotColor::rgb(updateBlue.r, updateBlue.g, updateBlue.b)});
    blink();
  } else {
    setBadge(cfg->badge);
  }
}

// Height and width move in opposite directions, and the kick to physVy makes the loose parts swing
// along.
void BotEngine::squash() {
  physVy += 0.6;
  animate("sy", {{0.78, 70, easeOutCubic}, {1.1, 130, easeOutCubic}, {1.0, 170, easeInOutCubic}});
  animate("sx", {{1.16, 70, easeOutCubic}, {0.95, 130, easeOutCubic}, {1.0, 170, easeInOutCubic}});
}

// Shrinks the old badge, swaps it after 0.1 s and grows the new one. The token makes the last
// request win: if A and then B arrive within 0.1 s, A's step finds a newer token and stops, so A
// is never shown. With no new badge the scale stays at 0.
void BotEngine::setBadge(const std::optional<BadgeType>& next) {
  std::string key = badgeString(next);
  if (key == badgeKey) return;
  badgeKey = key;
  int token = ++badgeToken;
  animate("badgeS", {{0, 90, easeInOutCubic}});
  after(0.1, [this, token, next] {
    if (badgeToken != token) return;
    badge = next;
    if (next) animate("badgeS", {{1.0, 280, easeOutBack}});
  });
}

void BotEngine::emit(Particle::ParticleType type, int count) {
  double shiftX = type == Particle::ParticleType::z ? 0.55 : 0;
  double shiftVx = type == Particle::ParticleType::z ? 0.18 : 0;
  for (int i = 0; i < count; ++i) {
    Particle p;
    p.type = type;
    p.x = uniform(-0.45, 0.45) + shiftX;
    p.y = -0.7 - uniform(0, 0.2);
    p.vx = uniform(-0.175, 0.175) + shiftVx;
    p.vy = -(0.45 + uniform(0, 0.35));
    // Negative ages stagger a burst: the fifth particle starts at -0.56 and needs that much longer
    // to reach its life.
    p.age = -0.14 * i;
    p.life = 1.3 + uniform(0, 0.5);
    p.rot = uniform(0, 2 * std::numbers::pi);
    p.size = 0.15 + uniform(0, 0.08);
    particles.push_back(p);
  }
}

void BotEngine::update(double dt) {
  const double t = now();
  const double T = t - t0;
  const double ms = t * 1000;
  // These factors make easing independent of the frame length: with k1, 0.25% of the gap is left
  // after one second. At dt = 0.05, k1 closes about 26% of the gap per step and k2 about 30%.
  const double k1 = 1 - std::pow(0.0025, dt);
  const double k2 = 1 - std::pow(0.0008, dt);
  const double k3 = 1 - std::pow(0.002, dt);
  auto ease = [](double& x, double y, double k) { x += (y - x) * k; };

  undoMoodOffsets();

  // Tweens: those that existed when the step began, one key at most each.
  std::vector<std::pair<std::string, std::uint64_t>> running;
  // Completions can add, replace or remove tweens, so the loop walks a copied list and looks each
  // one up again. A changed serial means the tween was replaced during this step.
  running.reserve(tweens.size());
  for (const auto& [name, tw] : tweens) running.emplace_back(name, tw.serial);
  for (const auto& [name, serial] : running) {
    auto it = tweens.find(name);
    if (it == tweens.end() || it->second.serial != serial) continue;
    Tween& tw = it->second;
    const TweenKey& key = tw.keys[static_cast<std::size_t>(tw.keyIndex)];
    // A key of zero or negative length is done at once, which also avoids dividing by zero.
    double p = key.duration > 0 ? (ms - tw.startTime) / key.duration : 1;
    // Times are seconds of a double clock turned into milliseconds, so a key
    // that ends exactly at this step can come out a hair short of 1.
    p = p > 1 - 1e-9 ? 1.0 : std::clamp(p, 0.0, 1.0);
    setProperty(name, tw.from + (key.target - tw.from) * key.ease(p));
    if (p < 1) continue;
    if (tw.keyIndex + 1 < static_cast<int>(tw.keys.size())) {
      // The next key starts at this step's time and any overshoot is dropped. At 50 ms frames, a
      // 70 ms key begun on a frame lasts 100 ms.
      tw.from = key.target;
      tw.keyIndex += 1;
      tw.startTime = ms;
      continue;
    }
    // The tween and its lock go before the completion runs, because the completion may animate the
    // same name again, as setOutfit does, and erasing afterwards would remove the new tween.
    std::function<void()> done = std::move(tw.onComplete);
    tweens.erase(it);
    locks.erase(name);
    if (done) done();
  }

  // Gaze.
  double x = lookX * 0.62, y = lookY * 0.5;
  if (cfg->look) {
    x = x * 0.35 + cfg->look->x * 0.55;
    y = y * 0.3 + cfg->look->y * 0.5;
  }
  if (cfg->scans) {
    x = 0.6 * std::sin(2.6 * T);
    y = -0.06;
  }
  if (state == BotState::sleeping) {
    x = 0;
    y = -0.14;
  }
  if (state == BotState::dizzy) x = 0.25 * std::sin(9 * T);
  // A mini with no gaze from its state ignores lookX and lookY and picks a new random point every
  // 0.5 to 2 s.
  if (isMini && !cfg->look && !cfg->scans && !isSleepingOrDizzy(state)) {
    if (t > miniLookNextTime) {
      miniLookTarget = {uniform(-0.88, 0.88), uniform(-0.55, 0.45)};
      miniLookNextTime = t + uniform(0.5, 2.0);
    }
    x = miniLookTarget.x * 0.62;
    y = miniLookTarget.y * 0.5;
  }
  tgYaw = x;
  tgPitch = y;
  tgTilt = cfg->tilt;

  const double level = listeningLevel;
  if (isInListeningMode) {
    if (!listeningHasWords) {
      x += 0.06 * std::sin(1.1 * T);
      y += -0.12;
      tgYaw = x;
      tgPitch = y;
    }
    // Taking the maximum lets a loud voice widen the eyes, up to 1.15 at level 1, without
    // shrinking a larger target.
    if (level > 0.01) tgEs = std::max(tgEs, 1 + 0.15 * level);
  }

  if (isInVoiceCompact) {
    // The previous value is updated first, so the entry motion plays once per change.
    if (voiceSubState != prevVoiceSubState) {
      prevVoiceSubState = voiceSubState;
      applyVoiceSubStateTransition(voiceSubState);
    }
    switch (voiceSubState) {
      case BotVoiceSubState::listening:
        if (level > 0.01) tgEs = std::max(tgEs, 1.06 + 0.16 * level);
        break;
      case BotVoiceSubState::thinking:
        tgYaw = x + 0.12;
        tgPitch = y + 0.1;
        break;
      case BotVoiceSubState::speaking:
        if (!isLocked("oy")) ease(oy, 0.018 * std::sin(2 * std::numbers::pi * 3.5 * T), 0.25);
        break;
      case BotVoiceSubState::none: break;
    }
  }

  // tgTilt was reset above, so the wave's sway between -0.13 and 0.01 ends by itself when the
  // window closes.
  if (waveStart < t && t < waveUntil) tgTilt = 0.07 * std::sin(2 * std::numbers::pi * 1.2 * (t - waveStart)) - 0.06;

  // The absolute value turns the sine into a row of hops to one side of 0, one about every 0.6 s.
  const double bounce = cfg->bounces ? -0.07 * std::abs(std::sin(5.2 * T)) : 0;
  if (!isLocked("oy")) ease(oy, bounce, k2);

  // Width shrinks as height grows: a breathing mini at its peak is 1.07 high and 0.96 wide. Minis
  // that do not breathe still get a smaller sway.
  if (cfg->breathes) {
    double s = std::sin(1.8 * T) * (isMini ? 0.07 : 0.035);
    tgSy = 1 + s;
    tgSx = 1 - 0.57 * s;
  } else if (!isMini) {
    tgSy = tgSx = 1;
  } else {
    double w = std::sin(2.2 * T);
    tgSy = 1 + 0.04 * w;
    tgSx = 1 - 0.02 * w;
  }
  if (isMini && t > miniNextBehavior) doMiniBehaviorLoop();

  updateMood(dt, t);

  // A locked value belongs to its tween, and easing it here as well would pull against the keys.
  // When the lock ends, the value drifts back to its target.
  if (!isLocked("yaw")) ease(yaw, tgYaw, k1);
  if (!isLocked("pitch")) ease(pitch, tgPitch, k1);
  if (!isLocked("tilt")) ease(tilt, tgTilt, k2);
  if (!isLocked("sy")) ease(sy, tgSy, k2);
  if (!isLocked("sx")) ease(sx, tgSx, k2);
  if (!isLocked("es")) ease(es, tgEs, k2);

  ease(col.r, colT.r, k3);
  ease(col.g, colT.g, k3);
  ease(col.b, colT.b, k3);

  if (t > nextBlink) {
    // Asleep or dizzy, the blink is skipped but still rescheduled, so none is overdue on waking.
    if (!isSleepingOrDizzy(state)) {
      blink();
      if (chance(0.22)) after(0.23, [this] { blink(); });
    }
    nextBlink = isInListeningMode ? t + uniform(3.0, 4.5) : t + uniform(2.2, 5.4);
  }

  if (eyeOverride && t > eyeOverrideUntil) {
    // HELD is the largest double, so the clock never passes it and the permanent eye stays until
    // replaced.
    eyeOverride = permanentEye;
    if (eyeOverride) eyeOverrideUntil = HELD;
  }

  if (t - lastAmbient > 1.3) {
    lastAmbient = t;
    if (cfg->zz) emit(Particle::ParticleType::z, 1);
    if (!isMini && cfg->sweat && chance(0.5)) emit(Particle::ParticleType::sweat, 1);
  }

  for (Particle& p : particles) p.age += dt;
  std::erase_if(particles, [](const Particle& p) { return p.age >= p.life; });

  // A 4 Hz spring with damping ratio 0.6. One explicit step of 0.05 s is
  // longer than the spring can take (it swings wider every frame), so the
  // step is integrated in slices of at most 1/120 s.
  const int slices = std::max(1, static_cast<int>(std::ceil(dt * 120 - 1e-9)));
  const double h = dt / slices;
  for (int i = 0; i < slices; ++i) {
    slotHVel += (-30.159289474462014 * slotHVel + (slotHTarget - slotH) * 631.6546816697189) * h;
    // The slot cannot go below closed, so the spring's undershoot is cut off at 0.
    slotH = std::max(0.0, slotH + slotHVel * h);
  }

  const double dance = isDancing ? 1 : 0;
  // Dancing fades in over 0.3 s and out over 0.5 s, stopping exactly at 1 or 0.
  if (dance > dancingLevel) dancingLevel = std::min(dance, dancingLevel + dt / 0.3);
  if (dance < dancingLevel) dancingLevel = std::max(dance, dancingLevel - 2 * dt);

  // Differences are taken after all tweens and easing, so they cover the whole step. They are
  // divided by dt below, which must therefore be above zero.
  const double dYaw = yaw - prevYaw, dOy = oy - prevOy, dRoll = roll - prevRoll;
  prevYaw = yaw;
  prevOy = oy;
  prevRoll = roll;
  // Rolling swings the loose parts only while an outfit is visibly worn.
  const double r = (outfit != Outfit::none && outfitPresence > 0.05) ? dRoll / dt * 0.18 : 0;
  const double fx = std::clamp(dYaw / dt * -0.35 - 2 * tilt + r, -1.0, 1.0);
  const double fy = std::clamp(dOy / dt * 0.5, -1.0, 1.0);
  // A damped spring pulls the offsets towards the clamped forces. Velocity kicks from squash(),
  // slap() and greet() enter here and die out through the damping.
  physVx += (-9 * physVx + 60 * (fx - physDx)) * dt;
  physVy += (-9 * physVy + 60 * (fy - physDy)) * dt;
  physDx += physVx * dt;
  physDy += physVy * dt;
}

}  // namespace pemma
