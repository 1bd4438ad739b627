/*
 * Turns a relay's permission request into a queued card, or sends it back at once with the "ask"
 * line. A request that gets a card has one id, which ties together its queue entry, its
 * connection, its socket watch and its rule suggestions. The user's decision, the relay hanging up
 * and the deadline all end in removeApproval, and whichever comes first settles the card. The maps
 * and the queue have no lock, so calls, watch callbacks and timer callbacks must run on one
 * thread; only the writing of replies leaves it.
 */
#include "PermissionRequests.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "ClaudeHost.hpp"
#include "StepText.hpp"

#include <platform/text.hpp>

namespace pemma {

namespace {

using nlohmann::json;

std::string textOr(const json& object, const char* key, std::string fallback = {}) {
  return requestText(object, key, std::move(fallback));
}

/// The name an agent goes by in notes.
std::string agentName(const std::string& pill) {
  // An agent without a name of its own here loses its prefix, so "agent_foo" gives "foo"; a base
  // id without that prefix is returned whole.
  const std::string base(basePillId(pill));
  if (base == "integration_claude") return "Claude Code";
  if (base == "agent_codex") return "Codex";
  if (base == "agent_copilot") return "Copilot";
  if (base == "agent_muse") return "Muse Code";
  if (base == "agent_hermes") return "Hermes";
  if (base == "agent_antigravity") return "Antigravity";
  if (base == "agent_cursor") return "Cursor";
  return base.rfind("agent_", 0) == 0 ? base.substr(6) : base;
}

}  // namespace

std::string requestText(const json& payload, const char* key, std::string fallback) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : fallback;
}

RequestOrigin requestOrigin(const json& payload) {
  RequestOrigin o;
  // Only an absent or non-text value moves on to the next choice. A "session_id" that is an empty
  // string stays empty, which is why the board key below tests for both "unknown" and empty.
  o.session = requestText(payload, "session_id", requestText(payload, "conversation_id", "unknown"));
  o.cwd = requestText(payload, "cwd");
  o.project = sessionName(payload, o.cwd);
  o.agent = requestText(payload, "olvane_agent");
  o.terminal = requestText(payload, "term_program");
  o.bundle = requestText(payload, "bundle_id");
  o.inCursor = platform::text::ascii_lower(o.bundle) == "com.todesktop.230313mzl4w4u92";
  // Cursor wins when both would match, so at most one of the two flags is true.
  o.inDesktop = !o.inCursor && platform::text::ascii_lower(o.terminal) == "tarnwick";
  return o;
}

std::optional<std::string> tarnwickFeedFolder() {
  const char* folder = std::getenv("TARNWICK_PEMMA_FEED");
  if (!folder || !*folder) return std::nullopt;
  return std::string(folder);
}

std::string sessionName(const json& payload, const std::string& cwd) {
  std::string title = textOr(payload, "session_title");
  if (!title.empty()) return title;
  std::string root = textOr(payload, "session_root");
  if (root.empty()) root = cwd;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // With "/home/u/app/" the loop above drops the last slash and this takes "app". A root of "/"
  // keeps its slash, gives an empty name here and so ends as "Session", as does an empty root.
  std::string name = root.substr(root.rfind('/') == std::string::npos ? 0 : root.rfind('/') + 1);
  return name.empty() || name == "/" ? "Session" : name;
}

PermissionDesk::PermissionDesk(SessionBoard& board, SocketWatcher& watcher, MainTimer& timer, HookServices services,
                               std::function<PermissionSettings()> settings, ApprovalIsland island)
    : board_(board), watcher_(watcher), timer_(timer), services_(std::move(services)),
      settings_(std::move(settings)), island_(std::move(island)) {}

std::string PermissionDesk::handledNote(const std::string& pill) { return "Handled in " + agentName(pill) + "."; }

std::string PermissionDesk::waitingNote(const std::string& pill) { return "Still waiting in " + agentName(pill) + "."; }

// A word that matches none of the cases is answered as a denial, so a new decision word needs its
// own case here before it can grant anything.
std::string_view PermissionDesk::replyLine(const std::string& word) {
  if (word == "allow") return HookWire::allowReply;
  if (word == "always") return HookWire::alwaysReply;
  if (word == "ask") return HookWire::askReply;
  if (word == "plan_auto") return HookWire::allowAutoReply;
  if (word == "plan_default") return HookWire::allowDefaultReply;
  if (word == "plan_change") return HookWire::changePlanReply;
  return HookWire::denyReply;
}

void PermissionDesk::defer(HookClientRef client) {
  replyOffMain(replies_, std::move(client), std::string(HookWire::askReply));
}

