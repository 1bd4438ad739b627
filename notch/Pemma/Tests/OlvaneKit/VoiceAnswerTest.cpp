// The spoken answers of every data topic in both languages, and the clean-up
// of a model's answer before it is read aloud.

#include <OlvaneKit/Voice/VoiceAnswer.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

using S = VoiceSnapshot;
using T = VoiceTopic;

// Feeds hand-filled snapshots to VoiceAnswer::text and compares whole sentences, French first and
// then English, from the same snapshot. Tables of cases go through one check function, and a small
// builder fills just the fields a case is about, so whatever stays unset also tests how a missing
// value is left out of the sentence. Durations and states such as "3 hours" or "delivered" are
// fixture text that passes through unchanged, which is why English words turn up inside French
// answers. The last test covers VoiceQuery::spokenText, which turns marked-up text into a single
// speakable line.
struct Case {
  const char* what;
  T topic;
  S snapshot;
  const char* french;
  const char* english;
};

void check(const Case& c) {
  // The third argument selects the language: true gives French, false English. Both calls read the
  // same snapshot, so a difference between the two answers comes from the wording alone.
  EXPECT_EQ(VoiceAnswer::text(c.topic, c.snapshot, true), c.french) << c.what;
  EXPECT_EQ(VoiceAnswer::text(c.topic, c.snapshot, false), c.english) << c.what;
}

// Lets a table row build its snapshot in place: the lambda gets a default snapshot, changes what
// the case needs, and the rest keeps its default value.
S with(auto fill) {
  S s;
  fill(s);
  return s;
}

TEST(VoiceAnswer, NotConnectedNamesTheService) {
  // One name per topic serves both languages, so the weather topic is expected to say "Météo" in
  // the English sentence as well.
  const std::pair<T, const char*> names[] = {
      {T::stripe, "Stripe"}, {T::github, "GitHub"}, {T::calcom, "Cal.com"}, {T::agents, "Claude Code"},
      {T::codexPlan, "Codex"}, {T::music, "Music"}, {T::pills, "tarnwick"}, {T::weatherTomorrow, "Météo"},
  };
  for (auto [topic, name] : names) {
    // configured is the one field changed, so this answer has to win over the "no data yet"
    // sentences that an otherwise empty snapshot gives.
    const S off = with([](S& s) { s.configured = false; });
    EXPECT_EQ(VoiceAnswer::text(topic, off, true), std::string(name) + " n'est pas connecté dans les réglages de tarnwick.");
    EXPECT_EQ(VoiceAnswer::text(topic, off, false), std::string(name) + " isn't connected in tarnwick's settings.");
  }
}

