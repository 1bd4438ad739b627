#pragma once
// Pemma's central state: the island's mode and screen, its pills and focus,
// the pending approval, and the persisted settings, each backed by a key of
// the defaults file and written through on every assignment. Main thread
// only. Observers registered with `onChange` hear every assignment.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../Questions/AskQuestion.hpp"
#include "../Pills/BoardSlots.hpp"
#include "../Agents/ChatRecords.hpp"
#include "../Agents/CodexPlanGauge.hpp"
#include "../Feeds/GitHubActivity.hpp"
#include "../Feeds/GitHubPulse.hpp"
#include "../Agents/PlanUsage.hpp"
#include "../Questions/QuestionLayout.hpp"
#include "../Island/IslandModel.hpp"
#include "../Island/IslandPlacement.hpp"
#include "../Mail/MailSend.hpp"
#include "../Voice/VoiceActions.hpp"

namespace pemma {

class Defaults;
struct PillDefinition;

/// The question of the island's card. Every assignment also sets
/// `QuestionLayout.height`: the question's card height, none without one.
class PendingQuestion {
 public:
  PendingQuestion& operator=(std::optional<AskQuestion> question) {
    value_ = std::move(question);
    QuestionLayout::height = value_ ? std::optional(value_->estimatedIslandHeight()) : std::nullopt;
    return *this;
  }
  void reset() { *this = std::nullopt; }
  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return value_.has_value(); }
  const AskQuestion* operator->() const { return &*value_; }
  const AskQuestion& operator*() const { return *value_; }
  operator const std::optional<AskQuestion>&() const { return value_; }

 private:
  std::optional<AskQuestion> value_;
};

class AppState {
 public:
  /// Reads the persisted fields from `defaults`, then follows its changes.
  explicit AppState(Defaults& defaults);
  /// The user defaults the state reads and writes.
  Defaults& defaults() const { return defaults_; }
  ~AppState() { *alive_ = false; }
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Transient state, empty at every start.
  IslandMode mode = IslandMode::hidden;
  IslandView view = IslandView::overview;
  std::vector<AgentTask> tasks;
  std::optional<std::string> focusId;
  std::optional<ApprovalInfo> pendingApproval;
  /// The question at the head of the agents' waiting questions (the hook
  /// server keeps it); an opening island shows it after an approval.
  PendingQuestion pendingQuestion;
  /// The item chosen with the island's arrow keys on the open card, and how
  /// many items that card has (0: no card takes the keys).
  std::optional<int> cardSelection;
  int cardItemCount = 0;
  bool isPinned = false;
  /// The pointer is over a compact corner island (or its bubbles): the
  /// other pills show as bubbles beside it.
  bool cornerPeek = false;
  /// A bubble's pill waiting to be swapped into focus by the corner overview.
  std::optional<std::string> cornerPendingSwap;
  /// Two minis travel between the arc and the focus: the large mascot hides.
  bool cornerSwapping = false;
  /// The user is at the machine (screen unlocked, recent input); the shell
  /// keeps it current, and agents' events open the island only while it holds.
  bool isPresent = false;
  /// The main pill: always shown, kept when its session ends; new workspace
  /// pills with no sibling go right after it. Kept under "mainPill"; change
  /// it with `setMainPill`.
  std::string mainPillId = "integration_claude";
  double lastActivity = 0;  ///< seconds on the main queue's clock when last opened
  double notchWidth = 80;   ///< the island's resting size on its display, points
  double notchHeight = 24;
  bool hasNotch = false;    ///< always false on Linux
  std::pair<double, double> mousePosition{0, 0};  ///< pointer, top-left origin
  bool tuffetOnDesktop = false;  ///< the mascot lives on the desktop, away from the island
  bool planRelayInstalled = false;                ///< the status-line relay reports plan usage
  std::optional<PlanUsage> claudePlanUsage;       ///< the last known Claude plan usage
  /// Shown by the Claude plan pill in place of `claudePlanUsage` (demo mode).
  std::optional<PlanUsage> demoPlanUsageOverride;
  /// The task a catalogue entry shows as an integration pill (its stored
  /// colour, else the entry's own).
  AgentTask integrationTask(const PillDefinition& entry) const;
  /// The last Codex plan reading; a failed read leaves it as it was.
  std::optional<CodexPlanUsage> codexPlanUsage;
  /// The overview shows the plan detail over its left card: the Codex plan's
  /// when `planDetailIsCodex`, else the Claude plan's.
  bool showingPlanDetail = false;
  bool planDetailIsCodex = false;
  bool musicPlaying = false;                      ///< the music player plays (kept by the music controller)
  bool musicAutomationDenied = false;             ///< the music player refused the last call (kept by the music controller)

  // The island chat and a dropped file's way in (kept in memory only).
  std::vector<ChatMessage> chatHistory;
  std::optional<BotState> stateOverride;  ///< the mascot's state while a chat turn runs or failed
  std::optional<PromptContext> promptContext;
  /// The chat works on mail: each request carries the mail context.
  bool chatMailMode = false;
  std::optional<RunningApp> lastExternalApp;  ///< the last program other than Pemma that came to the front
  std::string noteMessage;  ///< the note screen's text
  std::optional<SearchResult> searchResult;

