// Several candidate languages at once, with scripted lanes: the most
// confident lane wins and is remembered, a lane that hangs is cut by the
// watchdog, start and end are posted once.

#include <memory>

#include <gtest/gtest.h>

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Flow/AnalyzerLanes.hpp>
#include <OlvaneKit/Flow/MacDictation.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using Clock = std::chrono::steady_clock;

// What a scripted lane was told, kept apart from the lane: the dictation
// drops its lanes once it has finished with them.
struct LaneRecord {
  // Makes waitFinal() and a poll report the lane as unfinished. Set it through made before the
  // dictation finishes.
  bool hangs = false;
  // Set to false before start() to make this lane refuse to begin.
  bool begins = true;
  std::size_t fed = 0;
  bool cancelled = false;
  // The limit last handed to waitFinal(), empty if it was not called. It lets a test check the
  // time allowed without spending it.
  std::optional<Clock::time_point> deadline;
};

// Answers at once from its script, so no test waits in real time. heard() gives the same words
// after cancelNow(), which is how a cut lane can still supply text.
struct ScriptedLane : AnalyzerLane {
  std::string id;
  LaneHeard said;
  std::shared_ptr<LaneRecord> r = std::make_shared<LaneRecord>();
  ScriptedLane(std::string l, LaneHeard h) : id(std::move(l)), said(std::move(h)) {}
  std::string locale() const override { return id; }
  bool begin() override { return r->begins; }
  void feed(const short*, std::size_t frames) override { r->fed += frames; }
  void finishInput() override {}
  bool waitFinal(Clock::time_point until) override {
    r->deadline = until;
    return !r->hangs;
  }
  void cancelNow() override { r->cancelled = true; }
  LaneHeard heard() const override { return said; }
};

// Builds dictations over scripted lanes and a clock the test moves by hand: the dictation reads
// now through the fixture each time, so adding to now moves its time too.
struct AnalyzerLanesTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  // Uses home and queue, so it must stay declared after both; members are initialised in that
  // order.
  Defaults defaults{home.path() / "defaults.json", queue};
  Bus bus;
  // Counted over the whole test, across all its dictations.
  int started = 0, ended = 0;
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  void SetUp() override {
    bus.observe("lumkin.dictationDidStart", [this](const BusObject&) { ++started; });
    bus.observe("lumkin.dictationDidEnd", [this](const BusObject&) { ++ended; });
  }
  // Records of the most recent dictation's lanes, in script order. Building another dictation
  // replaces them, so check the earlier ones first.
  std::vector<std::shared_ptr<LaneRecord>> made;
  std::vector<std::unique_ptr<AnalyzerLane>> lanes(std::vector<std::pair<std::string, LaneHeard>> script) {
    std::vector<std::unique_ptr<AnalyzerLane>> out;
    made.clear();
    for (auto& [l, h] : script) {
      auto lane = std::make_unique<ScriptedLane>(l, h);
      // Must come before the move, which leaves lane empty.
      made.push_back(lane->r);
      out.push_back(std::move(lane));
    }
    return out;
  }
  AnalyzerDictation dictation(std::vector<std::pair<std::string, LaneHeard>> script) {
    return AnalyzerDictation(lanes(std::move(script)), defaults, &bus, [this] { return now; });
  }
};

// join() trims the new piece and puts one space between the two, or none if either side is blank.
TEST_F(AnalyzerLanesTest, Join) {
  EXPECT_EQ(AnalyzerDictation::join("", "  hello \n"), "hello");
  EXPECT_EQ(AnalyzerDictation::join("hello", " \n"), "hello");
  EXPECT_EQ(AnalyzerDictation::join("hello", "world "), "hello world");
  // The collector joins pieces as they are and averages the confidences: 0.9 and 0.7 give 0.8, and
  // the piece without confidences does not lower it.
  LaneCollector c;
  c.add("Hello", {0.9, 0.7});
  c.add(" there", {});
  EXPECT_EQ(c.heard(), (LaneHeard{"Hello there", 0.8}));
  EXPECT_EQ(LaneCollector{}.heard(), (LaneHeard{"", 0}));
  EXPECT_EQ(AnalyzerDictation::locales("auto"), std::nullopt) << "no recogniser installed";
}

// The languages asked of the program's recogniser: every wanted one must
// have its model installed.
TEST_F(AnalyzerLanesTest, LocalesAreTheInstalledModelsOfTheWantedLanguages) {
  struct Case {
    std::vector<std::string> installed;
    const char* setting;
    // Empty when a wanted language has no model: fr-FR does not fall back to the installed en-US.
    // Case and separator do not matter, so en_us finds en-US.
    std::optional<std::vector<std::string>> locales;
  } cases[] = {
      {{"en-US"}, "auto", std::vector<std::string>{"en-US"}},
      {{"en-US"}, "en_us", std::vector<std::string>{"en-US"}},
      {{"en-US"}, "fr-FR", std::nullopt},
      {{"en-US", "fr-FR"}, "fr-FR", std::vector<std::string>{"fr-FR"}},
      {{}, "auto", std::nullopt},
      {{}, "en-US", std::nullopt},
  };
  tw_test::ScopedEnv env;
  // Fixed so that the host's own language does not decide the auto cases.
  env.set("LANGUAGE", "en_US");
  for (const Case& c : cases) {
    MacDictation::useBackend({.locales = [&] { return c.installed; }});
    EXPECT_EQ(AnalyzerDictation::locales(c.setting, &defaults), c.locales) << c.setting;
  }
  // The backend outlives this test while its lambda refers to the loop's c, so an empty one is put
  // back. The Join test also counts on there being no recogniser.
  MacDictation::useBackend({});
}

