/*
 * Turns a task and a set of facts into what a pill's card says and offers: whether it is set up,
 * its dot colour, its label, the address it opens and its list of actions. isConfigured is the
 * base that the dot, label and actions build on, with refused access, errors and unreleased pills
 * taking precedence in the dot and the label. Nothing is fetched or stored here; what is not in
 * the task or the catalogue comes through the facts, whose callables may be empty. The actions are
 * only described, and the caller carries them out.
 */
#include "IntegrationStatus.hpp"

#include <OlvaneKit/Cards/CardRoute.hpp>
#include <OlvaneKit/HookServer/ClaudeHost.hpp>
#include <OlvaneKit/Mail/MailBackend.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include <Pemma/Screens/OpenTargets.hpp>

#include <algorithm>
#include <array>

namespace pemma {

namespace {

// Base ids of the agents whose setup is judged by an installed relay. isConfigured and statusLabel
// both use this list, so an id added here gets the hook wording too.
constexpr std::array<std::string_view, 10> HOOK_AGENTS{
    "integration_claude", "agent_cursor", "agent_codex", "agent_gemini", "agent_antigravity",
    "agent_copilot",      "agent_muse",   "agent_opencode", "agent_amp", "agent_hermes"};

// Ties a service's base id to the account name its key is looked up under and to the page its card
// opens.
struct KeyedService {
  std::string_view id;
  std::string_view account;
  std::string_view page;  ///< empty: the address comes from elsewhere
};

// The n8n entry has no page because integrationOpenURL answers for it before it reads this table.
constexpr std::array<KeyedService, 7> KEYED{{
    {"integration_resend", "resend-api-key", "https://resend.com/emails"},
    {"integration_n8n", "n8n-api-key", ""},
    {"integration_vercel", "vercel-token", "https://vercel.com/dashboard"},
    {"integration_github", "github-token", "https://github.com/"},
    {"integration_stripe", "stripe-api-key", "https://dashboard.stripe.com/payments"},
    {"integration_notion", "notion-api-key", "https://www.notion.so/"},
    {"integration_calcom", "calcom-api-key", "https://app.cal.com/bookings"},
}};

// The result points into the constant table, so it stays valid; null means the id is not a service
// with a key.
const KeyedService* keyedService(std::string_view base) {
  for (const KeyedService& s : KEYED)
    if (s.id == base) return &s;
  return nullptr;
}

// A lookup that is not set counts as no key, so the service shows as not configured.
bool keyed(const IntegrationFacts& facts, std::string_view account) {
  return facts.keyed && facts.keyed(std::string(account));
}

std::optional<std::string> subscription(const IntegrationFacts& facts, ChatProvider provider) {
  return facts.subscriptionTool ? facts.subscriptionTool(provider) : std::nullopt;
}

std::string model(const IntegrationFacts& facts, ChatProvider provider) {
  return facts.chatModel ? facts.chatModel(provider) : std::string();
}

// A pill the catalogue does not know is not treated as coming soon.
bool comingSoon(const AgentTask& task) {
  const PillDefinition* definition = PillCatalog::definition(task.id);
  return definition != nullptr && definition->comingSoon;
}

}  // namespace

bool isHookAgent(std::string_view baseId) {
  return std::find(HOOK_AGENTS.begin(), HOOK_AGENTS.end(), baseId) != HOOK_AGENTS.end();
}

// Tells whether setup is done, not whether the service answers. An id that matches none of the
// tests counts as not configured, which gives a red dot.
bool isConfigured(const AgentTask& task, const IntegrationFacts& facts) {
  const std::string_view base = cardBaseId(task.id);
  // Has to come before the general test: Cursor is a hook agent too, but its state follows Claude
  // Code's relay, and the next line would ask for Cursor's own.
  if (base == "agent_cursor") return facts.relayInstalled && facts.relayInstalled("integration_claude");
  if (isHookAgent(base)) return facts.relayInstalled && facts.relayInstalled(base);
  if (base == "agent_claude-desktop") return true;
  if (base == "ai_anthropic" || base == "ai_google" || base == "ai_openai") {
    // Dereferenced without a check, so the three ids above must each map to a provider.
    const ChatProvider provider = *chatProviderFromPillId(base);
    // Either a stored key or a subscription tool is enough.
    return keyed(facts, info(provider).keychainKey) || subscription(facts, provider).has_value();
  }
  // The local servers need no key; an address that is not empty is enough, and no connection is
  // tried.
  if (base == "ai_ollama" || base == "ai_lmstudio")
    return facts.serverURL && !facts.serverURL(*chatProviderFromPillId(base)).empty();
  if (const KeyedService* service = keyedService(base)) return keyed(facts, service->account);
  if (base == "integration_music" || base == "integration_mail" || base == "integration_crypto" ||
      base == "integration_raruridida")
    return true;
  if (base == "integration_whatsapp") return facts.whatsappEnabled;
  if (base == "integration_portfolio") return facts.portfolioHasAccount;
  return false;
}

std::optional<std::string> integrationOpenURL(const AgentTask& task, const IntegrationFacts& facts) {
  const std::string_view base = cardBaseId(task.id);
  // Handled before the table, whose empty page would otherwise be returned as an address.
  if (base == "integration_n8n") {
    // The stored address opens only as a web page with a host.
    if (facts.n8nUrl && safeWebURL(*facts.n8nUrl)) return facts.n8nUrl;
    return std::nullopt;
  }
  if (const KeyedService* service = keyedService(base)) return std::string(service->page);
  return std::nullopt;
}

// The order sets the priority: Music and Mail have rules of their own, an unreleased pill is grey
// even without a key, and a Stripe or Cal.com error turns the dot red even when the key is
// present.
std::string_view statusDot(const AgentTask& task, const IntegrationFacts& facts) {
  if (task.id == "integration_music") {
    if (facts.musicAutomationDenied) return STATUS_RED;
    return facts.musicPlaying ? std::string_view("#FA2D48") : STATUS_GREEN;
  }
  if (task.id == "integration_mail") {
    if (facts.mailAutomationDenied) return STATUS_RED;
    return facts.mailRunning ? STATUS_GREEN : STATUS_GREY;
  }
  if (comingSoon(task)) return STATUS_GREY;
  if ((task.id == "integration_stripe" && facts.stripeError) || (task.id == "integration_calcom" && facts.calcomError))
    return STATUS_RED;
  return isConfigured(task, facts) ? STATUS_GREEN : STATUS_RED;
}

// Tests the special cases in the same order as statusDot, so that the words and the colour
// describe the same state. A change to one order needs the same change in the other.
std::string statusLabel(const AgentTask& task, const IntegrationFacts& facts) {
  if (task.id == "integration_music") {
    if (facts.musicAutomationDenied) return "Automation not allowed";
    // A track without a title reads "Playing · Unknown".
    if (facts.musicPlaying) return "Playing · " + facts.musicTrackTitle.value_or("Unknown");
    return "Not playing";
  }
  if (task.id == "integration_mail") {
    if (facts.mailAutomationDenied) return MAIL_SIGN_IN_REFUSED;
    return facts.mailRunning ? "Loading…" : "Mail is closed";
  }
  if (comingSoon(task)) return "Coming soon";
  if (task.id == "integration_stripe" && facts.stripeError) return *facts.stripeError;
  if (task.id == "integration_calcom" && facts.calcomError) return *facts.calcomError;
  const std::string_view base = cardBaseId(task.id);
  const std::optional<ChatProvider> provider = chatProviderFromPillId(task.id);
  if (isConfigured(task, facts)) {
    if (isHookAgent(base)) return "Hooks installed";
    if (base == "agent_claude-desktop") return "Ready · no setup needed";
    if (!provider) {
      // These services have no feed here: a key is all there is to say.
      if (base == "integration_resend" || base == "integration_vercel" || base == "integration_notion" ||
          base == "integration_n8n")
        return "Key configured";
      return "Connected · loading…";
    }
    if (info(*provider).isLocal) return "Connected · " + model(facts, *provider);
    // The subscription is looked at before the key, so with both present the label names the
    // subscription's tool and not the model.
    if (auto tool = subscription(facts, *provider)) return "Subscription · " + *tool;
    std::string chosen;
    if (*provider == ChatProvider::anthropic || *provider == ChatProvider::google || *provider == ChatProvider::openai)
      chosen = model(facts, *provider);
    return "Key configured · " + chosen;
  }
  // Nothing is set up from here on: agents speak of hooks, local servers of a connection, and
  // everything else of a key.
  if (isHookAgent(base)) return "Hooks not installed";
  if (provider && info(*provider).isLocal) return "Not connected";
  return "Key not configured";
}

// Names the settings section by the pill's category; services and pills the catalogue does not
// know both end in "integrations".
std::string_view settingsSection(const AgentTask& task) {
  const PillDefinition* definition = PillCatalog::definition(task.id);
  if (definition == nullptr) return "integrations";
  switch (definition->category) {
    case PillCategory::workspace:
    case PillCategory::agent: return "agents";
    case PillCategory::ai: return "chat";
    case PillCategory::service: break;
  }
  return "integrations";
}

// Builds the row in drawing order: at most one main action from the chain, then a refresh, then
// the way to the settings. Stripe with a key gives Open and Refresh; without one, Open and
// Settings….
std::vector<CardAction> fallbackActions(const AgentTask& task, const IntegrationFacts& facts) {
  using Kind = CardAction::Kind;
  std::vector<CardAction> out;
  const std::string_view base = cardBaseId(task.id);
  const bool configured = isConfigured(task, facts);
  const std::optional<ChatProvider> provider = chatProviderFromPillId(task.id);
  auto app = [&](const char* desktopId, const char* title) {
    // Offers the app only when it is known to be installed; with no lookup set, nothing is added.
    if (facts.appInstalled && facts.appInstalled(desktopId)) out.push_back({Kind::launchApp, title, task.color, 0.85f, true, desktopId});
  };
  // With a known host app the button brings that app forward, otherwise it offers to open
  // tarnwick. Either way it appears whether or not the hooks are installed.
  if (base == "integration_claude" && task.hostApp) {
    out.push_back({Kind::activateHost, "Open " + terminalName(*task.hostApp), task.color, 0.7f, true, *task.hostApp});
  } else if (base == "integration_claude") {
    out.push_back({Kind::openInTarnwick, "Open in tarnwick", task.color, 0.7f, true, {}});
  } else if (base == "agent_cursor") {
    app("cursor.desktop", "Open Cursor");
  } else if (base == "agent_codex") {
    app("codex.desktop", "Open Codex");
  } else if (!provider) {
    if (task.id == "integration_music") {
      if (facts.musicDesktopEntry) out.push_back({Kind::launchApp, "Open Music", task.color, 0.85f, true, *facts.musicDesktopEntry});
    } else if (task.id == "integration_mail") {
      // The card stands in for this unless no account is set up or its
      // sign-in was refused: either way the accounts' settings are the way on.
      out.push_back({Kind::settings, "Open Settings…", task.color, 0.85f, true, MAIL_ACCOUNT_SETTINGS});
    } else if (n8nHasActivity(task)) {
      // Takes the place of the Open link while there is a run to show. It reads the first step
      // directly, so n8nHasActivity must hold only for a task that has one. A finished run is
      // green, any other state red.
      out.push_back({Kind::workflowChip, task.steps.front(), std::string(task.state == BotState::finished ? STATUS_GREEN : STATUS_RED), 1, false, {}});
    } else if (auto url = integrationOpenURL(task, facts)) {
      // The address does not depend on the key, so the link is offered before setup too.
      out.push_back({Kind::openPage, "Open " + task.name, task.color, 0.85f, true, *url});
    }
  } else if (configured) {
    // A chat provider that is not set up gets no chat button, only the settings action further
    // down.
    out.push_back({Kind::chat, "Chat with " + task.name, task.color, 0.85f, true, {}});
  }
  if (task.id == "integration_stripe" && configured) out.push_back({Kind::refreshStripe, "Refresh", "#0570DE", 0.85f, true, {}});
  if (task.id == "integration_calcom" && configured) out.push_back({Kind::refreshCalcom, "Refresh", "#C9956A", 0.85f, true, {}});
  // Cursor and Codex are left out, so when they are not set up their row holds at most the app
  // button, and nothing at all if the app is not installed.
  if (!configured && base != "agent_cursor" && base != "agent_codex" && task.id != "integration_music" &&
      task.id != "integration_mail")
    out.push_back({Kind::settings, "Settings…", "#8E939C", 1, false, std::string(settingsSection(task))});
  return out;
}

}  // namespace pemma
