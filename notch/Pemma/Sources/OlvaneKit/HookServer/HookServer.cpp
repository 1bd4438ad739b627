/*
 * Turns hook requests from agent sessions into the state the island shows. Requests come in
 * through the socket's handlers; approvals go to desk_, while events update the session registry
 * sessions_ and the board board_. syncPill then copies the board into state_.tasks and sets the
 * approval badges, so changes to a board session show only after it has run. Alerts either move
 * the focus and open the island or leave a badge. Handlers and timers reach the server through a
 * weak reference to self_, so late calls do nothing once it is destroyed.
 */
#include "HookServer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <set>

#include <platform/paths.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>

#include <OlvaneKit/Pills/PillCatalog.hpp>

#include "AgyPermissionRules.hpp"
#include "ClaudeHost.hpp"
#include "HookWire.hpp"
#include "StepText.hpp"
#include "StopFailure.hpp"

namespace pemma {

namespace {

using nlohmann::json;

/// The first `count` characters of a text (whole UTF-8 sequences).
std::string firstCharacters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // Counting stops at the end of the text, so a shorter text comes back whole.
  for (std::size_t n = 0; n < count && at < text.size(); ++n) platform::utf8::next(text, at);
  return std::string(text.substr(0, at));
}

/// The services with each decision on a card also kept for the recap.
HookServices recordingDecisions(HookServices services, MainTimer& timer, const std::function<PermissionSettings()>& settings) {
  // The captures are evaluated before the assignment, so `record` holds the earlier callback and
  // the new one wraps it. The timer is held by reference and must outlive the returned services.
  services.recordDecision = [recap = services.recap, record = services.recordDecision, &timer, settings](
                                const std::string& pill, const std::string& decision) {
    record(pill, decision);
    // The recap setting is read again for each decision, so switching it takes effect without
    // rebuilding the services.
    recap->isEnabled = settings().recapEnabled;
    recap->recordDecision(pill, decision, timer.now());
  };
  return services;
}

/// Sets the field to the value when they differ; true when it did.
template <typename Field, typename Value>
bool assign(Field& field, const Value& value) {
  // Callers gather the result with |= and signal a change only when some field really differed.
  if (field == value) return false;
  field = value;
  return true;
}

/// Where a new pill goes: an agent's right after the Claude Code pill and the
/// sessions popped out of it (last without one); a workspace pill after the
/// last of its own kind, else right after the main pill, else first.
std::size_t newPillIndex(const std::vector<AgentTask>& tasks, const std::string& id, bool external,
                         const std::string& mainPill) {
  auto after = [&](auto matches) -> std::optional<std::size_t> {
    // Walks from the end and returns the place after the last match: with four tasks and matches
    // at 0 and 2, the answer is 3.
    for (std::size_t i = tasks.size(); i-- > 0;)
      if (matches(tasks[i])) return i + 1;
    return std::nullopt;
  };
  if (external)
    return after([](const AgentTask& t) { return basePillId(t.id) == "integration_claude"; }).value_or(tasks.size());
  const std::string_view base = basePillId(id);
  if (auto sibling = after([&](const AgentTask& t) { return basePillId(t.id) == base; })) return *sibling;
  return after([&](const AgentTask& t) { return t.id == mainPill; }).value_or(0);
}

}  // namespace

void QueueTimer::after(double seconds, std::function<void()> work) {
  std::weak_ptr<bool> alive = alive_;
  // The queue may still hold the wrapper after the timer is gone. It then finds the flag expired
  // or false and drops the work.
  queue_.after(seconds, [alive, work = std::move(work)] {
    if (auto flag = alive.lock(); flag && *flag) work();
  });
}

std::optional<EventPill> eventPill(const RequestOrigin& origin) {
  // The order decides. "codex" must come first because validateAgent would accept it too and make
  // it an external pill. A valid agent name wins over the Cursor and desktop flags. An empty name,
  // "claude" or an invalid one falls through to those flags and then to the terminal. "hermes"
  // gives the external pill "agent_hermes".
  if (origin.agent == "codex") return EventPill{"agent_codex", false, std::nullopt};
  if (auto agent = validateAgent(origin.agent)) return EventPill{"agent_" + *agent, true, std::nullopt};
  if (origin.inCursor) return EventPill{"agent_cursor", false, std::nullopt};
  if (origin.inDesktop) return EventPill{"integration_claude", false, std::nullopt};
  // A session in an unknown terminal gets no pill, and processEvent then ignores its event.
  auto host = terminalHost(origin.terminal, origin.bundle);
  if (!host) return std::nullopt;
  return EventPill{"integration_claude", false, host->bundleId};
}

