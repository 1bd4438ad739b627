// The GitHub poller's schedule and publication over a transport the test
// answers by hand: when it polls, what it sends, what it logs, how the
// token generation drops stale answers, how events badge the pill, and how
// a refusal with a named time holds the next poll back.

#include <OlvaneKit/Feeds/GithubPoller.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FeedRig.hpp"

namespace pemma {
namespace {

using nlohmann::json;

// Builds a pulse answer with one pull request whose last commit carries the given CI state. Two
// bodies built with the default sha differ only in that state, so a PENDING answer followed by a
// FAILURE one reads as the same commit's check finishing, not as a new push.
std::string pulseBody(const char* ci, const char* sha = "s1", json review = json::array()) {
  json pr = {{"number", 1},
             {"title", "Fix"},
             {"url", "https://github.com/me/app/pull/1"},
             {"repository", {{"nameWithOwner", "me/app"}}},
             {"commits", {{"nodes", json::array({{{"commit", {{"oid", sha}, {"statusCheckRollup", {{"state", ci}}}}}}})}}}};
  // The review list sits beside viewer, not inside it. With the default empty array the viewer has
  // no review requests, so the tests here get events from CI states alone.
  return json{{"data", {{"viewer", {{"login", "ana"}, {"pullRequests", {{"nodes", json::array({pr})}}}}},
                        {"reviewRequested", {{"nodes", review}}}}}}
      .dump();
}
// A calendar of one week with one day. Its total of 3 is what the activity test reads back from
// the state.
const char* ACTIVITY = R"({"data":{"viewer":{"contributionsCollection":{"contributionCalendar":{"totalContributions":3,"weeks":[{"contributionDays":[{"date":"2026-01-01","contributionCount":3,"contributionLevel":"FOURTH_QUARTILE","weekday":4}]}]}}}}})";

// Joins the poller to FeedRig, which records requests in sent. Nothing is answered until a test
// calls answer(i, ...) with the index of the request, so a test can change the token, the pill or
// the clock while a request is still under way.
struct GithubPollerTest : ::testing::Test, pemma_test::FeedRig {
  std::unique_ptr<GithubPoller> poller;
  void SetUp() override {
    secrets["github-token"] = "ghp_secret";
    // Without an active GitHub pill a poll only reschedules itself, so the pill must be on before
    // a test expects a request.
    state.setActiveIntegrations({"integration_github"});
    // The GitHub pill has to exist as a task as well, since that is where a badge lands.
    state.tasks = {AgentTask{.id = "integration_claude"}, AgentTask{.id = "integration_github", .isIntegration = true}};
    poller = std::make_unique<GithubPoller>(context());
  }
  // Reads the query back out of the i-th request's JSON body. Both at() calls throw on a missing
  // index or key, which fails the test instead of comparing with an empty text.
  std::string query(std::size_t i) const { return json::parse(sent.at(i).request.body).at("query").get<std::string>(); }
};

TEST_F(GithubPollerTest, TheFirstRefreshPollsWithTheTokenInItsHeaderOnly) {
  poller->refreshIfStale(60);
  EXPECT_TRUE(sent.empty()) << "the work runs on the main queue, after the call returns";
  queue.runReady();
  ASSERT_EQ(sent.size(), 1u);
  const FeedRequest& r = sent[0].request;
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://api.github.com/graphql");
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer ghp_secret"},
                                                                          {"Content-Type", "application/json"}}));
  EXPECT_EQ(r.timeoutSeconds, 15);
  EXPECT_EQ(query(0), GITHUB_PULSE_QUERY);
  // The body gets logged or kept more easily than a header, so the token must not appear anywhere
  // in it.
  EXPECT_EQ(r.body.find("ghp_secret"), std::string::npos);
  EXPECT_TRUE(poller->pulseInFlight());
  answer(0, 200, pulseBody("SUCCESS"));
  ASSERT_TRUE(state.githubPulse);
  EXPECT_EQ(state.githubPulse->login, "ana");
  EXPECT_EQ(state.githubPulse->fetchedAt, wall);
  EXPECT_FALSE(poller->pulseInFlight());
  EXPECT_EQ(poller->secondsToNextPulse(), 300);
  EXPECT_TRUE(sounds.empty()) << "a first reading raises no events";

  // The next scheduled pulse is 300 s away, so a request within these 61 s can only come from
  // refreshIfStale. At 59 s the reading is younger than the limit of 60 and nothing is sent; at 61
  // s it is older and a second request goes out.
  pass(59);
  poller->refreshIfStale(60);
  queue.runReady();
  EXPECT_EQ(sent.size(), 1u) << "a reading under a minute old is fresh enough";
  pass(2);
  poller->refreshIfStale(60);
  queue.runReady();
  EXPECT_EQ(sent.size(), 2u);
}

