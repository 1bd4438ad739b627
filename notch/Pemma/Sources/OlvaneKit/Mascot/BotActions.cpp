// The engine's one-shot actions: emotes, the held expression, the outfit
// change, and the longer gestures (greeting, gulp, slap, the minis' idle
// life, listening and the compact voice mode).

#include <algorithm>
#include <numbers>

#include "../Shared/Bus.hpp"
#include "BotEngine.hpp"

namespace pemma {

namespace {

// One mapping serves both triggerEmote, which shows the shape for a limited time, and
// setPermanentEmote, which holds it. An emote without a case falls through to the pill.
EyeShape emoteEye(BotEmote e) {
  switch (e) {
    case BotEmote::love: return EyeShape::heart;
    case BotEmote::surprised: return EyeShape::dot;
    case BotEmote::proud: return EyeShape::star;
    case BotEmote::wink: return EyeShape::wink;
    case BotEmote::yawn: return EyeShape::tired;
    case BotEmote::happy: return EyeShape::happy;
    case BotEmote::annoyed: return EyeShape::line;
    case BotEmote::listening: return EyeShape::wide;
  }
  return EyeShape::pill;
}

}  // namespace

// The duration d is in seconds while tween keys are in milliseconds. A linear middle key holds the
// pose for what the two ramps leave of d: love at 1.8 s blushes for 300 + 1200 + 300 = 1800 ms. If
// d is shorter than the ramps that key turns negative, and update() treats it as finished at its
// first step. Once the eye's time is up, update() falls back to permanentEye.
void BotEngine::triggerEmote(BotEmote emote, double d, bool /*silent*/) {
  const double t = now();
  eyeOverride = emoteEye(emote);
  // Annoyed ignores d for the eye and shows it for a fixed 0.8 s, the same time slap() uses.
  eyeOverrideUntil = emote == BotEmote::annoyed ? t + 0.8 : t + d;
  using P = Particle::ParticleType;
  switch (emote) {
    case BotEmote::love:
      animate("blush", {{1.0, 300, easeOutCubic}, {1.0, 1000 * (d - 0.6), linear}, {0, 300, easeInOutCubic}});
      emit(P::heart, 4);
      animate("oy", {{-0.1, 160, easeOutCubic}, {0, 300, easeOutBack}});
      break;
    case BotEmote::surprised:
      animate("oy", {{-0.3, 140, easeOutCubic}, {0, 380, easeOutBack}});
      animate("es", {{1.25, 120, easeOutCubic}, {1.0, 500, easeInOutCubic}});
      break;
    case BotEmote::proud:
      squash();
      emit(P::star, 5);
      animate("tilt", {{-0.14, 220, easeOutCubic}, {-0.14, 1000 * (d - 0.5), linear}, {0, 280, easeInOutCubic}});
      animate("blush", {{0.7, 250, easeOutCubic}, {0.7, 1000 * (d - 0.5), linear}, {0, 300, easeInOutCubic}});
      break;
    case BotEmote::wink:
      animate("tilt", {{0.12, 160, easeOutCubic}, {0.12, 1000 * (d - 0.4), linear}, {0, 240, easeInOutCubic}});
      break;
    case BotEmote::yawn:
      animate("sy", {{1.12, 500, easeInOutCubic}, {1.0, 500, easeInOutCubic}});
      animate("sx", {{0.94, 500, easeInOutCubic}, {1.0, 500, easeInOutCubic}});
      // The eye deadline stays as set above, so at the default 1.8 s the eye is tired for 0.7 s
      // and closed for the remaining 1.1 s.
      after(0.7, [this] {
        eyeOverride = EyeShape::closed;
        emit(P::z, 2);
      });
      break;
    case BotEmote::happy:
      animate("blush", {{0.6, 200, easeOutCubic}, {0, 600, easeInOutCubic}});
      break;
    case BotEmote::annoyed:
      after(0.06, [this] { play("annoyed"); });
      break;
    case BotEmote::listening:
      animate("tilt", {{-0.07, 180, easeOutCubic}, {-0.07, 1000 * (d - 0.4), linear}, {0, 240, easeInOutCubic}});
      animate("es", {{1.12, 200, easeOutCubic}, {1.0, 500, easeInOutCubic}});
      break;
  }
}

// The held eye is marked by eyeOverrideUntil being exactly HELD. Clearing the emote therefore
// removes only a held eye; a temporary one runs to its own deadline.
void BotEngine::setPermanentEmote(std::optional<BotEmote> emote) {
  permanentEmote = emote;
  if (!emote) {
    permanentEye.reset();
    if (eyeOverrideUntil == HELD) {
      eyeOverride.reset();
      eyeOverrideUntil = 0;
    }
  } else if (*emote != BotEmote::wink) {
    permanentEye = emoteEye(*emote);
    eyeOverride = permanentEye;
    eyeOverrideUntil = HELD;
  }
  // The first idle gesture for the new emote comes 0.8 to 2.5 s from now. Only minis act on this
  // time, because update() checks isMini first.
  miniNextBehavior = now() + uniform(0.8, 2.5);
}

// outfitTarget is the latest request and outfit is what is worn right now; they differ while a
// change is running. Comparing with the target keeps a repeated request from restarting the
// animation.
void BotEngine::setOutfit(Outfit next, bool animated) {
  if (next == outfitTarget) return;
  outfitTarget = next;
  // Erasing the tween also discards its completion, so a swap still pending from an earlier
  // request cannot put the old outfit on.
  tweens.erase("outfitPresence");
  locks.erase("outfitPresence");
  if (!animated) {
    outfit = next;
    outfitPresence = next == Outfit::none ? 0 : 1;
    return;
  }
  auto grow = [this] { animate("outfitPresence", {{1.0, 350, easeInOutCubic}}, [this] { squash(); }); };
  if (next == Outfit::none) {
    // The outfit stays set until presence reaches 0, so it shrinks away instead of vanishing at
    // once.
    animate("outfitPresence", {{0, 180, easeInOutCubic}}, [this] { outfit = Outfit::none; });
  } else if (outfit == Outfit::none) {
    outfit = next;
    outfitPresence = 0;
    grow();
  } else {
    // Changing one outfit for another takes two tweens in a row: 180 ms down, the swap while
    // presence is 0, then 350 ms up with a squash at the end.
    animate("outfitPresence", {{0, 180, easeInOutCubic}}, [this, next, grow] {
      outfit = next;
      grow();
    });
  }
}

// The greeting is a set of delayed steps tied to one token. A newer greet() or interruptGreet()
// raises greetToken, and the older steps then do nothing when they come due. The rocking itself is
// computed in update() from waveStart and waveUntil: hands start rising at 0.25 s, the tilt sways
// from 0.45 to 1.55 s, then the hands drop.
void BotEngine::greet() {
  const int token = ++greetToken;
  const double t = now();
  waveStart = t + 0.45;
  waveUntil = t + 1.55;
  physVx += 0.2;
  eyeOverride = EyeShape::happy;
  eyeOverrideUntil = t + 2;
  animate("oy", {{-0.06, 220, easeOutCubic}, {0, 220, easeOutBack}});
  auto step = [this, token](double seconds, std::function<void()> fn) {
    after(seconds, [this, token, fn = std::move(fn)] {
      if (greetToken == token) fn();
    });
  };
  step(0.25, [this] {
    animate("hands", {{1.0, 280, easeOutCubic}});
    animate("sy", {{0.95, 100, easeOutCubic}, {1.0, 260, easeOutBack}});
    animate("sx", {{1.04, 100, easeOutCubic}, {1.0, 260, easeOutBack}});
    play("greet");
  });
  step(0.55, [this] { blink(); });
  step(1.5, [this] { blink(); });
  step(1.55, [this] {
    waveUntil = 0;
    animate("hands", {{0, 200, easeInOutCubic}});
  });
  step(1.75, [this] {
    eyeOverride = EyeShape::happy;
    eyeOverrideUntil = now() + 0.3;
  });
}

void BotEngine::interruptGreet() {
  // Hands are still down in the first 0.25 s of a greeting, so the waveUntil test is what lets it
  // be cancelled that early.
  if (hands <= 0.01 && !(now() < waveUntil)) return;
  ++greetToken;
  waveUntil = 0;
  waveStart = 0;
  animate("hands", {{0, 150, easeInOutCubic}});
}

// The slot's target opens to 0.42 and the spring in update() follows it. After 0.46 s it closes
// and chewing starts, ending 1.26 s after the call.
void BotEngine::gulp() {
  slotHTarget = 0.42;
  after(0.46, [this] {
    slotHTarget = 0;
    isChewing = true;
    after(0.8, [this] { isChewing = false; });
  });
  animate("sy", {{0.78, 80, easeOutCubic}, {1.18, 130, easeOutCubic}, {1.0, 220, easeOutBack}});
  animate("sx", {{1.28, 80, easeOutCubic}, {0.92, 130, easeOutCubic}, {1.0, 220, easeOutBack}});
  blink();
}

void BotEngine::slap() {
  interruptGreet();
  if (state == BotState::dizzy) return;
  const double t = now();
  std::erase_if(slapTimes, [t](double s) { return !(s > t - 1.7); });
  slapTimes.push_back(t);
  play("slap");
  squash();
  // squash() has just added 0.6 to physVy, so the net push is -0.6.
  physVy -= 1.2;
  physVx += chance(0.5) ? 0.7 : -0.7;
  if (slapTimes.size() >= 3) {
    slapTimes.clear();
    postNotice_(lumkin::botDizzy);
    return;
  }
  eyeOverride = EyeShape::line;
  eyeOverrideUntil = t + 0.8;
  after(0.06, [this] { play("annoyed"); });
}

// Plays one gesture for the held emote and books the next after base plus up to spread seconds, so
// love repeats every 2.6 to 4.1 s. update() calls it for minis once miniNextBehavior has passed.
void BotEngine::doMiniBehaviorLoop() {
  const double t = now();
  double base = 3.0, spread = 2.0;
  if (permanentEmote) switch (*permanentEmote) {
    case BotEmote::love:
      emit(Particle::ParticleType::heart, 2);
      animate("tilt", {{-0.1, 180, easeOutCubic}, {0.1, 340, easeInOutCubic}, {0, 220, easeInOutCubic}});
      base = 2.6, spread = 1.5;
      break;
    case BotEmote::wink:
      eyeOverride = EyeShape::wink;
      eyeOverrideUntil = t + 0.55;
      animate("tilt", {{0.13, 100, easeOutCubic}, {0.13, 320, linear}, {0, 200, easeInOutCubic}});
      base = 2.2, spread = 2.0;
      break;
    case BotEmote::happy:
      // A busy oy means another motion is playing; try again in 0.4 s rather than replace it.
      if (isLocked("oy")) {
        miniNextBehavior = t + 0.4;
        return;
      }
      animate("oy", {{-0.3, 120, easeOutCubic}, {0.03, 200, easeInOutCubic}, {0, 160, easeOutBack}});
      animate("sy", {{0.82, 80, easeOutCubic}, {1.18, 130, easeOutCubic}, {0.88, 160, easeInOutCubic},
                     {1.0, 200, easeOutBack}});
      animate("sx", {{1.15, 80, easeOutCubic}, {0.88, 130, easeOutCubic}, {1.06, 160, easeInOutCubic},
                     {1.0, 200, easeOutBack}});
      base = 2.2, spread = 1.2;
      break;
    case BotEmote::annoyed:
      if (isLocked("yaw")) {
        miniNextBehavior = t + 0.5;
        return;
      }
      animate("yaw", {{-0.65, 50, easeOutCubic}, {0.65, 90, easeInOutCubic}, {-0.5, 80, easeInOutCubic},
                      {0.4, 75, easeInOutCubic}, {-0.2, 70, easeInOutCubic}, {0, 140, easeOutCubic}});
      base = 3.0, spread = 2.5;
      break;
    default: break;
  }
  miniNextBehavior = t + base + uniform(0, spread);
}

// The current emote must be saved before setPermanentEmote overwrites it, as exitListening
// restores it. interruptGreet has to come before the hands are raised: it may start a tween to 0,
// which the later tween to 1 replaces.
void BotEngine::enterListening() {
  isInListeningMode = true;
  listeningHasWords = false;
  listeningPrevPermanentEmote = permanentEmote;
  interruptGreet();
  animate("oy", {{-0.2, 130, easeOutCubic}, {0, 280, easeOutBack}});
  squash();
  setPermanentEmote(BotEmote::listening);
  animate("tilt", {{-0.1, 200, easeOutCubic}});
  animate("hands", {{1.0, 150, easeOutCubic}});
  animate("listenHandRaise", {{1.0, 280, easeOutCubic}});
  play("question");
  nextBlink = now() + 2.5 + uniform(0, 1);
}

// Restores the emote saved on entry and lowers the hands, then adds a nod and a smile if a command
// was heard, or a slight sag if not.
void BotEngine::exitListening(bool hadCommand) {
  isInListeningMode = false;
  listeningHasWords = false;
  listeningLevel = 0;
  setPermanentEmote(listeningPrevPermanentEmote);
  listeningPrevPermanentEmote.reset();
  animate("tilt", {{0, 250, easeInOutCubic}});
  animate("listenHandRaise", {{0, 200, easeInOutCubic}});
  animate("hands", {{0, 180, easeInOutCubic}});
  if (hadCommand) {
    animate("oy", {{-0.08, 110, easeOutCubic}, {0, 200, easeOutBack}});
    // Set after the emote is restored, since restoring a held eye would overwrite the smile. After
    // 1 s update() returns to the restored eye.
    eyeOverride = EyeShape::happy;
    eyeOverrideUntil = now() + 1;
    animate("blush", {{0.6, 200, easeOutCubic}, {0, 600, easeInOutCubic}});
  } else {
    animate("sy", {{0.93, 180, easeOutCubic}, {1.0, 350, easeOutBack}});
  }
  nextBlink = now() + 1.5 + uniform(0, 2);
}

void BotEngine::enterVoiceCompact() {
  // A second call would save the listening emote as the previous one and lose the real one.
  if (isInVoiceCompact) return;
  voicePrevPermanentEmote = permanentEmote;
  isInVoiceCompact = true;
  voiceSubState = prevVoiceSubState = BotVoiceSubState::none;
  setPermanentEmote(BotEmote::listening);
  animate("es", {{1.06, 260, easeInOutCubic}});
  animate("tilt", {{-0.06, 260, easeInOutCubic}});
}

void BotEngine::exitVoiceCompact() {
  if (!isInVoiceCompact) return;
  isInVoiceCompact = false;
  voiceSubState = prevVoiceSubState = BotVoiceSubState::none;
  setPermanentEmote(voicePrevPermanentEmote);
  voicePrevPermanentEmote.reset();
  animate("es", {{1.0, 260, easeInOutCubic}});
  animate("tilt", {{0, 260, easeInOutCubic}});
}

// Runs once per change of sub-state, called from update(), which handles the continuous part such
// as the speaking bob. Each mode sets an eye size and moves the next blink; speaking blinks almost
// at once, after 0.12 s.
void BotEngine::applyVoiceSubStateTransition(BotVoiceSubState next) {
  const double t = now();
  switch (next) {
    case BotVoiceSubState::none: break;
    case BotVoiceSubState::listening:
      animate("es", {{1.06, 220, easeInOutCubic}});
      nextBlink = t + 2 + uniform(0, 0.8);
      break;
    case BotVoiceSubState::thinking:
      animate("es", {{0.86, 280, easeInOutCubic}});
      nextBlink = t + 3.5 + uniform(0, 1);
      break;
    case BotVoiceSubState::speaking:
      animate("es", {{0.72, 200, easeInOutCubic}});
      nextBlink = t + 0.12;
      break;
  }
}

}  // namespace pemma
