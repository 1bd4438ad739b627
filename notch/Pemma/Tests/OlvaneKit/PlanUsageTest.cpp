/*
 * Feeds status-line payloads and stored texts to ClaudePlanGauge and checks what becomes of them.
 * A payload is parsed into up to two usage windows, merged with the reading already held, and
 * published only if it differs or the held one is old enough; statusLineUpdate runs that path in
 * one call. The time is always passed in, so expiry and the refresh interval are tested against
 * one fixed instant. The last tests cover the stored form and the search for the relay hook in a
 * settings object.
 */
#include <OlvaneKit/Agents/PlanUsage.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pemma {
namespace {

using nlohmann::json;

const double nowUnix = 1'800'000'000;
const Instant now = instantFromUnix(nowUnix);

// A null argument leaves its key out altogether, so the default for the second window tests a
// missing window and not one holding JSON null.
json payload(json five, json seven = nullptr) {
  json limits = json::object();
  if (!five.is_null()) limits["five_hour"] = std::move(five);
  if (!seven.is_null()) limits["seven_day"] = std::move(seven);
  return {{"olvane_kind", "statusline"}, {"rate_limits", limits}};
}

// Both values are taken as JSON so that cases can pass text or booleans where numbers belong.
json window(json pct, json reset) { return {{"used_percentage", pct}, {"resets_at", reset}}; }

TEST(ClaudePlanGauge, ParsesOnlyWindowsWithinTheirLimits) {
  const double inHour = nowUnix + 3600;
  struct Case {
    json pct;
    json reset;
    std::optional<double> used;  // nothing: the window is dropped
  } cases[] = {
      {42, inHour, 42},
      {42.0, inHour, 42},
      {150, inHour, 100},
      {200, inHour, 100},
      {0, inHour, 0},
      {200.5, inHour, std::nullopt},
      {-1, inHour, std::nullopt},
      {"42", inHour, std::nullopt},
      {true, inHour, std::nullopt},
      {42, 1.7e12, std::nullopt},
      {42, 0, std::nullopt},
      {42, -5, std::nullopt},
      {42, "2026-01-01T00:00:00Z", std::nullopt},
      {42, nowUnix + 399 * 86400.0, 42},
      {42, nowUnix + 401 * 86400.0, std::nullopt},
      {42, static_cast<std::int64_t>(inHour), 42},
  };
  for (const Case& c : cases) {
    auto usage = ClaudePlanGauge::parse(payload(window(c.pct, c.reset)), now);
    if (!c.used) {
      // The other window is absent in every case, so dropping this one leaves no window at all and
      // the whole result is empty.
      EXPECT_EQ(usage, std::nullopt) << c.pct << " " << c.reset;
      continue;
    }
    ASSERT_TRUE(usage) << c.pct << " " << c.reset;
    ASSERT_TRUE(usage->fiveHour);
    EXPECT_EQ(usage->fiveHour->usedPct, *c.used);
    EXPECT_EQ(usage->updatedAt, now);
    EXPECT_FALSE(usage->sevenDay);
  }
}

TEST(ClaudePlanGauge, PayloadWithoutUsableWindowsGivesNothing) {
  // Valid JSON of the wrong shape, such as a text or a bare number where an object belongs, gives
  // nothing instead of throwing.
  const json cases[] = {
      json::object(),
      {{"rate_limits", json::object()}},
      {{"rate_limits", "full"}},
      {{"rate_limits", {{"five_hour", 5}}}},
      {{"session_id", "s"}},
      json::array(),
  };
  for (const json& c : cases) EXPECT_EQ(ClaudePlanGauge::parse(c, now), std::nullopt) << c.dump();
}

TEST(ClaudePlanGauge, AMissingWindowNeverErasesTheStoredOne) {
  // The negative share drops only the seven-day window; the five-hour one beside it is still read.
  auto fresh = ClaudePlanGauge::parse(payload(window(10, nowUnix + 100), window(-4, nowUnix + 100)), now);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->sevenDay);
  PlanUsage stored{PlanWindow{5, instantFromUnix(nowUnix + 100)}, PlanWindow{70, instantFromUnix(nowUnix + 9000)},
                   instantFromUnix(nowUnix - 60)};
  // Both five-hour windows reset at the same time, so the higher share, 10 over 5, is kept. The
  // stored 70 survives because the fresh reading has nothing to put in its place.
  PlanUsage merged = ClaudePlanGauge::merge(stored, *fresh);
  EXPECT_EQ(merged.fiveHour->usedPct, 10);
  ASSERT_TRUE(merged.sevenDay);
  EXPECT_EQ(merged.sevenDay->usedPct, 70);
  EXPECT_EQ(merged.updatedAt, now);
  EXPECT_EQ(ClaudePlanGauge::merge(std::nullopt, *fresh), *fresh);
}