// A PENDING check shortens the wait from 300 s to 60 s, and the settled answer brings it back to
// 300 s. The event comes from comparing the two readings, so the first answer stays silent and the
// second one sounds.
TEST_F(GithubPollerTest, APendingCheckBringsTheNextPulseAMinuteLaterAndItsOutcomeBadgesThePill) {
  poller->triggerPulseNow();
  queue.runReady();
  answer(0, 200, pulseBody("PENDING"));
  EXPECT_EQ(poller->secondsToNextPulse(), 60);
  pass(60);
  ASSERT_EQ(sent.size(), 2u) << "the scheduled pulse ran";
  answer(1, 200, pulseBody("FAILURE"));
  EXPECT_EQ(sounds, (std::vector<std::string>{"error"}));
  auto pill = std::ranges::find(state.tasks, std::string("integration_github"), &AgentTask::id);
  ASSERT_NE(pill, state.tasks.end());
  EXPECT_EQ(pill->pillBadge, PillBadge::error);
  EXPECT_EQ(poller->secondsToNextPulse(), 300);
}

// Calls handleGitHubEvents directly, without the poller. Several events still give one badge and
// one sound: a failure on main outranks a review request, and a review request outranks a passed
// check for the sound while the badge stays finished.
TEST_F(GithubPollerTest, EventsChooseOneBadgeAndSoundAndSpareTheFocusedPill) {
  struct Case {
    std::vector<GitHubEvent> events;
    std::optional<PillBadge> badge;
    const char* sound;
    bool focused;
  };
  using K = GitHubEvent::Kind;
  const Case cases[] = {
      {{{K::ciPassed, "a"}, {K::reviewRequested, "b"}, {K::mainFailed, "r"}}, PillBadge::error, "error", false},
      {{{K::ciPassed, "a"}, {K::reviewRequested, "b"}}, PillBadge::finished, "question", false},
      {{{K::ciPassed, "a"}}, PillBadge::finished, "finish", false},
      {{{K::ciFailed, "a"}}, std::nullopt, "error", true},
  };
  for (const Case& c : cases) {
    // The cases share one state, so the badge left by the case before must go first. Otherwise the
    // focused case, which expects no badge, would see an old one.
    setPillBadge(state, std::nullopt, "integration_github");
    state.focusId = c.focused ? std::optional<std::string>("integration_github") : std::nullopt;
    sounds.clear();
    handleGitHubEvents(state, c.events, [this](std::string_view s) { sounds.emplace_back(s); });
    EXPECT_EQ(std::ranges::find(state.tasks, std::string("integration_github"), &AgentTask::id)->pillBadge, c.badge)
        << c.sound;
    EXPECT_EQ(sounds, (std::vector<std::string>{c.sound}));
  }
  sounds.clear();
  handleGitHubEvents(state, {}, [this](std::string_view s) { sounds.emplace_back(s); });
  EXPECT_TRUE(sounds.empty());
}

// The first request leaves under generation 0. triggerPulseNow raises the generation to 1 but
// sends nothing while that request is open, so the answer arrives with an outdated generation and
// is thrown away. The schedule goes on all the same, 300 s from then.
TEST_F(GithubPollerTest, ATokenChangeDropsTheAnswerOnItsWayButTheNextPollUsesTheNewToken) {
  poller->refreshIfStale(60);
  queue.runReady();
  poller->triggerPulseNow();
  poller->refreshIfStale(60);
  queue.runReady();
  EXPECT_EQ(sent.size(), 1u) << "no second request while one is in flight";
  EXPECT_EQ(poller->tokenGeneration(), 1);
  answer(0, 200, pulseBody("SUCCESS"));
  EXPECT_FALSE(state.githubPulse) << "an answer started before the change is never published";
  EXPECT_EQ(poller->secondsToNextPulse(), 300);
  // The poller reads the secret when it sends, so replacing it after construction is enough for
  // the next scheduled poll to carry the new token.
  secrets["github-token"] = "ghp_new";
  pass(300);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].request.headers.front().second, "Bearer ghp_new");
}