// The desk and its decision wrapper take copies of `settings` before it is moved into settings_.
// Members are initialised in the order they are declared, so settings_ has to stay declared after
// desk_.
HookServer::HookServer(AppState& state, Bus& bus, MainTimer& timer, PostToMain post, HookServices services,
                       std::function<PermissionSettings()> settings)
    : state_(state),
      bus_(bus),
      timer_(timer),
      post_(post),
      services_(services),
      watcher_(post),
      desk_(board_, watcher_, timer, recordingDecisions(services, timer, settings), settings,
            ApprovalIsland{.showHead = [this] { showApprovalHead(); },
                           .accepted =
                               [this](const QueuedApproval& a) {
                                 // The `true` is what a prompt or a tool use passes as well, so a
                                 // session asking for approval is noted the same way.
                                 sessions_.note(a.pillId, {a.sessionId, a.projectName, a.cwd, a.hostApp, a.bundleId}, true,
                                                timer_.now());
                                 // Makes the pill when the request is the first thing heard from
                                 // its session, so the card has a pill to belong to.
                                 upsertTask(a.pillId, {a.sessionId, a.projectName, a.cwd, a.hostApp, a.bundleId});
                               },
                           .syncPill = [this](const std::string& pill) { syncPill(pill); },
                           .showNote = [this](const std::string&, const std::string& note) { closingNote_ = note; }}),
      settings_(std::move(settings)),
      self_(std::make_shared<HookServer*>(this)) {
  // Taken before the listener is added, so the first change is compared with the real starting
  // mode.
  lastMode_ = state_.mode;
  std::weak_ptr<HookServer*> weak = self_;
  // The destructor does not take this listener off state_. The weak reference turns calls after
  // that into nothing.
  state_.onChange([weak] {
    auto self = weak.lock();
    if (self && *self) (*self)->modeChanged();
  });
}

HookServer::~HookServer() {
  // Requests already handed to the main queue find no server any more.
  *self_ = nullptr;
  // Closed after self_ is nulled, so a handler called during the shutdown finds no server.
  socket_.reset();
}

std::expected<void, std::string> HookServer::start(const std::filesystem::path& folder) {
  HookWire::installHookScript(folder);
  std::weak_ptr<HookServer*> weak = self_;
  // Wraps a handler so that it looks up the server when it is called and drops the call if the
  // server is gone. It does not change threads itself; post_ is handed to the socket server below.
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
  handlers.event = onMain([](HookServer& server, const std::string& name, const json& payload) {
    server.processEvent(name, payload);
  });
  handlers.statusLine = onMain([](HookServer& server, const json& payload) { server.processStatusLine(payload); });
  // The gate does not go through onMain and touches no server member: it works from the shared
  // flag and its own copy of the home folder. modeChanged refreshes the flag, so a changed setting
  // reaches the gate with the next state change.
  agyEnabled_->store(settings_().agyApprovalsEnabled);
  handlers.agyGate = [enabled = agyEnabled_, home = services_.agentHome.empty() ? platform::paths::home() : services_.agentHome](const json& payload) {
    return agyApprovalGate(payload, enabled->load(), home);
  };
  handlers.agyApproval = onMain([](HookServer& server, HookClientRef client, json payload, AgyGate gate) {
    server.desk_.processAgyApproval(std::move(client), payload, gate);
  });
  handlers.question = onMain([](HookServer& server, HookClientRef client, AskQuestion question, json payload) {
    server.processQuestionRequest(std::move(client), std::move(question), payload);
  });
  socket_ = std::make_unique<HookSocketServer>(folder / "lk.sock", std::move(handlers), post_);
  // The socket layer keeps lk.log quiet: a path too long for a socket goes to
  // the system log there, and the caller hears every failure.
  auto started = socket_->start();
  if (!started) {
    socket_.reset();
    return started;
  }
  return {};
}

void HookServer::sendApprovalDecision(const std::string& word, const std::optional<std::string>& id) {
  std::optional<Uuid> uuid;
  if (id) {
    const auto& entries = desk_.approvals().entries;
    // An id that matches no queued request is dropped while other cards wait. Passing the word on
    // without its id could answer a request the user was not looking at.
    auto it = std::find_if(entries.begin(), entries.end(), [&](const QueuedApproval& a) { return a.id.text() == *id; });
    if (it == entries.end()) {
      // With no card left the desk has nothing to answer.
      if (entries.empty()) desk_.sendApprovalDecision(word, std::nullopt);
      else services_.log("Approval decision for a request no longer on the card, ignored");
      return;
    }
    uuid = it->id;
  }
  desk_.sendApprovalDecision(word, uuid);
}

// The pointer leads into state_.tasks and is good only until a task is inserted or erased; look it
// up again after either. Null when there is no such pill.
AgentTask* HookServer::task(const std::string& pill) {
  auto it = std::find_if(state_.tasks.begin(), state_.tasks.end(), [&](const AgentTask& t) { return t.id == pill; });
  return it == state_.tasks.end() ? nullptr : &*it;
}

std::string HookServer::boardKey(const std::string& session, const std::string& pill, const std::string& cwd) {
  // Sessions without a usable id are told apart by pill and folder: "unknown" on "agent_codex" in
  // "/w/app" becomes "agent_codex+/w/app". Two of them in one folder therefore share a board
  // entry.
  return session == "unknown" || session.empty() ? pill + "+" + cwd : session;
}

void HookServer::record(const std::string& pill, const std::string& key, const std::string& raw, const std::string& title,
                        const std::function<void(BoardSession&)>& change) {
  const Instant now = timer_.now();
  BoardSession& session = board_.session(pill, key);
  // An empty title keeps the earlier one. The raw id is stored beside the key because the registry
  // knows sessions by raw id, and syncPill compares the two. `change` runs last and so can
  // override what is set here.
  if (!title.empty()) session.title = title;
  session.rawSession = raw;
  session.lastActive = now;
  if (change) change(session);
}

