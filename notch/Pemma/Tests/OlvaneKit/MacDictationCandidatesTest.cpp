// Dictation with several recognisers at once: the candidate locales and
// their matching rule, the lead that passes to a clearly more confident
// candidate, the best text at the end, the winning locale remembered, and
// the start and end posts. The recognisers are scripted.

#include <OlvaneKit/Flow/MacDictation.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <thread>

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

/// What the program's frames get: the finish begun, then polled each turn.
std::string finished(MacDictation& d) {
  // The finish is begun once and then only polled. This loop has no limit of its own, so it ends
  // only because pollFinish gives a text at the latest when the dictation's own wait is over.
  d.beginFinish();
  while (true) {
    if (auto text = d.pollFinish()) return *text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

using Update = DictationRecogniser::Update;

/// Each locale's script of poll answers; the last answer repeats empty.
struct Scripts {
  // A locale without an entry here is refused by start(). One with an empty deque does start, but
  // never says anything, so the two are different cases.
  std::map<std::string, std::deque<Update>> byLocale;
  std::vector<std::string> started;
  int stops = 0;
};

// Each recogniser plays the script of the locale it was started with. It holds a bare pointer to
// the fixture's Scripts, which must outlive it; the tests keep the dictation in a local variable,
// so it goes before the fixture does.
struct Scripted : DictationRecogniser {
  Scripts* scripts;
  std::string locale;
  explicit Scripted(Scripts* s) : scripts(s) {}
  bool start(const std::string& l) override {
    locale = l;
    scripts->started.push_back(l);
    // The refusal is by return value, so a test can make a locale unavailable just by giving it no
    // script.
    return scripts->byLocale.count(l) > 0;
  }
  Update poll() override {
    auto& q = scripts->byLocale[locale];
    // A dry script answers with a default Update, which has neither words nor an end. A recogniser
    // whose script has no final() therefore stays open until the dictation stops it or gives up
    // waiting.
    if (q.empty()) return {};
    Update u = q.front();
    q.pop_front();
    return u;
  }
  void stop() override { ++scripts->stops; }
};

// The ended flag keeps its default, so the recogniser counts as still listening after this text.
Update partial(const char* text, float confidence) {
  Update u;
  u.partial = text;
  u.confidence = confidence;
  return u;
}
// Setting ended makes this the recogniser's own end, with or without words: an empty text here
// means it closed having heard nothing.
Update final(const char* text, float confidence) {
  Update u;
  u.final = text;
  u.confidence = confidence;
  u.ended = true;
  return u;
}

// Defaults is built from the home folder and the queue, so both are declared before it. Tests that
// check the posts run the queue first and read the list afterwards.
struct Candidates : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  Scripts scripts;
  int beeps = 0;
  Bus bus;
  std::vector<std::string> posts;
  void SetUp() override {
    // The backend is set for the whole class, not for one dictation, and its lambdas capture this
    // fixture. TearDown has to replace it, or a later test would call into a destroyed fixture.
    MacDictation::useBackend({.locales = [] { return std::vector<std::string>{"fr-FR", "en-US", "de-DE"}; },
                              .make = [this] { return std::unique_ptr<DictationRecogniser>(new Scripted(&scripts)); },
                              .beep = [this] { ++beeps; }});
    for (const char* name : {"lumkin.dictationDidStart", "lumkin.dictationDidEnd"})
      bus.observe(name, [this, name](const BusObject&) { posts.push_back(name); });
  }
  void TearDown() override { MacDictation::useBackend({}); }
  std::unique_ptr<MacDictation> dictation(const char* language = "fr-FR") {
    auto d = std::make_unique<MacDictation>(defaults);
    d->setLanguage(language);
    return d;
  }
};

TEST(MacDictationLocales, CandidateLocalesAndTheMatchRule) {
  // The order of this list does not settle a match: plain de in region us gives de-AT although
  // de-CH stands before it. A region that fits does settle it, as de with ch gives de-CH.
  const std::vector<std::string> supported{"fr-CA", "fr-FR", "en-GB", "en-US", "pt-BR", "de-CH", "de-AT", "es-ES"};
  // Each language gives one candidate, the first tag that names it. So fr-CA keeps fr-FR out and
  // en-GB keeps en-US out, and en-US is not added again as a filler.
  EXPECT_EQ(MacDictation::automaticLocales({"fr-CA", "fr-FR", "en-GB", "en-US"}, supported, "us"),
            (std::vector<std::string>{"fr-CA", "en-GB"}));
  EXPECT_EQ(MacDictation::automaticLocales({"es", "fr-FR", "pt_br", "de", "en-US"}, supported, "us"),
            (std::vector<std::string>{"es-ES", "fr-FR", "pt-BR"}))
      << "three at most, in tag order; en-US only when fewer came before";
  // A tag matches whatever its case and with either separator. An unsupported region, as in fr-BE,
  // falls back to another locale of the same language, but an unsupported language gives nullopt.
  struct Case {
    const char* tag;
    const char* region;
    std::optional<std::string> match;
  } cases[] = {{"PT_br", "us", "pt-BR"}, {"de", "ch", "de-CH"}, {"de", "us", "de-AT"}, {"it", "it", std::nullopt},
               {"en", "gb", "en-GB"},    {"fr-BE", "us", "fr-CA"}};
  for (const Case& c : cases) EXPECT_EQ(MacDictation::match(c.tag, supported, c.region), c.match) << c.tag;
}

TEST_F(Candidates, AClearlyMoreConfidentCandidateTakesTheLead) {
  ::setenv("LANGUAGE", "fr_FR:de_DE", 1);
  // Each update() takes one answer from every script, so the columns of these three lists are what
  // the candidates say at the same moment. In the second column German is 0.16 above the lead's
  // 0.60 with three words, while English has three words but is only 0.14 above.
  scripts.byLocale["fr-FR"] = {partial("bonjour", 0.60f), partial("bonjour à tous", 0.60f)};
  scripts.byLocale["de-DE"] = {partial("guten", 0.74f), partial("guten tag alle", 0.76f)};
  scripts.byLocale["en-US"] = {partial("bone", 0.70f), partial("bone jour two", 0.74f)};
  auto made = dictation("auto");
  MacDictation& d = *made;
  d.setBus(&bus);
  ASSERT_TRUE(d.start("Hello"));
  // A blank is added between the existing text and the dictated words. None is added to an empty
  // text or to one that already ends in a blank.
  EXPECT_EQ(d.prefix(), "Hello ");
  // The environment names two languages, which leaves room for en-US as the third candidate.
  EXPECT_EQ(d.candidateLocales(), (std::vector<std::string>{"fr-FR", "de-DE", "en-US"}));
  d.update();
  EXPECT_EQ(d.lead(), 0u) << "0.74 is not more than 0.15 above 0.60";
  EXPECT_EQ(d.transcript(), "bonjour");
  d.update();
  EXPECT_EQ(d.lead(), 1u) << "0.76 with three words leads";
  EXPECT_EQ(d.transcript(), "guten tag alle");
  // No script here has a final text, so the finish ends on its time limit and takes the lead's
  // running text.
  EXPECT_EQ(finished(d), "Hello guten tag alle");
  EXPECT_EQ(defaults.stringValue("dictationLastLocale"), "de-DE");
  // The bus posts are read only after the queue has run what was waiting.
  queue.runReady();
  EXPECT_EQ(posts, (std::vector<std::string>{"lumkin.dictationDidStart", "lumkin.dictationDidEnd"}));
  // The winner is tried first next time.
  EXPECT_EQ(MacDictation::automaticLocales(&defaults).front(), "de-DE");
  ::unsetenv("LANGUAGE");
}

TEST_F(Candidates, TwoWordsAndZeroConfidencesDoNotMoveTheLead) {
  ::setenv("LANGUAGE", "fr_FR:de_DE", 1);
  scripts.byLocale["fr-FR"] = {partial("oui", 0.60f)};
  // The first answer has the confidence but only two words; the second has three words but reports
  // zero. The lead moves only because the earlier 0.90 is kept, which is 0.30 above the lead's
  // 0.60.
  scripts.byLocale["de-DE"] = {partial("ja gut", 0.90f), partial("ja gut so", 0.0f)};
  auto made = dictation("auto");
  MacDictation& d = *made;
  ASSERT_TRUE(d.start(""));
  EXPECT_EQ(d.prefix(), "");
  d.update();
  EXPECT_EQ(d.lead(), 0u) << "two words";
  d.update();
  EXPECT_EQ(d.lead(), 1u) << "a zero confidence keeps the 0.90 heard before";
  ::unsetenv("LANGUAGE");
}

TEST_F(Candidates, TheBestTextWinsAtTheEnd) {
  ::setenv("LANGUAGE", "fr_FR:de_DE", 1);
  struct Case {
    const char* what;
    float other;
    const char* result;
  } cases[] = {{"more confident words win over an empty lead", 0.5f, "Hi guten tag"},
               {"equal confidence: the empty lead wins", 0.0f, "Hi "}};
  for (const Case& c : cases) {
    defaults.remove("dictationLastLocale");  // the first case's winner would lead the second
    // The silent first answer keeps the lead open during update(). If it ended empty at once, the
    // lead would pass on there and the choice made at the end would not be tested.
    scripts.byLocale["fr-FR"] = {Update{}, final("", 0.0f)};
    // Two words are too few to take the lead while recording, so German can win only when the
    // final texts are compared. At 0.5 it beats the empty lead's 0.0, and at 0.0 the tie stays
    // with the lead.
    scripts.byLocale["de-DE"] = {partial("guten tag", c.other), final("guten tag", c.other)};
    scripts.byLocale["en-US"] = {Update{}, final("", 0.0f)};
    auto made = dictation("auto");
  MacDictation& d = *made;
    ASSERT_TRUE(d.start("Hi"));
    d.update();
    EXPECT_EQ(d.lead(), 0u) << c.what;
    EXPECT_EQ(finished(d), c.result) << c.what;
  }
  ::unsetenv("LANGUAGE");
}

TEST_F(Candidates, ALeadThatEndsWithoutWordsHandsTheLeadOn) {
  ::setenv("LANGUAGE", "fr_FR:de_DE", 1);
  scripts.byLocale["fr-FR"] = {final("", 0.0f)};
  // Two words at 0.3 would not win the lead from a candidate still listening. They are enough here
  // because the lead has ended with nothing.
  scripts.byLocale["de-DE"] = {partial("guten tag", 0.3f)};
  scripts.byLocale["en-US"] = {};
  auto made = dictation("auto");
  MacDictation& d = *made;
  ASSERT_TRUE(d.start(""));
  d.update();
  EXPECT_EQ(d.lead(), 1u);
  EXPECT_EQ(d.transcript(), "guten tag");
  d.stop();
  EXPECT_FALSE(d.isRecording());
  ::unsetenv("LANGUAGE");
}

TEST_F(Candidates, OneLanguageOneCandidateAndNoRememberedLocale) {
  scripts.byLocale["fr-FR"] = {final("salut", 0.8f)};
  auto made = dictation("fr-FR");
  MacDictation& d = *made;
  ASSERT_TRUE(d.start("x "));
  EXPECT_EQ(d.prefix(), "x ");
  EXPECT_EQ(d.candidateLocales(), std::vector<std::string>{"fr-FR"});
  // The refused start must leave the running dictation alone: the result below still begins with
  // the first prefix.
  EXPECT_FALSE(d.start("again")) << "starting while recording does nothing";
  EXPECT_EQ(finished(d), "x salut");
  EXPECT_FALSE(defaults.stringValue("dictationLastLocale")) << "one candidate: nothing to remember";
  EXPECT_EQ(finished(d), "x salut") << "an idle finish gives the last text again";
}

TEST_F(Candidates, WithoutARecogniserItBeepsAndRecordsNothing) {
  // This locale is neither in the backend's list nor in the scripts, so no candidate can start.
  auto made = dictation("it-IT");
  MacDictation& d = *made;
  EXPECT_FALSE(d.start("kept"));
  EXPECT_EQ(beeps, 1);
  EXPECT_FALSE(d.isRecording());
}

TEST_F(Candidates, RecognisersThatAllEndByThemselvesEndTheDictation) {
  // The only candidate ends on its first poll, so update() alone must close the recording and send
  // the end post, without any finish being asked for.
  scripts.byLocale["fr-FR"] = {final("fini", 0.7f)};
  auto made = dictation("fr-FR");
  MacDictation& d = *made;
  d.setBus(&bus);
  ASSERT_TRUE(d.start(""));
  d.update();
  EXPECT_FALSE(d.isRecording());
  EXPECT_EQ(d.transcript(), "fini");
  queue.runReady();
  EXPECT_EQ(posts.back(), "lumkin.dictationDidEnd");
}

TEST_F(Candidates, FinishWaitsForFinalTextsAtMostOneAndAHalfSeconds) {
  // After this one answer the script is dry and never reports an end, so this test really waits
  // out the whole finish limit.
  scripts.byLocale["fr-FR"] = {partial("en cours", 0.5f)};  // never final
  auto made = dictation("fr-FR");
  MacDictation& d = *made;
  ASSERT_TRUE(d.start(""));
  d.update();
  EXPECT_EQ(finished(d), "en cours") << "past the wait the running text stands";
  EXPECT_EQ(MacDictation::FINISH_WAIT, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace pemma

namespace pemma {
namespace {

TEST(MacDictationLocales, KeyboardLayoutsComeAfterTheUsersLanguages) {
  // The layout code is a country's, not a language's: ch gives German and br gives Portuguese. An
  // unknown layout gives nullopt rather than a default.
  EXPECT_EQ(keyboardLayoutLanguage("us"), "en-US");
  EXPECT_EQ(keyboardLayoutLanguage("ch"), "de-CH");
  EXPECT_EQ(keyboardLayoutLanguage("br"), "pt-BR");
  EXPECT_FALSE(keyboardLayoutLanguage("dvorak"));
  // Only the locale and keyboard lists are needed, as no dictation is started here.
  MacDictation::useBackend({.locales = [] { return std::vector<std::string>{"fr-FR", "en-US", "de-CH", "es-ES"}; },
                            .make = {},
                            .beep = {},
                            .keyboardLanguages = [] { return std::vector<std::string>{"de-CH", "fr-FR"}; }});
  ::setenv("LANGUAGE", "es_ES", 1);
  // A null Defaults means no remembered winner can come first. Spanish, Swiss German and French
  // fill the three places.
  EXPECT_EQ(MacDictation::automaticLocales(nullptr), (std::vector<std::string>{"es-ES", "de-CH", "fr-FR"}))
      << "the user's language, then the keyboards'; three at most, so en-US is left out";
  ::unsetenv("LANGUAGE");
  // This test has no fixture to clean up after it, so it resets the class-wide backend itself.
  MacDictation::useBackend({});
}

}  // namespace
}  // namespace pemma
