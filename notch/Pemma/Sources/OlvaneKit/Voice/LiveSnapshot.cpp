// Snapshots of the central state and their ICU wording.
#include "LiveSnapshot.hpp"

#include <unicode/datefmt.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <platform/text.hpp>

#include "../Shared/AppState.hpp"
#include "../Shared/BotState.hpp"
#include "../Pills/PillCatalog.hpp"
#include "VoiceText.hpp"

namespace pemma {

namespace VoiceFormat {

namespace {

icu::Locale localeFor(bool french) { return french ? icu::Locale("fr", "FR") : icu::Locale("en", "US"); }

// toUTF8String appends to its target, so `out` has to start empty.
std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Up to `units` of day, hour, minute, largest first, each whole.
std::optional<std::string> duration(long long seconds, int units, bool french) {
  UErrorCode status = U_ZERO_ERROR;
  icu::MeasureFormat format(localeFor(french), UMEASFMT_WIDTH_WIDE, status);
  if (U_FAILURE(status)) return std::nullopt;
  // Holds the factory and not a ready unit, so a MeasureUnit is allocated only for a unit that
  // goes into the wording.
  struct Unit {
    long long seconds;
    icu::MeasureUnit* (*make)(UErrorCode&);
  };
  const Unit table[] = {{86400, icu::MeasureUnit::createDay}, {3600, icu::MeasureUnit::createHour},
                        {60, icu::MeasureUnit::createMinute}};
  std::vector<icu::Measure> measures;
  long long left = seconds;
  for (const Unit& u : table) {
    if (static_cast<int>(measures.size()) == units) break;
    const long long n = left / u.seconds;
    // Zero units are skipped, except minutes when nothing larger was found, so a short span still
    // gives a "0 minutes" wording. With two units, 86700 seconds becomes 1 day and 5 minutes: the
    // empty hour does not use up a place.
    if (n == 0 && (measures.empty() ? u.seconds != 60 : true)) continue;
    left -= n * u.seconds;
    // The Measure adopts the unit that `make` allocates. ICU calls do nothing once `status` holds
    // a failure, so one check after the loop covers them all.
    measures.emplace_back(icu::Formattable(static_cast<int64_t>(n)), u.make(status), status);
  }
  if (measures.empty() || U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString out;
  icu::FieldPosition pos;
  format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), out, pos, status);
  if (U_FAILURE(status) || out.isEmpty()) return std::nullopt;
  return utf8(out);
}

}  // namespace

// Divides the amount by 100 for display: 1234 with "usd" reads "$12.34" in English. If the code is
// not three bytes long or ICU fails, the fallback gives whole units only, "12 USD".
std::string money(std::int64_t minorUnits, const std::string& currency, bool french) {
  std::string code = currency;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values.
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createCurrencyInstance(localeFor(french), status));
  if (format && U_SUCCESS(status) && code.size() == 3) {
    const icu::UnicodeString iso = icu::UnicodeString::fromUTF8(code);
    format->setCurrency(iso.getBuffer(), status);
    if (U_SUCCESS(status)) {
      icu::UnicodeString out;
      format->format(static_cast<double>(minorUnits) / 100.0, out);
      if (!out.isEmpty()) return utf8(out);
    }
  }
  return std::to_string(minorUnits / 100) + " " + code;
}

// Names only the largest unit, rounded down, so 7199 seconds is 1 hour. The floor of 60 seconds
// makes a fresh date, or one later than `now`, read as 1 minute. The text is empty if ICU cannot
// format it.
std::string age(Instant date, Instant now, bool french) {
  const long long seconds =
      std::max<long long>(60, std::chrono::duration_cast<std::chrono::seconds>(now - date).count());
  return duration(seconds, 1, french).value_or("");
}

std::string when(Instant date, bool french) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMediumRelative, icu::DateFormat::kShort, localeFor(french)));
  if (!format) return {};
  icu::UnicodeString out;
  // ICU takes a date as a double counting milliseconds since 1970.
  const double ms = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
  format->format(ms, out);
  return utf8(out);
}

// None once the moment has come; less than one whole second left truncates to 0 and counts as
// come. Two units are allowed, so 8100 seconds gives 2 hours and 15 minutes.
std::optional<std::string> until(Instant moment, Instant now, bool french) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(moment - now).count();
  if (seconds <= 0) return std::nullopt;
  return duration(seconds, 2, french);
}

