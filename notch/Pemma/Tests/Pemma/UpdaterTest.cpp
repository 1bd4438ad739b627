// Pemma's updater: the release request's outcomes, the announcement and its
// 24-hour snooze, the hint with Later, the card's actions, the consent and
// the schedule; and the settings block driven through its own controls.

#include <Pemma/Updater/MacUpdater.hpp>
#include <Pemma/Updater/UpdateCard.hpp>
#include <Pemma/Updater/UpdateSettingsSection.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ScreenFrames.hpp"
#include "drawn_text.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using Kind = UpdatePhase::Kind;
using nlohmann::json;

// Builds a release list in the shape of GitHub's releases API: an array with one release, whose
// assets name both the archive and its signature. The bold words of the first bullet in the body
// are what the updater later reports as the headline, "Verified updates".
std::string releaseList(const std::string& tag) {
  return json::array({{{"tag_name", tag},
                       {"html_url", "https://github.com/o/r/releases/tag/" + tag},
                       {"body", "## What's new\n- **Verified updates** for everyone"},
                       {"assets",
                        {{{"name", std::string(MacUpdate::archiveName)}, {"browser_download_url", "https://github.com/o/r/a.zip"}, {"size", 10}},
                         {{"name", std::string(MacUpdate::signatureName)}, {"browser_download_url", "https://github.com/o/r/a.sig"}}}}}})
      .dump();
}

