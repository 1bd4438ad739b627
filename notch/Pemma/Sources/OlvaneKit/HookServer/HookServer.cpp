#include "HookServer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "ClaudeHost.hpp"
#include "HookWire.hpp"
#include "StepText.hpp"

namespace pemma {

namespace {

using nlohmann::json;

std::string textOr(const json& object, const char* key, std::string fallback = {}) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

/// The session id an agent sent, "unknown" when it sent none.
std::string sessionOf(const json& payload) {
  return textOr(payload, "session_id", textOr(payload, "conversation_id", "unknown"));
}

bool isCursor(const json& payload) {
  std::string bundle = textOr(payload, "bundle_id");
  std::transform(bundle.begin(), bundle.end(), bundle.begin(), [](unsigned char c) { return std::tolower(c); });
  return bundle == "com.todesktop.230313mzl4w4u92";
}

/// Events that show the agent at work (a turn runs).
bool isWorkingEvent(const std::string& name) {
  return name == "UserPromptSubmit" || name == "PreToolUse" || name == "PostToolUse" || name == "PostToolUseFailure" ||
         name == "SubagentStart";
}

}  // namespace

void QueueTimer::after(double seconds, std::function<void()> work) {
  std::weak_ptr<bool> alive = alive_;
  queue_.after(seconds, [alive, work = std::move(work)] {
    if (auto flag = alive.lock(); flag && *flag) work();
  });
}

std::string hookPillId(const json& payload) {
  if (auto agent = validateAgent(textOr(payload, "olvane_agent"))) return "agent_" + *agent;
  if (isCursor(payload)) return "agent_cursor";
  return "integration_claude";
}

HookServer::HookServer(AppState& state, Bus& bus, MainTimer& timer, PostToMain post, HookServices services,
                       std::function<PermissionSettings()> settings)
    : state_(state),
      bus_(bus),
      timer_(timer),
      post_(post),
      services_(services),
      watcher_(post),
      desk_(board_, watcher_, timer, services, settings,
            ApprovalIsland{.showHead = [this] { showApprovalHead(); },
                           .syncPill = [this](const std::string& pill) { syncPill(pill); },
                           .showNote = [this](const std::string&, const std::string& note) { closingNote_ = note; }}),
      settings_(std::move(settings)),
      self_(std::make_shared<HookServer*>(this)) {}

HookServer::~HookServer() {
  // Requests already handed to the main queue find no server any more.
  *self_ = nullptr;
  socket_.reset();
}

std::expected<void, std::string> HookServer::start(const std::filesystem::path& folder) {
  HookWire::installHookScript(folder);
  std::weak_ptr<HookServer*> weak = self_;
  auto onMain = [weak](auto&& body) {
    return [weak, body](auto&&... args) {
      auto self = weak.lock();
      if (self && *self) body(**self, std::forward<decltype(args)>(args)...);
    };
  };
  HookHandlers handlers;
  handlers.permissionRequest = onMain([](HookServer& server, HookClientRef client, json payload) {
    server.desk_.processPermissionRequest(std::move(client), std::move(payload));
  });
  handlers.event = onMain([](HookServer& server, std::string name, json payload) { server.processEvent(name, payload); });
  handlers.question = onMain([](HookServer& server, HookClientRef client, AskQuestion question, json payload) {
    server.processQuestionRequest(std::move(client), std::move(question), payload);
  });
  socket_ = std::make_unique<HookSocketServer>(folder / "lk.sock", std::move(handlers), post_);
  auto started = socket_->start();
  if (!started) {
    services_.log(started.error());
    socket_.reset();
    return started;
  }
  services_.log("HookServer: listening on " + (folder / "lk.sock").string());
  return {};
}

void HookServer::sendApprovalDecision(const std::string& word, const std::optional<std::string>& id) {
  std::optional<Uuid> uuid;
  if (id) {
    const auto& entries = desk_.approvals().entries;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const QueuedApproval& a) { return a.id.text() == *id; });
    if (it == entries.end()) {
      services_.log("Approval decision for a request no longer waiting, ignored");
      return;
    }
    uuid = it->id;
  }
  desk_.sendApprovalDecision(word, uuid);
}

