// Spoken answers: the stored settings with their defaults and limits, the
// choice of a synthesiser voice, the speech queue against a recording
// output (order, the service's audio and its fall-back, stop, the finish
// notice) and the transcript history.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Voice/IntentParser.hpp>
#include <OlvaneKit/Voice/VoiceSettings.hpp>
#include <OlvaneKit/Voice/VoiceSpeaker.hpp>
#include <OlvaneKit/Voice/VoiceTranscriptHistory.hpp>

#include <gtest/gtest.h>

#include <set>

#include "temp_home.hpp"

namespace pemma {
namespace {

using G = SpeechVoice::Gender;

// Members are built in this order and destroyed in reverse: the temporary home and the queue must
// exist before defaults, which takes both.
struct VoiceSpeechTest : ::testing::Test {
  tw_test::TempHome home;
  double now = 0;
  // The queue reads its time from now, so nothing waits for real: a delayed task comes due when a
  // test moves the number.
  MainQueue queue{[this] { return now; }};
  Defaults defaults{home.path() / "defaults.json", queue};

  // The clock moves before the queue runs, so tasks that fall due within the step run in this same
  // call.
  void advance(double seconds) {
    now += seconds;
    queue.runReady();
  }
};

TEST_F(VoiceSpeechTest, SettingsTakeTheirDefaultsAndLimits) {
  EXPECT_TRUE(VoiceSettings::speakEnabled(defaults));
  EXPECT_TRUE(VoiceSettings::captionEnabled(defaults));
  EXPECT_EQ(VoiceSettings::weatherCity(defaults), "");
  EXPECT_EQ(VoiceSettings::gender(defaults), "female");
  defaults.setBool("voiceSpeakEnabled", false);
  defaults.setBool("voiceCaptionEnabled", false);
  EXPECT_FALSE(VoiceSettings::speakEnabled(defaults));
  EXPECT_FALSE(VoiceSettings::captionEnabled(defaults));

  struct Pitch {
    const char* key;
    // No value means the key is absent, which is a different case from a stored 0.
    std::optional<double> stored;
    const char* gender;
    double pitch;
  };
  // A stored 0 counts as unset and gives the default, 1.25 for male. Other values are clamped: 2.0
  // comes down to 1.6 and 0.5 goes up to 0.8, while 1.0 passes unchanged. A gender of "other"
  // reads the female key.
  const Pitch pitches[] = {
      {"voicePitchMale", std::nullopt, "male", 1.25},   {"voicePitchMale", 0, "male", 1.25},
      {"voicePitchMale", 2.0, "male", 1.6},             {"voicePitchMale", 1.0, "male", 1.0},
      {"voicePitchFemale", 0.5, "female", 0.8},         {"voicePitchFemale", 0.5, "other", 0.8},
      {"voicePitchFemale", std::nullopt, "female", 1.1},
  };
  for (const Pitch& p : pitches) {
    // Clears what the previous row stored; otherwise the last row would read 0.5 in place of its
    // missing value.
    defaults.remove(p.key);
    if (p.stored) defaults.setDouble(p.key, *p.stored);
    EXPECT_DOUBLE_EQ(VoiceSettings::pitch(defaults, p.gender), p.pitch) << p.key << " " << p.gender;
  }
  // Same rule as pitch: missing or 0 gives 1.1, and the rest is held between 0.7 and 1.5.
  const std::pair<std::optional<double>, double> rates[] = {{std::nullopt, 1.1}, {0, 1.1}, {0.3, 0.7},
                                                            {1.2, 1.2},          {3, 1.5}};
  for (auto [stored, factor] : rates) {
    defaults.remove("voiceRate");
    if (stored) defaults.setDouble("voiceRate", *stored);
    EXPECT_DOUBLE_EQ(VoiceSettings::rateFactor(defaults), factor);
  }
}

TEST(VoiceChoice, BestVoiceByGenderQualityAndRegion) {
  // The languages are spelt with hyphen or underscore and in mixed case on purpose, as all of them
  // must match a French locale. The last field is the quality, where higher is better.
  const SpeechVoice frF{"Amélie", "fr-fr+f", "fr-fr", G::female, 0};
  const SpeechVoice caF{"Chantal", "fr-ca+f", "fr-CA", G::female, 0};
  const SpeechVoice frEnhanced{"Aude", "mb-fr4", "fr_FR", G::female, 1};
  const SpeechVoice frM{"Thomas", "fr-fr", "fr-fr", G::male, 0};
  const SpeechVoice enM{"Alex", "en-us", "en-us", G::male, 0};
  const SpeechVoice frName{"Julie", "fr-julie", "fr", G::unspecified, 0};
  const auto noLookup = VoiceGenderLookup{};
  struct Case {
    const char* name;
    const char* locale;
    const char* gender;
    std::vector<SpeechVoice> voices;
    std::optional<SpeechVoice> best;
  };
  // The rows fix the precedence: language filters, then gender, quality, region and finally list
  // order decide. A gender with no voice falls back to the other one. A language with no voice
  // yields a nameless voice made from the lower-cased locale, whereas an empty locale yields
  // nothing.
  const Case cases[] = {
      {"own region wins a tie", "fr-CA", "female", {frF, caF}, caF},
      {"quality beats region", "fr-CA", "female", {caF, frEnhanced}, frEnhanced},
      {"male wanted, only female voices", "fr-FR", "male", {frF, caF}, frF},
      {"gender first", "fr", "male", {frF, frM}, frM},
      {"equal voices keep the first", "fr", "female", {frF, caF}, frF},
      {"other languages are no candidates", "en-GB", "male", {frM, enM}, enM},
      {"no voice for the language", "de-AT", "female", {frF}, SpeechVoice{"", "de-at", "de-at", G::unspecified, 0}},
      {"no language code", "", "female", {frF}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(findBestVoice(c.locale, c.gender, c.voices, noLookup), c.best) << c.name;

  // An unspecified gender asks the name lookup; no answer skips the voice.
  const auto female = [](std::string_view name, std::string_view) -> std::optional<std::string> {
    if (name == "Julie") return "female";
    return std::nullopt;
  };
  EXPECT_EQ(findBestVoice("fr", "female", {frM, frName}, female), frName);
  // Julie comes first in the list but the lookup calls her female, so the male voice behind her
  // wins. In the next check nobody can place her, and the request for a female voice ends with
  // Thomas.
  EXPECT_EQ(findBestVoice("fr", "male", {frName, frM}, female), frM);
  EXPECT_EQ(findBestVoice("fr", "female", {frM, frName}, noLookup), frM);
}

TEST(VoiceChoice, ChooserCachesUntilForgotten) {
  int listings = 0;
  std::vector<SpeechVoice> installed{{"A", "en-us", "en-us", G::male, 0}};
  // Hands out a copy of the current list and counts the calls, so the test can tell a cached
  // answer from a new listing.
  VoiceChooser chooser([&] { ++listings; return installed; }, {});
  EXPECT_EQ(chooser.bestVoice(std::nullopt, "male"), std::nullopt);
  EXPECT_EQ(chooser.bestVoice("en-US", "male")->identifier, "en-us");
  EXPECT_EQ(chooser.bestVoice("fr-FR", "male")->identifier, "fr-fr");  // no French voice: the language itself
  // This voice has the higher quality and would win a new search, so getting the old one next
  // proves that the answer came from the cache.
  installed.push_back({"B", "en-us-hq", "en-us", G::male, 2});
  EXPECT_EQ(chooser.bestVoice("en-US", "male")->identifier, "en-us");
  // One listing for en-US and one for fr-FR. The call without a locale returned before listing,
  // and the repeated en-US was served from the cache.
  EXPECT_EQ(listings, 2);
  // Dropping the cache is what lets a newly installed voice be chosen.
  chooser.forget();
  EXPECT_EQ(chooser.bestVoice("en-US", "male")->identifier, "en-us-hq");
}

/// Records what it was asked to say or play; each sound ends when the test says.
struct RecordingOutput : SpeechOutput {
  struct Sound {
    std::string what;  ///< "say:<text>" or "play:<bytes>"
    SpeechStyle style;
    // Held until the test calls it, which stands for the sound reaching its end.
    std::function<void()> done;
  };
  std::vector<Sound> sounds;
  int stops = 0;
  bool refusePlay = false;
  void say(const std::string& text, const SpeechStyle& style, std::function<void()> done) override {
    sounds.push_back({"say:" + text, style, std::move(done)});
  }
  // A refusal returns false and records nothing, and done is never called; the speaker has to go
  // on from the return value alone.
  bool play(std::string mp3, std::function<void()> done) override {
    if (refusePlay) return false;
    sounds.push_back({"play:" + mp3, {}, std::move(done)});
    return true;
  }
  void stop() override { ++stops; }
  std::vector<std::string> said() const {
    std::vector<std::string> out;
    for (const auto& s : sounds) out.push_back(s.what);
    return out;
  }
  // The callback is moved out before it runs because it may start the next sentence, and that
  // push_back can reallocate sounds under it. Moving also means each sound can be finished once
  // here; a second call fails the assertion.
  void finish(std::size_t i) {
    auto done = std::move(sounds.at(i).done);
    ASSERT_TRUE(done);
    done();
  }
};

// Output, voices and the state the service lambdas use are declared before the speaker, so they
// exist when it is built and outlive it.
struct SpeakerTest : VoiceSpeechTest {
  RecordingOutput output;
  VoiceChooser voices{[] { return std::vector<SpeechVoice>{{"F", "en-us+f3", "en-us", G::female, 0}}; }, {}};
  bool serviceActive = false;
  // Each entry is a requested text and the callback awaiting its audio. Tests answer in whatever
  // order they like, and nullopt means there is no audio.
  std::vector<std::pair<std::string, std::function<void(std::optional<std::string>)>>> fetches;
  // The flag is read through this at the time of the call, so a test can switch the service on or
  // off between sentences.
  VoiceSpeaker speaker{queue, defaults, output, voices,
                       SpeechService{[this] { return serviceActive; },
                                     [this](const std::string& text, auto done) { fetches.push_back({text, done}); }}};
  int finishes = 0;
  void SetUp() override { speaker.onDidFinish = [this] { ++finishes; }; }
};

TEST_F(SpeakerTest, SentencesAreSaidInOrderThenFinishIsReportedOnce) {
  speaker.enqueue("One.", "en-US");
  speaker.enqueue("Two.", "en-US");
  speaker.enqueue("Three.");
  EXPECT_TRUE(speaker.isBusy());
  EXPECT_EQ(output.said(), (std::vector<std::string>{"say:One."}));
  // Copied rather than passed through finish, so that it can be called twice and stays valid while
  // sounds grows.
  const auto firstDone = output.sounds[0].done;
  firstDone();
  firstDone();  // a second report of the same sentence moves nothing
  EXPECT_EQ(output.said(), (std::vector<std::string>{"say:One.", "say:Two."}));
  output.finish(1);
  EXPECT_TRUE(speaker.isBusy());
  output.finish(2);
  EXPECT_FALSE(speaker.isBusy());
  // The finish notice is delayed: not yet sent 0.1 s after the last sentence ended, sent by 0.2 s.
  // The pause gives a following sentence time to arrive.
  advance(0.1);
  EXPECT_EQ(finishes, 0);
  advance(0.1);
  EXPECT_EQ(finishes, 1);
  // Style: the female voice for English, rate and pitch from the settings.
  EXPECT_EQ(output.sounds[0].style.voice->identifier, "en-us+f3");
  // The base of 175 words a minute times the default rate 1.1 gives 192.5; the base pitch of 50
  // times the female default 1.1 gives 55.
  EXPECT_DOUBLE_EQ(output.sounds[0].style.wordsPerMinute, 175 * 1.1);
  EXPECT_DOUBLE_EQ(output.sounds[0].style.pitch, 50 * 1.1);
  EXPECT_FALSE(output.sounds[2].style.voice.has_value());  // no locale: the default voice
}

TEST_F(SpeakerTest, ASentenceQueuedWithinTheFinishWaitSuppressesIt) {
  speaker.enqueue("One.");
  output.finish(0);
  advance(0.1);
  // The notice was pending from the first sentence, 0.1 s earlier. The new sentence makes the
  // speaker busy again, so at 0.2 s nothing is reported, and the one notice follows the end of the
  // second.
  speaker.enqueue("Two.");
  advance(0.1);
  EXPECT_EQ(finishes, 0);
  output.finish(1);
  advance(0.2);
  EXPECT_EQ(finishes, 1);
}

// With speech off the text is dropped on entry, so no finish notice follows either: nothing was
// spoken that could end.
TEST_F(SpeakerTest, SpokenAnswersOffQueueNothing) {
  defaults.setBool("voiceSpeakEnabled", false);
  speaker.enqueue("One.");
  EXPECT_FALSE(speaker.isBusy());
  advance(1);
  EXPECT_TRUE(output.sounds.empty());
  EXPECT_EQ(finishes, 0);
}

TEST_F(SpeakerTest, ServiceAudioIsFetchedAtOnceAndPlayedInQueueOrder) {
  serviceActive = true;
  speaker.enqueue("One.");
  speaker.enqueue("Two.");
  speaker.enqueue("Three.");
  ASSERT_EQ(fetches.size(), 3u);  // all three fetches start at once
  EXPECT_TRUE(speaker.waitingForAudio());
  // Answers come back last to first. Each waits in its own place, and no sound starts until the
  // head of the queue has its answer.
  fetches[2].second(std::string("mp3-3"));
  fetches[1].second(std::nullopt);  // no audio: the synthesiser says it
  EXPECT_TRUE(output.sounds.empty());
  fetches[0].second(std::string("mp3-1"));
  EXPECT_EQ(output.said(), (std::vector<std::string>{"play:mp3-1"}));
  // The second sentence already knows it has no audio, so it goes to the synthesiser at once and
  // keeps its turn ahead of the third.
  output.finish(0);
  EXPECT_EQ(output.said(), (std::vector<std::string>{"play:mp3-1", "say:Two."}));
  output.finish(1);
  EXPECT_EQ(output.said(), (std::vector<std::string>{"play:mp3-1", "say:Two.", "play:mp3-3"}));
  output.finish(2);
  advance(0.2);
  EXPECT_EQ(finishes, 1);
}

TEST_F(SpeakerTest, AudioThatCannotPlayIsSpokenInstead) {
  serviceActive = true;
  // The fetch succeeds but play returns false, so this reaches the fall-back at a later point than
  // an answer of nullopt does.
  output.refusePlay = true;
  speaker.enqueue("One.");
  fetches[0].second(std::string("not mp3"));
  EXPECT_EQ(output.said(), (std::vector<std::string>{"say:One."}));
}

TEST_F(SpeakerTest, StopSilencesForgetsAndNeverFinishes) {
  serviceActive = true;
  speaker.enqueue("One.");
  speaker.enqueue("Two.");
  speaker.stopPlayback();
  EXPECT_EQ(output.stops, 1);
  EXPECT_FALSE(speaker.isBusy());
  fetches[0].second(std::string("late"));  // arrives after the stop: dropped
  fetches[1].second(std::string("late"));
  advance(1);
  EXPECT_TRUE(output.sounds.empty());
  EXPECT_EQ(finishes, 0);

  // Without the service the sentence is already being said when the stop comes, so this covers a
  // late end of speech where the part above covered late audio.
  serviceActive = false;
  speaker.enqueue("Three.");
  speaker.stopPlayback();
  // The recording output keeps callbacks across stop, which makes it possible to fire one that is
  // out of date.
  output.finish(0);  // the stopped sentence's end moves nothing
  advance(1);
  EXPECT_EQ(output.said(), (std::vector<std::string>{"say:Three."}));
  EXPECT_EQ(finishes, 0);
}

TEST(VoiceTranscriptHistory, KeepsTheLastTwentyNewestFirst) {
  VoiceTranscriptHistory history;
  // One more than the history holds: turn 1 falls off the end, leaving turn 21 in front and turn 2
  // at the back.
  for (int i = 1; i <= 21; ++i) history.record("turn " + std::to_string(i), "note", TranscriptOrigin::parser);
  ASSERT_EQ(history.entries().size(), 20u);
  EXPECT_EQ(history.entries().front().transcript, "turn 21");
  EXPECT_EQ(history.entries().back().transcript, "turn 2");
  history.record("same", "a", TranscriptOrigin::end);
  history.record("same", "a", TranscriptOrigin::end);
  // Identical turns still need separate ids, so an id cannot be derived from the content alone.
  EXPECT_NE(history.entries()[0].id, history.entries()[1].id);
  std::set<std::string> ids;
  for (const auto& e : history.entries()) ids.insert(e.id);
  EXPECT_EQ(ids.size(), 20u);
}

TEST(VoiceTranscriptHistory, OriginsAndIntentNotes) {
  // Names are matched with case, so "Parser" is not an origin though "parser" is.
  EXPECT_EQ(transcriptOriginFrom("Parser"), std::nullopt);
  EXPECT_EQ(transcriptOriginFrom("multi"), TranscriptOrigin::multi);
  // Each origin must survive the trip to its raw text and back; one missing from either direction
  // shows up here.
  for (auto o : {TranscriptOrigin::parser, TranscriptOrigin::context, TranscriptOrigin::brain, TranscriptOrigin::multi,
                 TranscriptOrigin::answer, TranscriptOrigin::ignored, TranscriptOrigin::end})
    EXPECT_EQ(transcriptOriginFrom(rawValue(o)), o);
  VoiceTranscriptHistory history;
  // The old id is written before the new one, whatever order the fields are set in.
  VoiceIntent replace = VoiceIntent::of(VoiceIntent::Kind::pillReplace);
  replace.oldId = "codex";
  replace.id = "claude";
  history.record("remplace codex par claude", replace, TranscriptOrigin::parser);
  EXPECT_EQ(history.entries()[0].intent, "pillReplace(codex \u2192 claude)");
  VoiceIntent volume = VoiceIntent::of(VoiceIntent::Kind::musicSetVolume);
  volume.volume = 40;
  EXPECT_EQ(describe(volume), "musicSetVolume(40)");
  // An intent without a value is written as its bare name, with no empty brackets.
  EXPECT_EQ(describe(VoiceIntent::of(VoiceIntent::Kind::musicPause)), "musicPause");
}

}  // namespace
}  // namespace pemma
