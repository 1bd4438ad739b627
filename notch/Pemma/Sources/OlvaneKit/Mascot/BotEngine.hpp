#pragma once
// One drawn mascot's engine: its pose of named animatable numbers, the
// targets the pose eases towards, the agent state and its look, badge,
// particles, running tweens with their locks, the loose parts' springs,
// and the actions (emotes, gestures, listening, voice modes) and mood that
// play on top. Every host that shows a mascot owns one engine. Main thread
// only; time is the host's monotonic clock, delayed steps go through the
// host's main queue and do nothing once the engine is gone.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Island/IslandModel.hpp>
#include <OlvaneKit/Mascot/BotStates.hpp>
#include <OlvaneKit/Mascot/TuffetMood.hpp>

namespace pemma {

class MainQueue;

/// What an engine needs from its host program.
struct BotEngineServices {
  MainQueue* queue = nullptr;                         ///< clock and delayed steps; null: MainQueue::main()
  std::function<void(std::string_view)> playSound;    ///< interface sounds; empty: SoundEngine::shared()
  std::function<void(std::string_view)> postNotice;   ///< bus posts without object; empty: Bus::shared()
  std::optional<std::uint64_t> seed;                  ///< random source; none: from the system
};

class BotEngine {
 public:
  explicit BotEngine(BotEngineServices services = {});
  ~BotEngine();
  BotEngine(const BotEngine&) = delete;
  BotEngine& operator=(const BotEngine&) = delete;

  static constexpr RGB updateBlue{0.231, 0.51, 0.965};
  static constexpr double HELD = 1.7976931348623157e308;  ///< an eye held until replaced

  // Identity and colour.
  bool isMini = false;
  std::optional<RGB> bodyColor;
  bool updateHint = false;
  RGB col{0.902, 0.914, 0.933};
  RGB colT{0.902, 0.914, 0.933};

  // Pose.
  double yaw = 0, pitch = 0, roll = 0, rollTurns = 1, tilt = 0, open = 1;
  double sx = 1, sy = 1, oy = 0, ox = 0, tint = 0, morph = 0, hands = 0, blush = 0, es = 1, badgeS = 0;
  double outfitPresence = 0, listenHandRaise = 0;

  // Targets.
  double tgYaw = 0, tgPitch = 0, tgTilt = 0, tgSy = 1, tgSx = 1, tgEs = 1;

  // Loose parts.
  double physDx = 0, physDy = 0, physVx = 0, physVy = 0, prevYaw = 0, prevOy = 0, prevRoll = 0;

  // Upload slot and particle room.
  double slotH = 0, slotHTarget = 0, slotHVel = 0;
  double particleOverhang = 0;

  BotState state = BotState::idle;
  const BotStateCfg* cfg = &botStateCfg(BotState::idle);

  std::optional<EyeShape> eyeOverride;
  double eyeOverrideUntil = 0;
  std::optional<EyeShape> permanentEye;
  std::optional<BotEmote> permanentEmote;

  std::optional<BadgeType> badge;
  std::string badgeKey = "none";
  int badgeToken = 0;

  std::map<std::string, Tween> tweens;
  std::set<std::string> locks;
  std::vector<Particle> particles;

  double lookX = 0, lookY = 0;

  double t0 = 0;
  double nextBlink = 0;
  double lastAmbient = 0;

  double waveUntil = 0, waveStart = 0;
  int greetToken = 0;
  std::vector<double> slapTimes;
  bool isChewing = false;
  double miniNextBehavior = 0;
  BotStateCfg::Point miniLookTarget;
  double miniLookNextTime = 0;

  Outfit outfit = Outfit::none;
  Outfit outfitTarget = Outfit::none;

  double listeningLevel = 0;
  bool isInListeningMode = false;
  bool listeningHasWords = false;
  std::optional<BotEmote> listeningPrevPermanentEmote;
  bool isInVoiceCompact = false;
  BotVoiceSubState voiceSubState = BotVoiceSubState::none;
  BotVoiceSubState prevVoiceSubState = BotVoiceSubState::none;
  std::optional<BotEmote> voicePrevPermanentEmote;

  bool isDancing = false;
  double dancingLevel = 0;

  // Mood.
  TuffetMood moodTarget;
  double moodBusy = 0, moodHot = 0, moodFull = 0, moodTired = 0;
  double nextMoodDrop = 0;
  std::vector<MoodDrop> moodDrops;
  MoodHop hop;
  double moodShiftApplied = 0;
  BotStateCfg::Point stressLook;
  double nextStressLook = 0;
  BotStateCfg::Point stressTremble;
  double nextNervousBlink = 0;
  double moodLiftApplied = 0;
  double nextMoodYawn = 0;

  /// The engine's clock, in seconds.
  double now() const;

  /// Named pose values; an unknown name reads 0 and writes nothing.
  void setProperty(std::string_view name, double value);
  double getProperty(std::string_view name) const;
  bool isLocked(std::string_view name) const { return locks.count(std::string(name)) > 0; }

  /// Plays `name` through `keys` from its current value; replaces a tween of
  /// the same name (whose completion never runs) and locks the name.
  void animate(std::string_view name, std::vector<TweenKey> keys, std::function<void()> onComplete = {});

  void setState(BotState next, bool force = false);
  void setUpdateHint(bool on);
  void blink();
  void doRoll(double durationMs, double turns);

  /// One frame step of `dt` simulated seconds (hosts pass 0.05).
  void update(double dt);

  // Squash, badge, particles.
  void squash();
  void setBadge(const std::optional<BadgeType>& next);
  void emit(Particle::ParticleType type, int count);

  // Emotes and outfit.
  void triggerEmote(BotEmote emote, double duration = 1.8, bool silent = false);
  void setPermanentEmote(std::optional<BotEmote> emote);
  void setOutfit(Outfit next, bool animated);

  // Gestures, listening and voice modes.
  void greet();
  void interruptGreet();
  void gulp();
  void slap();
  void doMiniBehaviorLoop();
  void enterListening();
  void exitListening(bool hadCommand);
  void enterVoiceCompact();
  void exitVoiceCompact();
  void applyVoiceSubStateTransition(BotVoiceSubState next);

  // Mood.
  void undoMoodOffsets();
  void updateMood(double dt, double now);

  /// A uniform double over the closed interval [a, b].
  double uniform(double a, double b);
  /// True with probability `p`.
  bool chance(double p) { return uniform(0, 1) < p; }

 private:
  /// Runs `fn` `seconds` from now on the main queue, only while this
  /// engine still exists.
  void after(double seconds, std::function<void()> fn);
  void play(std::string_view sound);
  void updateStress(double now);
  void throwDrop(double now);
  double* field(std::string_view name);

  MainQueue* queue_;
  std::function<void(std::string_view)> playSound_;
  std::function<void(std::string_view)> postNotice_;
  std::mt19937_64 rng_;
  std::uint64_t nextSerial_ = 0;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace pemma
