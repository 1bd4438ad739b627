// What's new after an upgrade: when a start counts as one, the tries for a
// free island, the totals gathered for the second page, and the card's two
// pages and buttons pressed through the island's screen.

#include <Pemma/Recap/WhatsNewCard.hpp>
#include <Pemma/Recap/WhatsNewCenter.hpp>
#include <Pemma/Screens/IslandScreens.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include <OlvaneKit/Flow/FlowStore.hpp>
#include <OlvaneKit/Notes/NoteModels.hpp>
#include <OlvaneKit/Notes/NoteTaker.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>

#include "ControllerRig.hpp"
#include "ScreenFrames.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

using WhatsNew::Release;

// The third feature has no English title on purpose. With only "fr" and "de" to choose from, the
// card must fall back to one of them, and the screen test expects the German "Ach" although the
// French title is written first. Release 1.2 is listed with no features.
const std::vector<Release> catalogue{
    {"1.3", {{"bolt", {{"en", "Faster island"}}, {{"en", "Opens in half the time."}}},
             {"update", {{"en", "Verified updates"}}, {{"en", "Signed releases only."}}},
             {"nope", {{"fr", "Zut"}, {"de", "Ach"}}, {{"en", "No English title."}}}}},
    {"1.2", {}},
};

// Fixture around one simulated start. The services that center() hands out read this object's
// members at the moment they are called, so a test may set `kept`, `words` or `recapFile` after
// the center is built and before noteLaunch(). They hold `this`, so a center must not be used
// after the fixture is gone.
class WhatsNewStart : public ::testing::Test, public ControllerRig {
 protected:
  std::vector<std::string> logs, opened, sounds;
  bool recapFile = false;
  KeptTotals kept;
  std::int64_t words = 0, seconds = 0;
  // `shown` counts requests to expand the island on the what's-new view, not frames drawn. Neither
  // counter is reset between the phases of a test unless the test does so itself.
  int shown = 0, collapses = 0;

  void SetUp() override {
    // The payload's type is tested before std::get, which would throw on an expand event that
    // carries something other than a view.
    bus.observe(lumkin::hookExpand, [this](const BusObject& o) {
      if (std::get_if<IslandView>(&o) && std::get<IslandView>(o) == IslandView::whatsNew) ++shown;
    });
    bus.observe(lumkin::islandCollapse, [this](const BusObject&) { ++collapses; });
  }
  // `notes` is copied into the catalogue service and so outlives the call. The note count is fixed
  // at 0 and the dictation statistics at absent, which leaves the recap file and a stored setting
  // as the table's two signs of earlier use.
  std::shared_ptr<WhatsNewCenter> center(std::vector<Release> notes = catalogue) {
    return std::make_shared<WhatsNewCenter>(
        state, defaults, queue, bus,
        WhatsNewServices{.catalogue = [notes] { return notes; },
                         .keptTotals = [this] { return kept; },
                         .recapFileExists = [this] { return recapFile; },
                         .dictatedWords = [this] { return words; },
                         .dictatedSeconds = [this] { return seconds; },
                         .notes = [] { return std::int64_t{0}; },
                         .dictationStatsExist = [] { return false; },
                         .openUrl = [this](const std::string& url) { opened.push_back(url); },
                         .log = [this](const std::string& line) { logs.push_back(line); },
                         .playSound = [this](std::string_view s) { sounds.emplace_back(s); }});
  }
};

