// The focus timer's card and pill label drawn in headless frames through
// the card host: what each state shows (status, time, buttons, banner, the
// pill's colour), and the buttons clicked where they are drawn driving the
// controller.

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Feeds/RarurididaViews.hpp>

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Feeds/RarurididaController.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

// Compares the same timer state in three forms: the card's values, the pill's label and the text a
// headless frame draws. The fixture's controller and card both read the time from `wall`, so tests
// move time by adding to it and never wait. Presses take the same path as a user's: a frame is
// drawn, the button's text is looked up among the drawn runs, its centre is clicked and the result
// is drawn again.
const ImVec2 A{0, 0};
const ImVec2 B{624, 98};

// Members are destroyed in reverse order, so the card registry goes before the controller, and the
// controller before the screen state, sound list and clock it points to.
struct RarurididaCardTest : ::testing::Test {
  pemma_test::ScreenFrames frames;
  pemma_test::ScreenState s;
  Instant wall = instantFromUnix(1767607200);
  // Names of the sounds the controller asks for, in order; nothing is played.
  std::vector<std::string> sounds;
  std::unique_ptr<RarurididaController> timer;
  CardRegistry cards;
  IntegrationCard card;
  AgentTask pill{.id = RarurididaController::PILL, .name = "Raruridida", .color = "#0EA5E9", .isIntegration = true};

  void SetUp() override {
    s.state.setActiveIntegrations({RarurididaController::PILL});
    s.state.tasks = {pill};
    // The clock callback captures the fixture and not a value, so each later change to `wall` is
    // seen by the controller at its next reading.
    timer = std::make_unique<RarurididaController>(RarurididaController::Parts{
        &s.state, &s.queue, &s.bus, &s.defaults, [this](std::string_view n) { sounds.emplace_back(n); }, [this] { return wall; }});
    // Runs the work queued so far, so the cards are added to a settled controller.
    s.queue.runReady();
    addRarurididaCards(cards, *timer, s.defaults);
    // The card must share the controller's clock, or the drawn time would not match the timer's.
    card.services.now = [this] { return wall; };
  }
  void draw() {
    frames.frame([&] { return drawIntegrationCard(ImGui::GetWindowDrawList(), A, B, card, cards, pill, s.state, s.bus, nullptr); });
  }
  // Clicks the drawn button titled `title`, then draws the frame after it.
  void click(const std::string& title) {
    // Positions come from the last drawn frame, so one is drawn first to match the current state.
    draw();
    std::optional<ImVec2> at;
    // The runs read glyph by glyph: a gap in the letters reads as a space.
    auto bare = [](std::string t) {
      std::erase(t, ' ');
      return t;
    };
    for (const auto& run : tw_test::drawn_runs())
      if (bare(run.text) == bare(title)) at = run.centre();
    std::string runs;
    for (const auto& run : tw_test::drawn_runs()) runs += "[" + run.text + "]";
    // This returns from click only; the calling test goes on and its next check runs.
    ASSERT_TRUE(at) << title << " is not drawn: " << runs;
    // The press needs the card submitted in its own frames as well, because an immediate-mode
    // button reacts only while it is being drawn.
    frames.click(at->x, at->y, [&] {
      return drawIntegrationCard(ImGui::GetWindowDrawList(), A, B, card, cards, pill, s.state, s.bus, nullptr);
    });
    draw();
  }
};