void HookServer::upsertTask(const std::string& pill, const PillSessionRegistry::Display& display) {
  AgentTask* current = task(pill);
  AgentTask added;
  // An existing pill is changed in place, so its session lines are neither copied nor compared.
  AgentTask& target = current ? *current : added;
  bool changed = false;
  changed |= assign(target.id, pill);
  const bool workspace = pill == "integration_claude" || pill == "agent_codex" || pill == "agent_cursor";
  // A workspace pill's name follows the registry's display owner on every call. Other pills keep
  // the name they got when they were made.
  if (!current || workspace) {
    auto owner = sessions_.displayOwner(pill);
    std::string name = owner ? owner->projectName : display.projectName;
    if (name.empty()) name = "Session";
    changed |= assign(target.name, name);
    if (!current) {
      // The colour is chosen once, at creation: from the catalogue when the pill is defined there,
      // else a fixed grey for workspace pills, else from the name.
      const PillDefinition* definition = PillCatalog::definition(pill);
      target.color = definition ? PillColors::colorOf(*definition, services_.pillColors())
                     : workspace ? std::string("#C0C4CC")
                                 : colorForProject(name);
    }
  }
  changed |= assign(target.source, pill == "integration_claude" ? AgentSource::claudeCode : AgentSource::agent);
  changed |= assign(target.isIntegration, pill == "integration_claude");
  // An empty folder or bundle id, or a missing host, means "not reported" here and leaves the
  // earlier value in place.
  if (!display.cwd.empty()) changed |= assign(target.sessionCwd, std::optional<std::string>(display.cwd));
  if (display.hostApp) changed |= assign(target.hostApp, display.hostApp);
  if (!display.bundleId.empty()) changed |= assign(target.sessionBundleId, std::optional<std::string>(display.bundleId));
  if (current == nullptr) {
    // The index is worked out while the new task is still outside the list. The new pill takes the
    // focus only when nothing has it.
    state_.tasks.insert(state_.tasks.begin() + newPillIndex(state_.tasks, pill, !workspace, state_.mainPillId),
                        std::move(added));
    if (!state_.focusId) state_.focusId = pill;
    state_.signalChange();
  } else if (changed) {
    state_.signalChange();
  }
}

void HookServer::processStatusLine(const json& payload) {
  auto update = ClaudePlanGauge::statusLineUpdate(state_.claudePlanUsage, payload, timer_.now());
  if (!update) return;
  state_.claudePlanUsage = *update;
  // The usage is stored before the callback runs, so a callback that reads state_ sees the value
  // it was handed.
  services_.planUsageChanged(*update);
  state_.signalChange();
}