// The updater with its surroundings replaced by recorders: requests wait in pending, and log
// lines, sounds, opened pages and bus messages are collected. The order of the members matters,
// since queue reads clock, defaults needs home and queue, and state needs defaults.
class Updater : public ::testing::Test {
 protected:
  tw_test::TempHome home;
  // Seconds on the queue's clock, which decides when scheduled work is due. It is separate from
  // now, the wall clock in Unix seconds that the updater gets through its services, so a test can
  // move either one alone.
  double clock = 1000;
  MainQueue queue{[this] { return clock; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  MacUpdater updater;
  double now = 1'800'000'000;
  /// The requests made, answered by hand.
  std::vector<std::function<void(std::optional<UpdateAnswer>)>> pending;
  std::vector<std::string> logs, sounds, opened;
  std::vector<IslandView> expanded;
  int collapses = 0, installs = 0;
  // Read again at each canReplace call, so a test can change it after attach.
  bool replaceable = true;

  void SetUp() override {
    // No service does real work. A fetch finishes only when a test calls answer, and startInstall
    // just counts, so an install stays in the downloading phase until the test sets another.
    updater.attach(state, defaults, bus,
                   {.fetch = [this](const std::string&, auto done) { pending.push_back(std::move(done)); },
                    .releasesURL = "https://api.github.com/repos/o/r/releases?per_page=20",
                    .now = [this] { return instantFromUnix(now); },
                    .log = [this](const std::string& line) { logs.push_back(line); },
                    .openUrl = [this](const std::string& url) { opened.push_back(url); },
                    .playSound = [this](std::string_view s) { sounds.emplace_back(s); },
                    .canReplace = [this] { return replaceable; },
                    .startInstall = [this](const MacUpdateRelease&) { ++installs; }});
    bus.observe(lumkin::hookExpand, [this](const BusObject& o) { expanded.push_back(std::get<IslandView>(o)); });
    bus.observe(lumkin::islandCollapse, [this](const BusObject&) { ++collapses; });
  }
  // Answers the oldest request; nullopt stands for no answer at all. The callback leaves the
  // vector before it runs, so a request made from inside it can be appended without disturbing the
  // one being answered.
  void answer(std::optional<UpdateAnswer> a) {
    ASSERT_FALSE(pending.empty());
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    done(std::move(a));
  }
  // A whole check in one step. It fits only when no other request is waiting, because answer takes
  // the oldest one.
  void checkFinds(const std::string& tag, bool manual = false) {
    updater.check(manual);
    answer(UpdateAnswer{200, releaseList(tag)});
  }
};

// Each row sends one request and checks the result, the release on offer and whether the time of
// the check was stored. Any HTTP answer stores the time, even a 403 or a 302; only silence does
// not. The newer release comes last because the checks after the loop read what it leaves behind.
TEST_F(Updater, WhatAReleaseRequestEndsIn) {
  struct Case {
    const char* name;
    std::optional<UpdateAnswer> answer;
    UpdateCheckResult result;
    bool latest, lastCheckStored;
  } cases[] = {
      {"no answer", std::nullopt, UpdateCheckResult::unreachable, false, false},
      {"a rate limit", UpdateAnswer{403, "{}"}, UpdateCheckResult::unreachable, false, true},
      {"a redirect, not followed", UpdateAnswer{302, ""}, UpdateCheckResult::unreachable, false, true},
      {"the running version", UpdateAnswer{200, releaseList("v" + MacUpdater::currentVersion())}, UpdateCheckResult::upToDate, false, true},
      {"not a release list", UpdateAnswer{200, "<html>"}, UpdateCheckResult::upToDate, false, true},
      {"a newer release", UpdateAnswer{200, releaseList("v99.0")}, UpdateCheckResult::none, true, true},
  };
  for (const Case& c : cases) {
    // Without this the time stored by an earlier row would still be there and hide a row that
    // stores none.
    defaults.remove("updateLastCheck");
    updater.check(false);
    EXPECT_EQ(updater.lastCheck(), UpdateCheckResult::checking) << c.name;
    // A manual check while the first is still in flight joins it rather than sending a second
    // request.
    updater.check(true);
    EXPECT_EQ(pending.size(), 1u) << c.name << ": one request at a time";
    answer(c.answer);
    EXPECT_EQ(updater.lastCheck(), c.result) << c.name;
    EXPECT_EQ(updater.latest().has_value(), c.latest) << c.name;
    EXPECT_EQ(defaults.doubleValue("updateLastCheck").has_value(), c.lastCheckStored) << c.name;
  }
  // Comparing the whole log also shows that the five other rows wrote nothing. The tag v99.0 is
  // reported without its v.
  EXPECT_EQ(logs, std::vector<std::string>{"[Update] 99.0 is out (running " + MacUpdater::currentVersion() + ")"});
  EXPECT_EQ(updater.latest()->headline, "Verified updates");
  checkFinds("v" + MacUpdater::currentVersion());
  EXPECT_FALSE(updater.latest()) << "an answer with nothing newer clears the release";
}

TEST_F(Updater, AnAnnouncementSnoozesItselfForADay) {
  // The hint needs a stored consent, so it is given here before the hint is expected.
  defaults.setBool("updateCheckConsent", true);
  state.pendingApproval = ApprovalInfo{};
  checkFinds("v99.0");
  EXPECT_TRUE(expanded.empty()) << "not over an approval";
  EXPECT_TRUE(updater.hintActive()) << "the hint instead";
  state.pendingApproval.reset();
  // The clock has not moved since the check during the approval, yet this one announces: an
  // announcement that was held back does not start the snooze.
  checkFinds("v99.0");
  EXPECT_EQ(expanded, std::vector<IslandView>{IslandView::update});
  EXPECT_EQ(updater.phase().kind, Kind::available);
  EXPECT_EQ(sounds, std::vector<std::string>{"peek"});
  now += 3 * 3600;
  checkFinds("v99.0");
  EXPECT_EQ(expanded.size(), 1u) << "announced 3 hours ago";
  checkFinds("v99.0", true);
  EXPECT_EQ(expanded.size(), 2u) << "a manual check opens the card over the snooze";
  // Now 25 hours after the announcement but only 22 after the manual check. That the card opens
  // shows that a manual check does not start the 24 hours again.
  now += 22 * 3600;
  checkFinds("v99.0");
  EXPECT_EQ(expanded.size(), 3u) << "25 hours later";
  checkFinds("v99.1");
  EXPECT_EQ(expanded.size(), 4u) << "another version is not snoozed";
  // The announcement of 99.1 now lies 864,000 seconds ahead of the clock. Taken at face value it
  // would keep the card quiet for ten days and the snooze on top.
  now -= 10 * 86400;  // the clock set back
  checkFinds("v99.1");
  EXPECT_EQ(expanded.size(), 5u) << "a snooze in the future puts nothing off";
}

TEST_F(Updater, LaterPutsTheHintOffForADayAndConsentRulesIt) {
  checkFinds("v99.0");
  EXPECT_FALSE(updater.hintActive()) << "never asked: no hint";
  // Switching on sends a check each time, even when consent is already stored. The later calls in
  // this test use that to get a fresh answer at a new time.
  updater.setEnabled(true);
  EXPECT_EQ(defaults.boolValue("updateCheckConsent"), true);
  ASSERT_EQ(pending.size(), 1u) << "switching on checks";
  answer(UpdateAnswer{200, releaseList("v99.0")});
  EXPECT_TRUE(updater.hintActive());
  updater.show(std::nullopt, bus);
  // Later does three things at once: it drops the hint, returns the phase to idle and collapses
  // the island.
  updater.later();
  EXPECT_FALSE(updater.hintActive());
  EXPECT_EQ(updater.phase().kind, Kind::idle);
  EXPECT_EQ(collapses, 1);
  // One second short of the day's 86,400; the step of 2 further down makes it 86,401, so the two
  // checks stand on either side of the limit.
  now += 86399;
  updater.setEnabled(true);
  answer(UpdateAnswer{200, releaseList("v99.0")});
  EXPECT_FALSE(updater.hintActive()) << "still within the day";
  now += 2;
  updater.setEnabled(true);
  answer(UpdateAnswer{200, releaseList("v99.0")});
  EXPECT_TRUE(updater.hintActive());
  // The hint goes at once, though the release is still known and no new answer has come.
  updater.setEnabled(false);
  EXPECT_FALSE(updater.hintActive());
  EXPECT_TRUE(pending.empty()) << "switching off checks nothing";
}

TEST_F(Updater, TheCardsActionsMoveThePhase) {
  checkFinds("v99.0");
  updater.prepareCard();
  EXPECT_EQ(updater.phase().kind, Kind::available);
  // When the app cannot be replaced in place, install leads to the manual phase and never calls
  // startInstall; the release page is the way on from there.
  replaceable = false;
  updater.install();
  EXPECT_EQ(updater.phase().kind, Kind::manual);
  EXPECT_EQ(installs, 0);
  updater.openReleasePage();
  EXPECT_EQ(opened.back(), "https://github.com/o/r/releases/tag/v99.0");
  updater.dismiss();
  EXPECT_EQ(updater.phase().kind, Kind::available) << "the release stays on offer";
  replaceable = true;
  updater.install();
  // The whole phase is compared: the kind, the release it carries and a progress of 0.
  EXPECT_EQ(updater.phase(), (UpdatePhase{Kind::downloading, updater.latest(), 0}));
  EXPECT_EQ(installs, 1);
  updater.install();
  EXPECT_EQ(installs, 1) << "only from the offer";
  updater.show(std::nullopt, bus);
  EXPECT_EQ(updater.phase().kind, Kind::downloading) << "showing during a download keeps it";
  updater.check(true);
  EXPECT_EQ(pending.size(), 0u) << "no check while busy";
  // Set by hand, because the startInstall used here never reports back. Dismissing a failure leads
  // back to the offer, as dismissing the manual phase does.
  updater.setPhase({Kind::failed, updater.latest(), 0, updateText("update.error.signature")});
  updater.dismiss();
  EXPECT_EQ(updater.phase().kind, Kind::available);
  // A no is stored and closes the card without a request, where a yes sends one.
  updater.answer(false);
  EXPECT_EQ(defaults.boolValue("updateCheckConsent"), false);
  EXPECT_EQ(updater.phase().kind, Kind::idle);
  EXPECT_TRUE(pending.empty());
}

// Drives the schedule on the fixture's queue by moving clock and running what has come due. The
// consent question has to wait for a quiet island, and no request may go out before it is
// answered.
TEST_F(Updater, TheScheduleAsksOnceThenChecksDaily) {
  updater.startSchedule(queue);
  state.mode = IslandMode::expanded;
  state.view = IslandView::overview;
  // 620 steps of 0.05 seconds make 31 seconds with the island open on another view. The loop stops
  // early if the question appears, which the check below it would then report.
  for (int i = 0; i < 31 * 20 && updater.phase().kind != Kind::asking; ++i) {
    clock += 0.05;
    queue.runReady();
  }
  EXPECT_NE(updater.phase().kind, Kind::asking) << "not while the island is busy";
  state.mode = IslandMode::compact;
  // Up to 61 seconds more with the island compact. Stopping at the question keeps the clock from
  // running on past it.
  for (int i = 0; i < 61 * 20 && updater.phase().kind != Kind::asking; ++i) {
    clock += 0.05;
    queue.runReady();
  }
  EXPECT_EQ(updater.phase().kind, Kind::asking);
  EXPECT_EQ(expanded.back(), IslandView::update);
  EXPECT_TRUE(pending.empty()) << "no check before the answer";
  updater.answer(true);
  ASSERT_EQ(pending.size(), 1u);
  // This empties pending, so the count of 1 at the end can only be the daily check. An unanswered
  // request would also have held that check back.
  answer(UpdateAnswer{200, releaseList("v1.0")});
  // Only the queue's clock moves here; now stays where it was. The daily check is therefore a
  // timer on the queue and does not depend on the wall clock.
  clock += MacUpdater::snooze + 1;
  queue.runReady();
  EXPECT_EQ(pending.size(), 1u) << "the daily check";
}

// Draws the settings block against the fixture's updater and clicks it by its visible text, so a
// test goes through the same controls as a user.
class UpdateBlock : public Updater {
 protected:
  pemma_test::ScreenFrames frames;
  UpdateSettingsSection section;
  bool draw() { return drawUpdateSettingsSection(section, updater, bus); }
  void frame() {
    frames.frame([this] { return draw(); });
  }
  // Draws first, so the position comes from the current layout and not from one before the last
  // answer. If the text is missing, the assertion leaves this helper before run is read, but the
  // calling test goes on.
  void clickOn(std::string_view text) {
    frame();
    const auto run = tw_test::drawn_words(text);
    ASSERT_TRUE(run) << text;
    frames.click(run->centre().x, run->centre().y, [this] { return draw(); });
  }
};

TEST_F(UpdateBlock, TheSwitchTheButtonsAndTheStatus) {
  frame();
  EXPECT_TRUE(tw_test::drew("Check for updates automatically"));
  EXPECT_TRUE(tw_test::drew("You have " + MacUpdater::currentVersion()));
  EXPECT_FALSE(tw_test::drew("Install"));

  clickOn("Check for updates automatically");
  EXPECT_EQ(defaults.boolValue("updateCheckConsent"), true);
  ASSERT_EQ(pending.size(), 1u);
  // The click lands on the button while the request from the switch is still open, and must add
  // none.
  clickOn("Check now");
  EXPECT_EQ(pending.size(), 1u) << "disabled while a check runs";
  answer(UpdateAnswer{200, releaseList("v" + MacUpdater::currentVersion())});
  frame();
  EXPECT_TRUE(tw_test::drew("Pemma is up to date"));

  clickOn("Check now");
  ASSERT_EQ(pending.size(), 1u);
  answer(std::nullopt);
  frame();
  EXPECT_TRUE(tw_test::drew("The release list could not be reached"));

  clickOn("Check now");
  answer(UpdateAnswer{200, releaseList("v99.2")});
  // Comparing the whole list also shows that the up-to-date and unreachable answers before it
  // opened nothing.
  EXPECT_EQ(expanded, std::vector<IslandView>{IslandView::update}) << "a manual check opens the card";
  frame();
  EXPECT_FALSE(tw_test::drew("up to date"));
  // The block's Install button only opens the card; the phase stays available until the user
  // confirms there.
  clickOn("Install 99.2");
  EXPECT_EQ(expanded.size(), 2u);
  EXPECT_EQ(updater.phase().kind, Kind::available);

  clickOn("Check for updates automatically");
  EXPECT_EQ(defaults.boolValue("updateCheckConsent"), false);
  EXPECT_TRUE(pending.empty());
}

// The switch shows the stored consent at each frame: a yes given on the
// island's question while the block shows is on at once, so the next click
// turns checking off (and not on a second time).
TEST_F(UpdateBlock, TheSwitchFollowsTheConsentGivenElsewhere) {
  frame();
  // Goes straight to the updater, past the block, as the island's question does.
  updater.answer(true);
  ASSERT_EQ(pending.size(), 1u) << "the yes checks";
  answer(UpdateAnswer{200, releaseList("v" + MacUpdater::currentVersion())});
  frame();
  clickOn("Check for updates automatically");
  EXPECT_EQ(defaults.boolValue("updateCheckConsent"), false) << "the switch read on, so the click turned it off";
  EXPECT_TRUE(pending.empty());
  // Written behind the updater's back. A switch that kept its own copy would still read off after
  // the last click, and the next one would store true again.
  defaults.setBool("updateCheckConsent", true);
  frame();
  clickOn("Check for updates automatically");
  EXPECT_EQ(defaults.boolValue("updateCheckConsent"), false) << "a consent stored by another part of the program";
}

// "Check now" in a copy run from its build folder (this test's own, with no
// release server named): the program's services have no release list, the
// block says so and the log says why; nothing is asked of any server.
TEST_F(UpdateBlock, CheckNowInABuildFolderCopySaysItIsNotUpdatedFromAReleaseHost) {
  tw_test::ScopedEnv env;
  env.unset("PEMMA_UPDATE_API");
  MainQueue programQueue;
  UpdaterServices services = programUpdaterServices(programQueue);
  ASSERT_EQ(services.releasesURL, "") << "a copy in its build folder";
  // A separate copy, because services.log is replaced next. A wrapper that called services.log
  // itself would end up calling itself.
  const auto programLog = services.log;
  services.log = [&](const std::string& line) {
    logs.push_back(line);
    if (programLog) programLog(line);
  };
  // The fixture's updater stops before copy attaches to the same state, defaults and bus, so the
  // two do not act on them together.
  updater.shutdown();
  MacUpdater copy;
  copy.attach(state, defaults, bus, std::move(services));
  // The helpers frame and clickOn draw with the fixture's updater, so this test needs a draw
  // function of its own for copy.
  auto drawCopy = [&] { return drawUpdateSettingsSection(section, copy, bus); };
  frames.frame(drawCopy);
  // The text must be absent before the click, or finding it afterwards would prove nothing.
  EXPECT_FALSE(tw_test::drawn_words("not updated from a release host"));
  const auto button = tw_test::drawn_words("Check now");
  ASSERT_TRUE(button) << tw_test::drawn_text();
  frames.click(button->centre().x, button->centre().y, drawCopy);
  frames.frame(drawCopy);
  EXPECT_EQ(copy.lastCheck(), UpdateCheckResult::notFromReleaseHost);
  EXPECT_TRUE(tw_test::drawn_words("This copy of Pemma is not updated from a release host")) << tw_test::drawn_text();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].starts_with("[Update] not checked: this copy runs from its build folder")) << logs[0];
  EXPECT_NE(logs[0].find("PEMMA_UPDATE_API"), std::string::npos) << logs[0];
  copy.check(false);
  EXPECT_EQ(logs.size(), 1u) << "the daily check stays silent";
  copy.shutdown();
}