TEST(VoiceAnswer, StripeGitHubAndVercel) {
  // An unset value and a zero are different cases here. todayCount 0 says there are no sales yet,
  // while an unset count falls back to the balance and the first payment in the list; stars 0 is
  // spoken, while unset stars add nothing. When today's figures are known, the last payment is
  // left out even if the snapshot has one.
  const Case cases[] = {
      {"no stripe", T::stripe, S{}, "Je n'ai pas encore les données Stripe.", "I don't have Stripe data yet."},
      {"one payment today", T::stripe,
       with([](S& s) { s.stripe = S::Stripe{.balance = "12 €", .today = "5 €", .todayCount = 1, .last = {{"5 €", {}, "2 min", true}}}; }),
       "Aujourd'hui : 5 €, 1 paiement. Solde : 12 €.", "Today: 5 € from 1 payment. Balance: 12 €."},
      {"two payments today", T::stripe, with([](S& s) { s.stripe = S::Stripe{.balance = "B", .today = "T", .todayCount = 2}; }),
       "Aujourd'hui : T, 2 paiements. Solde : B.", "Today: T from 2 payments. Balance: B."},
      {"none today", T::stripe, with([](S& s) { s.stripe = S::Stripe{.balance = "B", .today = "T", .todayCount = 0}; }),
       "Aucune vente aujourd'hui pour l'instant. Solde : B.", "No sales yet today. Balance: B."},
      {"today unknown", T::stripe,
       with([](S& s) { s.stripe = S::Stripe{.balance = "B", .last = {{"9 €", "x", "3 hours", true}, {"1 €", {}, "1 day", true}}}; }),
       "Ton solde Stripe est de B. Dernier paiement : 9 €, il y a 3 hours.",
       "Your Stripe balance is B. Last payment: 9 €, 3 hours ago."},
      {"zero stars", T::github, with([](S& s) { s.github = S::GitHub{.stars = 0}; }), "Tu as 0 étoile.", "You have 0 stars."},
      {"one star, repos, failing PR, review, red CI", T::github,
       with([](S& s) {
         // Each filled field adds its own sentence, in a fixed order: stars with repos, open PRs
         // with the failing ones counted, reviews, then CI. Two repos are failing, but just the
         // first, api, is named.
         s.github = S::GitHub{.stars = 1, .repos = 3, .myPRs = {{"t", "r", "failure", ""}}, .toReview = 2,
                              .failingRepos = {"api", "web"}};
       }),
       "Tu as 1 étoile sur 3 repos. 1 PR ouverte, dont 1 avec la CI en échec. 2 à relire. La CI de api est rouge.",
       "You have 1 star across 3 repos. 1 open PR, 1 with failing CI. 2 waiting for your review. CI is red on api."},
      {"two PRs passing", T::github, with([](S& s) { s.github = S::GitHub{.myPRs = {{"a", "r", "success", ""}, {"b", "r", "pending", ""}}}; }),
       "2 PR ouvertes.", "2 open PRs."},
      {"nothing", T::github, with([](S& s) { s.github = S::GitHub{}; }), "Rien de spécial sur GitHub.", "Nothing new on GitHub."},
      {"no deploy", T::vercel, S{}, "Aucun déploiement Vercel récent.", "No recent Vercel deployment."},
      {"error after ready", T::vercel,
       with([](S& s) { s.deploys = {{"site", "ERROR", "5 minutes", {}}, {"site", "BUILDING", "1 hour", {}}, {"site", "READY", "2 hours", {}}}; }),
       "Le dernier déploiement de site a échoué, il y a 5 minutes. Le précédent en ligne date de 2 hours.",
       "The last site deployment failed, 5 minutes ago. The previous live one is from 2 hours ago."},
      {"lower-case state", T::vercel, with([](S& s) { s.deploys = {{"site", "ready", "1 minute", {}}}; }),
       "Le dernier déploiement de site est en cours, il y a 1 minute.",
       "The last site deployment is in progress, 1 minute ago."},
      {"canceled", T::vercel, with([](S& s) { s.deploys = {{"app", "CANCELED", "1 day", {}}}; }),
       "Le dernier déploiement de app a été annulé, il y a 1 day.", "The last app deployment was canceled, 1 day ago."},
  };
  // In the Vercel rows the first deployment is the latest. After a failed one, the answer looks
  // further for a READY deployment and passes over the BUILDING one, so it says 2 hours and not 1
  // hour. State names match by exact case: "ready" in lower case is read as still in progress.
  for (const Case& c : cases) check(c);
}