TEST_F(WhatsNewStart, OnlyAStartAfterAnUpgradeOffersTheNotes) {
  struct Case {
    const char* name;
    // Empty means that no version was kept. That alone does not tell a first start from an old
    // installation: the two fields below make the difference.
    std::optional<const char*> stored;
    const char* earlierSetting;  ///< a setting an earlier version left
    bool recapFile;
    std::vector<Release> notes;
    bool card;
    // Null expects no log line whatsoever, not merely a different one.
    const char* log;
  } cases[] = {
      {"the very first start", std::nullopt, nullptr, false, catalogue, false, nullptr},
      {"a user from before the version was kept", std::nullopt, "soundEnabled", false, catalogue, true,
       "[WhatsNew] updated from an earlier version to 1.3"},
      {"the recap's file tells of earlier use", std::nullopt, nullptr, true, catalogue, true,
       "[WhatsNew] updated from an earlier version to 1.3"},
      {"an upgrade", "1.2.9", nullptr, false, catalogue, true, "[WhatsNew] updated from 1.2.9 to 1.3"},
      {"the same version", "1.3.0", "soundEnabled", false, catalogue, false, nullptr},
      {"a downgrade", "1.4", nullptr, false, catalogue, false, nullptr},
      {"an upgrade without notes", "1.0", nullptr, false, {{"1.2", {}}}, false, nullptr},
      {"an upgrade with an unusable file", "1.0", nullptr, false, {}, false, nullptr},
  };
  // The rows share one set of defaults, one queue and one island, so each row first undoes what
  // the row before it left behind.
  for (const Case& c : cases) {
    // The previous row's noteLaunch() stored "1.3" here. Left in place, the next row would look
    // like a second start of the same version.
    defaults.remove("whatsNewLastVersion");
    defaults.remove("soundEnabled");
    if (c.stored) defaults.setString("whatsNewLastVersion", *c.stored);
    // The value written is false: a setting counts as a trace of earlier use by being there, not
    // by being on.
    if (c.earlierSetting) defaults.setBool(c.earlierSetting, false);
    recapFile = c.recapFile;
    logs.clear();
    shown = 0;
    auto centre = center(c.notes);
    centre->noteLaunch("1.3");
    // Holds for the rows without a card too: a downgrade from 1.4 stores 1.3, and "1.3.0", which
    // counts as the same version, is rewritten as "1.3".
    EXPECT_EQ(defaults.stringValue("whatsNewLastVersion"), "1.3") << c.name << ": kept at every start";
    EXPECT_EQ(centre->release.has_value(), c.card) << c.name;
    EXPECT_EQ(logs, c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{}) << c.name;
    // The extra 0.1 s carries the clock past the moment the first try is due.
    advance(WhatsNewCenter::firstTry + 0.1);
    EXPECT_EQ(shown, c.card ? 1 : 0) << c.name;
    // Puts the island back to a free state. A card left open by this row would keep the next row's
    // card waiting.
    state.mode = IslandMode::compact;
    state.view = IslandView::empty;
  }
}

// Three centers in turn: one blocked for a different reason at each try, one that gets the island
// at its last try, and one that never gets it. Thirteen tries are the first plus twelve repeats: 4
// s + 12 x 15 s = 184 s after the start.
TEST_F(WhatsNewStart, TheCardWaitsForAFreeIslandAndGivesUpAfterThirteenTries) {
  defaults.setString("whatsNewLastVersion", "1.2");
  auto centre = center();
  state.pendingApproval = ApprovalInfo{};
  centre->noteLaunch("1.3");
  advance(WhatsNewCenter::firstTry + 0.1);
  EXPECT_EQ(shown, 0) << "an approval is up";
  state.pendingApproval.reset();
  state.mode = IslandMode::expanded;
  state.view = IslandView::greeting;
  // Each step of one retry interval lets one more try run, so each expectation below judges a
  // single reason for waiting.
  advance(WhatsNewCenter::retry);
  EXPECT_EQ(shown, 0) << "the greeting is on";
  state.view = IslandView::overview;
  advance(WhatsNewCenter::retry);
  EXPECT_EQ(shown, 0) << "the island is open on something else";
  // The view is still the overview here, so it is the mode that makes the island free.
  state.mode = IslandMode::hidden;
  advance(WhatsNewCenter::retry);
  EXPECT_EQ(shown, 1) << "a hidden island is free";
  EXPECT_EQ(state.view, IslandView::whatsNew);
  EXPECT_EQ(sounds, std::vector<std::string>{"proud"});

  // The first launch stored 1.3, so the older version has to be put back before another center can
  // see an upgrade.
  defaults.setString("whatsNewLastVersion", "1.2");
  auto busy = center();
  busy->noteLaunch("1.3");
  state.mode = IslandMode::expanded;
  state.view = IslandView::overview;
  // The tries run on the queue's turns, each a little late: free from a
  // second before the last one, which is 15 s after the one before.
  advance(WhatsNewCenter::firstTry + WhatsNewCenter::retry * WhatsNewCenter::retries - 1);
  // Still the 1 from the first center. The clock stands at 183 s, one second before the last try.
  EXPECT_EQ(shown, 1);
  state.view = IslandView::empty;
  state.mode = IslandMode::compact;
  // From 183 s to 185 s, across the last try at 184 s.
  advance(2);
  EXPECT_EQ(shown, 2) << "the last try, 184 s after the start " << int(state.mode) << " " << rawValue(state.view) << " " << now;
  defaults.setString("whatsNewLastVersion", "1.2");
  auto late = center();
  late->noteLaunch("1.3");
  state.mode = IslandMode::expanded;
  state.view = IslandView::overview;
  // Ends at 186 s with the island busy throughout, so the last try has failed before the island is
  // freed.
  advance(WhatsNewCenter::firstTry + WhatsNewCenter::retry * WhatsNewCenter::retries + 2);
  state.mode = IslandMode::compact;
  state.view = IslandView::empty;
  advance(WhatsNewCenter::retry * 2);
  EXPECT_EQ(shown, 2) << "given up";
  EXPECT_TRUE(late->release) << "the notes stay, unshown";
}

