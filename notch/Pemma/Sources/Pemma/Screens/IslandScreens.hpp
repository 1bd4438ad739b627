#pragma once
// The screens of the open island below its header, chosen by the screen the
// state names: the focused session (with a diff card over it), approval,
// question, error, finished, confused, the empty state, the chat prompt,
// the note, a dropped file's screens and the launch screen. What AppState does not
// carry (the waiting question, the diffs, the n8n address) comes in here,
// and the answers go out through `onEvent`.

#include <imgui.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <platform/process.hpp>

#include <Pemma/Feeds/FeedRefresh.hpp>

#include "PlanCards.hpp"
#include "DropScreens.hpp"
#include "OpenTargets.hpp"
#include "LaunchScreen.hpp"
#include "MailScreen.hpp"
#include "ModelPicker.hpp"
#include "OutcomeScreens.hpp"
#include "PromptScreen.hpp"
#include "QuestionScreen.hpp"
#include "../Recap/RecapCard.hpp"
#include "../Recap/WhatsNewCenter.hpp"
#include "ScreenEvent.hpp"
#include "SessionScreen.hpp"
#include "TextScreens.hpp"
#include "VoiceScreens.hpp"
#include "Ticker.hpp"
#include "WardrobeScreen.hpp"

#include <Pemma/Cards/CardHost.hpp>

struct ImDrawList;
struct ImVec2;

namespace pemma {

class AppState;
class Bus;
class ClaudeService;
class MacDictation;
class MacUpdater;
class ScreenCapture;

struct IslandScreens {
  /// The feeds the overview's card asks to refresh as it comes on screen.
  OverviewFeedRefresh feedRefresh;
  /// The plan cards' clocks and the focus the plan detail opened under (a
  /// new focus closes it).
  PlanCardClock claudePlanClock, codexPlanClock;
  std::optional<std::string> planFocus;
  QuestionFeed question;
  QuestionCard questionCard;
  WardrobeScreen wardrobe;
  /// The diff card on show over the focused session.
  std::optional<DiffCard> diff;
  /// Finds a diff by pill kind and diff id (the hook server's diffs).
  std::function<std::optional<DiffCard>(const std::string& pillKind, const std::string& id)> findDiff;
  /// The most recent diff of a pill kind, for the diff key.
  std::function<std::optional<DiffCard>(const std::string& pillKind)> latestDiff;
  /// The rows of the open card that the keyboard can choose (the sessions
  /// of Tarnwick's card, in their order), and what opening one does.
  std::vector<std::string> cardSessions;
  std::function<void(const std::string& sessionId)> openCardSession;
  std::optional<std::string> n8nAddress;
  /// The card of a focused catalogue pill: its detail flag and services.
  IntegrationCard card;
  /// The focused session's step ticker, the task it shows, and whether it
  /// needs frames by itself (a roll or a shimmer under way).
  Ticker ticker;
  std::string tickerTask;
  bool tickerMoves = false;
  PromptScreen prompt;
  /// The searching screen's context chip arrival.
  ChipGlow searchingChip;
  /// The drop screens' clock (the main queue's, which the upload's start
  /// time is on), held while the island is not open.
  std::function<double()> clock;
  DropTimeline dropTimeline;
  LaunchScreen launchScreen;
  MailScreen mail;
  /// The words the listening screen shows (the listening engine's, set by the program).
  std::function<std::string()> voiceTranscript;
  /// The capture the capture card shows (the program's; none: the card is empty).
  ScreenCapture* capture = nullptr;
  /// The dictation key the capture card's hint names while dictation is on
  /// (none, or no function: dictation is off).
  std::function<std::optional<std::string>()> captureDictationKey;
  /// Secrets, the mail runner, Resend and the delay (set by the program).
  MailServices mailServices;
  /// Puts text on the clipboard (the program points it at X11's).
  std::function<void(const std::string&)> copy = [](const std::string& text) { ImGui::SetClipboardText(text.c_str()); };
  /// The launcher (the program's one unless set), the system it starts
  /// through and the folder picker.
  LaunchServices launchServices;
  /// The chat client (the program sets its own, with demo mode's answer;
  /// unset, the first prompt makes a live one).
  std::shared_ptr<ClaudeService> chat;
  /// The chat's model choice and lists (the program's defaults and secrets
  /// unless set).
  std::shared_ptr<ChatModels> models;
  /// The prompt's dictation (none: the microphone does nothing).
  std::shared_ptr<MacDictation> dictation;
  /// The weekly recap card, the summary it shows (last week's, read each
  /// time the screen comes up) and what its share button opens (unset: no
  /// share button).
  RecapCard recapCard;
  std::function<std::optional<WeeklySummary>()> weeklySummary;
  std::function<void(const WeeklySummary&)> shareRecap;
  /// The updater the update card shows (none: the program's own).
  MacUpdater* updater = nullptr;
  /// What the what's-new card shows and does (none: the card draws nothing).
  std::shared_ptr<WhatsNewCenter> whatsNew;
  /// Decisions, answers and requests to open things.
  std::function<void(const ScreenEvent&)> onEvent;
  /// Brings the session's own terminal forward; false when it has none
  /// known (the open-terminal button then opens a new terminal).
  std::function<bool(const AgentTask&)> activateTerminal;
  /// Asks the desktop program to bring the session's pill forward (its
  /// "open" request); false when it cannot be asked. Tried first by "Open
  /// terminal" and the terminal jump.
  std::function<bool(const AgentTask&)> openInTarnwick;
  /// Starts Tarnwick with the session to open, for when it cannot be asked
  /// (Pemma runs alone); the error says why it could not (unset: it cannot).
  std::function<std::expected<void, std::string>(const AgentTask&)> startTarnwick;
  /// Raises or starts a desktop application by its desktop id; false when
  /// none answers (not installed, or its start failed).
  std::function<bool(const std::string& desktopId)> openApp;
  /// Opens a web page in the browser off the frame thread and runs `failed`
  /// on the main thread when the opener could not (the program's own unless set).
  std::function<void(const std::string& url, std::function<void(PageOpening)> failed)> openPage = openPageOffMain;
  /// The user's n8n address (the keychain's "n8n-url"), when one is kept.
  std::function<std::optional<std::string>()> n8nUrl;
  /// Starts what an open button opens (a detached child by default).
  std::function<void(const platform::process::Command&)> launch = [](const platform::process::Command& command) {
    (void)platform::process::spawn_detached(command);
  };
};

/// Draws the screen of `state.view` in [a, b]; false for a screen drawn
/// elsewhere.
bool drawIslandScreen(IslandScreens& screens, AppState& state, Bus& bus, ImDrawList* dl, ImVec2 a, ImVec2 b);

/// The open island's height when the screen on show needs its own: the
/// result card, the prompt with its model list; none for the usual height.
std::optional<double> screenIslandHeight(const IslandScreens& screens, const AppState& state);

/// True while the screen on show moves by itself (the upload border and
/// bar, the chat's typing dots and cursor), so the island keeps drawing.
bool screenAnimates(const AppState& state);

/// The diff key on the overview: closes the diff card on show, else opens
/// the most recent diff of the focused pill's kind (nothing when it has none).
void toggleDiff(IslandScreens& screens, const AppState& state);

/// Opens the card row the keyboard chose, when there is one.
void activateCardSelection(IslandScreens& screens, const AppState& state);

/// What an event does on the island itself (closing, the prompt, the diff
/// card); everything is also handed to `onEvent`.
void routeScreenEvent(IslandScreens& screens, AppState& state, Bus& bus, const ScreenEvent& event);

}  // namespace pemma
