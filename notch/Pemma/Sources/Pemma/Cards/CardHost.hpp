#pragma once
// The overview's left card for a catalogue pill. The router (OlvaneKit's
// CardRoute) picks the content; each content is a `ServiceCard` kept in the
// program's `CardRegistry`, which every module that owns a card fills from
// its own `add…Cards` function, called from `addProgramCards`
// (ProgramCards.cpp). The agent session's ticker and the fallback card are
// the host's own. The card fetches nothing by itself; it draws what the
// feeds published into AppState and the controllers hold.

#include <imgui.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Cards/CardRoute.hpp>
#include <OlvaneKit/Cards/FocusRefresh.hpp>
#include <OlvaneKit/Feeds/GitHubPulse.hpp>
#include <OlvaneKit/Shared/Instant.hpp>
#include <OlvaneKit/Island/IslandModel.hpp>

#include <Pemma/Cards/CardMotion.hpp>
#include <Pemma/Screens/ScreenEvent.hpp>

namespace pemma {

class AppState;
class Bus;
struct Ticker;


/// What the cards may ask of the desktop; the island sets each (tests set
/// their own). Unset members do nothing and answer "no".
struct CardServices {
  /// Opens a web page in the browser; only addresses that pass `safeWebURL`
  /// reach it.
  std::function<void(const std::string& url)> openWeb;
  /// Puts text on the desktop's clipboard (the island's own copy).
  std::function<void(const std::string& text)> copy;
  /// Whether a desktop entry of that id is installed, and starting it.
  std::function<bool(const std::string& desktopId)> appInstalled;
  std::function<void(const std::string& desktopId)> launchApp;
  /// A secret of the program's keychain by account ("stripe-api-key").
  std::function<std::optional<std::string>(const std::string& account)> secret;
  /// The wall clock the cards' ages and calendars read.
  std::function<Instant()> now;
  /// The steady clock in seconds the cards' motion follows.
  std::function<double()> seconds;
  /// Whether an agent's relay is installed, by base id (read from its
  /// files, at most once a second per agent).
  std::function<bool(std::string_view baseId)> relayInstalled;
  /// Raises the terminal that hosts a Claude Code session; asks Tarnwick to
  /// show the session.
  std::function<void(const AgentTask& task)> activateHost;
  std::function<void(const AgentTask& task)> openInTarnwick;
  /// Turns the island's chat to the provider and shows the prompt.
  std::function<void(ChatProvider provider)> chatWith;
  /// The chat's settings: the subscription tool answering for a provider
  /// (its name), the chosen model, a local server's address.
  std::function<std::optional<std::string>(ChatProvider)> subscriptionTool;
  std::function<std::string(ChatProvider)> chatModel;
  std::function<std::string(ChatProvider)> serverURL;
};

struct IntegrationFacts;

/// The overview's card state: the detail flag (the overview's, it outlives
/// any one card) and the GitHub section the detail opens on.
struct IntegrationCard {
  bool showingDetail = false;
  GitHubDetailSection githubSection = GitHubDetailSection::myPRs;
  /// The content drawn last, for whoever needs to know (the island's keys),
  /// and whether it moves by itself.
  CardRoute shown = CardRoute::fallback;
  bool moving = false;
  /// When the card last drawn asks to be drawn again (seconds from then).
  std::optional<double> redrawIn;
  /// A keyboard "open" of the selected row, handed to the card next frame.
  std::optional<int> pendingActivation;
  CardServices services;
  /// The cards to draw from: the program's unless set.
  const class CardRegistry* registry = nullptr;
  /// The pill the card showed in the last frame, and that frame's number:
  /// a card comes into view when either changes.
  std::string lastShownId;
  int lastShownFrame = -10;
  RefreshGate refreshGate;
  /// The detail's open and close cross-fade the two contents.
  Crossfade fade;
  bool detailWas = false;
};

/// One frame of a card: where it draws, what it shows and what it may do.
/// A card draws its content from `left()` (the mascot stands in the first
/// 108 points) within [a, b]; the host has drawn the backdrop.
struct CardFrame {
  ImDrawList* dl = nullptr;
  ImVec2 a, b;
  const AgentTask& task;
  AppState& state;
  Bus& bus;
  IntegrationCard& card;
  /// The focused session's ticker, brought up to date by the overview.
  const Ticker* ticker = nullptr;
  /// The row the keyboard opened this frame (Ctrl+Shift+O), if any.
  std::optional<int> activate;
  /// The card came into view this frame (a new pill, or the island opened
  /// on it).
  bool appeared = false;
  /// This frame's time on the steady clock of the card's motion.
  double seconds = 0;
  /// Set by the card: how many rows it offers to the keyboard (0: none).
  int items = 0;
  /// Set by the card: what it asks the island for (a diff, a collapse).
  std::optional<ScreenEvent> event;
  /// Set by a card that moves by itself (a breathing dot): the island keeps
  /// drawing.
  bool moving = false;
  /// Set by a card whose view follows the clock slowly (a progress line):
  /// the island draws again this many seconds from now.
  std::optional<double> redrawIn;

