// The answers' sentences, and the clean-up of a model's answer for speech.
#include "VoiceAnswer.hpp"

#include <fmt/format.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include <platform/text.hpp>

#include "VoiceText.hpp"

namespace pemma {

namespace VoiceAnswer {

namespace {

// Turns a snapshot of integration data into one spoken French or English answer, and cleans a
// model's text so that it can be read aloud. text() first refuses a topic whose service isn't
// configured, then hands the snapshot to the topic's own builder, which answers with a fixed
// sentence when its data is missing. The builders take the first element of each list as the
// latest or next item, so the lists must arrive in that order. They keep no state between calls.
// spokenText stands apart from them and runs its text through an ordered series of regex
// replacements.
std::string pick(bool french, std::string fr, std::string en) { return french ? std::move(fr) : std::move(en); }
std::string n(int v) { return std::to_string(v); }

// Prefers today's sales, and falls back to the balance with the last payment when the snapshot has
// no figure for today. Missing Stripe data ends the answer before anything is read from it.
std::string stripeAnswer(const VoiceSnapshot& s, bool fr) {
  if (!s.stripe) return pick(fr, "Je n'ai pas encore les données Stripe.", "I don't have Stripe data yet.");
  const auto& st = *s.stripe;
  if (st.today) {
    std::string out;
    // A count of zero gets its own sentence, so a zero amount is not read out as a sale.
    if (st.todayCount != 0) {
      out = fr ? "Aujourd'hui : " + *st.today + ", " + n(st.todayCount) + " paiement"
               : "Today: " + *st.today + " from " + n(st.todayCount) + " payment";
      // The noun starts in the singular and gains its "s" from two up: 1 gives "1 payment." and 2
      // gives "2 payments.".
      if (st.todayCount >= 2) out += "s";
      out += ".";
    } else {
      out = pick(fr, "Aucune vente aujourd'hui pour l'instant.", "No sales yet today.");
    }
    return out + (fr ? " Solde : " : " Balance: ") + st.balance + ".";
  }
  std::string out = fr ? "Ton solde Stripe est de " + st.balance + "." : "Your Stripe balance is " + st.balance + ".";
  // An empty payment list leaves the answer at the balance alone; front() would be undefined on
  // it.
  if (!st.last.empty()) {
    const auto& p = st.last.front();
    out += fr ? " Dernier paiement : " + p.amount + ", il y a " + p.ago + "."
              : " Last payment: " + p.amount + ", " + p.ago + " ago.";
  }
  return out;
}

// Collects one sentence for each fact worth telling and joins them with spaces. With 12 stars over
// 3 repos and 2 open pull requests, one of them failing, it says "You have 12 stars across 3
// repos. 2 open PRs, 1 with failing CI."
std::string githubAnswer(const VoiceSnapshot& s, bool fr) {
  if (!s.github) return pick(fr, "Je n'ai pas encore les données GitHub.", "I don't have GitHub data yet.");
  const auto& g = *s.github;
  std::vector<std::string> parts;
  if (g.stars) {
    // The repository count is spoken as part of the star sentence, so it is dropped when the star
    // count is absent.
    const std::string repos = g.repos ? (fr ? " sur " : " across ") + n(*g.repos) + " repos" : "";
    // The plural differs by language: zero takes the singular in French ("0 étoile") and the
    // plural in English ("0 stars").
    parts.push_back(fr ? "Tu as " + n(*g.stars) + " étoile" + (*g.stars >= 2 ? "s" : "") + repos + "."
                       : "You have " + n(*g.stars) + " star" + (*g.stars != 1 ? "s" : "") + repos + ".");
  }
  if (!g.myPRs.empty()) {
    const int count = static_cast<int>(g.myPRs.size());
    // Counts the pull requests whose CI state is exactly "failure"; one that is still running or
    // has no result is not counted as failing.
    const int failing = static_cast<int>(
        std::count_if(g.myPRs.begin(), g.myPRs.end(), [](const auto& pr) { return pr.ci == "failure"; }));
    std::string p = n(count) + (fr ? " PR ouverte" : " open PR") + (count != 1 ? "s" : "");
    if (failing > 0) p += fr ? ", dont " + n(failing) + " avec la CI en échec" : ", " + n(failing) + " with failing CI";
    parts.push_back(p + ".");
  }
  if (g.toReview > 0) parts.push_back(n(g.toReview) + (fr ? " à relire." : " waiting for your review."));
  // Names the first failing repository and no other, which keeps the spoken answer short.
  if (!g.failingRepos.empty())
    parts.push_back(fr ? "La CI de " + g.failingRepos.front() + " est rouge." : "CI is red on " + g.failingRepos.front() + ".");
  // Reached when there is no star count, no open pull request, nothing to review and no failing
  // repository.
  if (parts.empty()) return pick(fr, "Rien de spécial sur GitHub.", "Nothing new on GitHub.");
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// Describes the newest deployment, then, if that one isn't live, says how old the last live one
// is.
std::string vercelAnswer(const VoiceSnapshot& s, bool fr) {
  if (s.deploys.empty()) return pick(fr, "Aucun déploiement Vercel récent.", "No recent Vercel deployment.");
  const auto& d = s.deploys.front();
  std::string phrase;
  // Three states have their own wording. Whatever else the state holds, such as a queued or
  // building deployment, is told as in progress.
  if (d.state == "READY") phrase = pick(fr, "est en ligne", "is live");
  else if (d.state == "ERROR") phrase = pick(fr, "a échoué", "failed");
  else if (d.state == "CANCELED") phrase = pick(fr, "a été annulé", "was canceled");
  else phrase = pick(fr, "est en cours", "is in progress");
  std::string out = fr ? "Le dernier déploiement de " + d.project + " " + phrase + ", il y a " + d.ago + "."
                       : "The last " + d.project + " deployment " + phrase + ", " + d.ago + " ago.";
  if (d.state != "READY") {
    // The search starts at the second entry because the first has just been described. begin() + 1
    // is valid here, since an empty list has already returned.
    const auto live = std::find_if(s.deploys.begin() + 1, s.deploys.end(), [](const auto& e) { return e.state == "READY"; });
    if (live != s.deploys.end())
      out += fr ? " Le précédent en ligne date de " + live->ago + "." : " The previous live one is from " + live->ago + " ago.";
  }
  return out;
}

// Reports the total when it is known, then the subject, recipient and state of the first email in
// the list.
std::string resendAnswer(const VoiceSnapshot& s, bool fr) {
  if (s.emails.empty()) return pick(fr, "Aucun mail envoyé récemment avec Resend.", "No recent email sent with Resend.");
  const auto& m = s.emails.front();
  std::string out;
  if (s.emailsTotal) out = n(*s.emailsTotal) + (fr ? " mails envoyés au total." : " emails sent in total.");
  out += fr ? " Le dernier, « " + m.subject + " » à " + m.to + " : " + m.state + "."
            : " Last one, “" + m.subject + "” to " + m.to + ": " + m.state + ".";
  // The second sentence begins with a space to part it from the total; without a total that space
  // would lead the answer, so it is trimmed off.
  return std::string(platform::text::trim(out, " "));
}

// Reports the first run, and adds a failure count when that run succeeded.
std::string n8nAnswer(const VoiceSnapshot& s, bool fr) {
  if (s.runs.empty()) return pick(fr, "Aucune exécution n8n récente.", "No recent n8n run.");
  const auto& r = s.runs.front();
  std::string out = fr ? "Dernier workflow : " + r.workflow + ", " + (r.ok ? "réussi" : "en échec") + ", il y a " + r.ago + "."
                       : "Last workflow: " + r.workflow + ", " + (r.ok ? "succeeded" : "failed") + ", " + r.ago + " ago.";
  const int failures = static_cast<int>(std::count_if(s.runs.begin(), s.runs.end(), [](const auto& e) { return !e.ok; }));
  // If the latest run failed, the sentence above has already said so and the count is left out.
  // With a success followed by 2 failures the answer ends in "2 recent failures.".
  if (r.ok && failures > 0) {
    const std::string plural = failures != 1 ? "s" : "";
    out += fr ? " " + n(failures) + " échec" + plural + " récent" + plural + "."
              : " " + n(failures) + " recent failure" + plural + ".";
  }
  return out;
}

// Puts a pending permission request before everything else, since it waits on the user. Otherwise
// it describes up to three sessions, in the snapshot's order.
std::string agentsAnswer(const VoiceSnapshot& s, bool fr) {
  if (s.approvalPending) {
    return fr ? "Une demande d'autorisation attend ton clic : " + *s.approvalPending + "."
              : "A permission request is waiting for your click: " + *s.approvalPending + ".";
  }
  std::string out;
  int spoken = 0;
  for (const auto& session : s.sessions) {
    // Resting sessions are skipped before the count, so they don't use up one of the three places.
    // stateText has no entry for these two states and would call them active.
    if (session.state == "idle" || session.state == "sleeping") continue;
    // The test reads the old value and then adds one: the first three busy sessions see 0, 1 and 2
    // and are spoken, the fourth sees 3 and ends the loop.
    if (spoken++ == 3) break;
    std::string sentence = session.name + " " + stateText(session.state, fr);
    sentence += session.detail ? " : " + *session.detail + "." : ".";
    out += (out.empty() ? "" : " ") + sentence;
  }
  // Covers both an empty session list and one where every session is idle or sleeping.
  if (out.empty()) return pick(fr, "Aucun agent ne travaille en ce moment.", "No agent is working right now.");
  return out;
}

// Serves both the Claude and the Codex topic; the name only fills in the sentence, so the snapshot
// must already hold the plan that was asked about.
std::string planAnswer(const VoiceSnapshot& s, bool fr, const std::string& name) {
  // A plan with neither percentage counts as no data, which guarantees at least one part to join
  // below.
  if (!s.plan || (!s.plan->fiveHourPct && !s.plan->sevenDayPct)) {
    return fr ? "Je n'ai pas encore l'usage de ton plan " + name + "." : "I don't have your " + name + " plan usage yet.";
  }
  std::vector<std::string> parts;
  if (s.plan->fiveHourPct) parts.push_back(n(*s.plan->fiveHourPct) + (fr ? " % sur 5 heures" : "% of the 5-hour window"));
  if (s.plan->sevenDayPct) parts.push_back(n(*s.plan->sevenDayPct) + (fr ? " % sur la semaine" : "% of the week"));
  std::string joined;
  // Either window may be missing, and "and" appears only between two. With 40 and 12 the answer is
  // "Claude plan: 40% of the 5-hour window and 12% of the week."
  for (const auto& p : parts) joined += (joined.empty() ? "" : (fr ? " et " : " and ")) + p;
  std::string out = fr ? "Plan " + name + " : " + joined + "." : name + " plan: " + joined + ".";
  if (s.plan->resetsIn) out += fr ? " Remise à zéro dans " + *s.plan->resetsIn + "." : " Resets in " + *s.plan->resetsIn + ".";
  return out;
}

std::string musicAnswer(const VoiceSnapshot& s, bool fr) {
  if (!s.nowPlaying) return pick(fr, "Rien ne joue en ce moment.", "Nothing is playing right now.");
  const auto& t = *s.nowPlaying;
  // Without an artist the bare title is the whole answer, as there is no sentence to build around
  // it.
  if (!t.artist) return t.title;
  return fr ? "C'est " + t.title + ", de " + *t.artist + "." : "This is " + t.title + " by " + *t.artist + ".";
}

// Names the main pill and then the other active ones; each half copes with the other being absent.
std::string pillsAnswer(const VoiceSnapshot& s, bool fr) {
  std::string out;
  if (s.mainPill) out = (fr ? "Pilule principale : " : "Main pill: ") + *s.mainPill + ".";
  if (!s.activePills.empty()) {
    std::string list;
    for (const auto& p : s.activePills) list += (list.empty() ? "" : ", ") + p;
    out += (fr ? " Actives : " : " Active: ") + list + ".";
  } else {
    out += pick(fr, " Aucune autre pilule.", " No other pill.");
  }
  // Without a main pill the text starts with the space meant to separate the two sentences, and
  // the trim removes it.
  return std::string(platform::text::trim(out, " "));
}

// The same code, minimum and maximum are read whichever day is asked for, so the snapshot has to
// hold the values of that day; the flag changes only the wording.
std::string weatherAnswer(const VoiceSnapshot& s, bool fr, bool tomorrow) {
  // The checks go from what the user can mend in the settings to a plain lack of data, so the most
  // useful advice is spoken first.
  if (s.weatherOff)
    return pick(fr, "Active la météo dans les réglages de tarnwick, section Voix.",
                "Turn on weather in tarnwick's settings, Voice section.");
  if (s.weatherNoCity)
    return pick(fr, "Indique ta ville dans les réglages de tarnwick, section Voix.",
                "Set your city in tarnwick's settings, Voice section.");
  if (!s.weather) return pick(fr, "Je n'arrive pas à avoir la météo pour l'instant.", "I can't get the weather right now.");
  const auto& w = *s.weather;
  const std::string desc = weatherText(w.code, fr);
  std::string out;
  if (tomorrow) {
    out = fr ? fmt::format("Demain à {} : {}, de {} à {} degrés.", w.city, desc, w.min, w.max)
             : fmt::format("Tomorrow in {}: {}, {} to {} degrees.", w.city, desc, w.min, w.max);
  } else if (w.nowTemp) {
    // The current temperature belongs to today's answer only. When it isn't known, the branch
    // below gives today's range by itself.
    out = fr ? fmt::format("À {}, {} degrés, {}. Entre {} et {} aujourd'hui.", w.city, *w.nowTemp, desc, w.min, w.max)
             : fmt::format("In {}, {} degrees, {}. Between {} and {} today.", w.city, *w.nowTemp, desc, w.min, w.max);
  } else {
    out = fr ? fmt::format("Aujourd'hui à {} : {}, de {} à {} degrés.", w.city, desc, w.min, w.max)
             : fmt::format("Today in {}: {}, {} to {} degrees.", w.city, desc, w.min, w.max);
  }
  // A small chance of rain is left unsaid: 30 is spoken, 29 is not, and neither is an unknown
  // chance.
  if (w.rainChance && *w.rainChance >= 30)
    out += fr ? fmt::format(" {} % de risque de pluie.", *w.rainChance) : fmt::format(" {}% chance of rain.", *w.rainChance);
  return out;
}

}  // namespace

std::string serviceName(VoiceTopic topic) {
  switch (topic) {
    case VoiceTopic::stripe: return "Stripe";
    case VoiceTopic::github: return "GitHub";
    case VoiceTopic::vercel: return "Vercel";
    case VoiceTopic::resend: return "Resend";
    case VoiceTopic::n8n: return "n8n";
    case VoiceTopic::notion: return "Notion";
    case VoiceTopic::calcom: return "Cal.com";
    case VoiceTopic::agents: return "Claude Code";
    case VoiceTopic::claudePlan: return "Claude";
    case VoiceTopic::codexPlan: return "Codex";
    case VoiceTopic::music: return "Music";
    case VoiceTopic::pills: return "tarnwick";
    case VoiceTopic::weatherToday:
    case VoiceTopic::weatherTomorrow: return "Météo";
  }
  // Satisfies the compiler for a value outside the enum. The switch has no default, so a compiler
  // can warn when a new topic lacks a name.
  return "tarnwick";
}

// Looks the state up by exact, case-sensitive match. The wording has no subject, so the caller
// puts the session's name in front.
std::string stateText(std::string_view state, bool fr) {
  struct Row {
    std::string_view state, french, english;
  };
  static constexpr Row rows[] = {
      {"working", "travaille", "is working"},
      {"thinking", "réfléchit", "is thinking"},
      {"searching", "cherche", "is searching"},
      {"approval", "attend ton autorisation", "is waiting for your approval"},
      {"question", "te pose une question", "has a question for you"},
      {"error", "est en erreur", "hit an error"},
      {"finished", "a terminé", "is done"},
      {"ratelimit", "a atteint sa limite", "hit its rate limit"},
  };
  for (const Row& r : rows)
    if (r.state == state) return std::string(fr ? r.french : r.english);
  // An unknown state is still given a neutral wording, so a new one doesn't leave a sentence
  // without its verb.
  return pick(fr, "est actif", "is active");
}

// Finds the row whose list holds the code. No code stands in two rows, so the order of rows
// doesn't matter; 66 gives "rain" and 67 "heavy rain".
std::string weatherText(int code, bool fr) {
  struct Row {
    std::initializer_list<int> codes;
    std::string_view french, english;
  };
  static const Row rows[] = {
      {{0}, "ciel dégagé", "clear sky"},
      {{1, 2}, "quelques nuages", "partly cloudy"},
      {{3}, "couvert", "overcast"},
      {{45, 48}, "brouillard", "fog"},
      {{51, 53, 55, 56, 57}, "bruine", "drizzle"},
      {{61, 63, 66}, "pluie", "rain"},
      {{65, 67}, "forte pluie", "heavy rain"},
      {{71, 73, 75, 77}, "neige", "snow"},
      {{80, 81}, "averses", "showers"},
      {{82}, "fortes averses", "heavy showers"},
      {{85, 86}, "averses de neige", "snow showers"},
      {{95, 96, 99}, "orages", "thunderstorms"},
  };
  for (const Row& r : rows)
    if (std::find(r.codes.begin(), r.codes.end(), code) != r.codes.end()) return std::string(fr ? r.french : r.english);
  return pick(fr, "temps variable", "mixed weather");
}

std::string text(VoiceTopic topic, const VoiceSnapshot& s, bool fr) {
  // Comes before the topic switch, so this flag must be true for every topic that is to be
  // answered, even one that needs no account.
  if (!s.configured) {
    return serviceName(topic) + (fr ? " n'est pas connecté dans les réglages de tarnwick." : " isn't connected in tarnwick's settings.");
  }
  switch (topic) {
    case VoiceTopic::stripe: return stripeAnswer(s, fr);
    case VoiceTopic::github: return githubAnswer(s, fr);
    case VoiceTopic::vercel: return vercelAnswer(s, fr);
    case VoiceTopic::resend: return resendAnswer(s, fr);
    case VoiceTopic::n8n: return n8nAnswer(s, fr);
    case VoiceTopic::notion:
      if (s.pages.empty()) return pick(fr, "Aucune page Notion récente.", "No recent Notion page.");
      return fr ? "Dernière page modifiée : " + s.pages.front().title + ", il y a " + s.pages.front().ago + "."
                : "Last edited page: " + s.pages.front().title + ", " + s.pages.front().ago + " ago.";
    case VoiceTopic::calcom: {
      if (s.bookings.empty()) return pick(fr, "Aucun rendez-vous à venir.", "No upcoming booking.");
      const auto& b = s.bookings.front();
      const std::string with = b.with ? (fr ? " avec " : " with ") + *b.with : "";
      std::string out = (fr ? "Prochain rendez-vous : " : "Next booking: ") + b.title + with + ", " + b.when + ".";
      // The total includes the booking just described, and is left out when that one is alone:
      // with 3 bookings the answer ends in "3 in total.".
      if (s.bookings.size() >= 2) out += " " + std::to_string(s.bookings.size()) + (fr ? " au total." : " in total.");
      return out;
    }
    case VoiceTopic::agents: return agentsAnswer(s, fr);
    case VoiceTopic::claudePlan: return planAnswer(s, fr, "Claude");
    case VoiceTopic::codexPlan: return planAnswer(s, fr, "Codex");
    case VoiceTopic::music: return musicAnswer(s, fr);
    case VoiceTopic::pills: return pillsAnswer(s, fr);
    case VoiceTopic::weatherToday: return weatherAnswer(s, fr, false);
    case VoiceTopic::weatherTomorrow: return weatherAnswer(s, fr, true);
  }
  return {};
}

}  // namespace VoiceAnswer

namespace VoiceQuery {

std::string spokenText(std::string_view text) {
  // The order matters. Links shrink to their labels before bare addresses go, or the address
  // pattern would take the closing parenthesis with it. Headings and bullets are matched at line
  // starts, so they go before line breaks become spaces. The spacing steps come last to close the
  // gaps left by the others: "word [1]." becomes "word ." and then "word.".
  static constexpr std::pair<const char*, const char*> steps[] = {
      {R"(\[([^\]]+)\]\((?:[^)]*)\))", "$1"},
      {R"(https?://\S+)", ""},
      {R"(\[\d+(?:,\s*\d+)*\])", ""},
      {R"((?m)^\s{0,3}#{1,6}\s*)", ""},
      {R"((?m)^\s*(?:[-*•]|\d+[.)])\s+)", ""},
      {R"(\*\*|__|\*|`)", ""},
      {R"(\s*\n+\s*)", " "},
      {R"(\s{2,})", " "},
      {R"(\s+([.,;:!?]))", "$1"},
  };
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  for (auto [pattern, replacement] : steps) {
    // Set afresh for each step, because ICU calls do nothing when they are handed a status that
    // already holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    // The pattern is decoded as UTF-8 since the bullet step contains a non-ASCII character. The
    // matcher refers to the input string and does not copy it.
    std::unique_ptr<icu::RegexMatcher> m(
        new icu::RegexMatcher(icu::UnicodeString::fromUTF8(pattern), s, 0, status));
    // A pattern that fails to compile is skipped, and the text goes on to the next step as it was.
    if (U_FAILURE(status)) continue;
    icu::UnicodeString out = m->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
    // The matcher still refers to s, so it has to be destroyed before s is assigned the new text.
    m.reset();
    if (U_SUCCESS(status)) s = out;
  }
  std::string utf8;
  s.toUTF8String(utf8);
  return std::string(VoiceText::trimmed(utf8));
}

}  // namespace VoiceQuery
}  // namespace pemma