// Works in a fixed order: find the pill, settle requests this event answers, stop if the session
// still waits, apply the event to registry, board and recap, then bring the pill in line. Branches
// that return early have either synced already or removed the pill.
void HookServer::processEvent(const std::string& name, const json& payload) {
  if (!payload.is_object()) return;
  const RequestOrigin origin = requestOrigin(payload);
  const std::string& session = origin.session;
  const std::string& cwd = origin.cwd;
  const std::string& title = origin.project;
  const std::string& bundle = origin.bundle;
  // Done before the pill is chosen, so the folder is remembered even when the terminal turns out
  // to be unknown and the event is ignored.
  if ((name == "SessionStart" || name == "UserPromptSubmit") && origin.agent.empty())
    SessionLauncher::shared().remember(cwd, bundle);
  const std::optional<EventPill> chosen = eventPill(origin);
  if (!chosen) {
    services_.log("Ignored " + name + " from " + (origin.terminal.empty() ? bundle : origin.terminal) + " (" + title + ")");
    return;
  }
  const std::string& pill = chosen->id;
  const bool external = chosen->external;
  const std::optional<std::string>& host = chosen->host;
  const std::string key = boardKey(session, pill, cwd);
  // Only a session matched to a terminal has a host. For the others `front` is false and their
  // alerts are not held back.
  const bool front = host && services_.hostIsFront(host);
  // External pills show their agent's name in place of a project: substr(6) cuts "agent_", so
  // "agent_hermes" gives "hermes". They carry no folder either.
  const PillSessionRegistry::Display display{session, external ? pill.substr(6) : title, external ? std::string() : cwd, host,
                                             bundle};

  // A later event of the session settles the requests it made.
  const std::string toolName = requestText(payload, "tool_name");
  const json input = payload.contains("tool_input") && payload["tool_input"].is_object() ? payload["tool_input"] : json::object();
  for (const QueuedApproval& settled : desk_.approvals().resolved(name, session, pill, toolName, approvalInputKey(input)))
    desk_.removeApproval(settled.id, std::nullopt, PermissionDesk::handledNote(settled.displayPill()));
  // While the session waits for a decision its other events change nothing.
  const auto& waiting = desk_.approvals().entries;
  // Pill and session must both match, so another session on the same pill still gets through. This
  // has to follow the settling above; otherwise the event that answers a request would itself be
  // dropped here.
  if (std::any_of(waiting.begin(), waiting.end(), [&](const QueuedApproval& a) { return a.pillId == pill && a.sessionId == session; }))
    return;

  const Instant now = timer_.now();
  // Starting or ending a session and notifications do not count as work.
  if (name == "UserPromptSubmit" || name == "PreToolUse" || name == "PostToolUse" || name == "PostToolUseFailure" || name == "Stop")
    services_.agentWorked();
  RecapStore& recap = *services_.recap;
  recap.isEnabled = settings_().recapEnabled;

  if (name == "SessionStart") {
    sessions_.note(pill, display, false, now);
    upsertTask(pill, display);
    // Hermes sessions get their platform as a first step, with a capital letter: "web" becomes
    // "Web". "cli" is left out.
    std::string platform = pill == "agent_hermes" ? requestText(payload, "platform") : std::string();
    if (platform == "cli") platform.clear();
    if (!platform.empty()) platform[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(platform[0])));
    record(pill, key, session, title, [&](BoardSession& b) {
      b.finalLine.reset();
      if (!platform.empty()) b.appendStep(platform);
    });
    services_.log("SessionStart " + (external ? pill : title) + " (" + session.substr(0, 8) + ")");
    bus_.post(lumkin::checkMondayRecap);
    // Asking for the overview brings up a hidden island but leaves an expanded one on its current
    // view, as expandIfNeeded lets only cards and outcomes replace that.
    if (state_.isPresent) expandIfNeeded(IslandView::overview);
    services_.playSound("work");
  } else if (name == "UserPromptSubmit") {
    sessions_.note(pill, display, true, now);
    upsertTask(pill, display);
    const std::string prompt = requestText(payload, "prompt");
    record(pill, key, session, title, [&](BoardSession& b) {
      b.state = BotState::thinking;
      b.finalLine.reset();
      b.endedAt.reset();
      if (!prompt.empty()) b.appendStep(firstCharacters(prompt, 60));
    });
    recap.userPromptSubmit(key, pill, title, now);
    bus_.post(lumkin::checkMondayRecap);
    // A new prompt makes this pill's finished screen out of date. Another pill's screen is left
    // alone.
    if (state_.mode == IslandMode::expanded && state_.view == IslandView::finished && state_.focusId == pill) {
      state_.view = IslandView::overview;
      state_.signalChange();
    }
    if (state_.isPresent) expandIfNeeded(IslandView::overview);
  } else if (name == "PreToolUse") {
    const std::string tool = toolName.empty() ? "Tool" : toolName;
    record(pill, key, session, title, [](BoardSession& b) { b.finalLine.reset(); });
    recap.preToolUse(key, tool, now);
    // For AskUserQuestion only the final line and the recap change here; it adds no step and
    // leaves the session's state alone.
    if (tool != "AskUserQuestion") {
      sessions_.note(pill, display, true, now);
      upsertTask(pill, display);
      // ":ask_question" is 13 characters long, so the size test demands something before the
      // colon: "srv:ask_question" counts, a bare ":ask_question" does not.
      const bool question = tool == "ask_question" || (tool.size() > 13 && tool.ends_with(":ask_question"));
      const std::string step = StepText::localizedStep(tool, input);
      record(pill, key, session, title, [&](BoardSession& b) {
        b.state = question ? BotState::question : BotState::working;
        b.endedAt.reset();
        b.appendStep(step);
      });
      if (question && !services_.linked()) {
        services_.playSound("question");
        if (state_.isPresent) expandIfNeeded(IslandView::overview);
      }
      services_.log("PreToolUse " + tool);
    }
  } else if (name == "PostToolUse") {
    // No upsertTask here: a pill that has been removed is not brought back by the end of a tool
    // run.
    sessions_.note(pill, display, true, now);
    record(pill, key, session, title, [](BoardSession& b) { b.state = BotState::working; });
    if (auto diff = buildFileDiff(toolName, input)) {
      // Name and counts are read before the diff is moved into the store, since the step and the
      // recap still need them. The returned id ties the step to the stored diff.
      const std::string file = std::filesystem::path(diff->path).filename().string();
      const int added = diff->added;
      const int removed = diff->removed;
      const int id = appendSessionDiff(pill, std::move(*diff));
      record(pill, key, session, title, [&](BoardSession& b) { b.appendStep(makeDiffStep(file, added, removed, id)); });
      recap.fileChanged(key, file, added, removed, now);
    }
  } else if (name == "PostToolUseFailure") {
    sessions_.note(pill, display, true, now);
    record(pill, key, session, title, [](BoardSession& b) {
      b.state = BotState::working;
      b.appendStep("\u26A0 failed");
    });
  } else if (name == "Notification") {
    sessions_.note(pill, display, false, now);
    const std::string message = requestText(payload, "message");
    const std::string lowered = platform::text::ascii_lower(message);
    // The limit is tested first, so "Rate limit reached, retry?" shows as a limit and not as a
    // question. A message that fits neither test leaves the board session as it is.
    if (lowered.find("rate limit") != std::string::npos || lowered.find("limite d") != std::string::npos) {
      record(pill, key, session, title, [](BoardSession& b) { b.state = BotState::ratelimit; });
      services_.playSound("rate");
    } else if (message.ends_with("?")) {
      record(pill, key, session, title, [&](BoardSession& b) {
        b.state = BotState::question;
        b.appendStep(message);
      });
    }
  } else if (name == "SubagentStart") {
    record(pill, key, session, title, [](BoardSession& b) { b.appendStep("+ subagent"); });
  } else if (name == "SubagentStop") {
    record(pill, key, session, title, [](BoardSession& b) { b.appendStep("\u2022 subagent done"); });
  } else if (name == "Stop") {
    // Must come before workingCount below, so that the session that just stopped is not counted
    // among the others still working.
    sessions_.endTurn(pill, session, now);
    recap.stop(key, now);
    std::string said = requestText(payload, "last_assistant_message");
    if (said.empty()) said = requestText(payload, "message");
    const std::string line = DiffEngine::toOneLine(said, 200);
    record(pill, key, session, title, [&](BoardSession& b) {
      b.state = BotState::finished;
      b.endedAt = now;
      if (!line.empty()) {
        b.finalLine = line;
        b.appendStep(line);
      }
    });
    if (const int working = sessions_.workingCount(pill); working > 0)
      services_.log("Stop " + session.substr(0, 8) + " \u2014 " + std::to_string(working) +
                    " other session(s) still working on " + pill);
    syncPill(pill);
    // The alert goes to the session's own popped-out pill if it has one, else to the shared pill.
    // It is looked up after syncPill, which can drop popped-out pills.
    alertOrBadge(board_.poppedPill(pill, key).value_or(pill), PillBadge::finished, IslandView::finished, "finish", front);
    std::weak_ptr<HookServer*> weak = self_;
    // `now` goes along as the mark of this turn, so that endTurnHold can tell it from a later one.
    timer_.after(turnEndHoldSeconds, [weak, pill, key, now, external] {
      auto self = weak.lock();
      if (self && *self) (*self)->endTurnHold(pill, key, now, external);
    });
    return;  // the pill was brought in line above
  } else if (name == "StopFailure") {
    recap.stop(key, now);
    sessions_.endTurn(pill, session, now);
    const std::optional<std::string> detail = stopFailureDetail(payload);
    // Of the payload, only the key names and the extracted detail go to the log.
    std::string keys;
    for (const auto& item : payload.items()) keys += (keys.empty() ? "" : ", ") + item.key();
    services_.log("StopFailure " + session.substr(0, 8) + " \u2014 " + keys + ": " + detail.value_or("no detail"));
    record(pill, key, session, title, [&](BoardSession& b) {
      b.state = BotState::error;
      b.endedAt = now;
      // Without a detail this clears the final line, so text from an earlier turn does not stand
      // beside the error.
      b.finalLine = detail;
    });
    syncPill(pill);
    alertOrBadge(board_.poppedPill(pill, key).value_or(pill), PillBadge::error, IslandView::error, "error", front);
    std::weak_ptr<HookServer*> weak = self_;
    // This only syncs the pill again; it does not reset the error state itself.
    timer_.after(failureResyncSeconds, [weak, pill] {
      auto self = weak.lock();
      if (self && *self) (*self)->syncPill(pill);
    });
    return;  // the pill was brought in line above
  } else if (name == "Interrupt") {
    recap.stop(key, now);
    const TerminalScope scope = sessions_.endTurn(pill, session, now);
    record(pill, key, session, title, [](BoardSession& b) { b.state = BotState::idle; });
    // The badge belongs to the whole pill, so it is cleared only when the registry reports the
    // pill's scope and not just this session's.
    if (scope == TerminalScope::pill) clearPillBadge(pill);
  } else if (name == "SessionEnd") {
    const TerminalScope scope = sessions_.end(pill, session, now);
    recap.sessionEnd(key);
    if (auto held = sessions_.pills.find(pill); scope != TerminalScope::pill && held != sessions_.pills.end())
      services_.log("SessionEnd " + session.substr(0, 8) + " \u2014 " + std::to_string(held->second.sessions.size()) +
                    " session(s) left on " + pill);
    // With the whole pill ended, its board entry, diffs and tasks all go, and nothing is left to
    // sync. Otherwise the syncPill at the end drops the ended session's board entry, because the
    // registry no longer holds it.
    if (scope == TerminalScope::pill) {
      board_.pills.erase(pill);
      clearSessionDiffs(pill);
      removeTasks(pill);
      return;
    }
  }
  syncPill(pill);
}