// After one good reading, five kinds of failed answer follow. Each must leave that reading as it
// was and plan the next pulse 300 s ahead, so a failure neither empties the display nor brings
// quick retries.
TEST_F(GithubPollerTest, FailuresAreLoggedKeepTheReadingAndRetryAfterFiveMinutes) {
  poller->refreshIfStale(60);
  queue.runReady();
  answer(0, 200, pulseBody("SUCCESS"));
  const auto reading = state.githubPulse;
  struct Case {
    long status;
    std::string body;
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {401, R"({"message":"Bad credentials"})", {"github.log: pulse HTTP 401"}},
      {0, "", {"github.log: pulse HTTP 0"}},
      {200, "", {"github.log: pulse HTTP 200"}},
      {200, "<html>", {}},
      {200, R"({"errors":[{"message":"x"},{"message":"y"}]})", {"github.log: pulse GraphQL errors: 2"}},
  };
  for (const Case& c : cases) {
    logs.clear();
    // 61 s make the reading stale for refreshIfStale(60) while staying below the 300 s of the
    // schedule, so each case sends exactly one new request, and that is the last one in sent.
    pass(61);
    poller->refreshIfStale(60);
    queue.runReady();
    answer(sent.size() - 1, c.status, c.body);
    EXPECT_EQ(logs, c.logs) << c.status << " " << c.body;
    EXPECT_EQ(state.githubPulse, reading) << c.body;
    EXPECT_EQ(poller->secondsToNextPulse(), 300) << c.body;
  }
}

// GraphQL can return errors together with usable data. Here the count is logged and the data still
// becomes the reading, unlike an answer that holds errors alone.
TEST_F(GithubPollerTest, ErrorsBesideDataAreLoggedAndTheReadingStillPublished) {
  poller->refreshIfStale(60);
  queue.runReady();
  json body = json::parse(pulseBody("SUCCESS"));
  body["errors"] = json::array({{{"message", "Could not resolve to a Repository"}}});
  answer(0, 200, body.dump());
  EXPECT_EQ(logs, (std::vector<std::string>{"github.log: pulse GraphQL errors: 1"}));
  EXPECT_TRUE(state.githubPulse);
}

TEST_F(GithubPollerTest, NoTokenPillOffOrDemoOnlyReschedules) {
  struct Case {
    const char* what;
    std::function<void()> set;
  };
  const Case cases[] = {
      {"no token", [this] { secrets.clear(); }},
      {"pill off", [this] { state.setActiveIntegrations({}); }},
      {"demo pause", [this] { paused = true; }},
  };
  for (const Case& c : cases) {
    c.set();
    // A new poller starts with a fresh schedule, so the 300 and 1800 s checked below come from
    // this case's own refreshes.
    poller = std::make_unique<GithubPoller>(context());
    poller->refreshIfStale(60);
    poller->refreshActivityIfStale(300);
    queue.runReady();
    EXPECT_TRUE(sent.empty()) << c.what;
    EXPECT_EQ(poller->secondsToNextPulse(), 300) << c.what;
    EXPECT_EQ(poller->secondsToNextActivity(), 1800) << c.what;
    // SetUp puts the token and the active pill back for the next case. It does not touch paused,
    // which therefore needs its own reset.
    SetUp();
    paused = false;
  }
  paused = true;
  poller->refreshIfStale(60);
  queue.runReady();
  // Two full intervals pass, because one alone would not show that a skipped poll plans another
  // one after itself.
  pass(300);
  pass(300);
  EXPECT_TRUE(sent.empty()) << "polls keep being rescheduled while the demo runs";
  paused = false;
  poller->triggerPulseNow();
  queue.runReady();
  EXPECT_EQ(sent.size(), 1u) << "the demo's end triggers a pulse at once";
}

