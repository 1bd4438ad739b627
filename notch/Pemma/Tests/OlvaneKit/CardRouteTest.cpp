// The left card's router: which content a catalogue pill shows from its id,
// its state, the detail flag and which cards have their data.

#include <OlvaneKit/Cards/CardRoute.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace pemma {
namespace {

// Builds a catalogue pill for the tables below. An id with no state and no steps gives an idle
// pill, the quietest input the router can get.
AgentTask pill(std::string id, BotState state = BotState::idle, std::vector<std::string> steps = {}) {
  AgentTask t;
  t.id = std::move(id);
  // Reads t.id and not the parameter, which has already been moved from.
  t.name = t.id;
  t.state = state;
  t.steps = std::move(steps);
  // Set for the agent_ and ai_ ids too, so the different routes those rows expect cannot come from
  // this flag.
  t.isIntegration = true;
  return t;
}

// Each row gives routeCard a pill, the detail flag and a callback that says yes for the routes in
// ready. Where several routes of one pill could hold, the order in which the router tries them
// decides, so reordering them changes these results.
TEST(CardRoute, FirstHoldingRouteWins) {
  using R = CardRoute;
  // Holds the routes that depend on a card having its data. n8nDetail, agentSession and fallback
  // are left out because they are reached without a yes from the callback: their rows pass even
  // with an empty ready set.
  const std::set<R> all = {R::vercelDetail, R::vercelList, R::resend,    R::githubDetail, R::githubPulse,
                           R::githubStats,  R::stripe,     R::calcom,    R::notion,       R::music,
                           R::crypto,       R::raruridida, R::portfolio, R::whatsapp,     R::mail,
                           R::spotify};
  struct Case {
    const char* what;
    AgentTask task;
    bool detail;
    std::set<R> ready;
    R route;
  };
  // Rows come in groups that change one input at a time. For GitHub with the detail open, all
  // gives githubDetail; with only githubStats ready, the detail and pulse routes do not hold and
  // the router ends at githubStats; with nothing ready it ends at fallback. The n8n rows need the
  // exact id, the open detail, a finished or failed state and at least one step, and dropping any
  // of these gives fallback.
  const Case cases[] = {
      {"n8n finished with a step, detail open", pill("integration_n8n", BotState::finished, {"Sync"}), true, {}, R::n8nDetail},
      {"n8n failed with a step, detail open", pill("integration_n8n", BotState::error, {"Sync"}), true, {}, R::n8nDetail},
      {"n8n finished, detail closed", pill("integration_n8n", BotState::finished, {"Sync"}), false, {}, R::fallback},
      {"n8n working never shows its detail", pill("integration_n8n", BotState::working, {"Sync"}), true, {}, R::fallback},
      {"n8n finished without steps", pill("integration_n8n", BotState::finished), true, {}, R::fallback},
      {"a suffixed n8n id is not the n8n pill", pill("integration_n8n#2", BotState::finished, {"Sync"}), true, {}, R::fallback},
      {"Vercel detail open", pill("integration_vercel"), true, all, R::vercelDetail},
      {"Vercel list", pill("integration_vercel"), false, all, R::vercelList},
      {"Vercel without deployments", pill("integration_vercel"), true, {}, R::fallback},
      {"Resend with mail", pill("integration_resend"), false, all, R::resend},
      {"Resend without mail", pill("integration_resend"), false, {}, R::fallback},
      {"GitHub detail open", pill("integration_github"), true, all, R::githubDetail},
      {"GitHub pulse", pill("integration_github"), false, all, R::githubPulse},
      {"GitHub stats only, detail open", pill("integration_github"), true, {R::githubStats}, R::githubStats},
      {"GitHub with nothing", pill("integration_github"), true, {}, R::fallback},
      {"Stripe loaded", pill("integration_stripe"), false, all, R::stripe},
      {"Stripe not loaded", pill("integration_stripe"), false, {R::calcom, R::vercelList}, R::fallback},
      {"Cal.com loaded", pill("integration_calcom"), true, all, R::calcom},
      {"Notion loaded", pill("integration_notion"), false, all, R::notion},
      {"Apple Music active", pill("integration_music"), false, {R::music}, R::music},
      {"Apple Music idle", pill("integration_music"), false, {}, R::fallback},
      {"crypto", pill("integration_crypto"), false, all, R::crypto},
      {"Raruridida", pill("integration_raruridida"), false, all, R::raruridida},
      {"portfolio", pill("integration_portfolio"), false, all, R::portfolio},
      {"WhatsApp", pill("integration_whatsapp"), false, all, R::whatsapp},
      {"Mail with data", pill("integration_mail"), false, all, R::mail},
      {"Spotify", pill("integration_spotify"), false, all, R::spotify},
      {"Spotify's card not built", pill("integration_spotify"), false, {}, R::fallback},
      {"another pill's card is not borrowed", pill("integration_stripe"), false, {R::crypto, R::resend}, R::fallback},
      {"agent idle without steps", pill("agent_gemini"), false, all, R::fallback},
      {"agent with one step", pill("agent_gemini", BotState::idle, {"Reading"}), false, all, R::agentSession},
      {"agent working", pill("agent_codex#2", BotState::working), false, {}, R::agentSession},
      {"Claude Code thinking", pill("integration_claude", BotState::thinking), false, {}, R::agentSession},
      {"a chat provider never shows the ticker", pill("ai_anthropic", BotState::working, {"a", "b"}), false, all, R::fallback},
      {"a service pill with steps is no session", pill("integration_resend", BotState::working, {"a"}), false, {}, R::fallback},
      {"an unknown id", pill("integration_unknown", BotState::working, {"a"}), true, all, R::fallback},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so the check after the call sees only the questions asked for this pill.
    std::vector<R> asked;
    // The callback both records the question and answers it from the row's ready set.
    const R got = routeCard(c.task, c.detail, [&](R r) {
      asked.push_back(r);
      return c.ready.contains(r);
    });
    // The row's description is printed on failure, since the loop otherwise gives the same source
    // line for each row.
    EXPECT_EQ(name(got), name(c.route)) << c.what;
    // The router asks only about the pill's own routes.
    for (R r : asked) EXPECT_NE(r, R::fallback) << c.what;
  }
}

// A null callback counts as no for a route that needs data, so crypto ends at fallback. The
// working agent still gets its session, because that route follows from the id and the state
// alone.
TEST(CardRoute, ARouteWithoutAnAnswerFallsThrough) {
  EXPECT_EQ(routeCard(pill("integration_crypto"), false, nullptr), CardRoute::fallback);
  EXPECT_EQ(routeCard(pill("agent_amp", BotState::working), false, nullptr), CardRoute::agentSession);
}

// The base id is what stands before the '#', so a second codex pill, agent_codex#2, is still
// treated as an agent in the table above, while integration_n8n#2 is not taken for the n8n pill.
TEST(CardRoute, BaseIdsAndPredicates) {
  EXPECT_EQ(cardBaseId("agent_codex#3"), "agent_codex");
  EXPECT_EQ(cardBaseId("agent_codex"), "agent_codex");
  // With nothing before the '#', the base id is empty and not the whole string.
  EXPECT_EQ(cardBaseId("#x"), "");
  // Waiting for approval counts as an active session even without steps.
  EXPECT_TRUE(agentSessionActive(pill("agent_cursor", BotState::approval)));
  EXPECT_FALSE(agentSessionActive(pill("ai_ollama", BotState::working)));
  // The agent_ prefix is not enough: the id must be one the predicate knows, whatever the state.
  EXPECT_FALSE(agentSessionActive(pill("agent_unknown", BotState::working)));
  // A step alone is no activity while n8n is idle; the rows above need finished or error beside
  // it.
  EXPECT_FALSE(n8nHasActivity(pill("integration_n8n", BotState::idle, {"x"})));
}

}  // namespace
}  // namespace pemma