// The rows are one continuous story, not separate cases: each step starts from the state the last
// one left, such as the fifty minutes set in the second row, so their order matters.
TEST_F(RarurididaCardTest, EachStateShowsItsWordTimeAndButtons) {
  using Action = RarurididaCard::Action;
  struct Case {
    const char* what;
    std::function<void()> step;
    RarurididaCard expected;
  };
  const Case cases[] = {
      {"idle", [] {}, {"Ready", "25:00", std::nullopt, {{"Start", true, Action::begin}}, "#0EA5E9"}},
      {"idle with fifty minutes", [this] { s.defaults.setInteger(RarurididaSettings::WORK_KEY, 50); },
       {"Ready", "50:00", std::nullopt, {{"Start", true, Action::begin}}, "#0EA5E9"}},
      {"right after Start", [this] { timer->begin(); },
       {"Work", "50:00", "Raruridida · Work", {{"Pause", false, Action::pause}, {"Stop", false, Action::end}}, "#0EA5E9"}},
      {"paused within the banner's time", [this] { wall += std::chrono::seconds(3); timer->pause(); },
       {"Paused", "49:57", std::nullopt, {{"Resume", true, Action::resume}, {"Stop", false, Action::end}}, "#0EA5E9"}},
      {"a rest with 4 min 7 s left", [this] {
         // At the pause 49:57 was left, which is 2997 s. Moving 2997 + 300 - 247 = 3050 s on ends
         // the work and goes 53 s into the 300 s rest, leaving 247 s, or 04:07. The banner is
         // still expected, so its time counts from the landing and not from when the rest was due.
         timer->resume();
         wall += std::chrono::seconds(2997 + 300 - 247);
         timer->rearm();  // the landing, as after a wake
       },
       {"Rest", "04:07", "Raruridida · Rest", {{"Pause", false, Action::pause}, {"Stop", false, Action::end}}, "#0EA5E9"}},
  };
  for (const Case& c : cases) {
    c.step();
    // The values are checked apart from the drawing, so a failure tells a wrong state from a wrong
    // picture.
    const RarurididaCard shown = rarurididaCard(*timer, s.defaults, wall);
    EXPECT_EQ(shown.status, c.expected.status) << c.what;
    EXPECT_EQ(shown.time, c.expected.time) << c.what;
    EXPECT_EQ(shown.banner, c.expected.banner) << c.what;
    EXPECT_EQ(shown.buttons, c.expected.buttons) << c.what;
    draw();
    EXPECT_TRUE(tw_test::drew("Raruridida " + c.expected.status)) << c.what << "\n" << tw_test::drawn_text();
    EXPECT_TRUE(tw_test::drew(c.expected.time)) << c.what << "\n" << tw_test::drawn_text();
    for (const auto& b : c.expected.buttons) EXPECT_TRUE(tw_test::drew(b.title)) << c.what << ": " << b.title;
  }
}

// The label takes the time as an argument, so most checks ask about a later moment without moving
// `wall`; only the pause needs the clock itself to advance.
TEST_F(RarurididaCardTest, ThePillLabelShowsTheBannerThenCountsDownAndFreezesWhilePaused) {
  EXPECT_EQ(rarurididaPillLabel(*timer, wall), "Raruridida");
  timer->begin();
  EXPECT_EQ(rarurididaPillLabel(*timer, wall + std::chrono::seconds(7)), "Raruridida · Work");
  // The banner covers seconds 0 to 7 and the countdown takes over at 8: 1500 - 8 = 1492 s, which
  // is 24:52.
  EXPECT_EQ(rarurididaPillLabel(*timer, wall + std::chrono::seconds(8)), "24:52");
  wall += std::chrono::seconds(2);
  timer->pause();
  EXPECT_EQ(rarurididaPillLabel(*timer, wall + std::chrono::seconds(1)), "Raruridida · Work")
      << "the pill keeps the banner for its eight seconds";
  // Paused 2 s in, 1498 s remain, and the label stays at 24:58 however much later it is asked.
  EXPECT_EQ(rarurididaPillLabel(*timer, wall + std::chrono::seconds(600)), "24:58");
}

TEST_F(RarurididaCardTest, TheButtonsDriveTheTimerWhereTheyAreDrawn) {
  click("Start");
  EXPECT_EQ(timer->phase(), RarurididaPhase::work);
  // The whole list is compared, so a second sound or a different one would fail as well.
  EXPECT_EQ(sounds, std::vector<std::string>{"work"});
  EXPECT_TRUE(tw_test::drew("Raruridida · Work")) << "the banner shows";
  click("Pause");
  EXPECT_TRUE(timer->paused());
  EXPECT_FALSE(tw_test::drew("Raruridida · Work")) << "pausing hides the card's banner at once";
  click("Resume");
  EXPECT_FALSE(timer->paused());
  click("Stop");
  EXPECT_EQ(timer->phase(), RarurididaPhase::idle);
  draw();
  EXPECT_TRUE(tw_test::drew("Start"));
}

// With nothing stored the accent is #0EA5E9, as the state table expects; a stored colour takes its
// place.
TEST_F(RarurididaCardTest, AColourChosenForThePillIsTheAccent) {
  PillColors::setStored(s.defaults, {{RarurididaController::PILL, "#22C55E"}});
  EXPECT_EQ(rarurididaCard(*timer, s.defaults, wall).accent, "#22C55E");
}

}  // namespace
}  // namespace pemma