  // What the integration cards show (filled by their feeds and by demo mode).
  std::vector<VercelDeployment> vercelDeployments;
  std::vector<ResendEmail> resendEmails;
  std::optional<int> resendTotal;
  std::optional<GitHubStats> githubStats;
  /// The GitHub poller's latest readings (none until fetched).
  std::optional<GitHubPulse> githubPulse;
  std::optional<GitHubActivity> githubActivity;
  std::vector<StripePayment> stripePayments;
  std::int64_t stripeBalance = 0;         ///< the currency's smallest unit
  std::int64_t stripeDisplayBalance = 0;  ///< the balance the card shows, same unit
  std::string stripeCurrency = "eur";
  bool stripeLoaded = false;
  std::optional<std::string> stripeError;
  std::vector<CalcomBooking> calcomBookings;
  bool calcomLoaded = false;
  bool calcomMore = false;  ///< the last page came back full: there are more bookings
  std::optional<std::string> calcomError;
  std::vector<NotionPage> notionPages;
  bool notionLoaded = false;
  std::optional<std::string> notionError;
  std::vector<N8nRun> n8nRuns;
  bool fileDragOver = false;
  std::optional<std::string> dropSessionTarget;  ///< the session whose pill files are dragged over
  std::optional<DroppedFile> droppedFile;
  std::optional<VoiceActionResult> voiceResult;  ///< the last voice command's answer, shown and spoken
  bool voiceActive = false;  ///< a voice turn is running
  BotVoiceSubState voiceSubState = BotVoiceSubState::none;  ///< the turn's phase, drawn by the mascot
  std::optional<VoiceMailDraft> voiceMailDraft;  ///< a mail drafted by voice, on the mail card until sent or cancelled
  std::optional<double> uploadStartTime;  ///< seconds on the main queue's clock
  double uploadDuration = 2.4;
  double uploadProgress = 0;

  // Persisted settings (read them freely; assign through the setters).
  bool soundEnabled() const { return soundEnabled_; }
  /// The interface sounds' gain, 1 full; the sound engine follows it.
  double soundVolume() const { return soundVolume_; }
  /// Every pill may raise alerts, not only the focused one.
  bool alertsFromAllPills() const { return alertsFromAllPills_; }
  /// The mascot's chosen outfit, kept under "tuffetOutfit".
  Outfit tuffetOutfitSelection() const { return tuffetOutfitSelection_; }
  /// The outfit the wardrobe previews while a pill is hovered.
  std::optional<Outfit> wardrobePreviewOutfit;
  /// The outfit the mascot wears: the preview, else the choice when it is
  /// not auto, else today's seasonal one (worked out at most once a day).
  Outfit resolvedOutfit() const;
  ChatProvider chatProvider() const { return chatProvider_; }
  bool openOnHover() const { return openOnHover_; }
  double autoCloseInterval() const { return autoCloseInterval_; }
  double absenceInterval() const { return absenceInterval_; }
  bool hotkeyEnabled() const { return hotkeyEnabled_; }
  std::uint64_t hotkeyFlags() const { return hotkeyFlags_; }
  std::uint16_t hotkeyCode() const { return hotkeyCode_; }
  IslandPlacement islandPlacement() const { return islandPlacement_; }
  const IslandDisplayChoice& islandDisplay() const { return islandDisplay_; }
  bool showPlanInNotch() const { return showPlanInNotch_; }
  bool showCodexPlanInNotch() const { return showCodexPlanInNotch_; }
  /// The switched-on catalogue pills other than the main pill.
  const std::set<std::string>& activeIntegrations() const { return activeIntegrations_; }
  /// The Vercel projects and n8n workflows the user picked for their cards.
  const std::set<std::string>& vercelProjectFilter() const { return vercelProjectFilter_; }
  const std::set<std::string>& n8nWorkflowFilter() const { return n8nWorkflowFilter_; }
  /// The language chosen in Pemma's settings: the first of the stored
  /// "AppleLanguages", "" when none is stored. Read at start, never written.
  const std::string& appLanguage() const { return appLanguage_; }

  void setSoundEnabled(bool v);
  /// Writes "soundVolume" and sets the interface sounds' volume.
  void setSoundVolume(double v);
  void setAlertsFromAllPills(bool v);
  void setTuffetOutfitSelection(Outfit v);
  void setChatProvider(ChatProvider v);
  void setOpenOnHover(bool v);
  void setAutoCloseInterval(double seconds);
  void setAbsenceInterval(double seconds);
  void setHotkeyEnabled(bool v);
  /// The island hot key's modifiers (the Mac's flag bits) and key code,
  /// each stored as an integer ("hotkeyFlags", "hotkeyCode").
  void setHotkeyFlags(std::uint64_t flags);
  void setHotkeyCode(std::uint16_t code);
  /// Also makes `v` the program-wide current placement before writing it.
  void setIslandPlacement(IslandPlacement v);
  void setIslandDisplay(IslandDisplayChoice v);
  void setShowPlanInNotch(bool v);
  void setShowCodexPlanInNotch(bool v);
  /// Writes the set under "activeIntegrations" (a JSON array of its ids).
  void setActiveIntegrations(std::set<std::string> ids);
  /// Each writes its set under its own name, as data holding a JSON array.
  void setVercelProjectFilter(std::set<std::string> projects);
  void setN8nWorkflowFilter(std::set<std::string> workflows);