// PENDING puts the next pulse 60 s ahead, and the pill is off when it comes, so it only
// reschedules by 300 s. Once the pill is on again that poll sends. Switching the pill off before
// the answer separates storing a reading from announcing its events.
TEST_F(GithubPollerTest, EventsReachThePillOnlyWhileItIsOn) {
  poller->refreshIfStale(60);
  queue.runReady();
  answer(0, 200, pulseBody("PENDING"));
  state.setActiveIntegrations({});
  pass(60);
  EXPECT_EQ(sent.size(), 1u) << "the pill is off: no request";
  state.setActiveIntegrations({"integration_github"});
  pass(300);
  ASSERT_EQ(sent.size(), 2u);
  state.setActiveIntegrations({});
  answer(1, 200, pulseBody("SUCCESS"));
  EXPECT_EQ(state.githubPulse->myPRs.front().ci, CIState::success) << "the reading is still stored";
  EXPECT_TRUE(sounds.empty()) << "but its events stay quiet";
}

// The activity feed has its own timer and its own age limit. At 200 s the reading is younger than
// 300 and is kept; at 301 s it is older and is asked for again, long before the 1800 s schedule.
TEST_F(GithubPollerTest, ActivityEveryHalfHourAndEarlierWhenAskedWithItsOwnLogLines) {
  poller->refreshActivityIfStale(300);
  queue.runReady();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(query(0), GITHUB_ACTIVITY_QUERY);
  answer(0, 200, ACTIVITY);
  ASSERT_TRUE(state.githubActivity);
  EXPECT_EQ(state.githubActivity->total, 3);
  EXPECT_EQ(poller->secondsToNextActivity(), 1800);
  pass(200);
  poller->refreshActivityIfStale(300);
  queue.runReady();
  EXPECT_EQ(sent.size(), 1u);
  pass(101);
  poller->refreshActivityIfStale(300);
  queue.runReady();
  ASSERT_EQ(sent.size(), 2u);
  answer(1, 502, "Bad Gateway");
  EXPECT_EQ(logs, (std::vector<std::string>{"github.log: activity HTTP 502"}));
  EXPECT_EQ(poller->secondsToNextActivity(), 1800) << "whatever the outcome";
  EXPECT_EQ(state.githubActivity->total, 3);
}

// The wait comes from retry-after, or from the reset time once no requests remain, and is cut to
// 3600 s: 99999 becomes 3600. A 403 with 12 requests remaining is no rate limit and keeps the
// usual 300 s.
TEST_F(GithubPollerTest, ARateLimitHoldsTheNextPulseUntilTheNamedTimeAtMostAnHour) {
  struct Case {
    long status;
    std::vector<std::pair<std::string, std::string>> headers;
    double wait;
  };
  const double reset = unixSeconds(wall) + 900;
  const Case cases[] = {
      {429, {{"retry-after", "120"}}, 120},
      {403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", std::to_string(static_cast<long long>(reset))}}, 900},
      {403, {{"retry-after", "99999"}}, 3600},
      {403, {{"x-ratelimit-remaining", "12"}}, 300},
  };
  for (const Case& c : cases) {
    // A hold belongs to the poller that received it, so each case takes a new one. Clearing sent
    // makes this case's request number 0 again.
    poller = std::make_unique<GithubPoller>(context());
    sent.clear();
    poller->triggerPulseNow();
    queue.runReady();
    ASSERT_EQ(sent.size(), 1u);
    answer(0, c.status, R"({"message":"API rate limit exceeded"})", c.headers);
    // The reset header holds whole seconds, so the wait may be off by a fraction; hence the
    // tolerance of 1. With nothing scheduled, -1 fails the check.
    EXPECT_NEAR(poller->secondsToNextPulse().value_or(-1), c.wait, 1) << c.status;
    if (c.wait > 300) {
      pass(301);
      poller->refreshIfStale(60);
      queue.runReady();
      EXPECT_EQ(sent.size(), 1u) << "no request before the named time";
      // For a wait of 900 s this passes 600 s more after the first 301, which ends at 901, one
      // second beyond the named time.
      pass(c.wait - 301 + 1);
      EXPECT_EQ(sent.size(), 2u) << "the held poll runs at the named time";
    }
  }
}

}  // namespace
}  // namespace pemma
