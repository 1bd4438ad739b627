#pragma once
// Which content fills the overview's left card for a catalogue pill: a
// service card of its own, one of the three detail views, the agent
// session's ticker, or the fallback card with the setup status and the
// actions. The choice is a pure function of the pill, the overview's detail
// flag and which cards have their data; the drawing lives in Pemma/Cards.

#include <functional>
#include <string_view>

#include "../Island/IslandModel.hpp"

namespace pemma {

/// The card contents, in the order the router tries them.
enum class CardRoute {
  n8nDetail,
  vercelDetail,
  vercelList,
  resend,
  githubDetail,
  githubPulse,
  githubStats,
  stripe,
  calcom,
  notion,
  music,
  crypto,
  raruridida,
  portfolio,
  whatsapp,
  mail,
  spotify,
  agentSession,
  fallback,
};

/// The route's name ("vercelList"), for logs and test messages.
std::string_view name(CardRoute route);

/// The pill id up to its first "#" (all of it without one).
std::string_view cardBaseId(std::string_view pillId);

/// A catalogue pill of where the user codes or of an agent that is busy or
/// has steps to show.
bool agentSessionActive(const AgentTask& task);

/// The n8n pill with a finished or failed run and at least one step.
bool n8nHasActivity(const AgentTask& task);

/// Whether a route's card is built into this program and its data is there
/// (the Vercel list is not empty, Stripe has loaded, a pulse exists, ...).
/// The router asks it only for the routes of the pill's own id; it is not
/// asked for the n8n detail, the agent session or the fallback.
using CardReady = std::function<bool(CardRoute)>;

/// The content for `task`: the first route that holds, in `CardRoute`'s
/// order. The detail routes hold only while `showingDetail`; when a detail
/// stops holding the card falls through with the flag still set.
CardRoute routeCard(const AgentTask& task, bool showingDetail, const CardReady& ready);

}  // namespace pemma
