// The overview's card for a catalogue pill in headless frames: the router's
// choice drawn through the registry, the fallback header, the agent
// session's ticker, the detail flag and the keyboard rows a card offers.

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Cards/FallbackCard.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/Ticker.hpp>

#include <OlvaneKit/Shared/Bus.hpp>

#include <Pemma/Demo/DemoEngine.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

using pemma_test::ScreenFrames;
using pemma_test::ScreenState;

const ImVec2 A{0, 0};
// The card area's lower right corner; with A at the origin the card is 624 wide and 98 high.
const ImVec2 B{624, 98};

// The name is built from the id so that a title taken from the task differs from one taken from
// the catalogue. With the defaults, idle and without steps, a pill gives the router no session to
// show.
AgentTask pill(std::string id, BotState state = BotState::idle, std::vector<std::string> steps = {}) {
  AgentTask t;
  t.id = std::move(id);
  t.name = "Task " + t.id;
  t.color = "#2EC4A0";
  t.state = state;
  t.steps = std::move(steps);
  t.isIntegration = true;
  return t;
}

// Keeps one card, registry and ticker across frames, because the tests depend on what survives
// from one frame to the next: the detail flag, the route last shown and the time of the last
// refresh.
struct CardRig {
  ScreenFrames frames;
  ScreenState s;
  CardRegistry cards;
  IntegrationCard card;
  Ticker ticker;

  // Draws inside a frame that is already open. Clicks use it directly, since frames.click runs its
  // own frames, while draw() wraps it in a single one.
  std::optional<ScreenEvent> body(const AgentTask& task) {
    return drawIntegrationCard(ImGui::GetWindowDrawList(), A, B, card, cards, task, s.state, s.bus, &ticker);
  }
  std::optional<ScreenEvent> draw(const AgentTask& task) {
    // The ticker takes its steps from the task before the card is drawn, so the frame shows the
    // current task and not the one drawn before it.
    updateTicker(ticker, &task, 0);
    return frames.frame([&] { return body(task); });
  }
};

// The number after "#" does not change the title: "integration_claude#2" is still Claude Code. An
// id outside the catalogue falls back to the task's own name, here "Task integration_unknown".
TEST(IntegrationCard, FallbackHeaderNamesThePill) {
  struct Case {
    std::string id;
    std::string title, subtitle;
  };
  const Case cases[] = {
      {"integration_claude#2", "Claude Code", "Integration"},
      {"agent_gemini", "Gemini CLI", "Agent"},
      {"integration_stripe", "Stripe", "Integration"},
      {"ai_ollama", "Ollama", "Chat"},
      {"integration_unknown", "Task integration_unknown", "Integration"},
  };
  CardRig rig;
  for (const Case& c : cases) {
    const AgentTask task = pill(c.id);
    EXPECT_EQ(fallbackTitle(task), c.title);
    EXPECT_EQ(fallbackSubtitle(task), c.subtitle);
    rig.draw(task);
    EXPECT_EQ(rig.card.shown, CardRoute::fallback) << c.id;
    EXPECT_TRUE(tw_test::drew(c.title)) << c.id << "\n" << tw_test::drawn_text();
    EXPECT_TRUE(tw_test::drew(c.subtitle)) << c.id << "\n" << tw_test::drawn_text();
  }
}

TEST(IntegrationCard, ARegisteredCardDrawsOnlyWithItsData) {
  CardRig rig;
  // The first function tells whether the card has its data, the second draws it. While the first
  // returns false the router's choice is not drawn and the fallback header stands in.
  rig.cards.add(CardRoute::stripe, {[](const AgentTask&, const AppState& state) { return state.stripeLoaded; },
                                    [](CardFrame& f) { drawText(f.dl, {f.left(), f.a.y + 10}, 12, IM_COL32_WHITE, "Balance card"); }});
  const AgentTask stripe = pill("integration_stripe");
  rig.draw(stripe);
  EXPECT_EQ(rig.card.shown, CardRoute::fallback);
  EXPECT_FALSE(tw_test::drew("Balance card"));
  rig.s.state.stripeLoaded = true;
  rig.draw(stripe);
  EXPECT_EQ(rig.card.shown, CardRoute::stripe);
  EXPECT_TRUE(tw_test::drew("Balance card")) << tw_test::drawn_text();
  // The registered card replaces the fallback whole, so the header's title must be gone as well.
  EXPECT_FALSE(tw_test::drew("Stripe"));
  // The host's own contents cannot be replaced.
  rig.cards.add(CardRoute::fallback, {nullptr, [](CardFrame&) {}});
  // The add above is ignored, not stored: looking the route up still finds nothing.
  EXPECT_EQ(rig.cards.find(CardRoute::fallback), nullptr);
}