std::optional<VoiceSnapshot::Plan> plan(const std::optional<PlanUsage>& usage, Instant now, bool french) {
  if (!usage) return std::nullopt;
  VoiceSnapshot::Plan p;
  // lround sends halves away from zero, so 42.5 is shown as 43.
  if (usage->fiveHour) p.fiveHourPct = static_cast<int>(std::lround(usage->fiveHour->usedPct));
  if (usage->sevenDay) p.sevenDayPct = static_cast<int>(std::lround(usage->sevenDay->usedPct));
  std::optional<Instant> next;
  // Picks the earliest reset still ahead of `now`. A window whose reset has passed is ignored, so
  // `resetsIn` may describe the seven-day window alone, or stay unset when neither lies ahead.
  for (const auto& w : {usage->fiveHour, usage->sevenDay})
    if (w && w->resetsAt > now && (!next || w->resetsAt < *next)) next = w->resetsAt;
  if (next) p.resetsIn = until(*next, now, french);
  return p;
}

}  // namespace VoiceFormat

// Gives the name under which `snapshotFromState` asks for a topic's secret. None means that the
// topic needs no key, and a new topic without a case here is treated that way too.
std::optional<std::string> topicAccount(VoiceTopic topic) {
  switch (topic) {
    case VoiceTopic::stripe: return "stripe-api-key";
    case VoiceTopic::github: return "github-token";
    case VoiceTopic::vercel: return "vercel-token";
    case VoiceTopic::resend: return "resend-api-key";
    case VoiceTopic::n8n: return "n8n-api-key";
    case VoiceTopic::notion: return "notion-api-key";
    case VoiceTopic::calcom: return "calcom-api-key";
    default: return std::nullopt;
  }
}

namespace {

// Callers must test `found`, not the text: an id missing from the catalogue gives an empty string
// and sets `found` to false.
std::string catalogueName(std::string_view id, bool& found) {
  for (const PillDefinition& d : PillCatalog::all())
    if (d.id == id) {
      found = true;
      return std::string(d.name);
    }
  found = false;
  return {};
}

// Counts code points and not bytes, so an accented letter is never split. Shortened text ends up
// one longer than `limit`, because the ellipsis is added after the cut.
std::string cut(std::string text, std::size_t limit) {
  const std::u32string cps = VoiceText::codePoints(text);
  if (cps.size() <= limit) return text;
  std::string out;
  for (std::size_t i = 0; i < limit; ++i) platform::utf8::append(out, cps[i]);
  return out + "\u2026";
}

}  // namespace

