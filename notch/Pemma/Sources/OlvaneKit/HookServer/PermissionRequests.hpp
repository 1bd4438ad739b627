#pragma once
// Permission requests held for a card: whether an agent's request gets a
// card at all or goes straight back to the agent's own prompt, the queue of
// waiting approvals with a watch on each relay's socket and a deadline, and
// the user's decision turned into the reply line. The island's side (showing
// the head card, the pills) is reached through the callbacks of `Island`.

#include <OlvaneKit/HookServer/ApprovalQueue.hpp>
#include <OlvaneKit/HookServer/HookSocketServer.hpp>
#include <OlvaneKit/HookServer/SocketWatcher.hpp>
#include <OlvaneKit/Agents/PlanUsage.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>
#include <OlvaneKit/Pills/SessionBoard.hpp>

#include <nlohmann/json.hpp>
#include <platform/worker.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace pemma {

/// The services of the rest of the program that the hook server uses: small
/// and replaceable, no-ops until the program sets them.
struct HookServices {
  std::function<void(std::string_view sound)> playSound = [](std::string_view) {};
  std::function<void(const std::string& pillId, const std::string& decision)> recordDecision =
      [](const std::string&, const std::string&) {};
  std::function<void()> agentWorked = [] {};
  std::function<void(const std::string& line)> log = [](const std::string&) {};
  /// Whether Pemma runs beside the desktop program (its feed folder is set).
  std::function<bool()> linked = [] { return false; };
  /// Brings a session's terminal (a desktop id) forward; false when the id is
  /// not a known terminal.
  std::function<bool(const std::optional<std::string>& desktopId)> activateHost =
      [](const std::optional<std::string>&) { return false; };
  /// Whether the session's terminal (a desktop id) owns the active window.
  std::function<bool(const std::optional<std::string>& desktopId)> hostIsFront =
      [](const std::optional<std::string>&) { return false; };
  /// The user's pill colours (the stored "pillColors" object).
  std::function<nlohmann::json()> pillColors = [] { return nlohmann::json::object(); };
  /// Keeps a newly published Claude plan usage (the program stores it in
  /// the defaults as "claudePlanUsage").
  std::function<void(const PlanUsage& usage)> planUsageChanged = [](const PlanUsage&) {};
  /// The weekly recap's record (in memory until the recap keeps its own file).
  std::shared_ptr<RecapStore> recap = std::make_shared<RecapStore>();
  /// The home folder whose agents' files are read (empty: the user's).
  std::filesystem::path agentHome;
};

/// The desktop program's feed folder ($TARNWICK_PEMMA_FEED); nothing when
/// Pemma runs on its own.
std::optional<std::string> tarnwickFeedFolder();

struct PermissionSettings {
  bool terminalCardsEnabled = false;
  bool hermesApprovalsEnabled = false;
  /// Antigravity's shell commands its grants would ask about get a card.
  bool agyApprovalsEnabled = false;
  /// Every pill's finished turn or failure may open the island, not only
  /// the focused pill's.
  bool alertsFromAllPills = false;
  /// The weekly recap records the agents' turns.
  bool recapEnabled = true;
};

/// What the island does when the approval queue changes.
struct ApprovalIsland {
  std::function<void()> showHead = [] {};
  /// A request was queued: its session is noted under its pill.
  std::function<void(const QueuedApproval& approval)> accepted = [](const QueuedApproval&) {};
  std::function<void(const std::string& pill)> syncPill = [](const std::string&) {};
  std::function<void(const std::string& pill, const std::string& note)> showNote = [](const std::string&, const std::string&) {};
};

class PermissionDesk {
 public:

  static constexpr std::size_t maxPending = 5;

  PermissionDesk(SessionBoard& board, SocketWatcher& watcher, MainTimer& timer, HookServices services,
                 std::function<PermissionSettings()> settings, ApprovalIsland island = ApprovalIsland());

  /// Takes over a relay's "PermissionRequest" and its connection: a card, or
  /// the deferral line at once.
  void processPermissionRequest(HookClientRef client, nlohmann::json payload);
  /// Takes over an Antigravity command that passed the gate: {"pending":true}
  /// and a card, or "ask" at once when the queue is full.
  void processAgyApproval(HookClientRef client, const nlohmann::json& payload, const AgyGate& gate);
  /// The user's decision on the card `id` (the head when none): its reply line.
  void sendApprovalDecision(const std::string& word, std::optional<Uuid> id = std::nullopt);
  /// Removes a waiting approval: stops watching its socket, then writes the
  /// answer (if any) and closes it off the main thread; shows the note.
  void removeApproval(const Uuid& id, std::optional<std::string> answer, std::optional<std::string> note);

  const ApprovalQueue& approvals() const { return approvals_; }
  /// What "Always" grants for a card: the agent's own rule suggestions.
  nlohmann::json alwaysScope(const Uuid& id) const;

  /// "Handled in <name>." and "Still waiting in <name>." of a pill.
  static std::string handledNote(const std::string& pill);
  static std::string waitingNote(const std::string& pill);
  /// The reply line of a decision word.
  static std::string_view replyLine(const std::string& word);

 private:
  void defer(HookClientRef client);
  /// Watches the card's connection and its deadline, then shows the head.
  void hold(const Uuid& id, HookClientRef client, double seconds);

  SessionBoard& board_;
  SocketWatcher& watcher_;
  MainTimer& timer_;
  HookServices services_;
  std::function<PermissionSettings()> settings_;
  ApprovalIsland island_;
  ApprovalQueue approvals_;
  std::map<Uuid, HookClientRef> clients_;
  std::map<Uuid, std::uint64_t> watches_;
  std::map<Uuid, nlohmann::json> scopes_;
  platform::worker::WorkerGroup replies_;  ///< the answers being written to relays
};

/// A text value of a request; `fallback` when absent or of another type.
std::string requestText(const nlohmann::json& payload, const char* key, std::string fallback = {});

/// Where a request comes from, as the relay reports it.
struct RequestOrigin {
  std::string session;  ///< "session_id", else "conversation_id", else "unknown"
  std::string cwd;
  std::string project;  ///< the session's name
  std::string agent;    ///< "olvane_agent" as sent
  std::string terminal; ///< "term_program"
  std::string bundle;   ///< "bundle_id"
  bool inCursor = false;   ///< Cursor's integrated terminal
  bool inDesktop = false;  ///< the desktop program's own terminal
};
RequestOrigin requestOrigin(const nlohmann::json& payload);

/// The title of a session: its "session_title", else the last folder of
/// its root or working folder, else "Session".
std::string sessionName(const nlohmann::json& payload, const std::string& cwd);

}  // namespace pemma
