// The service cards in headless frames, drawn through the card host from
// what AppState holds: the texts they show, the rows they leave out, and
// what their taps open.

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Cards/GitHubCards.hpp>
#include <Pemma/Cards/ServiceCards.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

using pemma_test::ScreenFrames;
using pemma_test::ScreenState;
using namespace std::chrono_literals;

// Drives the card host one frame at a time with made-up service data, and checks the texts drawn,
// the route chosen and the addresses a tap would open. Every frame goes through the rig, which
// moves a clock of its own by a sixtieth of a second, so fades, rolls and slides run the same on
// any machine. A test changes the state, draws to rest or by single frames, then reads back the
// texts of the last frame. Clicks are aimed at fixed offsets from the card's corners, so a change
// of layout means changing those numbers too.
const ImVec2 A{0, 0};
const ImVec2 B{624, 112};
const Instant NOW = instantFromUnix(1'800'000'000);

// The name is the id itself, such as "integration_vercel", so a heading like "Vercel" can't have
// come from the task.
AgentTask pill(std::string id, BotState state = BotState::idle, std::vector<std::string> steps = {}) {
  AgentTask t;
  t.id = std::move(id);
  t.name = t.id;
  t.color = "#7C5CFF";
  t.state = state;
  t.steps = std::move(steps);
  t.isIntegration = true;
  return t;
}

// The address is a bare host without a scheme, and commit message and branch start out empty.
// Tests that need them set them afterwards.
VercelDeployment deployment(std::string project, std::string state, Instant created) {
  return {project + "-id", project, project + ".vercel.app", std::move(state), created, std::nullopt, std::nullopt};
}

// Has its own registry instead of the program's, so a test can replace the refresh hooks. The
// callbacks capture `this`, so a rig must stay where it was built.
struct Rig {
  ScreenFrames frames;
  ScreenState s;
  CardRegistry cards;
  IntegrationCard card;
  std::vector<std::string> opened;
  double seconds = 0;  // the motion's clock: a 60 Hz island

  Rig() {
    addServiceCards(cards);
    addGitHubCards(cards);
    card.services.now = [] { return NOW; };
    card.services.seconds = [this] { return seconds; };
    // Records the address instead of opening it, so `opened` lists what the taps asked for, in
    // order.
    card.services.openWeb = [this](const std::string& url) { opened.push_back(url); };
  }
  void body(const AgentTask& task) {
    // The clock advances once for each drawn frame and nowhere else. Code that draws the card
    // without this function would leave its animations standing still.
    seconds += 1.0 / 60;
    drawIntegrationCard(ImGui::GetWindowDrawList(), A, B, card, cards, task, s.state, s.bus, nullptr);
  }
  /// One frame.
  void drawOnce(const AgentTask& task) {
    // `frame` stores and returns what its body returns, which can't be done with void, hence the
    // 0.
    frames.frame([&] {
      body(task);
      return 0;
    });
  }
  /// Frames until the card has come to rest (a fade, a roll, a slide).
  void draw(const AgentTask& task) {
    drawOnce(task);
    // `moving` tells how the last frame ended, so one frame must be drawn before it is read. The
    // cap of 120 more frames, two seconds of the rig's clock, ends the loop for a card that keeps
    // moving.
    for (int n = 0; card.moving && n < 120; ++n) drawOnce(task);
  }
  void click(ImVec2 at, const AgentTask& task) {
    // Takes three frames and does not wait for rest. A test that checks texts after a click has to
    // draw again first.
    frames.click(at.x, at.y, [&] {
      body(task);
      return 0;
    });
  }
  /// The Stripe feed loaded with `balance` and `payments`.
  void loadStripe(std::int64_t balance, std::string currency, std::vector<StripePayment> payments) {
    // The loaded flag is set together with the figures, so the card counts the feed as answered
    // even with a balance of 0.
    s.state.stripeLoaded = true;
    s.state.stripeDisplayBalance = balance;
    s.state.stripeCurrency = std::move(currency);
    s.state.stripePayments = std::move(payments);
  }
  /// How many drawn runs hold `text`.
  static int count(std::string_view text) {
    int n = 0;
    for (const auto& run : tw_test::drawn_texts()) n += run.find(text) != std::string::npos;
    return n;
  }
};

// Goes from the list into the newest deployment's detail and back, then repeats the link with an
// address that must not open.
TEST(ServiceCards, VercelListShowsTheThreeNewestAndOpensTheNewestsDetail) {
  Rig rig;
  const AgentTask vercel = pill("integration_vercel");
  rig.s.state.vercelDeployments = {deployment("shop", "READY", NOW - 30s)};
  rig.draw(vercel);
  EXPECT_EQ(rig.card.shown, CardRoute::vercelList);
  EXPECT_TRUE(tw_test::drew("Vercel"));
  EXPECT_TRUE(tw_test::drew("Deployments"));
  EXPECT_TRUE(tw_test::drew("shop")) << tw_test::drawn_text();
  EXPECT_TRUE(tw_test::drew("just now"));

  // Ages are cut down to whole units: 90 minutes reads "1h" and 25 hours "1d". The fourth and
  // fifth entries must not be drawn.
  rig.s.state.vercelDeployments = {deployment("alpha", "READY", NOW - 90min), deployment("beta", "ERROR", NOW - 2h),
                                   deployment("gamma", "CANCELED", NOW - 25h), deployment("delta", "READY", NOW - 26h),
                                   deployment("epsilon", "READY", NOW - 27h)};
  // The three bytes are a right-to-left override, which the card must drop: "Fix the checkout" is
  // expected. The literal is split because the hex escape would otherwise take in the "c" of
  // "checkout".
  rig.s.state.vercelDeployments[0].commitMessage = "Fix the \xe2\x80\xae" "checkout";
  rig.s.state.vercelDeployments[0].branch = "main";
  rig.draw(vercel);
  for (const char* shown : {"alpha", "beta", "gamma", "1h", "2h", "1d"}) EXPECT_TRUE(tw_test::drew(shown)) << shown;
  for (const char* hidden : {"delta", "epsilon"}) EXPECT_FALSE(tw_test::drew(hidden)) << hidden;
  // Only the newest row's "more" square opens the detail.
  rig.click({A.x + 108 + 30, A.y + 38}, vercel);
  // The click at (138, 38) was on the newest row, but on its text rather than its square.
  EXPECT_FALSE(rig.card.showingDetail);
  rig.click({B.x - 12 - 8 - 9, A.y + 30 + 8.5f}, vercel);
  ASSERT_TRUE(rig.card.showingDetail);
  // Drawn to rest, so the list has faded out by the time "beta" must be gone.
  rig.draw(vercel);
  EXPECT_EQ(rig.card.shown, CardRoute::vercelDetail);
  for (const char* shown : {"alpha", "Ready", "Fix the checkout", "main", "1h ago", "alpha.vercel.app"})
    EXPECT_TRUE(tw_test::drew(shown)) << shown << "\n" << tw_test::drawn_text();
  EXPECT_FALSE(tw_test::drew("beta"));
  // The link opens the host with its scheme; the back chevron closes.
  // The link is the detail's last line: under the heading, the commit and
  // the age line.
  rig.click({A.x + 108 + 10, A.y + 8 + 30 + 18 + 17 + 7}, vercel);
  // The click was at y = 8 + 30 + 18 + 17 + 7 = 80. The 18 is the commit line; the later click
  // without a commit message leaves it out and lands at 62.
  EXPECT_EQ(rig.opened, std::vector<std::string>{"https://alpha.vercel.app"});
  rig.click({A.x + 108 + 14, A.y + 8 + 14}, vercel);
  EXPECT_FALSE(rig.card.showingDetail);
  // A link that is no bare host opens nothing.
  rig.s.state.vercelDeployments = {deployment("odd", "BUILDING", NOW)};
  // The text is still shown as it is, but a tap on it must not reach `openWeb`.
  rig.s.state.vercelDeployments[0].url = "javascript:alert(1)";
  rig.card.showingDetail = true;
  rig.draw(vercel);
  EXPECT_TRUE(tw_test::drew("Error"));
  EXPECT_TRUE(tw_test::drew("javascript:alert(1)"));
  rig.click({A.x + 108 + 10, A.y + 8 + 30 + 17 + 7}, vercel);
  // Still the one address from the first link.
  EXPECT_EQ(rig.opened.size(), 1u);
}

// The first three emails are listed, the subject is shown for the first alone, and a recipient is
// cut before the "@".
TEST(ServiceCards, ResendShowsTotalLatestWithSubjectAndTwoMore) {
  Rig rig;
  const AgentTask resend = pill("integration_resend");
  auto mail = [](std::string id, std::vector<std::string> to, std::string subject, Instant at, std::string event) {
    return ResendEmail{std::move(id), std::move(to), std::move(subject), at, std::move(event)};
  };
  // The second email has no recipient and is drawn as "?". The fourth is the most recent but stays
  // hidden, so the list keeps the given order and does not sort by time.
  rig.s.state.resendEmails = {mail("1", {"ana@example.com"}, "Your receipt", NOW - 5min, "delivered"),
                              mail("2", {}, "Hidden subject", NOW - 3h, "opened"),
                              mail("3", {"bob@example.com"}, "Also hidden", NOW - 2 * 24h, "Delivered"),
                              mail("4", {"zed@example.com"}, "", NOW, "delivered")};
  rig.draw(resend);
  EXPECT_EQ(rig.card.shown, CardRoute::resend);
  for (const char* shown : {"Resend", "Emails", "ana", "5m", "Your receipt", "?", "3h", "bob", "2d"})
    EXPECT_TRUE(tw_test::drew(shown)) << shown << "\n" << tw_test::drawn_text();
  for (const char* hidden : {"Hidden subject", "Also hidden", "zed", "@"}) EXPECT_FALSE(tw_test::drew(hidden)) << hidden;
  EXPECT_FALSE(rig.card.moving);
  // A total of 0 is a figure to show, unlike a total not yet set.
  rig.s.state.resendTotal = 0;
  rig.draw(resend);
  EXPECT_TRUE(tw_test::drew("0"));
  // With a total set the card still reports motion after all of `draw`'s extra frames, so here the
  // loop ends by its cap and not by rest.
  EXPECT_TRUE(rig.card.moving);
  rig.s.state.resendTotal = 1284;
  rig.draw(resend);
  EXPECT_TRUE(tw_test::drew("1284"));
}

TEST(ServiceCards, N8nDetailShowsTheRunAndGoesBack) {
  Rig rig;
  // Set once and kept through all the cases. The back control at the end is what clears it.
  rig.card.showingDetail = true;
  struct Case {
    AgentTask task;
    std::vector<std::string> shown;
  };
  // The first step is the heading and the second the detail text. Where the second is missing, the
  // sentence depends on the state: one for a failed run, another for a finished one.
  const Case cases[] = {
      {pill("integration_n8n", BotState::finished, {"Nightly sync", "Imported 12 rows"}), {"Nightly sync", "Success", "Imported 12 rows"}},
      {pill("integration_n8n", BotState::error, {"Invoices"}), {"Invoices", "Failed", "No error details available."}},
      {pill("integration_n8n", BotState::finished, {"Backup"}), {"Backup", "Success", "Completed successfully."}},
  };
  for (const Case& c : cases) {
    rig.draw(c.task);
    EXPECT_EQ(rig.card.shown, CardRoute::n8nDetail);
    for (const auto& text : c.shown) EXPECT_TRUE(tw_test::drew(text)) << text << "\n" << tw_test::drawn_text();
  }
  // An empty detail step is an empty area, not the fallback sentence.
  const AgentTask blank = pill("integration_n8n", BotState::error, {"Sync", ""});
  rig.draw(blank);
  EXPECT_FALSE(tw_test::drew("No error details"));
  rig.click({A.x + 108 + 14, A.y + 8 + 14}, blank);
  EXPECT_FALSE(rig.card.showingDetail);
  // The same task without the detail flag goes back to the fallback card.
  rig.draw(blank);
  EXPECT_EQ(rig.card.shown, CardRoute::fallback);
}

// Lists three pages and clicks each row; a page opens only if its address has a web scheme.
TEST(ServiceCards, NotionRowsOpenTheirPagesOnlyWhenSafe) {
  Rig rig;
  const AgentTask notion = pill("integration_notion");
  auto page = [](std::string id, std::string title, std::optional<std::string> emoji, Instant at, std::string url) {
    return NotionPage{std::move(id), std::move(title), std::move(emoji), at, std::move(url)};
  };
  // Row by row: a full https address, a host without a scheme and a script address. The fourth
  // page is beyond the three rows shown.
  rig.s.state.notionPages = {page("1", "Roadmap", "R", NOW - 20s, "https://www.notion.so/Roadmap-1"),
                             page("2", "Bare host", std::nullopt, NOW - 3h, "notion.so/Bare-2"),
                             page("3", "Scripted", std::nullopt, NOW - 1h, "javascript:alert(1)"),
                             page("4", "Fourth", std::nullopt, NOW, "https://www.notion.so/4")};
  // The pages are already there, but the card waits for the loaded flag.
  rig.draw(notion);
  EXPECT_EQ(rig.card.shown, CardRoute::fallback);  // not loaded yet
  rig.s.state.notionLoaded = true;
  rig.draw(notion);
  EXPECT_EQ(rig.card.shown, CardRoute::notion);
  for (const char* shown : {"Notion", "Recent", "Roadmap", "now", "Bare host", "3h", "Scripted"})
    EXPECT_TRUE(tw_test::drew(shown)) << shown << "\n" << tw_test::drawn_text();
  EXPECT_FALSE(tw_test::drew("Fourth"));
  // A click in the gap between title and time still opens the page.
  for (int row = 0; row < 3; ++row) rig.click({B.x - 80, A.y + 30 + row * 21.0f + 9}, notion);
  // Three rows were clicked and one address came out. Unlike Vercel's link, a bare host here is
  // not given a scheme.
  EXPECT_EQ(rig.opened, std::vector<std::string>{"https://www.notion.so/Roadmap-1"});
}

TEST(ServiceCards, StripeShowsBalanceAndPayments) {
  Rig rig;
  const AgentTask stripe = pill("integration_stripe");
  // Amounts are in hundredths with two digits kept, so 5 is drawn as "+0.05". A payment without a
  // description reads "Payment", one dated an hour ahead reads "just now", and the third loses its
  // direction mark and control character.
  rig.loadStripe(123456, "eur",
                 {
                     StripePayment{"ch_1", 1999, "eur", "Pro plan", NOW - 90s, "succeeded"},
                     StripePayment{"ch_2", 5, "eur", std::nullopt, NOW + 1h, "failed"},
                     StripePayment{"ch_3", 250000, "eur", "Team \xe2\x80\xae" "seats\x07", NOW - 25h, "pending"},
                 });
  rig.draw(stripe);
  EXPECT_EQ(rig.card.shown, CardRoute::stripe);
  for (const char* shown : {"Stripe", "Payments", "1234.56", "EUR", "Pro plan", "+19.99", "1m", "Payment", "+0.05",
                            "just now", "Team seats", "+2500.00", "1d"})
    EXPECT_TRUE(tw_test::drew(shown)) << shown << "\n" << tw_test::drawn_text();
  // The sign comes before the whole amount: -500 is "-5.00".
  rig.s.state.stripeDisplayBalance = -500;
  rig.s.state.stripePayments.clear();
  rig.draw(stripe);
  EXPECT_TRUE(tw_test::drew("-5.00"));
  // The trailing space keeps the heading "Payments" from matching.
  EXPECT_FALSE(tw_test::drew("Payment "));
}

// Follows one poll's change through its first frame, its middle and its end.
TEST(ServiceCards, StripeBalanceRollsAndANewPaymentSlidesInAtTheTop) {
  Rig rig;
  const AgentTask stripe = pill("integration_stripe");
  auto payment = [](std::string id, std::string what) {
    return StripePayment{std::move(id), 500, "usd", std::move(what), NOW - 2h, "succeeded"};
  };
  // The ids carry the rows from one poll to the next: ch_1 and ch_2 stay and move down, ch_3
  // leaves.
  rig.loadStripe(1000, "usd", {payment("ch_1", "Pro plan"), payment("ch_2", "Seats"), payment("ch_3", "Team")});
  rig.draw(stripe);
  ASSERT_TRUE(tw_test::drew("10.00"));
  // Gives the top of the drawn text, or -1 when it was not drawn.
  auto top = [](std::string_view text) {
    const auto run = tw_test::drawn_run(text);
    return run ? run->at.y : -1.0f;
  };
  // Kept from before the change, because the new row must end at exactly this height.
  const float proAtRest = top("Pro plan");

  // The poller puts a new payment at the head and raises the balance.
  rig.s.state.stripeDisplayBalance = 2200;
  rig.s.state.stripePayments = {payment("ch_0", "New order"), payment("ch_1", "Pro plan"), payment("ch_2", "Seats")};
  // A single frame, since drawing to rest would skip the start of the motion that is checked here.
  rig.drawOnce(stripe);
  EXPECT_TRUE(tw_test::drew("10.00")) << "the balance rolls from where it stood";
  EXPECT_FALSE(tw_test::drew("New order")) << "still above the list's top edge";
  EXPECT_EQ(tw_test::drawn_opacity("Team"), 1.0f) << "the row pushed out is still there";
  EXPECT_TRUE(rig.card.moving);
  for (int n = 0; n < 6; ++n) rig.drawOnce(stripe);  // 0.1 s
  // The opacity is empty for a text that was not drawn, so this has to hold before the value is
  // read.
  ASSERT_TRUE(tw_test::drawn_opacity("New order"));
  EXPECT_GT(*tw_test::drawn_opacity("New order"), 0.1f);
  EXPECT_LT(*tw_test::drawn_opacity("New order"), 1.0f);
  EXPECT_GT(top("Pro plan"), proAtRest) << "moving down a row";
  EXPECT_LT(top("New order"), top("Pro plan"));
  // Neither end value may show halfway: the balance is somewhere between 10.00 and 22.00.
  EXPECT_FALSE(tw_test::drew("10.00"));
  EXPECT_FALSE(tw_test::drew("22.00")) << "the balance counts through the values between";
  // At rest: the new balance, the new row where the first was, the old one gone.
  rig.draw(stripe);
  EXPECT_TRUE(tw_test::drew("22.00"));
  EXPECT_FALSE(tw_test::drew("Team"));
  EXPECT_EQ(tw_test::drawn_opacity("New order"), 1.0f);
  EXPECT_FLOAT_EQ(top("New order"), proAtRest);
  EXPECT_FALSE(rig.card.moving);
}

TEST(ServiceCards, TheFirstStripeBalanceAfterThePaymentsShowsAtOnce) {
  Rig rig;
  const AgentTask stripe = pill("integration_stripe");
  // The charges answered first: the card shows while the balance is unknown.
  rig.loadStripe(0, "usd", {StripePayment{"ch_1", 500, "usd", "Pro plan", NOW - 2h, "succeeded"}});
  rig.draw(stripe);
  ASSERT_TRUE(tw_test::drew("0.00"));
  rig.s.state.stripeDisplayBalance = 123456;
  // One frame is enough to tell: a roll would still be near 0 here, while `draw` would let it
  // finish and hide the difference.
  rig.drawOnce(stripe);
  EXPECT_TRUE(tw_test::drew("1234.56")) << "no roll up from the unknown 0\n" << tw_test::drawn_text();
  EXPECT_FALSE(rig.card.moving);
}

// Measures both layers' opacity during the change from list to detail, then checks that closing
// fades too.
TEST(ServiceCards, TheDetailCrossFadesWithTheListOnTheDetailSpring) {
  Rig rig;
  const AgentTask vercel = pill("integration_vercel");
  rig.s.state.vercelDeployments = {deployment("shop", "READY", NOW - 30s)};
  rig.s.state.vercelDeployments[0].commitMessage = "Fix the checkout";
  rig.draw(vercel);
  rig.click({B.x - 12 - 8 - 9, A.y + 30 + 8.5f}, vercel);
  ASSERT_TRUE(rig.card.showingDetail);
  // A single frame keeps the fade in its early part, where both layers are still drawn.
  rig.drawOnce(vercel);
  ASSERT_TRUE(tw_test::drawn_opacity("Deployments")) << tw_test::drawn_text();
  ASSERT_TRUE(tw_test::drawn_opacity("Fix the checkout"));
  const float list = *tw_test::drawn_opacity("Deployments"), detail = *tw_test::drawn_opacity("Fix the checkout");
  EXPECT_GT(list, detail) << "early on the list still outweighs the detail";
  // The two opacities add up to one, so one layer gains what the other loses.
  EXPECT_NEAR(list + detail, 1, 0.02f);
  // The spring of 0.28 s: most of the way after 0.15 s, at rest by 0.5 s.
  for (int n = 0; n < 9; ++n) rig.drawOnce(vercel);
  // Ten frames after the click, about 0.17 s.
  EXPECT_GT(*tw_test::drawn_opacity("Fix the checkout"), 0.8f);
  for (int n = 0; n < 21; ++n) rig.drawOnce(vercel);
  // At rest the list is not drawn at all. With 21 more frames it is about 0.52 s after the click.
  EXPECT_FALSE(tw_test::drew("Deployments"));
  EXPECT_FALSE(rig.card.moving);
  // Closing fades the detail out the same way.
  rig.card.showingDetail = false;
  // Two single frames stop partway through the closing fade, while the detail can still be seen.
  rig.drawOnce(vercel);
  rig.drawOnce(vercel);
  EXPECT_TRUE(tw_test::drew("Fix the checkout")) << "the detail fades out";
  rig.draw(vercel);
  EXPECT_FALSE(tw_test::drew("Fix the checkout"));
  EXPECT_EQ(rig.card.shown, CardRoute::vercelList);
}

// Adds GitHub's data step by step: nothing gives the fallback card, stats give the stats card, and
// a pulse takes over from both.
TEST(ServiceCards, GitHubPulseRowsOpenTheirSectionsAndStatsStandInWithoutAPulse) {
  Rig rig;
  const AgentTask github = pill("integration_github");
  rig.draw(github);
  EXPECT_EQ(rig.card.shown, CardRoute::fallback);
  rig.s.state.githubStats = GitHubStats{34, 12345};
  rig.card.showingDetail = true;
  rig.draw(github);
  EXPECT_EQ(rig.card.shown, CardRoute::githubStats) << "stats without a pulse, even with the detail flag";
  for (const char* shown : {"GitHub", "Overview", "Total stars", "12.3k", "Repositories", "34"})
    EXPECT_TRUE(tw_test::drew(shown)) << shown << "\n" << tw_test::drawn_text();
  rig.card.showingDetail = false;

  GitHubPulse pulse;
  pulse.login = "ada";
  // The first two of five fail, which the row sums up as "5 · 2 failing".
  for (int i = 0; i < 5; ++i)
    pulse.myPRs.push_back(GitHubPR{.id = "a/b#" + std::to_string(i), .number = i, .ci = i < 2 ? CIState::failure : CIState::success});
  pulse.toReview.push_back(GitHubPR{.id = "c/d#9", .number = 9});
  // The pending branch is not counted as failing, so the row reads "1 failing".
  pulse.mainCI = {GitHubRepoCI{.repo = "a/b", .ci = CIState::pending}, GitHubRepoCI{.repo = "c/d", .ci = CIState::failure}};
  rig.s.state.githubPulse = pulse;
  rig.draw(github);
  EXPECT_EQ(rig.card.shown, CardRoute::githubPulse);
  for (const char* shown : {"GitHub", "12.3k", "My PRs", "5 · 2 failing", "To review", "1", "Default branch CI", "1 failing"})
    EXPECT_TRUE(tw_test::drew(shown)) << shown << "\n" << tw_test::drawn_text();
  // With stats present the pulse card's heading shows the stars in place of this word.
  EXPECT_FALSE(tw_test::drew("Overview"));
  // Each row opens its section of the detail.
  const std::pair<float, GitHubDetailSection> rows[] = {{A.y + 31 + 8, GitHubDetailSection::myPRs},
                                                        {A.y + 51 + 8, GitHubDetailSection::toReview},
                                                        {A.y + 71 + 8, GitHubDetailSection::mainCI},
                                                        {A.y + 10 + 7, GitHubDetailSection::activity}};
  for (const auto& [y, section] : rows) {
    // Flag and section are both put back before each click, so what is checked comes from this
    // click and not the one before.
    rig.card.showingDetail = false;
    rig.card.githubSection = GitHubDetailSection::myPRs;
    // The activity section opens from the heading near the left side, at x = 181; the other three
    // open from their rows, at x = 564.
    rig.click({section == GitHubDetailSection::activity ? A.x + 108 + 13 + 60 : B.x - 60, y}, github);
    EXPECT_TRUE(rig.card.showingDetail) << int(section);
    EXPECT_EQ(rig.card.githubSection, section);
  }
  // No stats and no calendar: "Overview", which opens nothing.
  rig.s.state.githubStats.reset();
  // The stats were just removed, so the heading has nothing to lead to.
  rig.card.showingDetail = false;
  rig.draw(github);
  EXPECT_TRUE(tw_test::drew("Overview"));
  rig.click({A.x + 108 + 13 + 60, A.y + 10 + 7}, github);
  EXPECT_FALSE(rig.card.showingDetail);
}

// Lists the sections, activates their rows by pointer and by index, and counts how often a refresh
// is asked for.
TEST(ServiceCards, GitHubDetailListsTheSectionAndOpensOnlyGitHubPages) {
  Rig rig;
  int refreshes = 0;
  // Counts calls with an age of 60 and no others, so a changed limit shows up as a missing
  // refresh.
  rig.cards.refreshGitHubIfStale = [&](double age) { refreshes += age == 60; };
  const AgentTask github = pill("integration_github");
  GitHubPulse pulse;
  // The first address is on github.com. The second has that name only in its path, and the third
  // is on another host under it. A repository without an owner, "solo", keeps its name whole.
  pulse.myPRs = {GitHubPR{.id = "owner/api#42", .title = "Fix the login", .url = "https://github.com/owner/api/pull/42",
                          .repo = "owner/api", .number = 42, .ci = CIState::success},
                 GitHubPR{.id = "solo#7", .title = "Draft idea", .url = "https://evil.example/github.com/pull/7",
                          .repo = "solo", .number = 7, .isDraft = true},
                 GitHubPR{.id = "owner/web#3", .title = "Style", .url = "https://gist.github.com/x", .repo = "owner/web", .number = 3}};
  pulse.mainCI = {GitHubRepoCI{.repo = "owner/api", .url = "https://github.com/owner/api/", .branch = "main", .ci = CIState::success},
                  GitHubRepoCI{.repo = "owner/web", .url = "https://github.com/owner/web", .branch = "trunk", .ci = CIState::unknown}};
  rig.s.state.githubPulse = pulse;
  rig.draw(github);
  // `draw` may take many frames, but the card asks once when it appears and not on each of them.
  EXPECT_EQ(refreshes, 1) << "the pulse card coming into view";
  rig.card.githubSection = GitHubDetailSection::myPRs;
  rig.card.showingDetail = true;
  rig.draw(github);
  EXPECT_EQ(rig.card.shown, CardRoute::githubDetail);
  EXPECT_EQ(refreshes, 2) << "opening the detail asks for a stale pulse";
  // The card writes the number of rows into the state, and an empty section resets it to 0 further
  // down.
  EXPECT_EQ(rig.s.state.cardItemCount, 3);
  for (const char* shown : {"My PRs", "api#42", "Fix the login", "solo#7", "Draft idea", "Draft", "web#3"})
    EXPECT_TRUE(tw_test::drew(shown)) << shown << "\n" << tw_test::drawn_text();
  // Taps and the keyboard open GitHub's own pages only.
  const float rows = A.y + 10 + 15 + 4;
  for (int i = 0; i < 3; ++i) rig.click({B.x - 40, rows + i * 20.0f + 10}, github);
  EXPECT_EQ(rig.opened, std::vector<std::string>{"https://github.com/owner/api/pull/42"});
  rig.opened.clear();
  // Index 5 is past the three rows and must open nothing, just as 1 and 2 do because of their
  // addresses.
  for (int i : {0, 1, 2, 5}) {
    rig.card.pendingActivation = i;
    rig.draw(github);
  }
  EXPECT_EQ(rig.opened, std::vector<std::string>{"https://github.com/owner/api/pull/42"});
  EXPECT_EQ(refreshes, 2) << "once per opening";
  // The default branches: Actions pages, the word only for a known state.
  rig.opened.clear();
  // Changing the section while the detail is open needs no closing first.
  rig.card.githubSection = GitHubDetailSection::mainCI;
  rig.draw(github);
  for (const char* shown : {"Default branch CI", "api", "main", "passing", "web", "trunk"})
    EXPECT_TRUE(tw_test::drew(shown)) << shown << "\n" << tw_test::drawn_text();
  for (int i : {0, 1}) {
    rig.card.pendingActivation = i;
    rig.draw(github);
  }
  // The first repository's address ends in a slash and the second's does not; both give a single
  // slash before "actions".
  EXPECT_EQ(rig.opened, (std::vector<std::string>{"https://github.com/owner/api/actions", "https://github.com/owner/web/actions"}));
  // An empty section, then Escape goes back to the pulse card.
  rig.card.githubSection = GitHubDetailSection::toReview;
  rig.draw(github);
  EXPECT_TRUE(tw_test::drew("Nothing here"));
  EXPECT_EQ(rig.s.state.cardItemCount, 0);
  // The key is down for this one frame, and the frame is drawn through `body` so that the rig's
  // clock moves on as well.
  rig.frames.key(ImGuiKey_Escape, [&] {
    rig.body(github);
    return 0;
  });
  EXPECT_FALSE(rig.card.showingDetail);
  rig.draw(github);
  EXPECT_EQ(rig.card.shown, CardRoute::githubPulse);
}

// Opens the activity section before its calendar has arrived, then fills it and tests hovering,
// clicking and the profile link.
TEST(ServiceCards, GitHubActivityNamesTheDayUnderThePointerAndLinksTheProfile) {
  Rig rig;
  int activityRefreshes = 0;
  // Counts only requests with an age of 300 seconds.
  rig.cards.refreshGitHubActivityIfStale = [&](double age) { activityRefreshes += age == 300; };
  const AgentTask github = pill("integration_github");
  GitHubPulse pulse;
  pulse.login = "ada";
  rig.s.state.githubPulse = pulse;
  rig.card.githubSection = GitHubDetailSection::activity;
  rig.card.showingDetail = true;
  rig.draw(github);
  EXPECT_EQ(rig.card.shown, CardRoute::githubDetail);
  EXPECT_TRUE(tw_test::drew("Activity"));
  EXPECT_TRUE(tw_test::drew("Loading")) << tw_test::drawn_text();
  EXPECT_EQ(activityRefreshes, 1) << "coming on screen asks for a calendar older than five minutes";

  // 30 weeks: the last 23 are drawn, the newest on the right.
  GitHubActivity activity;
  activity.total = 1234;
  // The names and counts show which square was hit: week 7, day 2 is "w7d2" with 7 + 2 = 9
  // contributions.
  for (int w = 0; w < 30; ++w) {
    std::vector<ContributionDay> week;
    for (int d = 0; d < 7; ++d) week.push_back({"w" + std::to_string(w) + "d" + std::to_string(d), w + d, (w + d) % 5, d});
    activity.weeks.push_back(week);
  }
  rig.s.state.githubActivity = activity;
  rig.s.state.githubStats = GitHubStats{.totalRepos = 42, .totalStars = 9};
  rig.draw(github);
  EXPECT_TRUE(tw_test::drew("1,234 past year · 42 repos")) << tw_test::drawn_text();
  // The calendar's arrival must not ask for another refresh.
  EXPECT_EQ(activityRefreshes, 1);
  const float top = A.y + 4 + 6 + 15 + 5;
  // Of 30 weeks the last 23 are drawn, so the leftmost column is week 30 - 23 = 7. Squares are 8.5
  // apart, and 3.5 reaches into one: two rows down from top = 30 gives y = 50.5.
  const ImVec2 firstShown{A.x + 108 + 3.5f, top + 2 * 8.5f + 3.5f};  // week 7, Tuesday
  // The pointer over a square names its day; leaving clears it.
  ImGui::GetIO().MousePos = firstShown;
  // Drawn twice, so that a hover noticed while the squares are drawn has a further frame to reach
  // the header.
  rig.draw(github);
  rig.draw(github);
  EXPECT_TRUE(tw_test::drew("w7d2 · 9 contributions")) << tw_test::drawn_text();
  ImGui::GetIO().MousePos = {B.x - 20, B.y - 10};
  rig.draw(github);
  rig.draw(github);
  EXPECT_TRUE(tw_test::drew("1,234 past year")) << tw_test::drawn_text();
  // A click on the hovered day clears the header back to the totals.
  rig.click(firstShown, github);
  // `click` ends by moving the pointer far outside the window, so no day is hovered in this frame.
  rig.draw(github);
  EXPECT_TRUE(tw_test::drew("1,234 past year")) << tw_test::drawn_text();
  // The header opens the profile on github.com.
  rig.click({B.x - 12 - 20, A.y + 4 + 6 + 7}, github);
  EXPECT_EQ(rig.opened, std::vector<std::string>{"https://github.com/ada"});
  // A login with path parts may open nothing or stay on github.com; either result is accepted
  // below.
  rig.s.state.githubPulse->login = "../evil.example";
  rig.opened.clear();
  rig.click({B.x - 12 - 20, A.y + 4 + 6 + 7}, github);
  EXPECT_TRUE(rig.opened.empty() || rig.opened.front().starts_with("https://github.com/"));
  // Escape leaves it, as the back control does.
  rig.frames.key(ImGuiKey_Escape, [&] {
    rig.body(github);
    return 0;
  });
  EXPECT_FALSE(rig.card.showingDetail);
}

// Checks which addresses count as GitHub pages by their host. Letter case, a user and a port make
// no difference, while a subdomain, a longer name that starts with github.com, or the name inside
// the path do not count.
TEST(ServiceCards, GitHubPagesAreGitHubsHostOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://github.com/o/r/pull/1", true},  {"http://github.com/o", true},
      {"https://github.com", true},             {"https://gist.github.com/x", false},
      {"https://github.com.evil.example/", false}, {"https://GitHub.com/o", true},
      {"https://evil.example/github.com", false}, {"javascript:github.com", false},
      // The host is the one the page is fetched from: after a user, before a port.
      {"https://user@github.com/o", true},      {"https://github.com:443/o", true},
      {"https://github.com@evil.example/", false}, {"https://[::1]/github.com", false},
      // A browser reads a backslash as "/": its host would be evil.example.
      {"https://evil.example\\@github.com/", false}, {"", false}};
  // Checks only whether a page is given, not the address that comes back.
  for (const auto& [url, ok] : cases) EXPECT_EQ(githubPage(url).has_value(), ok) << url;
}

}  // namespace
}  // namespace pemma