std::map<std::string, BotState> HookServer::waitingSessions(const std::string& pill) const {
  std::map<std::string, BotState> waiting;
  for (const QueuedQuestion& q : questions_.entries)
    if (q.pillId == pill) waiting[q.sessionId] = BotState::question;
  // Approvals are written after questions, so a session waiting for both shows the approval.
  for (const QueuedApproval& a : desk_.approvals().entries)
    if (a.pillId == pill) waiting[boardKey(a.sessionId, pill, a.cwd)] = BotState::approval;
  return waiting;
}

void HookServer::syncPill(const std::string& pillId) {
  // A popped-out pill's id is reduced to its owner's, so one call always handles the whole family.
  const std::string pill(basePillId(pillId));
  const Instant now = timer_.now();
  std::vector<std::string> dropped;
  if (auto entry = board_.pills.find(pill); entry != board_.pills.end()) {
    const auto held = sessions_.pills.find(pill);
    // Stale keys are collected first because board_.remove changes the order being walked. A
    // session is stale when the registry does not hold its raw id; if the registry lacks the pill,
    // every session of it is.
    std::vector<std::string> stale;
    for (const std::string& key : entry->second.order) {
      const std::string& raw = entry->second.sessions.at(key).rawSession;
      if (held == sessions_.pills.end() || !held->second.sessions.count(raw)) stale.push_back(key);
    }
    for (const std::string& key : stale)
      if (auto out = board_.remove(pill, key)) dropped.push_back(*out);
  }
  const auto waiting = waitingSessions(pill);
  std::set<std::string> waitingKeys;
  for (const auto& entry : waiting) waitingKeys.insert(entry.first);
  FoldResult folded = board_.fold(pill, waitingKeys, now);
  dropped.insert(dropped.end(), folded.folded.begin(), folded.folded.end());
  bool changed = false;
  for (const std::string& id : dropped) {
    if (task(id) == nullptr) continue;
    // The focus moves to the owner before the popped-out task is erased, so it does not point at a
    // missing pill.
    if (state_.focusId == id) state_.focusId = pill;
    std::erase_if(state_.tasks, [&](const AgentTask& t) { return t.id == id; });
    changed = true;
  }
  if (folded.recheck) {
    std::weak_ptr<HookServer*> weak = self_;
    // The floor keeps a time that is already due from giving a zero or negative delay: a recheck
    // 0.2 s ago waits 0.05 s, one 3 s ahead waits 3 s.
    timer_.after(std::max(0.05, Seconds(*folded.recheck - now).count()), [weak, pill] {
      auto self = weak.lock();
      if (self && *self) (*self)->syncPill(pill);
    });
  }
  auto waitingOf = [&](const std::string& key) -> std::optional<BotState> {
    auto it = waiting.find(key);
    return it == waiting.end() ? std::nullopt : std::optional<BotState>(it->second);
  };
  if (task(pill) != nullptr) {
    for (const auto& [key, out] : board_.poppedOut(pill)) changed |= showPoppedOut(out, pill, key, waitingOf(key));
    const std::optional<std::string> shown = board_.shown(pill, waitingKeys, now);
    const BoardPill* entry = board_.pills.count(pill) ? &board_.pills.at(pill) : nullptr;
    // Fetched only after the popped-out pills are shown, since showPoppedOut can insert into
    // state_.tasks and would leave an earlier pointer dangling.
    AgentTask* owner = task(pill);
    if (shown && entry && entry->sessions.count(*shown)) {
      changed |= write(entry->sessions.at(*shown), waitingOf(*shown), pill, pill);
      changed |= board_.updateLines(pill, task(pill)->sessionLines, waiting, shown);
    } else if (!owner->sessionLines.empty()) {
      owner->sessionLines.clear();
      changed = true;
    }
  }
  // Badges follow the waiting requests.
  for (AgentTask& t : state_.tasks) {
    if (basePillId(t.id) != pill) continue;
    const bool asking = std::any_of(desk_.approvals().entries.begin(), desk_.approvals().entries.end(),
                                    [&](const QueuedApproval& a) { return a.displayPill() == t.id; }) ||
                        std::any_of(questions_.entries.begin(), questions_.entries.end(),
                                    [&](const QueuedQuestion& q) { return (q.shownPill ? *q.shownPill : q.pillId) == t.id; });
    // A waiting request replaces a finished or error badge, and that badge does not come back when
    // the request is gone. Without a request only the approval badge is removed; the others stay.
    if (asking && t.pillBadge != PillBadge::approval) {
      t.pillBadge = PillBadge::approval;
      changed = true;
    } else if (!asking && t.pillBadge == PillBadge::approval) {
      t.pillBadge.reset();
      changed = true;
    }
  }
  // One signal covers the whole pass, and none is sent when nothing differed.
  if (changed) state_.signalChange();
}