TEST(IntegrationCard, AgentSessionShowsTickerAndCounter) {
  CardRig rig;
  AgentTask task = pill("agent_gemini", BotState::working, {"Reading main.cpp", "Editing main.cpp", "Running tests"});
  // The index counts from zero and the counter from one, so index 1 of three steps shows "2/3"
  // beside the second step, "Editing main.cpp".
  task.stepIndex = 1;
  rig.draw(task);
  EXPECT_EQ(rig.card.shown, CardRoute::agentSession);
  EXPECT_TRUE(tw_test::drew("2/3")) << tw_test::drawn_text();
  EXPECT_TRUE(tw_test::drew("Editing main.cpp")) << tw_test::drawn_text();
  // One step: the ticker without a counter.
  AgentTask one = pill("agent_gemini", BotState::idle, {"Reading main.cpp"});
  rig.draw(one);
  EXPECT_EQ(rig.card.shown, CardRoute::agentSession);
  EXPECT_FALSE(tw_test::drew("1/1"));
}

// A card asks for the detail while it is being drawn, so its own text is already in that frame.
// Each change is therefore checked one frame after the request, with the flag lowered again so
// that the request is made once.
TEST(IntegrationCard, DetailFlagOpensAndClosesFromTheCards) {
  CardRig rig;
  bool openNext = false, closeNext = false;
  // A null first function means the card needs no data before it may draw. The flags are captured
  // by reference, which lets the test steer cards that are already registered.
  rig.cards.add(CardRoute::vercelList, {nullptr, [&](CardFrame& f) {
                                          drawText(f.dl, {f.left(), f.a.y + 10}, 12, IM_COL32_WHITE, "List");
                                          if (openNext) f.openDetail();
                                        }});
  rig.cards.add(CardRoute::vercelDetail, {nullptr, [&](CardFrame& f) {
                                            drawText(f.dl, {f.left(), f.a.y + 10}, 12, IM_COL32_WHITE, "Detail");
                                            if (closeNext) f.closeDetail();
                                          }});
  const AgentTask vercel = pill("integration_vercel");
  rig.draw(vercel);
  EXPECT_TRUE(tw_test::drew("List"));
  openNext = true;
  rig.draw(vercel);
  openNext = false;
  rig.draw(vercel);
  EXPECT_TRUE(rig.card.showingDetail);
  EXPECT_TRUE(tw_test::drew("Detail"));
  closeNext = true;
  rig.draw(vercel);
  closeNext = false;
  rig.draw(vercel);
  EXPECT_FALSE(rig.card.showingDetail);
  EXPECT_TRUE(tw_test::drew("List"));
}

