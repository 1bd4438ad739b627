// Spoken-answer data read from the central state: which keys make a topic
// configured, the payments, bookings, sessions and pills kept, and the ICU
// wording of money, ages, dates and plan resets in French and English.

#include <OlvaneKit/Voice/LiveSnapshot.hpp>
#include <OlvaneKit/Voice/VoiceAnswer.hpp>

#include <gtest/gtest.h>

#include "FeedRig.hpp"
#include "scoped_env.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;

// Feeds snapshotFromState from the FeedRig's own state, secrets and wall clock, so a test edits
// those and then calls snap for a fresh snapshot of one topic.
struct Rig : pemma_test::FeedRig {
  tw_test::ScopedEnv env;
  SnapshotSources sources;
  Rig() {
    // Looks the name up on each call, so a key added after construction is seen by the next snap.
    // A missing key gives nullopt while a stored empty string comes back as a value; the Stripe
    // check below depends on that difference.
    sources.secret = [this](const std::string& a) -> std::optional<std::string> {
      const auto it = secrets.find(a);
      return it == secrets.end() ? std::nullopt : std::optional(it->second);
    };
    // This is a copy taken at construction: changing wall later would move the test's dates but
    // not the time the snapshot measures them against.
    sources.now = wall;
  }
  VoiceSnapshot snap(VoiceTopic t, bool fr = false) { return snapshotFromState(t, fr, state, sources); }
};