bool HookServer::showPoppedOut(const std::string& id, const std::string& ownerId, const std::string& key,
                               std::optional<BotState> waiting) {
  // The caller must make sure the owner is on the board and has a task: `at` throws without the
  // first, and the second is dereferenced below.
  const BoardPill& entry = board_.pills.at(ownerId);
  auto found = entry.sessions.find(key);
  if (found == entry.sessions.end()) return false;
  bool changed = false;
  if (task(id) == nullptr) {
    const AgentTask owner = *task(ownerId);
    AgentTask out;
    out.id = id;
    out.name = found->second.title;
    out.color = owner.color;
    out.state = waiting.value_or(found->second.state);
    out.source = owner.source;
    out.isIntegration = owner.isIntegration;
    out.hostApp = owner.hostApp;
    // The base of a reverse iterator lies one past the element it names, so the new pill lands
    // after the last of its family: a match at index 1 inserts at 2.
    auto after = std::find_if(state_.tasks.rbegin(), state_.tasks.rend(),
                              [&](const AgentTask& t) { return basePillId(t.id) == basePillId(ownerId); });
    state_.tasks.insert(after.base(), std::move(out));
    changed = true;
  }
  // write stands first so that it runs even when the pill was just inserted; the other way round,
  // || would skip it.
  return write(found->second, waiting, ownerId, id) || changed;
}

