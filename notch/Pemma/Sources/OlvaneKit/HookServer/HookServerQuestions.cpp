// The agents' questions on the island: intake and its gate, the queue with
// its watch and limit per question, the card kept on the queue's head, and
// each answer (or hand-back) written once on the waiting relay's connection.

#include <algorithm>
#include <cctype>

#include "ClaudeHost.hpp"
#include "HookServer.hpp"
#include "HookWire.hpp"

namespace pemma {

namespace {

using nlohmann::json;

// The pop-out the question was moved to, or else the agent's own pill. Focus follows this one,
// while `syncPill` is given the base `pillId`.
const std::string& displayPill(const QueuedQuestion& q) { return q.shownPill ? *q.shownPill : q.pillId; }

}  // namespace

// Touches neither the queue nor the maps, so it suits a request that never got in; a queued
// question ends through `removeQuestion`.
void HookServer::handBack(HookClientRef client) {
  replyOffMain(replies_, std::move(client), std::string(HookWire::askReply));
}

// Either hands the request back at the gate or the full queue, or keeps the connection in
// `questionClients_` until `removeQuestion` or a newer question from the same session takes it
// out.
void HookServer::processQuestionRequest(HookClientRef client, AskQuestion question, const json& payload) {
  const RequestOrigin origin = requestOrigin(payload);
  const std::string& session = origin.session;
  const std::string& cwd = origin.cwd;
  const std::string& project = origin.project;
  // Codex is tested first, so Codex running inside Cursor still lands on "agent_codex".
  const std::string pill =
      origin.agent == "codex" ? "agent_codex" : origin.inCursor ? "agent_cursor" : "integration_claude";

  std::optional<std::string> hostApp;
  if (!origin.inCursor && !origin.inDesktop) {
    auto host = terminalHost(origin.terminal, origin.bundle);
    if (host) hostApp = host->bundleId;
    // Codex gets a card from any terminal, with `hostApp` left empty when the terminal is unknown.
    // Claude Code needs both a known terminal and the setting.
    const bool card = pill == "agent_codex" || (host && settings_().terminalCardsEnabled);
    if (!card) return handBack(std::move(client));
  }

  const std::string key = boardKey(session, pill, cwd);
  const Instant now = timer_.now();
  QueuedQuestion entry{.id = Uuid::random(), .fd = client->fd(), .sessionId = key, .pillId = pill,
                       .projectName = project, .cwd = cwd, .question = std::move(question), .received = now};
  // Worked out before `enqueue`, because the board is changed first and must stay untouched for a
  // question that finds the queue full. With five waiting, a sixth session is not recorded, but a
  // second question from one of the five is.
  const bool replaces = std::any_of(questions_.entries.begin(), questions_.entries.end(), [&](const QueuedQuestion& q) {
    return q.sessionId == key && q.pillId == pill;
  });
  if (questions_.entries.size() < maxQuestions || replaces) {
    record(pill, key, session, project);
    // Has to come before `enqueue`, which is given the entry with `shownPill` already filled in.
    if (auto out = board_.popOut(pill, key, now)) {
      services_.log(key.substr(0, 8) + " waits: out of " + pill + " into " + *out);
      entry.shownPill = *out;
    }
  }
  const Uuid id = entry.id;
  auto result = questions_.enqueue(entry, maxQuestions);
  if (result.kind == QuestionQueue::EnqueueResult::rejectedFull) {
    services_.log("Question: " + std::to_string(maxQuestions) + " already waiting, asked in the terminal");
    return handBack(std::move(client));
  }
  // The older question's relay is still waiting and is handed back here. Its time limit keeps
  // running, but finds no entry under the old id and does nothing.
  if (result.replaced) {
    const Uuid old = result.replaced->id;
    if (auto watch = questionWatches_.find(old); watch != questionWatches_.end()) {
      watcher_.cancel(watch->second);
      questionWatches_.erase(watch);
    }
    if (auto it = questionClients_.find(old); it != questionClients_.end()) {
      handBack(std::move(it->second));
      questionClients_.erase(it);
    }
  }
  questionClients_[id] = client;

  const PillSessionRegistry::Display display{session, project, cwd, hostApp, origin.bundle};
  sessions_.note(pill, display, true, now);
  upsertTask(pill, display);
  syncPill(pill);
  if (!services_.linked()) services_.playSound("approval");

  // The callbacks below can outlive the server, so they hold it weakly and check both the handle
  // and the pointer in it.
  std::weak_ptr<HookServer*> weak = self_;
  // The watch has fired, so its record goes first and `removeQuestion` does not cancel it again.
  // No answer is passed on.
  questionWatches_[id] = watcher_.watch(client->fd(), [weak, id] {
    auto self = weak.lock();
    if (!self || !*self) return;
    (*self)->questionWatches_.erase(id);
    if ((*self)->questions_.entry(id)) (*self)->removeQuestion(id, std::nullopt);
  });
  // Never cancelled: after an earlier answer the lookup by id finds nothing. Ids are random, so a
  // later question is not cut short.
  timer_.after(questionSeconds, [weak, id] {
    auto self = weak.lock();
    if (self && *self && (*self)->questions_.entry(id)) (*self)->removeQuestion(id, std::string(HookWire::askReply));
  });
  showQuestionHead();
}

void HookServer::showQuestionHead() {
  if (questions_.entries.empty()) {
    state_.pendingQuestion.reset();
    publishQuestions(std::nullopt, {});
    questionsChanged();
    return;
  }
  const QueuedQuestion& head = questions_.entries.front();
  state_.pendingQuestion = head.question;
  publishQuestions(head.question, questions_.entries);
  questionsChanged();
  // A question queued behind the head updates the published list, but leaves focus and pin as the
  // user has them.
  if (shownQuestion_ == head.id && state_.view == IslandView::question) return;
  shownQuestion_ = head.id;
  state_.isPinned = true;
  // Set once per run of questions, so a second head does not overwrite it with the first card's
  // pill. An empty string means nothing was focused.
  if (!focusBeforeQuestion_) focusBeforeQuestion_ = state_.focusId.value_or("");
  state_.focusId = displayPill(head);
  state_.signalChange();
  if (!services_.linked() || state_.mode == IslandMode::expanded) expandIfNeeded(IslandView::question);
}

// Answers, the time limit and a closed connection all end here. Whichever comes first removes the
// entry; later ones return at once, so a relay is answered at most once.
void HookServer::removeQuestion(const Uuid& id, std::optional<std::string> answer) {
  auto removed = questions_.remove(id);
  if (!removed) return;
  if (auto watch = questionWatches_.find(id); watch != questionWatches_.end()) {
    watcher_.cancel(watch->second);
    questionWatches_.erase(watch);
  }
  if (auto it = questionClients_.find(id); it != questionClients_.end()) {
    HookClientRef client = std::move(it->second);
    questionClients_.erase(it);
    replyOffMain(replies_, std::move(client), std::move(answer));
  }
  // Runs after the entry is gone, so the pill is recomputed without this question.
  syncPill(removed->pillId);
  if (questions_.entries.empty()) {
    state_.pendingQuestion.reset();
    publishQuestions(std::nullopt, {});
    questionsChanged();
    closeQuestionCard(displayPill(*removed));
  } else {
    showQuestionHead();
  }
}

// Ends the run of questions and gives the screen to the first waiting approval, if there is one.
// Without a `pill` the remembered focus is dropped, not restored.
void HookServer::closeQuestionCard(const std::optional<std::string>& pill) {
  shownQuestion_.reset();
  state_.pendingQuestion.reset();
  publishQuestions(std::nullopt, {});
  questionsChanged();
  state_.isPinned = false;
  if (focusBeforeQuestion_) {
    std::string before = std::move(*focusBeforeQuestion_);
    focusBeforeQuestion_.reset();
    // Focus goes back only if it is still on the card's pill and the earlier pill still exists. If
    // the user moved to another pill meanwhile, that choice stays.
    if (pill && !before.empty() && state_.focusId == *pill && task(before) != nullptr) state_.focusId = before;
  }
  const auto& approvals = desk_.approvals().entries;
  if (approvals.empty()) {
    state_.view = state_.tasks.empty() ? IslandView::empty : IslandView::overview;
    state_.signalChange();
    return;
  }
  const QueuedApproval& head = approvals.front();
  state_.pendingApproval = ApprovalInfo{head.sessionId,       head.tool,        head.command,
                                        head.inputKey,        head.displayPill(), head.id.text(),
                                        static_cast<int>(approvals.size()), head.projectName};
  // Pinned again for the approval, since the pin was released above.
  state_.isPinned = true;
  state_.focusId = head.displayPill();
  state_.signalChange();
  if (!services_.linked() || state_.mode == IslandMode::expanded) expandIfNeeded(IslandView::approval);
}

// The pointer leads into the queue and holds only until the queue changes. An unknown id gives
// null and does not fall back to the head.
QueuedQuestion* HookServer::waitingQuestion(const std::optional<std::string>& id) {
  if (!id) return questions_.entries.empty() ? nullptr : &questions_.entries.front();
  for (QueuedQuestion& q : questions_.entries)
    if (q.id.text() == *id) return &q;
  services_.log("Answer for a question no longer waiting, ignored");
  return nullptr;
}

void HookServer::sendQuestionAnswers(const json& answers, const std::optional<std::string>& id) {
  if (questions_.entries.empty()) return closeQuestionCard(std::nullopt);
  QueuedQuestion* question = waitingQuestion(id);
  if (question == nullptr) return;
  // Copied, because removal erases the entry that `question` points to.
  const Uuid target = question->id;
  // Answers that cannot be written as valid JSON end the wait without a reply.
  try {
    (void)answers.dump();
  } catch (const json::exception&) {
    return removeQuestion(target, std::nullopt);
  }
  services_.recap->isEnabled = settings_().recapEnabled;
  // Needs the entry's session, so it comes before the removal.
  services_.recap->recordQuestionAnswered(question->sessionId, timer_.now());
  // Answers that are not an object, such as an array, are sent as an empty object.
  removeQuestion(target, HookWire::answerReply(answers.is_object() ? answers : json::object()));
}

void HookServer::answerQuestionInTerminal(const std::optional<std::string>& id) {
  if (questions_.entries.empty()) return closeQuestionCard(std::nullopt);
  if (QueuedQuestion* question = waitingQuestion(id)) removeQuestion(question->id, std::string(HookWire::askReply));
}

}  // namespace pemma