  float left() const { return a.x + 108; }
  Instant now() const;
  /// Opens `url` in the browser when it is a safe web address.
  void openWeb(const std::string& url) const;
  /// Puts `text` on the desktop's clipboard.
  void copy(const std::string& text) const;
  /// The detail flag, flipped as the detail views and the cards ask.
  void openDetail();
  void closeDetail();
};

/// One content of the card.
struct ServiceCard {
  /// Whether its data is there for this pill; unset: always (a card that
  /// draws its own empty state).
  std::function<bool(const AgentTask& task, const AppState& state)> ready;
  std::function<void(CardFrame& frame)> draw;
  /// Another card took its place (a card that changed the island's size
  /// gives it back).
  std::function<void(CardFrame& frame)> left;
};

/// The cards this program has, by route. A route without a card falls
/// through to the next (finally to the fallback card).
class CardRegistry {
 public:
  /// Adds or replaces the card of `route` (agentSession and fallback are
  /// the host's own and cannot be replaced).
  void add(CardRoute route, ServiceCard card);
  const ServiceCard* find(CardRoute route) const;
  /// Whether the route has a card whose data is there for the pill.
  bool ready(CardRoute route, const AgentTask& task, const AppState& state) const;

  /// What other modules tell the fallback card's status: each source fills
  /// its part of the facts (the music player's title, whether Mail runs,
  /// WhatsApp's and the portfolio's setup).
  void addFacts(std::function<void(IntegrationFacts& facts)> source);
  void fillFacts(IntegrationFacts& facts) const;
  /// The fallback card's actions that other modules carry out: the Stripe
  /// (with its key) and Cal.com refreshes.
  std::function<void(const std::string& stripeKey)> refreshStripe;
  std::function<void()> refreshCalcom;
  /// Asks the GitHub feed for a pulse older than `maxAge` seconds.
  std::function<void(double maxAge)> refreshGitHubIfStale;
  /// Asks for the contribution calendar when older than `maxAge` seconds.
  std::function<void(double maxAge)> refreshGitHubActivityIfStale;

  /// The program's registry, filled once by `addProgramCards`.
  static CardRegistry& program();

 private:
  std::map<CardRoute, ServiceCard> cards_;
  std::vector<std::function<void(IntegrationFacts&)>> facts_;
};

/// Every module's cards (ProgramCards.cpp): one line per module.
void addProgramCards(CardRegistry& cards);

/// The Stripe refresh with the stored key (nothing in demo mode or without
/// a key or a feed).
void startStripeRefresh(const CardRegistry& cards, const CardServices& services);

/// What a card coming into view for `task` asks of its feed: the GitHub
/// pulse when older than 60 s, Stripe and Cal.com at most once a minute.
void cardCameIntoView(IntegrationCard& card, const CardRegistry& cards, const AgentTask& task, Instant now);

/// The route the card takes for `task` now.
CardRoute integrationRoute(const IntegrationCard& card, const CardRegistry& cards, const AgentTask& task,
                           const AppState& state);

/// Draws the card of the catalogue pill `task` in [a, b] (its backdrop
/// included) and publishes its keyboard rows in `state.cardItemCount`.
std::optional<ScreenEvent> drawIntegrationCard(ImDrawList* dl, ImVec2 a, ImVec2 b, IntegrationCard& card,
                                               const CardRegistry& cards, const AgentTask& task, AppState& state,
                                               Bus& bus, const Ticker* ticker);

}  // namespace pemma