TEST_F(UpdateBlock, ItIsATitledBoxAroundItsItems) {
  checkFinds("v99.2");
  frame();
  // The box: the outline drawn in the border colour, as the other groups' are.
  const ImU32 border = ImGui::GetColorU32(ImGuiCol_Border);
  // Starts inside out, so the first vertex added sets both corners: adding (10, 20) gives a box
  // from (10, 20) to (10, 20). If no vertex has the border colour it stays inside out and the
  // Contains checks fail.
  ImRect box{{1e9f, 1e9f}, {-1e9f, -1e9f}};
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == border) box.Add(v.pos);
  const auto title = tw_test::drawn_words("Updates");
  ASSERT_TRUE(title) << tw_test::drawn_text();
  // Screen y grows downwards, so the title's lower edge must not pass the box's upper one.
  EXPECT_LE(title->box.Max.y, box.Min.y) << "the title above the box";
  for (const char* inside : {"Check for updates automatically", "Install 99.2", "Check now"}) {
    const auto run = tw_test::drawn_words(inside);
    ASSERT_TRUE(run) << inside;
    EXPECT_TRUE(box.Contains(run->box)) << inside << " inside the box";
  }
  const auto version = tw_test::drawn_words("You have " + MacUpdater::currentVersion());
  ASSERT_TRUE(version) << tw_test::drawn_text();
  EXPECT_TRUE(box.Contains(version->box)) << "the last line inside the box";
  EXPECT_GE(box.Max.y - version->box.Max.y, 6) << "the box's inset below the last line";
}