bool HookServer::write(const BoardSession& session, std::optional<BotState> waiting, const std::string& client,
                       const std::string& id) {
  AgentTask* current = task(id);
  if (current == nullptr) return false;
  // Field by field, so the pill's session lines are neither copied nor compared.
  bool changed = assign(current->state, waiting.value_or(session.state));
  if (current->steps != session.steps) {
    current->steps = session.steps;
    // Points at the newest step: four steps give 3, none gives 0.
    current->stepIndex = session.steps.empty() ? 0 : static_cast<int>(session.steps.size()) - 1;
    changed = true;
  }
  // Only integrations, the Claude desktop pill and popped-out pills (ids with "#") take the
  // session's title as their name; others keep the one from upsertTask.
  if (!session.title.empty() && (current->isIntegration || basePillId(current->id) == "agent_claude-desktop" ||
                                 current->id.find('#') != std::string::npos))
    changed |= assign(current->name, session.title);
  changed |= assign(current->finalLine, session.finalLine);
  if (auto shown = sessions_.display(client, session.rawSession)) {
    if (!shown->cwd.empty()) changed |= assign(current->sessionCwd, std::optional<std::string>(shown->cwd));
    // On Claude pills the host is copied even when empty, so a session without a terminal clears
    // the previous session's host.
    if (basePillId(current->id) == "integration_claude") changed |= assign(current->hostApp, shown->hostApp);
    if (!shown->bundleId.empty()) changed |= assign(current->sessionBundleId, std::optional<std::string>(shown->bundleId));
  }
  return changed;
}

namespace {

bool alertScreen(IslandView view) {
  return view == IslandView::approval || view == IslandView::question || view == IslandView::error ||
         view == IslandView::finished || view == IslandView::confused;
}

}  // namespace

void HookServer::expandIfNeeded(IslandView view) {
  if (state_.mode == IslandMode::expanded) {
    const bool cardView = view == IslandView::approval || view == IslandView::question;
    const bool outcome = view == IslandView::error || view == IslandView::finished || view == IslandView::confused;
    // On an expanded island a card replaces any view, while an outcome must not cover an approval
    // that still waits.
    if (cardView || (outcome && !state_.pendingApproval)) {
      state_.view = view;
      state_.signalChange();
    }
    return;
  }
  // When not expanded, alert views ask for the island to open. Other views only reveal it when it
  // is hidden.
  if (alertScreen(view)) bus_.post(lumkin::hookExpand, view);
  else if (state_.mode == IslandMode::hidden) bus_.post(lumkin::hookReveal);
}

void HookServer::setPillBadge(const std::string& id, PillBadge badge) {
  if (AgentTask* t = task(id)) {
    t->pillBadge = badge;
    state_.signalChange();
  }
}

void HookServer::clearPillBadge(const std::string& id) {
  if (AgentTask* t = task(id)) {
    t->pillBadge.reset();
    state_.signalChange();
  }
}

// More than a test: when it says yes for a pill without the focus, it has already moved the focus
// there.
bool HookServer::showsAlert(const std::string& pill, bool focused) {
  if (focused) return true;
  if (!settings_().alertsFromAllPills || state_.pendingApproval || shownQuestion_) return false;
  const IslandView v = state_.view;
  // An expanded island gives way only from the overview, empty, error or finished view; anything
  // else is left undisturbed and the alert becomes a badge.
  if (state_.mode == IslandMode::expanded && v != IslandView::overview && v != IslandView::empty &&
      v != IslandView::error && v != IslandView::finished)
    return false;
  // Only the first alert of a run saves the focus. With A focused and alerts on B and then C,
  // leaving the expanded mode returns to A, not B.
  if (!focusBeforeAlert_) focusBeforeAlert_ = state_.focusId;
  alertPill_ = pill;
  state_.focusId = pill;
  state_.signalChange();
  return true;
}

void HookServer::restoreAlertFocus() {
  if (!focusBeforeAlert_) return;
  const std::string before = std::move(*focusBeforeAlert_);
  const std::optional<std::string> alert = std::move(alertPill_);
  // Both are cleared before the checks, so a return that is refused now is not tried again later.
  focusBeforeAlert_.reset();
  alertPill_.reset();
  if (state_.pendingApproval) return;
  // If the focus has moved off the alerting pill since, that choice stands.
  if (state_.focusId != alert || alert == before) return;
  if (task(before) == nullptr) return;
  state_.focusId = before;
  state_.signalChange();
}

void HookServer::modeChanged() {
  // Runs on every signalled state change, not only on a new mode, which is how a changed setting
  // gets to the gate.
  agyEnabled_->store(settings_().agyApprovalsEnabled);
  const bool left = lastMode_ == IslandMode::expanded && state_.mode != IslandMode::expanded;
  // Updated before restoreAlertFocus, which signals a change and can lead back here; `left` is
  // then false the second time.
  lastMode_ = state_.mode;
  if (left) restoreAlertFocus();
}

void HookServer::alertOrBadge(const std::string& target, PillBadge badge, IslandView view, std::string_view sound,
                              bool front) {
  // With the session's terminal in front the user already sees the result, so there is a badge but
  // no sound and no screen.
  if (front) return setPillBadge(target, badge);
  services_.playSound(sound);
  if (showsAlert(target, state_.focusId == target)) expandIfNeeded(view);
  else setPillBadge(target, badge);
}

void HookServer::endTurnHold(const std::string& pill, const std::string& key, Instant ended, bool external) {
  // Only the turn this timer was set for becomes idle. A new prompt changes the state and clears
  // endedAt, and a later Stop has another time, so neither is touched by an old timer.
  if (auto entry = board_.pills.find(pill); entry != board_.pills.end())
    if (auto found = entry->second.sessions.find(key); found != entry->second.sessions.end())
      if (found->second.state == BotState::finished && found->second.endedAt == ended) found->second.state = BotState::idle;
  syncPill(pill);
  // While any session on the pill still works, the pill and its badge stay. After that an external
  // pill is removed, and the others only lose the badge.
  if (sessions_.workingCount(pill) != 0) return;
  if (external) removeTasks(pill);
  else clearPillBadge(pill);
}