AgentTask* HookServer::task(const std::string& pill) {
  auto it = std::find_if(state_.tasks.begin(), state_.tasks.end(), [&](const AgentTask& t) { return t.id == pill; });
  return it == state_.tasks.end() ? nullptr : &*it;
}

void HookServer::processEvent(const std::string& name, const json& payload) {
  if (!payload.is_object()) return;
  const std::string pill = hookPillId(payload);
  const std::string session = sessionOf(payload);
  const std::string cwd = textOr(payload, "cwd");
  const Instant now = timer_.now();
  const std::string tool = textOr(payload, "tool_name");
  const json input = payload.contains("tool_input") && payload["tool_input"].is_object() ? payload["tool_input"] : json::object();

  // A later event of the session settles the requests it made.
  for (const QueuedApproval& settled : desk_.approvals().resolved(name, session, pill, tool, approvalInputKey(input)))
    desk_.removeApproval(settled.id, std::nullopt, PermissionDesk::handledNote(settled.displayPill()));

  if (name == "SessionEnd") {
    if (sessions_.end(pill, session, now) == TerminalScope::pill) {
      std::erase_if(state_.tasks, [&](const AgentTask& t) { return basePillId(t.id) == pill; });
      if (state_.focusId && basePillId(*state_.focusId) == pill) state_.focusId.reset();
      state_.signalChange();
      return;
    }
    syncPill(pill);
    return;
  }

  PillSessionRegistry::Display display{session, sessionName(payload, cwd), cwd, std::nullopt, textOr(payload, "bundle_id")};
  if (auto host = terminalHost(textOr(payload, "term_program"), display.bundleId)) display.hostApp = host->bundleId;
  const bool turnEnds = name == "Stop" || name == "StopFailure";
  if (turnEnds) {
    sessions_.note(pill, display, false, now);
    sessions_.endTurn(pill, session, now);
  } else {
    sessions_.note(pill, display, isWorkingEvent(name), now);
  }
  if (!turnEnds && isWorkingEvent(name)) services_.agentWorked();

  syncPill(pill);
  AgentTask* shown = task(pill);
  if (shown == nullptr) return;
  AgentTask updated = *shown;
  if (name == "UserPromptSubmit") {
    updated.steps.clear();
    updated.stepIndex = 0;
    updated.finalLine.reset();
    updated.state = BotState::thinking;
  } else if (name == "PreToolUse" && !tool.empty()) {
    updated.steps.push_back(StepText::localizedStep(tool, input));
    updated.stepIndex = static_cast<int>(updated.steps.size()) - 1;
    updated.state = BotState::working;
  } else if (name == "Stop") {
    updated.state = BotState::finished;
  } else if (name == "StopFailure") {
    updated.state = BotState::error;
  }
  if (desk_.approvals().entries.end() !=
      std::find_if(desk_.approvals().entries.begin(), desk_.approvals().entries.end(),
                   [&](const QueuedApproval& a) { return a.displayPill() == pill; }))
    updated.state = BotState::approval;
  if (updated != *shown) {
    *shown = std::move(updated);
    state_.signalChange();
  }
}

void HookServer::syncPill(const std::string& pill) {
  const std::string base(basePillId(pill));
  syncTask(base);
  for (const auto& [key, out] : board_.poppedOut(base)) syncTask(out);

  // Pop-outs whose session no longer waits fold back into the pill.
  std::set<std::string> waiting;
  for (const QueuedApproval& a : desk_.approvals().entries)
    if (a.pillId == base) waiting.insert(a.sessionId == "unknown" || a.sessionId.empty() ? base + "+" + a.cwd : a.sessionId);
  const Instant now = timer_.now();
  FoldResult folded = board_.fold(base, waiting, now);
  bool changed = false;
  for (const std::string& id : folded.folded) {
    changed |= std::erase_if(state_.tasks, [&](const AgentTask& t) { return t.id == id; }) > 0;
    if (state_.focusId == id) state_.focusId = base;
  }
  if (changed) state_.signalChange();
  if (folded.recheck) {
    std::weak_ptr<HookServer*> weak = self_;
    timer_.after(std::max(0.0, Seconds(*folded.recheck - now).count()), [weak, base] {
      auto self = weak.lock();
      if (self && *self) (*self)->syncPill(base);
    });
  }
}