TEST(IntegrationCard, KeyboardRowsArePublishedAndTheOpenReachesTheCard) {
  ScreenFrames frames;
  ScreenState s;
  std::vector<int> opened;
  CardRegistry cards;
  // The screens hold a plain pointer to this local registry, so it has to live as long as frames
  // are drawn with it.
  s.screens.card.registry = &cards;
  cards.add(CardRoute::crypto, {nullptr, [&](CardFrame& f) {
                                                    // The card publishes its number of rows on each
                                                    // frame; the host carries it into cardItemCount,
                                                    // which the keyboard selection works with.
                                                    f.items = 3;
                                                    // Empty except in the frame that delivers an
                                                    // activation, so it is tested before it is read.
                                                    if (f.activate) opened.push_back(*f.activate);
                                                  }});
  s.state.tasks = {pill("integration_crypto")};
  s.state.focusId = "integration_crypto";
  s.state.view = IslandView::overview;
  auto draw = [&] {
    return frames.frame([&] {
      return drawIslandScreen(s.screens, s.state, s.bus, ImGui::GetWindowDrawList(), A, B);
    });
  };
  draw();
  EXPECT_EQ(s.state.cardItemCount, 3);
  s.state.cardSelection = 2;
  // Nothing opens at this point: the selected row is kept and handed to the card when it is next
  // drawn.
  activateCardSelection(s.screens, s.state);
  draw();
  draw();
  // Two frames were drawn after one activation, yet row 2 was opened once, so the request is used
  // up by the first frame that delivers it.
  EXPECT_EQ(opened, std::vector<int>{2});
  // A pill that is no catalogue pill still shows its session.
  AgentTask session = pill("agent_codex#4", BotState::working, {"Planning"});
  session.isIntegration = false;
  s.state.tasks = {session};
  s.state.focusId = session.id;
  draw();
  // The three rows of the crypto card must not linger, or the keyboard would move through rows
  // that the session does not have.
  EXPECT_EQ(s.state.cardItemCount, 0);
  EXPECT_TRUE(tw_test::drew("Planning")) << tw_test::drawn_text();
}

/// Clicks the centre of the drawn text `title` in the last frame (small
/// text is read with gaps between glyphs, and the test font has no "…").
template <typename Draw>
void clickText(ScreenFrames& frames, std::string title, Draw draw) {
  // Applied to both the title and the drawn run, so that gaps and missing glyphs cannot make equal
  // texts differ.
  auto squeeze = [](std::string text) {
    std::erase(text, ' ');
    std::erase(text, '?');  // a glyph the test font lacks
    return text;
  };
  // The ellipsis takes several bytes in UTF-8, so its whole length is cut off: "Settings…" is
  // looked for as "Settings".
  if (title.ends_with("…")) title.resize(title.size() - std::string("…").size());
  std::optional<float> x;
  float y = 0;
  std::string runs;
  // The title starts or ends a run (buttons in a row join into one run).
  for (const auto& r : tw_test::drawn_runs()) {
    runs += r.text + "\n";
    // The first match wins; the loop goes on just to collect the remaining runs for the failure
    // message.
    if (x) continue;
    // Four pixels inside the run's edge lands on the wanted button even when other buttons share
    // the run: the left edge when the title starts it, the right edge when it ends it.
    if (squeeze(r.text).starts_with(squeeze(title))) x = r.box.Min.x + 4;
    else if (squeeze(r.text).ends_with(squeeze(title))) x = r.box.Max.x - 4;
    // Runs before the match write this too, but runs after it are skipped above, so the value left
    // is the matching run's.
    y = r.centre().y;
  }
  // A failed ASSERT returns from this helper alone; the calling test goes on, and its log check
  // then fails as well.
  ASSERT_TRUE(x) << title << "\n" << runs;
  frames.click(*x, y, [&] {
    draw();
    return 0;
  });
}