  // The catalogue's pills in `tasks`: the main pill and the switched-on
  // integrations, each once, in catalogue order, the sessions' own pills
  // right after Claude Code's (first when it is not shown).

  /// Rebuilds the catalogue's part of `tasks` from `mainPillId` and
  /// `activeIntegrations`: ids the catalogue does not offer leave the set, a
  /// main pill that may not be main becomes "integration_claude", each
  /// wanted pill gets its task and the others lose theirs; tasks of other
  /// ids stay. Pemma runs it once at start.
  void loadIntegrationTasks();
  /// Makes the pill the main one (writing "mainPill"), rebuilds the pills
  /// and focuses it; only a pill the catalogue lets be main
  /// (`PillCatalog::canBeMain`), else nothing.
  void setMainPill(const std::string& id);
  /// Switches an offered catalogue pill other than the main one on (its task
  /// added, not focused; refused while four are on) or off (its task gone,
  /// the focus back on the main pill when it had it).
  void toggleIntegration(const std::string& id);
  /// The settings' colour picker: stores the pill's colour override (none,
  /// a text that is not six hex digits, or the pill's own default colour
  /// removes it) and recolours the catalogue pills; nothing for an id
  /// without a catalogue entry.
  void setPillColor(const std::string& id, std::optional<std::string> color);
  /// Takes a pill away: the main pill and a switched-on integration stay,
  /// reset to idle without steps or badge and with their catalogue name;
  /// any other pill is removed, the focus going to the main pill when it had it.
  void removeTask(const std::string& id);
  /// A small island shows while there are pills and hides without them; an
  /// open island is left as it is.
  void syncMode();
  /// An open island's overview and empty screen follow whether there are pills.
  void syncView();

  /// Re-reads the keys the desktop program feeds in; assigns only values
  /// that differ from the fields.
  void reloadFeedSettings();

  /// Starts one reading of the Codex plan: `done` is called on the main
  /// thread with the reading, or none when there is no Codex or it did not
  /// answer. The program runs `CodexPlanGauge::fetch` on a worker; without
  /// it no reading is ever asked for.
  std::function<void(std::function<void(std::optional<CodexPlanUsage>)> done)> readCodexPlan;
  /// Asks for a fresh Codex reading unless the one held is under 60 s old,
  /// one is on its way, or the last attempt (failed or not) is 60 s old or
  /// less. Callers may call it on every redraw. A reading arrives later in
  /// `codexPlanUsage`, with a change signal.
  void refreshCodexPlanUsage();

  /// The task whose id is `focusId`; else the first task; none without tasks.
  const AgentTask* focusTask() const;
  /// The compact mini grid: every task but the focused one, in 4 places.
  std::vector<BoardSlot> gridSlots() const;
  /// Focuses the task with `id` and clears its badge; nothing for an unknown id.
  void setFocus(const std::string& id);

  /// Registers `fn`, called after every assignment of a field through this
  /// object (settings and `signalChange`).
  void onChange(std::function<void()> fn) { observers_.push_back(std::move(fn)); }
  /// Tells the observers that plain fields changed.
  void signalChange();

 private:
  Defaults& defaults_;
  bool soundEnabled_ = true;
  double soundVolume_ = 0.12;
  bool alertsFromAllPills_ = false;
  Outfit tuffetOutfitSelection_ = Outfit::automatic;
  ChatProvider chatProvider_ = ChatProvider::anthropic;
  bool openOnHover_ = false;
  double autoCloseInterval_ = 15;
  double absenceInterval_ = 180;
  bool hotkeyEnabled_ = false;
  std::uint64_t hotkeyFlags_ = 0x120000;  ///< Command with Shift, in the Mac's flag bits
  std::uint16_t hotkeyCode_ = 45;         ///< the N key, a Mac key code
  IslandPlacement islandPlacement_ = IslandPlacement::notch;
  IslandDisplayChoice islandDisplay_;
  bool showPlanInNotch_ = false;
  bool showCodexPlanInNotch_ = false;
  std::set<std::string> vercelProjectFilter_;
  std::set<std::string> n8nWorkflowFilter_;
  std::string appLanguage_;
  std::set<std::string> activeIntegrations_{"integration_resend", "integration_n8n", "integration_vercel",
                                            "integration_github"};
  std::vector<std::function<void()>> observers_;
  std::optional<Instant> lastCodexAttempt_;
  bool codexFetchInFlight_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  ///< false once gone: late readings are dropped
  mutable Outfit seasonal_ = Outfit::none;
  mutable std::int64_t seasonalUntil_ = 0;  ///< seconds since 1970 the cached seasonal outfit holds until

  /// Catalogue pills in catalogue order; the others right after Claude
  /// Code's pill when it is there, else first.
  void sortTasksByCatalog();
};

}  // namespace pemma