void HookServer::syncTask(const std::string& pill) {
  const QueuedApproval* asking = nullptr;
  for (const QueuedApproval& a : desk_.approvals().entries)
    if (a.displayPill() == pill) {
      asking = &a;
      break;
    }
  const bool isBase = basePillId(pill) == pill;
  auto owner = isBase ? sessions_.displayOwner(pill) : std::nullopt;
  AgentTask* current = task(pill);
  if (asking == nullptr && !owner && current == nullptr) return;

  AgentTask updated = current ? *current : AgentTask{};
  updated.id = pill;
  std::string name = asking ? asking->projectName : owner ? owner->projectName : updated.name;
  if (name.empty()) name = "Session";
  updated.name = name;
  updated.color = colorForProject(name);
  const bool claude = basePillId(pill) == "integration_claude";
  updated.source = claude ? AgentSource::claudeCode : AgentSource::agent;
  updated.isIntegration = claude;
  if (owner) {
    if (!owner->cwd.empty()) updated.sessionCwd = owner->cwd;
    updated.hostApp = owner->hostApp;
    if (!owner->bundleId.empty()) updated.sessionBundleId = owner->bundleId;
  } else if (asking) {
    if (!asking->cwd.empty()) updated.sessionCwd = asking->cwd;
    updated.hostApp = asking->hostApp;
  }
  if (asking) {
    updated.state = BotState::approval;
    updated.pillBadge = PillBadge::approval;
  } else {
    if (updated.pillBadge == PillBadge::approval) updated.pillBadge.reset();
    if (updated.state == BotState::approval)
      updated.state = isBase && sessions_.workingCount(pill) > 0 ? BotState::working : BotState::idle;
  }
  if (current == nullptr) {
    state_.tasks.push_back(std::move(updated));
    if (!state_.focusId) state_.focusId = pill;
    state_.signalChange();
  } else if (updated != *current) {
    *current = std::move(updated);
    state_.signalChange();
  }
}

void HookServer::expandIfNeeded(IslandView view) {
  if (state_.mode == IslandMode::expanded) {
    state_.view = view;
    state_.signalChange();
    return;
  }
  bus_.post(lumkin::hookExpand, view);
}

void HookServer::showApprovalHead() {
  const auto& entries = desk_.approvals().entries;
  if (entries.empty()) {
    if (state_.pendingApproval) endApprovalRun();
    closingNote_.reset();
    return;
  }
  closingNote_.reset();
  const QueuedApproval& head = entries.front();
  const int count = static_cast<int>(entries.size());
  if (state_.pendingApproval && state_.pendingApproval->id == head.id.text()) {
    if (state_.pendingApproval->queueCount != count) {
      state_.pendingApproval->queueCount = count;
      state_.signalChange();
    }
    return;
  }
  syncPill(head.pillId);
  state_.pendingApproval = ApprovalInfo{head.sessionId, head.tool,     head.command, head.inputKey,
                                        head.displayPill(), head.id.text(), count,   head.projectName};
  state_.isPinned = true;
  if (!focusBeforeApproval_) focusBeforeApproval_ = state_.focusId.value_or("");
  state_.focusId = head.displayPill();
  state_.signalChange();
  if (!services_.linked() || state_.mode == IslandMode::expanded) expandIfNeeded(IslandView::approval);
}

void HookServer::endApprovalRun() {
  const std::string shown = state_.pendingApproval->pillId;
  state_.pendingApproval.reset();
  state_.isPinned = false;
  if (focusBeforeApproval_) {
    std::string before = std::move(*focusBeforeApproval_);
    focusBeforeApproval_.reset();
    if (!before.empty() && state_.focusId == shown && task(before) != nullptr) state_.focusId = before;
  }
  if (!questions_.entries.empty()) {
    closingNote_.reset();
    state_.signalChange();
    showQuestionHead();
    return;
  }
  if (closingNote_) {
    state_.noteMessage = std::move(*closingNote_);
    closingNote_.reset();
    state_.view = IslandView::note;
    std::weak_ptr<HookServer*> weak = self_;
    timer_.after(noteSeconds, [weak] {
      auto self = weak.lock();
      if (self && *self) (*self)->bus_.post(lumkin::islandCollapse);
    });
  } else {
    state_.view = state_.tasks.empty() ? IslandView::empty : IslandView::overview;
  }
  state_.signalChange();
}

}  // namespace pemma