TEST(IntegrationCard, FallbackButtonsActThroughTheCardServices) {
  CardRig rig;
  std::vector<std::string> log;
  // The services are replaced by functions that write what they were asked into the log, so a
  // click is judged by the service it reached and the argument it passed, and no program or page
  // is opened.
  CardServices& services = rig.card.services;
  // Only Stripe has a key here, which is why its rows expect "Connected" and the GitHub row "Key
  // not configured".
  services.secret = [](const std::string& account) -> std::optional<std::string> {
    if (account == "stripe-api-key") return "sk_test_123";
    return std::nullopt;
  };
  services.relayInstalled = [](std::string_view base) { return base == "agent_gemini"; };
  // Codex alone counts as installed, so its pill offers to open the app while the Hermes pill
  // falls back to the settings.
  services.appInstalled = [](const std::string& id) { return id == "codex.desktop"; };
  services.launchApp = [&](const std::string& id) { log.push_back("launch " + id); };
  services.openWeb = [&](const std::string& url) { log.push_back("web " + url); };
  services.openInTarnwick = [&](const AgentTask& t) { log.push_back("tarnwick " + t.id); };
  services.activateHost = [&](const AgentTask& t) { log.push_back("host " + t.hostApp.value_or("")); };
  services.chatWith = [&](ChatProvider p) { log.push_back("chat " + std::string(info(p).rawValue)); };
  rig.cards.refreshStripe = [&](const std::string& key) { log.push_back("stripe " + key); };
  rig.cards.refreshCalcom = [&] { log.push_back("calcom"); };
  const int token = rig.s.bus.observe(lumkin::openFullSettings, [&](const BusObject& o) {
    // std::get throws if the message carries anything but a string, so a wrong kind of payload
    // fails the test too.
    log.push_back("settings " + std::get<std::string>(o));
  });

  AgentTask hosted = pill("integration_claude");
  // The host is what sets this pill apart from the plain Claude one in the table: it turns "Open
  // in tarnwick" into a button for the terminal itself.
  hosted.hostApp = "org.gnome.Terminal";
  AgentTask stripe = pill("integration_stripe");
  stripe.name = "Stripe";
  struct Case {
    AgentTask task;
    std::string status;
    std::string button;
    std::string done;
  };
  // An empty button stands for a card that must offer no settings button. The Stripe pill appears
  // twice because its card has two buttons, and each row clicks one.
  const Case cases[] = {
      {pill("agent_codex#2"), "Hooks not installed", "Open Codex", "launch codex.desktop"},
      {pill("agent_gemini"), "Hooks installed", "", ""},
      {pill("agent_hermes"), "Hooks not installed", "Settings…", "settings agents"},
      {pill("integration_claude"), "Hooks not installed", "Open in tarnwick", "tarnwick integration_claude"},
      {hosted, "Hooks not installed", "Open GNOME Terminal", "host org.gnome.Terminal"},
      {stripe, "Connected · loading", "Refresh", "stripe sk_test_123"},
      {stripe, "Connected · loading", "Open Stripe", "web https://dashboard.stripe.com/payments"},
      {pill("integration_github"), "Key not configured", "Settings…", "settings integrations"},
      {pill("ai_ollama"), "Not connected", "Settings…", "settings chat"},
  };
  for (const Case& c : cases) {
    // clickText looks for the button in the last frame drawn, so the card has to be drawn once
    // before the click.
    rig.draw(c.task);
    log.clear();  // what coming into view asked for is another test's
    EXPECT_TRUE(tw_test::drew(c.status)) << c.task.id << "\n" << tw_test::drawn_text();
    if (c.button.empty()) {
      EXPECT_FALSE(tw_test::drew("Settings…")) << c.task.id;
      continue;
    }
    clickText(rig.frames, c.button, [&] { rig.body(c.task); });
    // Comparing the whole log shows that the click reached one service, once, and no other.
    EXPECT_EQ(log, std::vector<std::string>{c.done}) << c.task.id;
  }
  // In demo mode the Stripe refresh asks nothing.
  DemoEngine::isPollerPaused = true;
  rig.draw(pill("integration_stripe"));
  log.clear();
  clickText(rig.frames, "Refresh", [&] { rig.body(pill("integration_stripe")); });
  // The flag is static and outlives the test, so it is lowered before anything is checked; left
  // up, it would silence Stripe in the tests that follow.
  DemoEngine::isPollerPaused = false;
  EXPECT_TRUE(log.empty());
  // The n8n run's chip opens its detail.
  const AgentTask run = pill("integration_n8n", BotState::finished, {"Nightly sync", "Imported 12 rows"});
  rig.draw(run);
  // The chip carries the run's first step as its text, so that is what gets clicked.
  clickText(rig.frames, "Nightly sync", [&] { rig.body(run); });
  EXPECT_TRUE(rig.card.showingDetail);
  // The observer writes into the local log, so it is removed before that log goes away.
  rig.s.bus.remove(token);
}