// Fills only the part of the snapshot that belongs to `topic`, from the state already held in
// memory; the secret lookup and the player are the two callbacks it uses.
VoiceSnapshot snapshotFromState(VoiceTopic topic, bool fr, const AppState& state, const SnapshotSources& src) {
  VoiceSnapshot s;
  if (const auto account = topicAccount(topic)) {
    // `src.secret` is tested before it is called, so an unset lookup counts as a missing key. The
    // state is then not read at all, and the caller gets only `configured` as false.
    if (!src.secret || !src.secret(*account)) {
      s.configured = false;
      return s;
    }
  }
  // One instant serves the whole snapshot, so all ages and time limits in it agree.
  const Instant now = src.now;
  const auto ago = [&](Instant d) { return VoiceFormat::age(d, now, fr); };
  switch (topic) {
    case VoiceTopic::stripe: {
      VoiceSnapshot::Stripe st;
      st.balance = VoiceFormat::money(state.stripeBalance, state.stripeCurrency, fr);
      // Takes at most the first three payments, in the order the state holds them.
      for (std::size_t i = 0; i < state.stripePayments.size() && i < 3; ++i) {
        const auto& p = state.stripePayments[i];
        st.last.push_back({VoiceFormat::money(p.amount, p.currency, fr), p.description, ago(p.createdAt), p.status == "succeeded"});
      }
      s.stripe = std::move(st);
      break;
    }
    case VoiceTopic::github: {
      VoiceSnapshot::GitHub g;
      // The stats and the pulse are independent; when one is absent its fields keep their defaults
      // and the other is still reported.
      if (state.githubStats) {
        g.stars = state.githubStats->totalStars;
        g.repos = state.githubStats->totalRepos;
      }
      if (const auto& pulse = state.githubPulse) {
        for (const auto& pr : pulse->myPRs)
          g.myPRs.push_back({pr.title, pr.repo, std::string(rawValue(pr.ci)), std::string(rawValue(pr.review))});
        g.toReview = static_cast<int>(pulse->toReview.size());
        for (const auto& ci : pulse->mainCI)
          if (ci.ci == CIState::failure) g.failingRepos.push_back(ci.repo);
      }
      s.github = std::move(g);
      break;
    }
    case VoiceTopic::vercel:
      for (const auto& d : state.vercelDeployments) s.deploys.push_back({d.projectName, d.state, ago(d.createdAt), d.commitMessage});
      break;
    case VoiceTopic::resend:
      s.emailsTotal = state.resendTotal;
      for (const auto& m : state.resendEmails) {
        // Shows only the part before the "@" of the first recipient. Without an "@", `find`
        // returns npos and substr keeps the whole text; with no recipient it is "?".
        const std::string to = m.to.empty() ? "?" : m.to.front().substr(0, m.to.front().find('@'));
        s.emails.push_back({to, m.subject, m.lastEvent});
      }
      break;
    case VoiceTopic::n8n:
      for (const auto& r : state.n8nRuns) s.runs.push_back({r.workflow, r.success, ago(r.date)});
      break;
    case VoiceTopic::notion:
      for (const auto& p : state.notionPages) s.pages.push_back({p.title, ago(p.lastEditedAt)});
      break;
    case VoiceTopic::calcom: {
      std::vector<CalcomBooking> kept;
      for (const auto& b : state.calcomBookings) {
        const std::string status = platform::text::ascii_lower(b.status);
        // Compares the end and not the start, so at 10:00 a booking from 9:30 to 10:30 is kept and
        // one that ended at 10:00 is not.
        if ((status == "accepted" || status == "pending") && b.endTime > now) kept.push_back(b);
      }
      // Bookings that start at the same time keep their order from the state.
      std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
      for (const auto& b : kept) s.bookings.push_back({b.title, VoiceFormat::when(b.startTime, fr), b.attendeeName});
      break;
    }
    case VoiceTopic::agents:
      if (state.pendingApproval) s.approvalPending = state.pendingApproval->tool;
      for (const auto& t : state.tasks) {
        if (t.source == AgentSource::n8n) continue;
        std::optional<std::string> detail;
        // The sign is checked before the cast, which would turn -1 into a huge index. Outside the
        // range of steps the final line is used if there is one, otherwise the session has no
        // detail.
        if (t.stepIndex >= 0 && static_cast<std::size_t>(t.stepIndex) < t.steps.size()) detail = t.steps[t.stepIndex];
        else if (t.finalLine) detail = t.finalLine;
        if (detail) detail = cut(*detail, 90);
        s.sessions.push_back({t.name, std::string(botStateName(t.state)), detail});
      }
      break;
    case VoiceTopic::claudePlan: s.plan = VoiceFormat::plan(state.claudePlanUsage, now, fr); break;
    case VoiceTopic::codexPlan:
      // Copies the fields into a PlanUsage so that both plan topics go through the same rounding
      // and reset rules.
      if (state.codexPlanUsage)
        s.plan = VoiceFormat::plan(
            PlanUsage{state.codexPlanUsage->fiveHour, state.codexPlanUsage->sevenDay, state.codexPlanUsage->updatedAt}, now, fr);
      break;
    case VoiceTopic::music:
      if (src.nowPlaying) s.nowPlaying = src.nowPlaying();
      break;
    case VoiceTopic::pills: {
      bool found = false;
      const std::string main = catalogueName(state.mainPillId, found);
      if (found) s.mainPill = main;
      // Each lookup sets `found` afresh, so an id the catalogue does not know is left out without
      // affecting the next.
      for (const auto& id : state.activeIntegrations()) {
        const std::string name = catalogueName(id, found);
        if (found) s.activePills.push_back(name);
      }
      // Sorts by byte value, so the order does not depend on `activeIntegrations`; capitals come
      // before small letters.
      std::sort(s.activePills.begin(), s.activePills.end());
      break;
    }
    // The weather topics read nothing from the state and return the snapshot with no section
    // filled.
    case VoiceTopic::weatherToday:
    case VoiceTopic::weatherTomorrow: break;
  }
  return s;
}

}  // namespace pemma