void PermissionDesk::processPermissionRequest(HookClientRef client, json payload) {
  if (!payload.is_object()) return defer(std::move(client));
  const RequestOrigin origin = requestOrigin(payload);
  const std::string& session = origin.session;
  const std::string& cwd = origin.cwd;
  const std::string& project = origin.project;
  const std::string& agent = origin.agent;
  const std::string& terminal = origin.terminal;
  const std::string& bundle = origin.bundle;
  const bool inCursor = origin.inCursor;
  const bool inDesktop = origin.inDesktop;
  const PermissionSettings settings = settings_();

  std::string pill;
  bool always = true;
  auto transport = payload.find("olvane_has_transport");
  // Hermes gets its pill only with the setting on and a transport flag that is a true boolean;
  // otherwise the request goes on to the tests below.
  if (agent == "hermes" && settings.hermesApprovalsEnabled && transport != payload.end() && transport->is_boolean() &&
      transport->get<bool>()) {
    pill = "agent_hermes";
  } else if (agent == "codex" || agent == "copilot" || agent == "muse") {
    pill = "agent_" + agent;
  } else if (validateAgent(agent)) {
    return defer(std::move(client));
  } else if (inCursor) {
    pill = "agent_cursor";
  } else {
    pill = "integration_claude";
    // Only this last branch leaves `always` false, so only these requests depend on the terminal
    // test that follows.
    always = false;
  }

  std::optional<std::string> hostApp;
  // Requests from Cursor or the desktop program's terminal skip the lookup and keep no host app.
  // Elsewhere the agents with `always` set get a card even from an unknown terminal, while the
  // others need both a known terminal and the terminal cards setting.
  if (!inCursor && !inDesktop) {
    auto host = terminalHost(terminal, bundle);
    if (host) hostApp = host->bundleId;
    if (!(always || (host && settings.terminalCardsEnabled))) return defer(std::move(client));
  }

  const std::string tool = textOr(payload, "tool_name", "Tool");
  // Anything but an object is replaced by an empty one, so the lookups below and the input key can
  // count on an object.
  json input = payload.contains("tool_input") && payload["tool_input"].is_object() ? payload["tool_input"] : json::object();
  services_.log("PermissionRequest " + tool + " [" + pill + "]");
  if (tool == "AskUserQuestion") return defer(std::move(client));
  std::string command;
  if (tool == "ExitPlanMode") {
    auto plan = input.find("plan");
    command = StepText::planTitle(plan != input.end() && plan->is_string() ? std::optional<std::string>(plan->get<std::string>()) : std::nullopt);
  } else {
    command = textOr(input, "command", tool);
  }

  const Instant now = timer_.now();
  QueuedApproval approval;
  approval.id = Uuid::random();
  approval.fd = client->fd();
  approval.sessionId = session;
  approval.pillId = pill;
  approval.projectName = project;
  approval.cwd = cwd;
  approval.tool = tool;
  approval.command = command;
  approval.inputKey = approvalInputKey(input);
  approval.hostApp = hostApp;
  approval.bundleId = bundle;
  approval.received = now;
  // The board is touched only when the queue has room: with four waiting the session's line is
  // updated, with five it is left alone and the enqueue below turns the request away. This comes
  // before the enqueue because popOut decides the `shownPill` that is queued with the approval.
  if (approvals_.entries.size() <= maxPending - 1) {
    // Requests without a usable session id are kept apart by pill and folder, as in
    // "agent_codex+/home/u/app", so that two folders do not share one line.
    const std::string key = session == "unknown" || session.empty() ? pill + "+" + cwd : session;
    BoardSession& line = board_.session(pill, key);
    if (line.rawSession.empty()) line.title = project;
    if (!project.empty()) line.title = project;
    line.rawSession = session;
    line.lastActive = now;
    if (auto out = board_.popOut(pill, key, now)) {
      services_.log(key.substr(0, 8) + " waits: out of " + pill + " into " + *out);
      approval.shownPill = *out;
    }
  }
  if (approvals_.enqueue(approval, maxPending) == ApprovalQueue::EnqueueResult::rejectedFull) {
    services_.log("PermissionRequest " + tool + ": " + std::to_string(maxPending) + " already waiting, asked in the terminal");
    return defer(std::move(client));
  }
  // From here the request is accepted, and its scope, connection and watch are all filed under
  // this id until removeApproval clears them.
  const Uuid id = approval.id;
  auto suggestions = payload.find("permission_suggestions");
  scopes_[id] = suggestions != payload.end() && suggestions->is_array() ? *suggestions : json::array();
  island_.accepted(approval);
  island_.syncPill(pill);
  if (!services_.linked()) services_.playSound("approval");
  hold(id, std::move(client), pill == "agent_copilot" || pill == "agent_muse" ? 110 : 115);
}

// The connection is stored before the watch and the deadline are set, so that either one finds it
// to close. Both callbacks carry the id and search the queue again, as the entry may have moved or
// gone by the time they run.
void PermissionDesk::hold(const Uuid& id, HookClientRef client, double seconds) {
  clients_[id] = client;
  watches_[id] = watcher_.watch(client->fd(), [this, id] {
    // The watch that is firing is forgotten first, so removeApproval finds none to cancel.
    watches_.erase(id);
    if (auto it = std::find_if(approvals_.entries.begin(), approvals_.entries.end(), [&](const QueuedApproval& a) { return a.id == id; });
        it != approvals_.entries.end())
      removeApproval(id, std::nullopt, handledNote(it->displayPill()));
  });
  // This timer is not cancelled when the card is settled early; it then finds no entry with its id
  // and does nothing. When the card still waits, the connection is closed without a reply line.
  timer_.after(seconds, [this, id] {
    auto it = std::find_if(approvals_.entries.begin(), approvals_.entries.end(), [&](const QueuedApproval& a) { return a.id == id; });
    if (it != approvals_.entries.end()) removeApproval(id, std::nullopt, waitingNote(it->displayPill()));
  });
  island_.showHead();
}

