#pragma once
// Whether the service or agent behind a catalogue pill is set up, the
// status line and dot that say so, the page its open button leads to, and
// the fallback card's buttons. Pure: everything it reads comes in as
// `IntegrationFacts`, which the card fills from the program each frame.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Island/IslandModel.hpp>

namespace pemma {

/// What the status rules read besides the pill.
struct IntegrationFacts {
  /// Whether an agent's relay is installed, by base id ("agent_codex").
  std::function<bool(std::string_view baseId)> relayInstalled;
  /// Whether the keychain holds a value for the account.
  std::function<bool(const std::string& account)> keyed;
  /// The subscription tool's name when the user chose the provider's
  /// subscription and a tool answers for it ("Claude Code").
  std::function<std::optional<std::string>(ChatProvider)> subscriptionTool;
  /// The chosen model of a provider.
  std::function<std::string(ChatProvider)> chatModel;
  /// The local providers' server addresses (empty: not set).
  std::function<std::string(ChatProvider)> serverURL;
  /// Whether a desktop entry of that id is installed.
  std::function<bool(const std::string& desktopId)> appInstalled;
  /// The keychain's "n8n-url", when one is kept.
  std::optional<std::string> n8nUrl;
  std::optional<std::string> stripeError, calcomError;
  bool whatsappEnabled = false;
  bool portfolioHasAccount = false;
  // The music and mail controllers' state (their modules keep it).
  bool musicAutomationDenied = false;
  bool musicPlaying = false;
  std::optional<std::string> musicTrackTitle;
  /// The music player's desktop entry, when the player names one.
  std::optional<std::string> musicDesktopEntry;
  bool mailRunning = false;
  bool mailAutomationDenied = false;
};

inline constexpr std::string_view STATUS_GREEN = "#22C55E";
inline constexpr std::string_view STATUS_RED = "#F4505E";
inline constexpr std::string_view STATUS_GREY = "#6B7079";

/// Claude Code's pill and the agents whose setup is a relay in their own
/// configuration (by base id).
bool isHookAgent(std::string_view baseId);

bool isConfigured(const AgentTask& task, const IntegrationFacts& facts);
/// The page the pill's open button leads to: the service's own page, or
/// the user's n8n address when it is a safe web address; none otherwise.
std::optional<std::string> integrationOpenURL(const AgentTask& task, const IntegrationFacts& facts);
/// The dot's colour ("#22C55E", …).
std::string_view statusDot(const AgentTask& task, const IntegrationFacts& facts);
std::string statusLabel(const AgentTask& task, const IntegrationFacts& facts);

/// The settings section "Settings…" opens for the pill: "agents", "chat"
/// or "integrations".
std::string_view settingsSection(const AgentTask& task);

/// A button of the fallback card's action row.
struct CardAction {
  enum class Kind {
    activateHost,    ///< `argument`: the host's desktop id
    openInTarnwick,  ///< the session in Tarnwick
    launchApp,       ///< `argument`: the desktop id
    workflowChip,    ///< opens the n8n detail
    openPage,        ///< `argument`: the address
    chat,            ///< switches the chat to the pill's provider
    refreshStripe,
    refreshCalcom,
    settings,        ///< `argument`: the section
  };
  Kind kind = Kind::settings;
  std::string title;
  std::string color;      ///< "#RRGGBB"
  float opacity = 0.85f;  ///< of `color`
  bool medium = true;     ///< medium weight, else regular
  std::string argument;
  bool operator==(const CardAction&) const = default;
};

/// The action row, in order: at most one main action, then Refresh for a
/// keyed Stripe or Cal.com pill, then "Settings…" for a pill not set up.
std::vector<CardAction> fallbackActions(const AgentTask& task, const IntegrationFacts& facts);

}  // namespace pemma