TEST(ClaudePlanGauge, MergeKeepsTheHigherShareOfOneWindowAndTheLaterWindow) {
  const Instant T = instantFromUnix(nowUnix + 3600);
  const auto fiveHours = secondsOf(5 * 3600);
  PlanUsage stored{PlanWindow{40, T}, std::nullopt, now};
  struct Case {
    double pct;
    Instant reset;
    double kept;
  } cases[] = {
      {35, T, 40},
      {45, T, 45},
      {40, T, 40},
      {10, T + fiveHours, 10},
      {60, T - fiveHours, 40},
  };
  for (const Case& c : cases) {
    Instant later = now + secondsOf(1);
    PlanUsage merged = ClaudePlanGauge::merge(stored, PlanUsage{PlanWindow{c.pct, c.reset}, std::nullopt, later});
    EXPECT_EQ(merged.fiveHour->usedPct, c.kept) << c.pct;
    // The time moves on even when the stored share is kept.
    EXPECT_EQ(merged.updatedAt, later);
  }
}

TEST(ClaudePlanGauge, DominantShareAndItsColour) {
  const Instant future = now + secondsOf(100);
  const Instant past = now - secondsOf(1);
  EXPECT_EQ(ClaudePlanGauge::dominantPct({PlanWindow{30, future}, PlanWindow{55, future}, now}, now), 55);
  // An expired window no longer counts, so 30 wins over the higher 55.
  EXPECT_EQ(ClaudePlanGauge::dominantPct({PlanWindow{30, future}, PlanWindow{55, past}, now}, now), 30);
  // A reset exactly at the given time has already expired. Windows that are all expired give 0,
  // which differs from the empty result for having no windows.
  EXPECT_EQ(ClaudePlanGauge::dominantPct({PlanWindow{30, past}, PlanWindow{55, now}, now}, now), 0);
  EXPECT_EQ(ClaudePlanGauge::dominantPct({std::nullopt, PlanWindow{55, future}, now}, now), 55);
  EXPECT_EQ(ClaudePlanGauge::dominantPct({}, now), std::nullopt);

  EXPECT_EQ(ClaudePlanGauge::levelColor(49.9), "#22C55E");
  // The bounds belong to the upper level: 50 and 80 already take the next colour.
  EXPECT_EQ(ClaudePlanGauge::levelColor(50), "#F59E0B");
  EXPECT_EQ(ClaudePlanGauge::levelColor(79.99), "#F59E0B");
  EXPECT_EQ(ClaudePlanGauge::levelColor(80), "#F4505E");
  EXPECT_EQ(ClaudePlanGauge::levelColor(std::nullopt), "#6B7079");
}

TEST(ClaudePlanGauge, AnUnchangedReadingIsRepublishedEveryThirtySeconds) {
  PlanUsage current{PlanWindow{40, now + secondsOf(900)}, std::nullopt, now};
  PlanUsage same = current;
  // The readings differ only in time, so age alone decides: 29 seconds is too soon and exactly 30
  // is enough. A changed share, or having no current reading, does not wait.
  same.updatedAt = now + secondsOf(29);
  EXPECT_FALSE(ClaudePlanGauge::publishes(current, same));
  same.updatedAt = now + secondsOf(30);
  EXPECT_TRUE(ClaudePlanGauge::publishes(current, same));
  PlanUsage changed = current;
  changed.updatedAt = now + secondsOf(1);
  changed.fiveHour->usedPct = 41;
  EXPECT_TRUE(ClaudePlanGauge::publishes(current, changed));
  EXPECT_TRUE(ClaudePlanGauge::publishes(std::nullopt, current));
}