// Finishing without waiting: each turn looks at the lanes once; a hanging
// lane is cut when the watchdog's time is past, and the others' words stand.
TEST_F(AnalyzerLanesTest, FinishingIsPolledAndTheWatchdogCutsAHangingLane) {
  auto d = dictation({{"en-US", {"hello there", 0.6}}, {"fr-FR", {"bonjour", 0.9}}});
  made[1]->hangs = true;
  ASSERT_TRUE(d.start());
  ASSERT_TRUE(d.beginFinish());
  // The end is posted when finishing begins, not when the text is ready.
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(d.beginFinish()) << "once";
  // The polls come 0, 2 and 4 seconds after beginFinish(). The first two are within the
  // three-second limit; the third is past it, so the hanging lane is cut. Its 0.9 still beats the
  // other lane's 0.6.
  EXPECT_EQ(d.pollFinish(), std::nullopt);
  now += std::chrono::seconds(2);
  EXPECT_EQ(d.pollFinish(), std::nullopt);
  EXPECT_FALSE(made[1]->cancelled);
  now += std::chrono::seconds(2);
  EXPECT_EQ(d.pollFinish(), "bonjour") << "the cut lane gives what it had";
  EXPECT_TRUE(made[1]->cancelled);
  EXPECT_EQ(defaults.stringValue("dictationLastLocale"), "fr-FR");
  // Abandoned while finishing: the lanes are cancelled, nothing is chosen.
  auto left = dictation({{"en-US", {"x", 1}}});
  made[0]->hangs = true;
  ASSERT_TRUE(left.start());
  ASSERT_TRUE(left.beginFinish());
  left.stop();
  EXPECT_TRUE(made[0]->cancelled);
  EXPECT_FALSE(left.isFinishing());
}

TEST_F(AnalyzerLanesTest, TheMostConfidentLaneWins) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, LaneHeard>> lanes;
    std::string text;
    // Empty where nothing is stored: either no lane heard words or there was only one lane, so no
    // language was chosen over another.
    std::optional<std::string> remembered;
  };
  const std::vector<Case> cases = {
      {"higher confidence", {{"en-US", {"hello", 0.6}}, {"fr-FR", {"allo", 0.8}}}, "allo", "fr-FR"},
      {"a tie goes to the earlier lane", {{"en-US", {"hello", 0.7}}, {"fr-FR", {"allo", 0.7}}}, "hello", "en-US"},
      {"empty lanes do not count", {{"en-US", {"", 0.99}}, {"fr-FR", {"allo", 0.1}}}, "allo", "fr-FR"},
      {"nothing heard", {{"en-US", {"", 0}}, {"fr-FR", {"", 0}}}, "", std::nullopt},
      {"one lane is no choice", {{"de-DE", {"hallo", 0.5}}}, "hallo", std::nullopt},
  };
  for (const Case& c : cases) {
    // Without this the cases that expect nothing stored would find the locale of an earlier case.
    defaults.remove("dictationLastLocale");
    auto d = dictation(c.lanes);
    ASSERT_TRUE(d.start()) << c.name;
    const short samples[1024] = {};
    d.feed(samples, 1024);
    // Each lane gets all the audio; it is not shared out between them.
    for (const auto& lane : made) EXPECT_EQ(lane->fed, 1024u) << c.name;
    EXPECT_EQ(d.finish(), c.text) << c.name;
    EXPECT_EQ(defaults.stringValue("dictationLastLocale"), c.remembered) << c.name;
    EXPECT_FALSE(d.isRecording());
  }
  // One start and one end for each of the five cases, the one where nothing was heard included.
  EXPECT_EQ(started, 5);
  EXPECT_EQ(ended, 5);
}

TEST_F(AnalyzerLanesTest, AHangingLaneIsCutAfterThreeSeconds) {
  auto d = dictation({{"en-US", {"partial words", 0.5}}, {"fr-FR", {"", 0}}});
  made[0]->hangs = true;
  ASSERT_TRUE(d.start());
  EXPECT_EQ(d.finish(), "partial words");
  ASSERT_TRUE(made[0]->deadline);
  // now does not move in this test, so the difference is exactly the limit the lane was given.
  EXPECT_EQ(*made[0]->deadline - now, std::chrono::seconds(3));
  EXPECT_TRUE(made[0]->cancelled);
  EXPECT_FALSE(made[1]->cancelled);
}

// Starting is all or nothing: when the second lane refuses, the first is cancelled and no start is
// posted. finish() then gives empty text and posts no end, so the two notices stay paired.
TEST_F(AnalyzerLanesTest, FailedStartsAndStops) {
  auto failing = dictation({{"en-US", {"x", 1}}, {"fr-FR", {"y", 1}}});
  made[1]->begins = false;
  EXPECT_FALSE(failing.start());
  EXPECT_TRUE(made[0]->cancelled);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(failing.finish(), "");
  EXPECT_EQ(ended, 0);
  auto none = dictation({});
  // With no lanes there is nothing to start, which counts as a failure.
  EXPECT_FALSE(none.start());
  auto stopped = dictation({{"en-US", {"x", 1}}});
  ASSERT_TRUE(stopped.start());
  stopped.stop();
  // The repeated stop() must not post a second end. The failed dictations above posted none, so
  // the count of 1 belongs to this one.
  stopped.stop();
  EXPECT_TRUE(made[0]->cancelled);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(stopped.finish(), "");
}

}  // namespace
}  // namespace pemma
