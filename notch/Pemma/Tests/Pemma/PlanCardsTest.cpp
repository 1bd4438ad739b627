// The plan usage cards: their texts (ages, resets, percentages, the Codex
// row's window and the credits line), the 30-second clock, and the Codex
// row's click in headless frames.

#include <Pemma/Screens/PlanCards.hpp>

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"

namespace pemma {
namespace {

// Builds usage values around one fixed instant and passes the current time in as an argument, so
// the texts do not hang on the machine's clock. The text and window tests call free functions
// directly; the last test draws the Claude card through ScreenFrames and takes the draw call's
// result as the answer to a click. Tests whose texts name a weekday, hour or date set TZ to UTC
// first, because those texts are in local time.
const Instant T0 = instantFromUnix(1'800'000'000);

Instant at(double seconds) { return T0 + secondsOf(seconds); }

TEST(PlanCards, TheClaudeCardsAgeText) {
  // Ages are cut down to whole units: 3599 s is 59 min, 7199 s still 1 h. Hours are the largest
  // unit, so two days read 48 h, and an update stamped 30 s in the future counts as just now.
  const std::pair<double, const char*> cases[] = {{59.9, "just now"}, {60, "1 min ago"},   {3599, "59 min ago"},
                                                  {3600, "1 h ago"},   {7199, "1 h ago"},    {172800, "48 h ago"},
                                                  {-30, "just now"}};
  for (const auto& [age, text] : cases) {
    PlanUsage u;
    u.updatedAt = T0;
    EXPECT_EQ(planSubtitleText(u, at(age)), text) << age;
  }
  EXPECT_EQ(planSubtitleText(std::nullopt, T0), "Waiting for Claude Code\xE2\x80\xA6");
}

TEST(PlanCards, ResetTextsCountDownOrNameTheDay) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The 59 seconds past the seventh minute are dropped, not rounded up.
  const PlanWindow w{40, at(3 * 3600 + 7 * 60 + 59)};
  EXPECT_EQ(planResetLabel(w, T0, false), "in 3 h 7 min");
  // Under a minute left still counts down as 0 min; "resetting" begins only when the reset instant
  // is reached, as the T0 case below shows.
  EXPECT_EQ(planResetLabel({40, at(59)}, T0, false), "in 0 min");
  EXPECT_EQ(planResetLabel({40, at(-1)}, T0, false), "resetting");
  EXPECT_EQ(planResetLabel({40, T0}, T0, true), "resetting");
  // 1 800 000 000 s is Friday 15 January 2027, 08:00 UTC.
  EXPECT_EQ(planResetLabel({40, at(3 * 86400 + 65 * 60)}, T0, true), "Mon 9:05");
  // Halves go up. A plain "%.0f" would round 42.5 to the even 42.
  EXPECT_EQ(planPercentText(42.5), "43%");
  EXPECT_EQ(planPercentText(99.5), "100%");
  EXPECT_EQ(planPercentText(0), "0%");
}

TEST(PlanCards, TheCodexRowShowsTheLiveLargerWindow) {
  CodexPlanUsage u;
  EXPECT_EQ(codexDominantWindow(std::nullopt, T0), std::nullopt);
  u.sevenDay = PlanWindow{70, at(86400)};
  EXPECT_EQ(codexDominantWindow(u, T0), u.sevenDay);
  // 30 against 70: the larger share wins, whichever window it belongs to.
  u.fiveHour = PlanWindow{30, at(3600)};
  EXPECT_EQ(codexDominantWindow(u, T0), u.sevenDay);
  u.fiveHour = PlanWindow{70, at(3600)};
  EXPECT_EQ(codexDominantWindow(u, T0), u.fiveHour);  // a tie goes to five hours
  // The 99 would win by size, but its reset was a second ago, so 70 is compared with 0.
  u.fiveHour = PlanWindow{99, at(-1)};
  EXPECT_EQ(codexDominantWindow(u, T0), u.sevenDay);  // a passed reset counts 0
}

TEST(PlanCards, TheCodexCardsTexts) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(codexSubtitleText(std::nullopt, T0), "Asking Codex\xE2\x80\xA6");
  CodexPlanUsage u;
  u.updatedAt = T0;
  const std::pair<double, const char*> ages[] = {{59, "just now"}, {60, "1 min ago"}, {3599, "59 min ago"},
                                                 {3600, "1 h ago"}, {7140, "1 h ago"},  {7200, "2 h ago"}};
  for (const auto& [age, text] : ages) EXPECT_EQ(codexSubtitleText(u, at(age)), text) << age;
  u.planType = "pro";
  EXPECT_EQ(codexSubtitleText(u, at(300)), "pro \xC2\xB7 5 min ago");
  EXPECT_EQ(codexResetText(std::nullopt), "\xE2\x80\x94");
  EXPECT_EQ(codexResetText(u), "\xE2\x80\x94");
  // With no credits left the expiry is not printed, although it is set.
  u.resetCredits = 0;
  u.resetCreditExpiresAt = at(86400 * 140);
  EXPECT_EQ(codexResetText(u), "0 available");
  // 140 days after 15 January 2027 is 4 June.
  u.resetCredits = 3;
  EXPECT_EQ(codexResetText(u), "3 available \xC2\xB7 until Jun 4");
  u.resetCredits = 2;
  u.resetCreditExpiresAt.reset();
  EXPECT_EQ(codexResetText(u), "2 available");
}

TEST(PlanCards, TheCardsClockMovesEveryThirtySeconds) {
  // The clock holds its instant until about 30 s have gone by, then jumps to the time asked for,
  // not to a 30 s grid. So 31 replaces T0, 59 is only 28 s later and still gives 31, and 200 is
  // taken as it is.
  PlanCardClock clock;
  EXPECT_EQ(clock.at(T0), T0);
  EXPECT_EQ(clock.at(at(29)), T0);
  EXPECT_EQ(clock.at(at(31)), at(31));
  EXPECT_EQ(clock.at(at(59)), at(31));
  EXPECT_EQ(clock.at(at(200)), at(200));
}

TEST(PlanCards, TheCodexRowIsOneButtonAndOnlyWhenAsked) {
  pemma_test::ScreenFrames frames;
  PlanCardClock clock;
  ClaudePlanCardInput input;
  const ImVec2 a{0, 40}, b{624, 200};
  // Captures input by reference, so setting codexRow below changes the next frames.
  auto draw = [&] { return drawClaudePlanCard(ImGui::GetWindowDrawList(), a, b, input, clock, T0); };
  // The row is at 108 from the left, below the header and two rows; its
  // blank right part is clickable too.
  const float rowY = a.y + 4 + 6 + 16 + 8 + 2 * (18 + 5) + 9;
  // rowY comes to 129. The same point is clicked with and without the row, so only the flag can
  // make the difference.
  EXPECT_FALSE(frames.click(400, rowY, draw));
  input.codexRow = true;
  EXPECT_TRUE(frames.click(400, rowY, draw));
  EXPECT_TRUE(frames.click(120, rowY, draw));
  // 60 lies left of the row's start at 108.
  EXPECT_FALSE(frames.click(60, rowY, draw));
}

}  // namespace
}  // namespace pemma