TEST(ClaudePlanGauge, StatusLinesPublishChangesAndRefreshEveryThirtySeconds) {
  const json line = payload(window(40, nowUnix + 900));
  auto first = ClaudePlanGauge::statusLineUpdate(std::nullopt, line, now);
  ASSERT_TRUE(first);
  EXPECT_FALSE(ClaudePlanGauge::statusLineUpdate(first, line, now + secondsOf(10)));
  // A minute has passed, so a refresh would be due, but a payload without windows carries no
  // reading to publish.
  EXPECT_FALSE(ClaudePlanGauge::statusLineUpdate(first, {{"rate_limits", json::object()}}, now + secondsOf(60)));
  auto refreshed = ClaudePlanGauge::statusLineUpdate(first, line, now + secondsOf(30));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->updatedAt, now + secondsOf(30));
  auto higher = ClaudePlanGauge::statusLineUpdate(first, payload(window(41, nowUnix + 900)), now + secondsOf(1));
  ASSERT_TRUE(higher);
  EXPECT_EQ(higher->fiveHour->usedPct, 41);
}

TEST(ClaudePlanGauge, StoredFormUsesThe2001EpochAndLeavesOutAbsentWindows) {
  // 978307200 is the Unix time of 1 January 2001 UTC. Stored times count from there, so these two
  // become 1000 and 10.
  PlanUsage usage{std::nullopt, PlanWindow{12.5, instantFromUnix(978'307'200 + 1000)}, instantFromUnix(978'307'200 + 10)};
  json stored = json::parse(ClaudePlanGauge::encode(usage));
  EXPECT_FALSE(stored.contains("fiveHour"));
  EXPECT_EQ(stored["updatedAt"], 10.0);
  EXPECT_EQ(stored["sevenDay"]["resetsAt"], 1000.0);
  EXPECT_EQ(ClaudePlanGauge::decode(stored.dump()), usage);
  // A window stored as null reads the same as one that was left out.
  EXPECT_EQ(ClaudePlanGauge::decode(R"({"fiveHour":null,"updatedAt":3})")->fiveHour, std::nullopt);
  // The update time is required and must be a number. A window lacking its reset makes the whole
  // text unreadable, not just that window.
  const char* unreadable[] = {"", "[]", R"({"fiveHour":{"usedPct":3,"resetsAt":4}})",
                              R"({"fiveHour":{"usedPct":3},"updatedAt":3})", R"({"updatedAt":"3"})"};
  for (const char* text : unreadable) EXPECT_EQ(ClaudePlanGauge::decode(text), std::nullopt) << text;
}

TEST(OlvaneHooksPresent, LooksForTheRelayAmongSessionStartHooksOnly) {
  const json relay = {{"type", "command"}, {"command", "'/home/u/.local/share/Pemma/lk-hook' SessionStart"}};
  const json other = {{"type", "command"}, {"command", "echo hi"}};
  // The expected shape is hooks, then SessionStart as an array of groups, each with its own hooks
  // array of objects. Brace depth decides between array and object in these literals, so one pair
  // less turns SessionStart into an object, which is rejected. A group without hooks is passed
  // over, but a stray text beside the relay or a number among the groups makes the answer false
  // even though the relay is there.
  struct Case {
    json settings;
    bool present;
  } cases[] = {
      {{{"hooks", {{"SessionStart", {{{"hooks", {other, relay}}}}}}}}, true},
      {{{"hooks", {{"SessionStart", {{{"matcher", ""}}, {{"hooks", {relay}}}}}}}}, true},
      {{{"hooks", {{"Stop", {{{"hooks", {relay}}}}}}}}, false},
      {{{"hooks", {{"SessionStart", {{{"hooks", {other}}}}}}}}, false},
      {{{"hooks", {{"SessionStart", {{{"hooks", {relay, "x"}}}}}}}}, false},
      {{{"hooks", {{"SessionStart", {7, {{"hooks", {relay}}}}}}}}, false},
      {{{"hooks", {{"SessionStart", {{"hooks", {relay}}}}}}}, false},
      {{{"hooks", {{"SessionStart", {{{"hooks", {{{"command", 5}}}}}}}}}}, false},
      {{{"hooks", "none"}}, false},
      {json::object(), false},
      {json::array(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(olvaneHooksPresent(c.settings), c.present) << c.settings.dump();
}

}  // namespace
}  // namespace pemma
