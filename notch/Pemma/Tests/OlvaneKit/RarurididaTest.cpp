// The focus timer: the stored lengths and their clamps, the landing on the
// grid set at the start (late timers, a long sleep, sub-second rests), the
// clock text, and the controller's commands, notices, pill painting, badge
// while the island is busy, and the pill switch.

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Feeds/RarurididaController.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FeedRig.hpp"

namespace pemma {
namespace {

using Phase = RarurididaPhase;
using Event = RarurididaEvent;

// 2026-01-05 10:00:00 UTC and seconds after it.
Instant ten(double plus = 0) { return instantFromUnix(1767607200 + plus); }

TEST(RarurididaSettingsTest, StoredMinutesAreClampedAndDefaulted) {
  pemma_test::FeedRig rig;
  struct Case {
    std::optional<nlohmann::json> stored;
    int minutes;
  };
  const Case cases[] = {{std::nullopt, 25}, {0, 1}, {-4, 1}, {90, 60}, {12, 12}, {12.9, 12}, {"7", 7}, {"x", 1}, {true, 1}};
  for (const Case& c : cases) {
    if (c.stored) rig.defaults.setValue(RarurididaSettings::WORK_KEY, *c.stored);
    else rig.defaults.remove(RarurididaSettings::WORK_KEY);
    EXPECT_EQ(RarurididaSettings::workMinutes(rig.defaults), c.minutes) << (c.stored ? c.stored->dump() : "absent");
  }
  EXPECT_EQ(RarurididaSettings::restMinutes(rig.defaults), 5);
  rig.defaults.setInteger(RarurididaSettings::REST_KEY, 8);
  const RarurididaConfig config = RarurididaSettings::config(rig.defaults);
  EXPECT_EQ(config.workSeconds, 60 * RarurididaSettings::workMinutes(rig.defaults));
  EXPECT_EQ(config.restSeconds, 480);
}

TEST(RarurididaEngineTest, LandingsKeepTheGridSetAtTheStart) {
  const RarurididaConfig config{1500, 300};
  struct Case {
    const char* what;
    Phase ended;
    double now;  ///< seconds after the phase ended at 10:00:00
    Phase phase;
    double deadline;
    Event event;
  };
  const Case cases[] = {
      {"work ended, a second before the rest ends", Phase::work, 299, Phase::rest, 300, Event::restStarts},
      {"work ended, exactly at the rest's end", Phase::work, 300, Phase::work, 1800, Event::workStarts},
      {"work ended at 10:00, now 11:47", Phase::work, 6420, Phase::work, 7200, Event::workStarts},
      {"work ended, deep into a later rest", Phase::work, 300 + 1800 * 2 + 1600, Phase::rest, 300 + 1800 * 3,
       Event::restStarts},
      {"rest ended at 10:00, now 10:26:30", Phase::rest, 1590, Phase::rest, 1800, Event::restStarts},
      {"rest ended, in time", Phase::rest, 10, Phase::work, 1500, Event::workStarts},
      {"rest ended, a later work", Phase::rest, 1500 + 300 + 20, Phase::work, 1500 + 1800, Event::workStarts},
      // 1499.7 s into the work of a cycle: that work, ending 0.3 s later.
      {"sub-second remainders do not shift the grid", Phase::rest, 1500 + 300 + 1499.7, Phase::work, 1500 + 1800,
       Event::workStarts},
  };
  for (const Case& c : cases) {
    RarurididaSnapshot s;
    s.phase = c.ended;
    s.deadline = ten();
    s.notice = c.ended == Phase::work ? Event::workStarts : Event::restStarts;
    const auto [next, events] = RarurididaEngine::advance(s, ten(c.now), config);
    EXPECT_EQ(next.phase, c.phase) << c.what;
    EXPECT_EQ(next.deadline, ten(c.deadline)) << c.what;
    EXPECT_EQ(next.notice, c.event) << c.what;
    EXPECT_EQ(events, std::vector<Event>{c.event}) << c.what << ": one event however many phases passed";
    EXPECT_GT(*next.deadline, ten(c.now)) << c.what;
  }
}

TEST(RarurididaEngineTest, AdvanceLeavesIdlePausedAndEarlySnapshotsAlone) {
  const RarurididaConfig config{1500, 300};
  RarurididaSnapshot early;
  early.phase = Phase::work;
  early.deadline = ten(10);
  RarurididaSnapshot paused;
  paused.phase = Phase::rest;
  paused.paused = true;
  paused.pausedRemaining = 4;
  for (const RarurididaSnapshot& s : {RarurididaSnapshot::idle, early, paused}) {
    const auto [next, events] = RarurididaEngine::advance(s, ten(), config);
    EXPECT_EQ(next, s);
    EXPECT_TRUE(events.empty());
  }
  const auto a = RarurididaEngine::start(config, ten());
  const auto b = RarurididaEngine::start(config, ten(3));
  EXPECT_EQ(a.first.deadline, ten(1500));
  EXPECT_EQ(a.second, std::vector<Event>{Event::workStarts});
  RarurididaSnapshot sameButDeadline = b.first;
  sameButDeadline.deadline = a.first.deadline;
  EXPECT_EQ(sameButDeadline, a.first) << "two starts differ only by their deadlines";
}

TEST(RarurididaEngineTest, ClockText) {
  const std::pair<double, const char*> cases[] = {{0, "00:00"},    {59.9, "00:59"}, {1500, "25:00"}, {3600, "60:00"},
                                                  {5999.5, "99:59"}, {6000, "100:00"}, {-3, "00:00"},  {247, "04:07"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(RarurididaEngine::clock(seconds), text) << seconds;
}

struct RarurididaControllerTest : ::testing::Test, pemma_test::FeedRig {
  Bus bus;
  std::vector<IslandView> expands;
  std::unique_ptr<RarurididaController> timer;
  void SetUp() override {
    wall = ten();
    bus.observe(lumkin::hookExpand, [this](const BusObject& o) { expands.push_back(std::get<IslandView>(o)); });
    state.setActiveIntegrations({RarurididaController::PILL});
    state.tasks = {AgentTask{.id = "integration_claude"},
                   AgentTask{.id = RarurididaController::PILL, .name = "Timer", .isIntegration = true}};
    timer = std::make_unique<RarurididaController>(RarurididaController::Parts{
        &state, &queue, &bus, &defaults, [this](std::string_view s) { sounds.emplace_back(s); }, [this] { return wall; }});
    queue.runReady();
  }
  AgentTask& pill() { return *std::ranges::find(state.tasks, std::string(RarurididaController::PILL), &AgentTask::id); }
};

TEST_F(RarurididaControllerTest, StartOpensTheIdleIslandOnTheTimerWithItsBannerAndSound) {
  timer->begin();
  EXPECT_EQ(timer->phase(), Phase::work);
  EXPECT_EQ(timer->deadline(), ten(1500));
  EXPECT_EQ(timer->remaining(ten(60)), 1440);
  EXPECT_EQ(timer->banner(ten(7.9)), "Raruridida · Work");
  EXPECT_EQ(timer->banner(ten(8)), std::nullopt);
  EXPECT_EQ(pill().state, BotState::working);
  EXPECT_EQ(pill().steps, std::vector<std::string>{"Raruridida · Work"});
  EXPECT_EQ(state.focusId, RarurididaController::PILL);
  EXPECT_EQ(expands, std::vector<IslandView>{IslandView::overview});
  EXPECT_EQ(sounds, std::vector<std::string>{"work"});
  EXPECT_TRUE(timer->timerArmed());
}

TEST_F(RarurididaControllerTest, ABoundaryLandsByTheTimerAndAnApprovalOnScreenGetsABadgeInstead) {
  timer->begin();
  state.focusId = "integration_claude";
  state.mode = IslandMode::expanded;
  state.view = IslandView::approval;
  state.pendingApproval = ApprovalInfo{};
  expands.clear();
  pass(1499);
  EXPECT_EQ(timer->phase(), Phase::work);
  pass(1.1);
  EXPECT_EQ(timer->phase(), Phase::rest);
  EXPECT_EQ(timer->deadline(), ten(1800));
  EXPECT_EQ(state.view, IslandView::approval) << "the approval stays";
  EXPECT_EQ(state.focusId, "integration_claude");
  EXPECT_EQ(pill().pillBadge, PillBadge::finished);
  EXPECT_EQ(pill().state, BotState::working) << "a rest's notice paints working";
  EXPECT_EQ(pill().steps, std::vector<std::string>{"Raruridida · Rest"});
  EXPECT_EQ(sounds, (std::vector<std::string>{"work", "finish"}));
  EXPECT_TRUE(expands.empty());
}

TEST_F(RarurididaControllerTest, AnExpandedOverviewTakesTheFocusWithoutAnotherPost) {
  timer->begin();
  state.mode = IslandMode::expanded;
  state.view = IslandView::overview;
  state.focusId = "integration_claude";
  expands.clear();
  pass(1500.1);
  EXPECT_EQ(state.focusId, RarurididaController::PILL);
  EXPECT_TRUE(expands.empty());
}

TEST_F(RarurididaControllerTest, ALongSleepGivesOneLandingOneBannerOneSound) {
  timer->begin();
  sounds.clear();
  // The machine sleeps three cycles: the clocks jump, the timer fires late.
  wall = ten(3 * 1800 + 1600);
  clock += 3 * 1800 + 1600;
  queue.runReady();
  EXPECT_EQ(timer->phase(), Phase::rest);
  EXPECT_EQ(timer->deadline(), ten(4 * 1800));
  EXPECT_EQ(sounds, std::vector<std::string>{"finish"});
}

TEST_F(RarurididaControllerTest, PauseKeepsTheRemainderAndResumeEndsThatMuchLater) {
  timer->begin();
  pass(1500 - 603);
  timer->pause();
  EXPECT_TRUE(timer->paused());
  EXPECT_EQ(timer->pausedRemaining(), 603);
  EXPECT_FALSE(timer->timerArmed());
  EXPECT_EQ(pill().state, BotState::idle);
  EXPECT_EQ(pill().steps, std::vector<std::string>{"Paused"});
  pass(3600);
  EXPECT_EQ(timer->phase(), Phase::work) << "nothing runs while paused";
  timer->resume();
  EXPECT_EQ(timer->deadline(), wall + secondsOf(603));
  EXPECT_EQ(pill().state, BotState::working);
  EXPECT_EQ(pill().steps, std::vector<std::string>{"Raruridida · Work"});
  pass(603.1);
  EXPECT_EQ(timer->phase(), Phase::rest);
}

TEST_F(RarurididaControllerTest, APausedRestResumesIdleAndAPhaseThatRanOutLandsAtOnce) {
  timer->begin();
  pass(1500.1);
  ASSERT_EQ(timer->phase(), Phase::rest);
  timer->pause();
  timer->resume();
  EXPECT_EQ(pill().state, BotState::idle) << "resume paints a running rest idle";
  // Paused after the deadline passed but before the timer fired.
  wall += secondsOf(400);
  timer->pause();
  EXPECT_EQ(timer->pausedRemaining(), 0);
  sounds.clear();
  timer->resume();
  EXPECT_EQ(timer->phase(), Phase::work);
  EXPECT_EQ(sounds, std::vector<std::string>{"work"});
}

TEST_F(RarurididaControllerTest, StopAndTheSwitchReturnToIdleSilently) {
  timer->begin();
  timer->end();
  EXPECT_EQ(timer->snapshot(), RarurididaSnapshot::idle);
  EXPECT_EQ(timer->banner(wall), std::nullopt) << "the banner goes at once";
  EXPECT_EQ(pill().name, "Raruridida");
  timer->begin();
  timer->pause();
  pill().pillBadge = PillBadge::finished;
  sounds.clear();
  state.setActiveIntegrations({});
  queue.runReady();
  EXPECT_EQ(timer->phase(), Phase::idle);
  EXPECT_EQ(pill().state, BotState::idle);
  EXPECT_TRUE(pill().steps.empty());
  EXPECT_EQ(pill().pillBadge, std::nullopt);
  EXPECT_TRUE(sounds.empty());
  timer->begin();
  EXPECT_EQ(timer->phase(), Phase::idle) << "the pill is off: Start does nothing";
  state.setActiveIntegrations({RarurididaController::PILL});
  queue.runReady();
  EXPECT_EQ(timer->phase(), Phase::idle) << "switching on leaves it idle";
}

TEST_F(RarurididaControllerTest, NewLengthsApplyFromTheNextLandingAndStartRestartsWork) {
  timer->begin();
  defaults.setInteger(RarurididaSettings::REST_KEY, 10);
  defaults.setInteger(RarurididaSettings::WORK_KEY, 50);
  timer->settingsChanged();
  EXPECT_EQ(timer->deadline(), ten(1500)) << "the running phase keeps its end";
  pass(1500.1);
  EXPECT_EQ(timer->deadline(), ten(1500 + 600));
  timer->begin();
  EXPECT_EQ(timer->phase(), Phase::work);
  EXPECT_EQ(timer->deadline(), wall + secondsOf(3000));
}

}  // namespace
}  // namespace pemma