void HookServer::removeTasks(const std::string& pill) {
  // The ids are collected first because removeTask can change the list being walked.
  std::vector<std::string> ids;
  for (const AgentTask& t : state_.tasks)
    if (basePillId(t.id) == pill) ids.push_back(t.id);
  // The central state keeps the main pill and switched-on integrations, reset.
  for (const std::string& id : ids) state_.removeTask(id);
}

int HookServer::appendSessionDiff(const std::string& pill, FileDiff diff) {
  // One counter serves all pills, so an id is not reused when a pill's diffs are cleared.
  diff.id = nextDiffId_++;
  std::vector<FileDiff>& kept = diffs_[pill];
  kept.push_back(std::move(diff));
  // Drops the oldest beyond the limit. The newest diff stays at the back, where the returned id is
  // read.
  if (kept.size() > maxDiffs) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(maxDiffs));
  const Instant at = timer_.now();
  lastDiffAt_[pill] = at;
  std::weak_ptr<HookServer*> weak = self_;
  // Each diff sets a timer, but only the one for the latest diff clears the list. With diffs at 0
  // s and 5 s, the first timer finds 5 s recorded and does nothing; the second removes both.
  timer_.after(diffsKeptSeconds, [weak, pill, at] {
    auto self = weak.lock();
    if (!self || !*self) return;
    auto last = (*self)->lastDiffAt_.find(pill);
    if (last != (*self)->lastDiffAt_.end() && last->second == at) (*self)->clearSessionDiffs(pill);
  });
  return kept.back().id;
}

void HookServer::removeSessionDiff(const std::string& pill, int id) {
  auto it = diffs_.find(pill);
  if (it == diffs_.end()) return;
  std::erase_if(it->second, [id](const FileDiff& d) { return d.id == id; });
  // An emptied list is erased with its time, so sessionDiffs gives null and not an empty list.
  if (it->second.empty()) clearSessionDiffs(pill);
}

void HookServer::clearSessionDiffs(const std::string& pill) {
  diffs_.erase(pill);
  lastDiffAt_.erase(pill);
}

const std::vector<FileDiff>* HookServer::sessionDiffs(const std::string& pill) const {
  auto it = diffs_.find(pill);
  // The pointer is borrowed: it dangles once the pill's diffs are cleared, which a timer can do.
  return it == diffs_.end() ? nullptr : &it->second;
}

std::optional<FileDiff> HookServer::sessionDiff(const std::string& pill, int id) const {
  if (const auto* kept = sessionDiffs(pill))
    for (const FileDiff& d : *kept)
      if (d.id == id) return d;
  return std::nullopt;
}

void HookServer::showApprovalHead() {
  const auto& entries = desk_.approvals().entries;
  if (entries.empty()) {
    // endApprovalRun uses the closing note, so the note is reset after it and not before.
    if (state_.pendingApproval) endApprovalRun();
    closingNote_.reset();
    return;
  }
  closingNote_.reset();
  const QueuedApproval& head = entries.front();
  const int count = static_cast<int>(entries.size());
  // With the same request still in front only the count is refreshed, so focus, pin and view are
  // not forced on the user again.
  if (state_.pendingApproval && state_.pendingApproval->id == head.id.text()) {
    if (state_.pendingApproval->queueCount != count) {
      state_.pendingApproval->queueCount = count;
      state_.signalChange();
    }
    return;
  }
  // Synced first, so the request's pill and badge are up to date before the focus moves to it.
  syncPill(head.pillId);
  state_.pendingApproval = ApprovalInfo{head.sessionId, head.tool,     head.command, head.inputKey,
                                        head.displayPill(), head.id.text(), count,   head.projectName};
  state_.isPinned = true;
  // Saved once per run of cards, so a second card does not overwrite where the user was. An empty
  // string records that nothing had the focus.
  if (!focusBeforeApproval_) focusBeforeApproval_ = state_.focusId.value_or("");
  state_.focusId = head.displayPill();
  state_.signalChange();
  if (!services_.linked() || state_.mode == IslandMode::expanded) expandIfNeeded(IslandView::approval);
}

void HookServer::endApprovalRun() {
  // Needs a pending approval, which showApprovalHead checks before calling. The pill id is copied
  // out before the reset because the focus test below uses it.
  const std::string shown = state_.pendingApproval->pillId;
  state_.pendingApproval.reset();
  state_.isPinned = false;
  if (focusBeforeApproval_) {
    std::string before = std::move(*focusBeforeApproval_);
    focusBeforeApproval_.reset();
    // The focus goes back only if it is still on the card's pill and the earlier pill still
    // exists.
    if (!before.empty() && state_.focusId == shown && task(before) != nullptr) state_.focusId = before;
  }
  // Waiting questions come before the closing note, which is dropped so that it cannot appear
  // after a later run.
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
    // The note closes itself by asking the island to collapse; without a note the view goes
    // straight to the overview, or to the empty view when no pill is left.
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