// Counts stay whole below 10,000 and are then shortened with one decimal that is cut, not rounded:
// 2,460,000 reads 2.4M, and 10,000 reads 10k without a ".0". Durations come in minutes: 75 is 1h
// 15m, while 59 has no hour part.
TEST(WhatsNewCard, ChipsReadAsCountsAndDurations) {
  using K = WhatsNew::ChipKind;
  struct Case {
    WhatsNew::Chip chip;
    ChipParts parts;
  } cases[] = {
      {{K::sessions, 9'999}, {"9999", "agent sessions"}},   {{K::words, 12'345}, {"12.3k", "words dictated"}},
      {{K::lines, 10'000}, {"10k", "lines added"}},         {{K::lines, 2'460'000}, {"2.4M", "lines added"}},
      {{K::agentTime, 75}, {"1h 15m", "agent time"}},       {{K::saved, 59}, {"59m", "time saved"}},
      {{K::approvals, 3}, {"3", "approvals"}},              {{K::notes, 2}, {"2", "meeting notes"}},
  };
  for (const Case& c : cases) EXPECT_EQ(chipParts(c.chip), c.parts) << c.parts.label;
}

// Adds the drawn card to the fixture. A test draws a frame, looks for words among the text drawn,
// and clicks at the place where they were found, so the buttons are pressed through the real
// screen code.
class WhatsNewScreen : public WhatsNewStart {
 protected:
  pemma_test::ScreenFrames frames;
  IslandScreens screens;
  bool draw() { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), {0, 0}, {640, 232}); }
  void frame() {
    frames.frame([this] { return draw(); });
  }
  // Answers for the text already drawn, so after a click or a change of state a test calls frame()
  // before asking.
  bool shows(std::string_view text) { return tw_test::drawn_words(text).has_value(); }
  // Draws first so that the position belongs to the current page. A failed ASSERT_TRUE leaves this
  // helper only; the calling test carries on.
  void clickOn(std::string_view text) {
    frame();
    const auto run = tw_test::drawn_words(text);
    ASSERT_TRUE(run) << text;
    frames.click(run->centre().x, run->centre().y, [this] { return draw(); });
  }
};

TEST_F(WhatsNewScreen, FeaturesThenTheTotalsThenOk) {
  defaults.setString("whatsNewLastVersion", "1.2");
  screens.whatsNew = center();
  // Set after center() but before the launch, which works because the service reads `kept` when
  // called. `words` stays 0, so the "12.3k" looked for later can come only from the lines added.
  kept = {.sessions = 12, .minutes = 75, .linesAdded = 12'345, .approvals = 0};
  screens.whatsNew->noteLaunch("1.3");
  advance(WhatsNewCenter::firstTry + 0.1);
  ASSERT_EQ(state.view, IslandView::whatsNew);
  frame();
  for (const char* text : {"'s new in Pemma 1.3", "Faster island", "Verified updates", "Ach", "Next", "All changes"})
    EXPECT_TRUE(shows(text)) << text;
  EXPECT_FALSE(shows("agent sessions"));

  clickOn("All changes");
  // Fatal, because the next line reads opened[0].
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], WhatsNew::releasePage("1.3"));
  EXPECT_EQ(screens.whatsNew->page, 0) << "the card stays on its features";

  clickOn("Next");
  EXPECT_EQ(screens.whatsNew->page, 1);
  // The click has already changed `page`, but the words of the second page exist only once another
  // frame is drawn.
  frame();
  for (const char* text : {"What Pemma has done for you so far", "12", "agent sessions", "1h 15m", "12.3k", "OK"})
    EXPECT_TRUE(shows(text)) << text;
  EXPECT_FALSE(shows("approvals")) << "a total of 0 makes no chip";
  EXPECT_FALSE(shows("Faster island"));

  clickOn("OK");
  // OK drops the notes as well as closing the card. The call to openReleasePage() below depends on
  // that, since it tests the case with no release left.
  EXPECT_FALSE(screens.whatsNew->release);
  EXPECT_EQ(collapses, 1);
  screens.whatsNew->openReleasePage("1.3.1");
  EXPECT_EQ(opened.back(), WhatsNew::releasePage("1.3.1")) << "with no notes left, the running version's page";
}