// Draws the card in place of the settings block, in a fixed area of 624 by 160; press does here
// what clickOn does there.
class UpdateCardScreen : public UpdateBlock {
 protected:
  bool drawCard() {
    drawUpdateCard(ImGui::GetWindowDrawList(), {0, 0}, {624, 160}, updater);
    return true;
  }
  void cardFrame() {
    frames.frame([this] { return drawCard(); });
  }
  void press(std::string_view text) {
    cardFrame();
    const auto run = tw_test::drawn_words(text);
    ASSERT_TRUE(run) << text;
    frames.click(run->centre().x, run->centre().y, [this] { return drawCard(); });
  }
};

TEST(UpdateCardText, PercentAndHeaderLine) {
  struct Case {
    double fraction;
    int percent;
  } cases[] = {{0, 0}, {0.005, 1}, {0.125, 13}, {0.5, 50}, {1, 100}};
  // Halves round up: 0.125 is 12.5 percent and shows as 13, where cutting off the fraction would
  // give 12.
  for (const Case& c : cases) EXPECT_EQ(downloadPercent(c.fraction), c.percent) << c.fraction;
  // Only the version is set. With an empty headline the line is the running version alone, without
  // the separating dot.
  MacUpdateRelease release{"2.0"};
  EXPECT_EQ(updateHeaderLine({UpdatePhase::Kind::available, release}, "1.0"), "You have 1.0");
  release.headline = "Verified updates";
  EXPECT_EQ(updateHeaderLine({UpdatePhase::Kind::available, release}, "1.0"), "Verified updates  \u00B7  You have 1.0");
}