void PermissionDesk::processAgyApproval(HookClientRef client, const json& payload, const AgyGate& gate) {
  const RequestOrigin origin = requestOrigin(payload);
  const std::string pill = "agent_antigravity";
  json input = payload.contains("tool_input") && payload["tool_input"].is_object() ? payload["tool_input"] : json::object();
  services_.log("Antigravity command waits for the notch [" + origin.session.substr(0, 8) + "]");
  QueuedApproval approval;
  approval.id = Uuid::random();
  approval.fd = client->fd();
  approval.sessionId = origin.session;
  approval.pillId = pill;
  approval.projectName = origin.project;
  approval.cwd = origin.cwd;
  approval.tool = textOr(payload, "tool_name", "run_command");
  approval.command = gate.command;
  approval.inputKey = approvalInputKey(input);
  approval.received = timer_.now();
  if (approvals_.enqueue(approval, maxPending) == ApprovalQueue::EnqueueResult::rejectedFull) {
    services_.log("Antigravity command: " + std::to_string(maxPending) + " already waiting, asked in Antigravity");
    return defer(std::move(client));
  }
  // The relay waits for the decision after this line; it is written before
  // any decision can be.
  client->sendLine(HookWire::pendingReply);
  scopes_[approval.id] = json::array();
  // The island gets a changed copy with a fixed name and no folder, while the queued approval
  // keeps the real project and working folder.
  QueuedApproval shown = approval;
  shown.projectName = "antigravity";
  shown.cwd.clear();
  shown.bundleId = origin.bundle;
  island_.accepted(shown);
  island_.syncPill(pill);
  if (!services_.linked()) services_.playSound("approval");
  hold(approval.id, std::move(client), gate.waitSeconds);
}

void PermissionDesk::removeApproval(const Uuid& id, std::optional<std::string> answer, std::optional<std::string> note) {
  // Taking the entry out of the queue comes first and decides the race: a later call for the same
  // id finds nothing and returns, so a card gets one outcome.
  auto removed = approvals_.remove(id);
  if (!removed) return;
  const auto waited = static_cast<long long>(Seconds(timer_.now() - removed->received).count());
  services_.log("Approval " + removed->tool + " closed after " + std::to_string(waited) +
                " s: " + (answer ? std::string("answered from Olvane") : note ? *note : std::string("dropped")));
  // The watch ends before the connection is handed over for closing, so it cannot take our own
  // close for the relay hanging up, or follow a reused descriptor number.
  if (auto watch = watches_.find(id); watch != watches_.end()) {
    watcher_.cancel(watch->second);
    watches_.erase(watch);
  }
  scopes_.erase(id);
  HookClientRef client;
  if (auto it = clients_.find(id); it != clients_.end()) {
    client = std::move(it->second);
    clients_.erase(it);
  }
  if (client) replyOffMain(replies_, std::move(client), std::move(answer));
  island_.syncPill(removed->pillId);
  if (note) island_.showNote(removed->displayPill(), *note);
  island_.showHead();
}

void PermissionDesk::sendApprovalDecision(const std::string& word, std::optional<Uuid> id) {
  if (approvals_.entries.empty()) return;
  // A copy, since removeApproval takes the entry out of the queue and the host app is still needed
  // after that.
  const QueuedApproval head = approvals_.entries.front();
  // A decision meant for a card that has since been settled must not fall on the next one that
  // moved up to the head.
  if (id && *id != head.id) {
    services_.log("Approval decision for a request no longer on the card, ignored");
    return;
  }
  if (word != "ask") {
    // The record knows the plan words only as plain decisions: "plan_auto" counts as "allow" and
    // "plan_change" as "deny", while "always" is kept as it is. The relay still gets the full
    // word's reply line below.
    std::string decision = word == "plan_auto" || word == "plan_default" ? "allow" : word == "plan_change" ? "deny" : word;
    services_.recordDecision(head.pillId, decision);
  }
  removeApproval(head.id, std::string(replyLine(word)), std::nullopt);
  // The user types the plan's changes in the terminal.
  if (word == "plan_change") services_.activateHost(head.hostApp);
}

// Gives an empty array once the card is settled, because its scope is erased with it; a caller
// that needs the suggestions must read them before sending the decision.
json PermissionDesk::alwaysScope(const Uuid& id) const {
  auto it = scopes_.find(id);
  return it == scopes_.end() ? json::array() : it->second;
}

}  // namespace pemma