// The second page's totals as the program gathers them: the dictation
// store's words and seconds and the meeting notes kept, read through the
// program's own services from a real dictation store and note taker over
// their folders, and shown on the card's second page.
TEST_F(WhatsNewScreen, TheTotalsOfTheSecondPage) {
  struct Case {
    std::int64_t words;
    double seconds;
    int notes;
    // The expected minutes fit typing at 45 words a minute less the time spoken, never below 0:
    // 900 words are 20 min, less 10 min spoken, gives 10; 45 words are 1 min, less 2, gives 0; 90
    // words in 0 s give 2.
    std::int64_t saved;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {900, 600, 2, 10, {"900", "words dictated", "10m", "time saved", "2", "meeting notes"}, {}},
      {45, 120, 0, 0, {"45", "words dictated"}, {"time saved", "meeting notes"}},
      {0, 0, 1, 0, {"1", "meeting notes"}, {"words dictated", "time saved"}},
      {90, 0, 0, 2, {"90", "words dictated", "2m", "time saved"}, {"meeting notes"}},
  };
  // Numbers the folders, so each row starts from an empty dictation store and an empty notes
  // folder.
  int round = 0;
  for (const Case& c : cases) {
    const std::filesystem::path zare = home.path() / fmt::format("zare-{}", round);
    const std::filesystem::path notesFolder = home.path() / fmt::format("notes-{}", round++);
    FlowStore flow(zare, defaults);
    // With no words nothing is recorded, and the row then expects no statistics file to exist.
    if (c.words > 0) {
      std::string text;
      // The space goes before each word but the first, so the text holds exactly c.words words.
      for (std::int64_t i = 0; i < c.words; ++i) text += i ? " word" : "word";
      flow.record(text, std::nullopt, std::nullopt, c.seconds);
    }
    for (int i = 0; i < c.notes; ++i) {
      Note note;
      note.title = fmt::format("Réunion {}", i + 1);
      note.status = NoteStatus::ready;
      note.start = std::chrono::system_clock::now();
      note.end = note.start;
      // A kept note is a folder named by its id with a note.json inside. These are written before
      // the taker is built over the folder.
      std::filesystem::create_directories(notesFolder / note.id.text());
      std::ofstream(notesFolder / note.id.text() / "note.json") << encodeNote(note);
    }
    NoteTaker taker(notesFolder, defaults, {});
    // Flushed before the services are asked, since the check below is about the statistics file on
    // disk.
    flow.flush();
    WhatsNewServices services = programWhatsNewServices(std::make_shared<RecapStore>(), flow, zare, taker);
    EXPECT_EQ(services.dictationStatsExist(), c.words > 0) << c.words << ": the statistics file counts as use";
    services.catalogue = [] { return catalogue; };  // the notes beside the test program are not 1.3's
    defaults.setString("whatsNewLastVersion", "1.2");
    screens.whatsNew = std::make_shared<WhatsNewCenter>(state, defaults, queue, bus, std::move(services));
    screens.whatsNew->noteLaunch("1.3");
    advance(WhatsNewCenter::firstTry + 0.1);
    ASSERT_EQ(state.view, IslandView::whatsNew) << c.words;
    frame();
    const WhatsNew::Stats& s = screens.whatsNew->stats;
    EXPECT_EQ(s.words, c.words);
    EXPECT_EQ(s.minutesSaved, c.saved) << c.words << " words in " << c.seconds << " s";
    EXPECT_EQ(s.notes, c.notes);
    clickOn("Next");
    frame();
    for (const std::string& text : c.shown) EXPECT_TRUE(shows(text)) << c.words << " words: " << text;
    for (const std::string& text : c.hidden) EXPECT_FALSE(shows(text)) << c.words << " words: " << text;
    // Ends this row's card before the next row puts a new center in its place.
    clickOn("OK");
  }
}

}  // namespace
}  // namespace pemma
