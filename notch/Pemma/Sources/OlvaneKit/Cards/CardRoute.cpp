/*
 * Chooses which card content a pill gets, from its id, its task's state and steps, the detail flag
 * and a callback that tells which cards are ready. routeCard tests the candidates from the most
 * specific to the most general and returns the first that holds, so the order of its tests is the
 * priority. A service whose card is not ready drops through to the agent session test and then to
 * the fallback, which needs no condition. No state is kept between calls.
 */
#include "CardRoute.hpp"

#include "../Pills/PillCatalog.hpp"

namespace pemma {

std::string_view name(CardRoute route) {
  // Without a default case, compilers can warn when a new route is missing here. The return after
  // the switch covers values outside the enumeration.
  switch (route) {
    case CardRoute::n8nDetail: return "n8nDetail";
    case CardRoute::vercelDetail: return "vercelDetail";
    case CardRoute::vercelList: return "vercelList";
    case CardRoute::resend: return "resend";
    case CardRoute::githubDetail: return "githubDetail";
    case CardRoute::githubPulse: return "githubPulse";
    case CardRoute::githubStats: return "githubStats";
    case CardRoute::stripe: return "stripe";
    case CardRoute::calcom: return "calcom";
    case CardRoute::notion: return "notion";
    case CardRoute::music: return "music";
    case CardRoute::crypto: return "crypto";
    case CardRoute::raruridida: return "raruridida";
    case CardRoute::portfolio: return "portfolio";
    case CardRoute::whatsapp: return "whatsapp";
    case CardRoute::mail: return "mail";
    case CardRoute::spotify: return "spotify";
    case CardRoute::agentSession: return "agentSession";
    case CardRoute::fallback: return "fallback";
  }
  return "fallback";
}

// Without a "#", find gives npos and substr keeps the whole id; "integration_github#2" becomes
// "integration_github".
std::string_view cardBaseId(std::string_view pillId) { return pillId.substr(0, pillId.find('#')); }

bool agentSessionActive(const AgentTask& task) {
  const PillDefinition* definition = PillCatalog::definition(task.id);
  // An id the catalogue doesn't know has no category to test, so it can't count as an agent
  // session.
  if (definition == nullptr) return false;
  if (definition->category != PillCategory::workspace && definition->category != PillCategory::agent) return false;
  // An idle task still counts while it has steps left to show.
  return task.state != BotState::idle || !task.steps.empty();
}

bool n8nHasActivity(const AgentTask& task) {
  return task.id == "integration_n8n" && !task.steps.empty() &&
         (task.state == BotState::error || task.state == BotState::finished);
}

CardRoute routeCard(const AgentTask& task, bool showingDetail, const CardReady& ready) {
  const std::string_view id = task.id;
  // An empty callback counts as nothing being ready, which leaves only the n8n detail, the agent
  // session and the fallback.
  auto has = [&](CardRoute route) { return ready && ready(route); };
  // Tested without asking `ready`; the task itself tells whether there is a run to show.
  if (showingDetail && n8nHasActivity(task)) return CardRoute::n8nDetail;
  if (id == "integration_vercel") {
    // The list is also the next choice when the detail is wanted but not ready.
    if (showingDetail && has(CardRoute::vercelDetail)) return CardRoute::vercelDetail;
    if (has(CardRoute::vercelList)) return CardRoute::vercelList;
  }
  if (id == "integration_resend" && has(CardRoute::resend)) return CardRoute::resend;
  if (id == "integration_github") {
    if (showingDetail && has(CardRoute::githubDetail)) return CardRoute::githubDetail;
    // The pulse wins over the stats when both are ready.
    if (has(CardRoute::githubPulse)) return CardRoute::githubPulse;
    if (has(CardRoute::githubStats)) return CardRoute::githubStats;
  }
  // The pills whose id alone names their card, in the router's order.
  struct Own {
    std::string_view id;
    CardRoute route;
  };
  static constexpr Own owns[] = {
      {"integration_stripe", CardRoute::stripe},       {"integration_calcom", CardRoute::calcom},
      {"integration_notion", CardRoute::notion},       {"integration_music", CardRoute::music},
      {"integration_crypto", CardRoute::crypto},       {"integration_raruridida", CardRoute::raruridida},
      {"integration_portfolio", CardRoute::portfolio}, {"integration_whatsapp", CardRoute::whatsapp},
      {"integration_mail", CardRoute::mail},           {"integration_spotify", CardRoute::spotify},
  };
  // An id matches at most one entry, so `ready` is asked no more than once here.
  for (const Own& own : owns)
    if (id == own.id && has(own.route)) return own.route;
  if (agentSessionActive(task)) return CardRoute::agentSession;
  return CardRoute::fallback;
}

}  // namespace pemma