TEST_F(UpdateCardScreen, EachPhaseShowsItsTextsAndButtons) {
  checkFinds("v99.0");
  // Kept aside so that each phase below can carry the release whatever the updater holds by then.
  const auto release = updater.latest();
  struct Case {
    UpdatePhase phase;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {{Kind::asking}, {"Check for Pemma updates?", "Check automatically", "Not now"}, {"Install and restart"}},
      {{Kind::available, release}, {"Pemma 99.0 is available", "Verified updates", "Install and restart", "s new", "Later"}, {"OK"}},
      {{Kind::downloading, release, 0.125}, {"Pemma 99.0 is available", "Downloading", "13 %", "Cancel"}, {"Later", "OK"}},
      {{Kind::verifying, release}, {"Verifying the download"}, {"OK"}},
      {{Kind::manual, release}, {"Pemma 99.0 is available", "cannot be replaced in place", "Open the release page", "OK"}, {}},
      {{Kind::failed, release, 0, updateText("update.error.signature")},
       {"The update did not install", "did not pass verification", "OK"},
       {"Pemma 99.0 is available"}},
      {{Kind::idle}, {"Pemma is up to date", "OK"}, {"Later"}},
  };
  for (const Case& c : cases) {
    updater.setPhase(c.phase);
    cardFrame();
    for (const std::string& text : c.shown) EXPECT_TRUE(tw_test::drawn_words(text)) << int(c.phase.kind) << ": " << text;
    for (const std::string& text : c.hidden) EXPECT_FALSE(tw_test::drawn_words(text)) << int(c.phase.kind) << ": " << text;
  }

  updater.setPhase({Kind::available, release});
  press("Later");
  EXPECT_EQ(updater.phase().kind, Kind::idle);
  EXPECT_EQ(collapses, 1);
  // Set again because Later left the phase idle, and the install button belongs to the offer.
  updater.setPhase({Kind::available, release});
  press("Install and restart");
  EXPECT_EQ(updater.phase().kind, Kind::downloading);
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(collapses, 1) << "the card stays open";
  updater.setPhase({Kind::asking});
  press("Check automatically");
  EXPECT_EQ(defaults.boolValue("updateCheckConsent"), true);
  // Answering the question closes the card, so the count rises from 1, left by Later, to 2.
  EXPECT_EQ(collapses, 2);
}

}  // namespace
}  // namespace pemma