TEST(VoiceAnswer, MailRunsPagesBookingsAgentsPlans) {
  // Lists are expected newest or nearest first, as the first element is the one spoken. Older
  // failed runs are counted only after a successful latest run: one success followed by two
  // failures gives "2 recent failures", while a failed latest run is reported without a count.
  const Case cases[] = {
      {"resend with total", T::resend,
       with([](S& s) {
         s.emailsTotal = 40;
         s.emails = {{"ana@x.io", "Hello", "delivered"}};
       }),
       "40 mails envoyés au total. Le dernier, « Hello » à ana@x.io : delivered.",
       "40 emails sent in total. Last one, “Hello” to ana@x.io: delivered."},
      {"resend without total", T::resend, with([](S& s) { s.emails = {{"b", "S", "bounced"}}; }),
       "Le dernier, « S » à b : bounced.", "Last one, “S” to b: bounced."},
      {"no mail", T::resend, S{}, "Aucun mail envoyé récemment avec Resend.", "No recent email sent with Resend."},
      {"run ok after one failure", T::n8n,
       with([](S& s) { s.runs = {{"Sync", true, "2 minutes"}, {"Sync", false, "1 hour"}}; }),
       "Dernier workflow : Sync, réussi, il y a 2 minutes. 1 échec récent.",
       "Last workflow: Sync, succeeded, 2 minutes ago. 1 recent failure."},
      {"failed run, older failures", T::n8n,
       with([](S& s) { s.runs = {{"Sync", false, "2 minutes"}, {"Sync", false, "1 hour"}}; }),
       "Dernier workflow : Sync, en échec, il y a 2 minutes.", "Last workflow: Sync, failed, 2 minutes ago."},
      {"ok, two failures", T::n8n,
       with([](S& s) { s.runs = {{"W", true, "1 minute"}, {"W", false, "a"}, {"W", false, "b"}}; }),
       "Dernier workflow : W, réussi, il y a 1 minute. 2 échecs récents.",
       "Last workflow: W, succeeded, 1 minute ago. 2 recent failures."},
      {"page", T::notion, with([](S& s) { s.pages = {{"Roadmap", "1 hour"}}; }),
       "Dernière page modifiée : Roadmap, il y a 1 hour.", "Last edited page: Roadmap, 1 hour ago."},
      {"bookings", T::calcom,
       with([](S& s) { s.bookings = {{"Call", "tomorrow at 10:00", "Ana"}, {"Demo", "Friday", {}}}; }),
       "Prochain rendez-vous : Call avec Ana, tomorrow at 10:00. 2 au total.",
       "Next booking: Call with Ana, tomorrow at 10:00. 2 in total."},
      {"approval first", T::agents,
       with([](S& s) {
         // A pending approval replaces the session list entirely: the working session below is not
         // mentioned.
         s.approvalPending = "Bash";
         s.sessions = {{"Claude", "working", {}}};
       }),
       "Une demande d'autorisation attend ton clic : Bash.", "A permission request is waiting for your click: Bash."},
      {"four sessions, three spoken", T::agents,
       with([](S& s) {
         // Resting sessions are dropped first, then the answer stops at three. A is idle and D is
         // sleeping, which leaves B, C, E and F; F is cut, although it is working. B also shows
         // that a session's detail follows its state.
         s.sessions = {{"A", "idle", {}}, {"B", "working", "tests"}, {"C", "ratelimit", {}}, {"D", "sleeping", {}},
                       {"E", "question", {}}, {"F", "working", {}}};
       }),
       "B travaille : tests. C a atteint sa limite. E te pose une question.",
       "B is working : tests. C hit its rate limit. E has a question for you."},
      {"all resting", T::agents, with([](S& s) { s.sessions = {{"A", "idle", {}}, {"B", "sleeping", {}}}; }),
       "Aucun agent ne travaille en ce moment.", "No agent is working right now."},
      {"weekly only", T::codexPlan, with([](S& s) { s.plan = S::Plan{.sevenDayPct = 40}; }),
       "Plan Codex : 40 % sur la semaine.", "Codex plan: 40% of the week."},
      {"both and reset", T::claudePlan,
       with([](S& s) { s.plan = S::Plan{.fiveHourPct = 12, .sevenDayPct = 3, .resetsIn = "2 hours"}; }),
       "Plan Claude : 12 % sur 5 heures et 3 % sur la semaine. Remise à zéro dans 2 hours.",
       "Claude plan: 12% of the 5-hour window and 3% of the week. Resets in 2 hours."},
      {"no percentages", T::claudePlan, with([](S& s) { s.plan = S::Plan{.resetsIn = "x"}; }),
       "Je n'ai pas encore l'usage de ton plan Claude.", "I don't have your Claude plan usage yet."},
  };
  // In the plan rows a window without a percentage is left out of the sentence. A reset time alone
  // is not enough: with neither percentage set, the answer is that the usage is not known yet.
  for (const Case& c : cases) check(c);
  // A state name the table does not know still gets a usable phrase, so a new kind of state is
  // spoken as active.
  EXPECT_EQ(VoiceAnswer::stateText("dizzy", true), "est actif");
  EXPECT_EQ(VoiceAnswer::stateText("dizzy", false), "is active");
}