TEST(VoiceSnapshotFormat, MoneyAgesDatesAndResets) {
  const Instant now = instantFromUnix(1'800'000'000);
  // Amounts are in minor units, so 123456 is 1234 euros and 56 cents. French groups with U+202F
  // and puts U+00A0 before the sign.
  EXPECT_EQ(VoiceFormat::money(123456, "eur", false), "€1,234.56");
  EXPECT_EQ(VoiceFormat::money(123456, "eur", true), "1\u202f234,56\u00a0€");
  EXPECT_EQ(VoiceFormat::money(500, "usd", true), "5,00\u00a0$US");
  EXPECT_EQ(VoiceFormat::money(123456, "e", false), "1234 E");  // no currency of that code: whole units and the code
  // Each row is how long ago, then the English and French words. Only whole units of the largest
  // size count: 90 minutes is 1 hour, 49 hours is 2 days. French minutes carry a plain space,
  // hours and days U+00A0.
  const std::pair<Instant::duration, std::pair<const char*, const char*>> ages[] = {
      {-5min, {"1 minute", "1 minute"}},  // a date ahead reads as a minute
      {10s, {"1 minute", "1 minute"}},
      {59min, {"59 minutes", "59 minutes"}},
      {90min, {"1 hour", "1\u00a0heure"}},
      {49h, {"2 days", "2\u00a0jours"}},
  };
  for (const auto& [back, words] : ages) {
    EXPECT_EQ(VoiceFormat::age(now - back, now, false), words.first);
    EXPECT_EQ(VoiceFormat::age(now - back, now, true), words.second);
  }
  // At most two units are kept here: the 30 seconds are dropped, and 26 hours split into 1 day and
  // 2 hours.
  EXPECT_EQ(VoiceFormat::until(now + 2h + 5min + 30s, now, false), "2 hours, 5 minutes");
  EXPECT_EQ(VoiceFormat::until(now + 26h, now, true), "1\u00a0jour et 2\u00a0heures");
  // A moment already passed gives no text, unlike age, which reads it as a minute.
  EXPECT_EQ(VoiceFormat::until(now - 1s, now, false), std::nullopt);

  const auto plan = VoiceFormat::plan(PlanUsage{PlanWindow{12.5, now - 1h}, PlanWindow{40.4, now + 3h}, now}, now, false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->fiveHourPct, 13);  // halves away from zero
  EXPECT_EQ(plan->sevenDayPct, 40);
  EXPECT_EQ(plan->resetsIn, "3 hours");  // the passed reset is not the next one
  EXPECT_FALSE(VoiceFormat::plan(std::nullopt, now, false));
}

TEST(VoiceSnapshotState, KeysPaymentsBookingsSessionsPills) {
  Rig rig;
  // Set before the first snapshot, so that a reckoning in local time cannot depend on the
  // machine's zone.
  rig.env.set("TZ", "UTC");
  EXPECT_FALSE(rig.snap(VoiceTopic::stripe).configured);
  rig.secrets["stripe-api-key"] = "";  // an empty value still counts
  rig.state.stripeBalance = 4200;
  // Amounts run from 100 to 500 cents and the second payment failed. The snapshot keeps the first
  // three in stored order, so last[1] is 200 cents, "€2.00", not succeeded.
  for (int i = 0; i < 5; ++i)
    rig.state.stripePayments.push_back({"ch_" + std::to_string(i), 100 * (i + 1), "eur", std::nullopt, rig.wall - 2h,
                                        i == 1 ? "failed" : "succeeded"});
  const auto stripe = rig.snap(VoiceTopic::stripe);
  ASSERT_TRUE(stripe.configured && stripe.stripe);
  EXPECT_EQ(stripe.stripe->balance, "€42.00");
  ASSERT_EQ(stripe.stripe->last.size(), 3u);
  EXPECT_EQ(stripe.stripe->last[1].amount, "€2.00");
  EXPECT_FALSE(stripe.stripe->last[1].succeeded);
  EXPECT_EQ(stripe.stripe->last[0].ago, "2 hours");
  EXPECT_FALSE(stripe.stripe->today);

  rig.secrets["calcom-api-key"] = "k";
  // A booking counts until its end, not its start, and its status is matched without regard to
  // case. Ongoing therefore stays and moves ahead of Later, while Over and Cancelled drop out.
  rig.state.calcomBookings = {
      {1, "Later", rig.wall + 5h, rig.wall + 6h, "accepted", "Ana", {}, {}},
      {2, "Ongoing", rig.wall - 1h, rig.wall + 1h, "ACCEPTED", {}, {}, {}},
      {3, "Over", rig.wall - 3h, rig.wall - 2h, "accepted", {}, {}, {}},
      {4, "Cancelled", rig.wall + 1h, rig.wall + 2h, "cancelled", {}, {}, {}},
  };
  const auto cal = rig.snap(VoiceTopic::calcom);
  ASSERT_EQ(cal.bookings.size(), 2u);
  EXPECT_EQ(cal.bookings[0].title, "Ongoing");
  EXPECT_EQ(cal.bookings[1].with, "Ana");

  rig.state.tasks.clear();
  AgentTask a;
  a.name = "Claude";
  a.state = BotState::working;
  // One step is a character over the limit of 90 and one exactly on it: the first is cut to 90
  // plus an ellipsis, the second stays whole.
  a.steps = {std::string(91, 'x'), std::string(90, 'y')};
  a.stepIndex = 0;
  AgentTask b = a;
  b.name = "Codex";
  b.stepIndex = 1;
  // An index of -1 points at no step, and with finalLine cleared as well the session has no detail
  // to give.
  AgentTask c = a;
  c.name = "Idle";
  c.stepIndex = -1;
  c.finalLine.reset();
  // Differs from the first task by its source alone, so the three sessions counted below show that
  // n8n tasks are left out.
  AgentTask flow = a;
  flow.source = AgentSource::n8n;
  rig.state.tasks = {a, b, c, flow};
  const auto agents = rig.snap(VoiceTopic::agents);
  ASSERT_EQ(agents.sessions.size(), 3u);
  EXPECT_EQ(agents.sessions[0].detail, std::string(90, 'x') + "\u2026");
  EXPECT_EQ(agents.sessions[1].detail, std::string(90, 'y'));
  EXPECT_EQ(agents.sessions[2].detail, std::nullopt);
  EXPECT_EQ(agents.sessions[0].state, "working");

  rig.state.resendEmails = {{"1", {}, "Hi", rig.wall, "delivered"}, {"2", {"ana"}, "Yo", rig.wall, "sent"}};
  rig.secrets["resend-api-key"] = "k";
  const auto mails = rig.snap(VoiceTopic::resend);
  // An empty recipient list must still give a word to say, hence the question mark.
  EXPECT_EQ(mails.emails[0].to, "?");
  EXPECT_EQ(mails.emails[1].to, "ana");

  const auto pills = rig.snap(VoiceTopic::pills);
  ASSERT_TRUE(pills.mainPill);
  EXPECT_FALSE(pills.activePills.empty());
  EXPECT_TRUE(std::is_sorted(pills.activePills.begin(), pills.activePills.end()));
  EXPECT_EQ(VoiceAnswer::text(VoiceTopic::github, rig.snap(VoiceTopic::github), false),
            "GitHub isn't connected in tarnwick's settings.");
}

}  // namespace
}  // namespace pemma