TEST(IntegrationCard, FeedsRefreshWhenTheirCardComesIntoView) {
  CardRig rig;
  // The card reads this variable through the service below, so adding to it moves the card's clock
  // without waiting.
  Instant now = instantFromUnix(1'800'000'000);
  rig.card.services.now = [&] { return now; };
  rig.card.services.secret = [](const std::string& account) -> std::optional<std::string> {
    if (account == "stripe-api-key") return "sk_live_9";
    return std::nullopt;
  };
  std::vector<std::string> log;
  rig.cards.refreshStripe = [&](const std::string& key) { log.push_back("stripe " + key); };
  rig.cards.refreshCalcom = [&] { log.push_back("calcom"); };
  // The age is logged as well: "github 60" means the card asked for a refresh if the data is older
  // than sixty seconds.
  rig.cards.refreshGitHubIfStale = [&](double age) { log.push_back("github " + std::to_string(int(age))); };
  const AgentTask stripe = pill("integration_stripe"), calcom = pill("integration_calcom"), github = pill("integration_github");
  const AgentTask claude = pill("integration_claude");
  auto away = [&] { rig.frames.frame([] { return 0; }); };  // a frame without the card

  rig.draw(stripe);
  rig.draw(stripe);
  EXPECT_EQ(log, std::vector<std::string>{"stripe sk_live_9"}) << "once on coming into view, not every frame";
  // A change of pill counts as coming into view by itself, with no empty frame in between. The
  // Claude pill has no feed and adds nothing to the log.
  rig.draw(calcom);
  rig.draw(github);
  rig.draw(claude);
  EXPECT_EQ(log, (std::vector<std::string>{"stripe sk_live_9", "calcom", "github 60"}));
  log.clear();
  // Back within the minute: Stripe and Cal.com wait, GitHub keeps its own age.
  now += std::chrono::seconds(30);
  away();
  rig.draw(stripe);
  rig.draw(calcom);
  rig.draw(github);
  // GitHub is asked each time its card appears, since the callee decides by the age whether to
  // fetch. The other two are held back here, 30 seconds after their last refresh.
  EXPECT_EQ(log, std::vector<std::string>{"github 60"});
  log.clear();
  // The island opens on the Stripe pill again a minute later.
  now += std::chrono::seconds(61);
  away();
  // The clock now stands 91 seconds after the first Stripe refresh, so the minute is over.
  rig.draw(stripe);
  EXPECT_EQ(log, std::vector<std::string>{"stripe sk_live_9"});
  log.clear();
  // Demo mode asks nothing of Stripe.
  now += std::chrono::seconds(120);
  DemoEngine::isPollerPaused = true;
  away();
  // The minute has passed again, so the silence comes from demo mode and not from the gate.
  rig.draw(stripe);
  DemoEngine::isPollerPaused = false;
  EXPECT_TRUE(log.empty());
}

TEST(IntegrationCard, RefreshGateLetsOneThroughPerMinuteAndFeed) {
  EXPECT_EQ(focusFeed("integration_stripe"), FocusFeed::stripe);
  EXPECT_EQ(focusFeed("integration_calcom"), FocusFeed::calcom);
  EXPECT_EQ(focusFeed("integration_github"), FocusFeed::github);
  // A numbered copy of a pill has no feed of its own, unlike the plain id.
  EXPECT_EQ(focusFeed("integration_stripe#2"), FocusFeed::none);
  RefreshGate gate;
  const Instant t0 = instantFromUnix(1000);
  EXPECT_TRUE(gate.pass(FocusFeed::stripe, t0));
  // A refused try does not restart the minute: after passing at 0 and being refused at 59, Stripe
  // passes again at exactly 60.
  EXPECT_FALSE(gate.pass(FocusFeed::stripe, t0 + std::chrono::seconds(59)));
  // Each feed keeps its own time, so Stripe's recent pass does not hold Cal.com back.
  EXPECT_TRUE(gate.pass(FocusFeed::calcom, t0 + std::chrono::seconds(59)));
  EXPECT_TRUE(gate.pass(FocusFeed::stripe, t0 + std::chrono::seconds(60)));
  // The last pass was at t0 plus 60 seconds, so this time lies before it. It is let through;
  // otherwise the feed would stand still until the clock had caught up.
  EXPECT_TRUE(gate.pass(FocusFeed::stripe, t0 - std::chrono::hours(1))) << "a clock that went back";
  // Refused although nothing passed for it before: a pill without a feed must not start a refresh.
  EXPECT_FALSE(gate.pass(FocusFeed::none, t0));
}

}  // namespace
}  // namespace pemma