TEST(VoiceAnswer, MusicPillsAndWeather) {
  // Fixes the city, the range of 4 to 11 degrees and the wind, so that the rows differ just in
  // current temperature, rain chance and code. The wind is set but does not appear in any expected
  // sentence.
  const auto weather = [](T topic, std::optional<int> now, std::optional<int> rain, int code) {
    return with([=](S& s) { s.weather = S::Weather{.city = "Lyon", .nowTemp = now, .code = code, .min = 4, .max = 11, .rainChance = rain, .wind = 30}; });
  };
  // The weather rows check an order of precedence: switched off comes before a missing city, shown
  // by setting both flags at once, and a missing city comes before missing data. A rain chance is
  // spoken from 30 % on, so 30 adds a sentence and 29 does not. Without a current temperature,
  // today's answer gives just the conditions and the range.
  const Case cases[] = {
      {"silence", T::music, S{}, "Rien ne joue en ce moment.", "Nothing is playing right now."},
      {"track and artist", T::music, with([](S& s) { s.nowPlaying = S::Track{"Intro", "The xx"}; }),
       "C'est Intro, de The xx.", "This is Intro by The xx."},
      {"title only", T::music, with([](S& s) { s.nowPlaying = S::Track{"Intro", {}}; }), "Intro", "Intro"},
      {"pills", T::pills,
       with([](S& s) {
         // The main pill and the active ones are separate fields and are spoken as separate
         // sentences.
         s.mainPill = "Claude";
         s.activePills = {"GitHub", "Stripe"};
       }),
       "Pilule principale : Claude. Actives : GitHub, Stripe.", "Main pill: Claude. Active: GitHub, Stripe."},
      {"no pills", T::pills, S{}, "Aucune autre pilule.", "No other pill."},
      {"weather off", T::weatherToday, with([](S& s) { s.weatherOff = s.weatherNoCity = true; }),
       "Active la météo dans les réglages de tarnwick, section Voix.", "Turn on weather in tarnwick's settings, Voice section."},
      {"no city", T::weatherTomorrow, with([](S& s) { s.weatherNoCity = true; }),
       "Indique ta ville dans les réglages de tarnwick, section Voix.", "Set your city in tarnwick's settings, Voice section."},
      {"unreachable", T::weatherToday, S{}, "Je n'arrive pas à avoir la météo pour l'instant.", "I can't get the weather right now."},
      {"today now, rain 30", T::weatherToday, weather(T::weatherToday, 7, 30, 61),
       "À Lyon, 7 degrés, pluie. Entre 4 et 11 aujourd'hui. 30 % de risque de pluie.",
       "In Lyon, 7 degrees, rain. Between 4 and 11 today. 30% chance of rain."},
      {"today, rain 29", T::weatherToday, weather(T::weatherToday, std::nullopt, 29, 2),
       "Aujourd'hui à Lyon : quelques nuages, de 4 à 11 degrés.", "Today in Lyon: partly cloudy, 4 to 11 degrees."},
      {"tomorrow, unknown code", T::weatherTomorrow, weather(T::weatherTomorrow, std::nullopt, std::nullopt, 4),
       "Demain à Lyon : temps variable, de 4 à 11 degrés.", "Tomorrow in Lyon: mixed weather, 4 to 11 degrees."},
  };
  for (const Case& c : cases) check(c);
  // These codes pin where one description ends and the next begins: 81 is still showers, 82 is
  // already heavy showers. Codes without a description, such as 4 above and 100 here, fall back to
  // mixed weather.
  const std::pair<int, const char*> codes[] = {{0, "clear sky"}, {48, "fog"}, {57, "drizzle"}, {67, "heavy rain"},
                                               {77, "snow"}, {81, "showers"}, {82, "heavy showers"}, {86, "snow showers"},
                                               {99, "thunderstorms"}, {100, "mixed weather"}};
  for (auto [code, words] : codes) EXPECT_EQ(VoiceAnswer::weatherText(code, false), words) << code;
}

TEST(VoiceAnswer, SpokenTextIsOneCleanLine) {
  // A link keeps its label and loses its target, a bare URL goes entirely, and bracketed reference
  // numbers go together with the space before them. List markers and headings at the start of a
  // line are removed and line breaks become spaces. Spaces left in front of punctuation are closed
  // up, so "mardi [2, 3] !" ends as "mardi!".
  const std::pair<const char*, const char*> cases[] = {
      {"Le **Louvre** ouvre à 9 h, voir [le site](https://louvre.fr) [1].\n- Fermé le mardi [2, 3] !",
       "Le Louvre ouvre à 9 h, voir le site. Fermé le mardi!"},
      {"## Titre\n1. un\n2) deux\n", "Titre un deux"},
      {"Source: https://example.com/a?b=c and `code` __here__", "Source: and code here"},
      {"  trop    d'espaces  ,  vraiment  ", "trop d'espaces, vraiment"},
      {"", ""},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(VoiceQuery::spokenText(text), expected) << text;
}

}  // namespace
}  // namespace pemma
