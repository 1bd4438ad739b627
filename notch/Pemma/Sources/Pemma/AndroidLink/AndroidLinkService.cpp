/*
 * Runs the phone link from the main thread and turns the island's state into the records the hub
 * gives to phones. start() reads identity and token on a worker, posts the result back, and there
 * builds hub and server; a ready state from the server then sets the port and publishes. State
 * changes go through noteChange(), which drops repeats and waits a moment, to publish(). Phone
 * decisions and answers return through the hub's callbacks and are checked against what is still
 * waiting. generation_ ties posted results to one start, and alive_ guards them against a
 * destroyed service.
 */
#include "AndroidLinkService.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include <OlvaneKit/AndroidLink/AndroidLinkProtocol.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Questions/AskQuestion.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>
#include <platform/worker.hpp>

namespace pemma {

namespace P = AndroidLinkProtocol;

namespace {

AndroidLinkService* sharedService = nullptr;

constexpr const char* NO_STORAGE = "no secure storage for the certificate or the pairing code";
constexpr const char* RENEW_FAILED = "Could not renew the pairing code: ";
constexpr double DEBOUNCE_SECONDS = 0.15;

// An absent window stays absent, so a phone can tell "not known" from 0 percent used.
std::optional<AndroidUsageWindowIn> window(const std::optional<PlanWindow>& w) {
  if (!w) return std::nullopt;
  return AndroidUsageWindowIn{w->usedPct, AndroidLinkService::millis(w->resetsAt)};
}

}  // namespace

/// What the watch compares: the five fields the phones are shown.
struct AndroidLinkService::Snapshot {
  std::vector<AgentTask> tasks;
  std::optional<std::vector<std::string>> approval;
  std::vector<QueuedQuestion> questions;
  std::optional<PlanUsage> claude;
  std::optional<CodexPlanUsage> codex;
  bool operator==(const Snapshot&) const = default;
};

AndroidLinkFeatures androidLinkDefaultsFeatures(Defaults& defaults, std::function<void()>* refreshNow) {
  // The server reads these on its own thread, and Defaults has no lock: it
  // reads a copy, which the main thread refreshes after every change.
  struct Copy {
    std::atomic<bool> details{false}, answers{false}, usage{false};
  };
  auto copy = std::make_shared<Copy>();
  // The observer handed to Defaults holds the copy weakly, while the three returned getters own
  // it. Once the server drops its getters the copy is gone, and a later change in Defaults returns
  // at the lock.
  const auto refresh = [&defaults, weak = std::weak_ptr<Copy>(copy)] {
    const auto c = weak.lock();
    if (!c) return;
    c->details = defaults.boolValue(ANDROID_LINK_DETAILS).value_or(false);
    c->answers = defaults.boolValue(ANDROID_LINK_ANSWERS).value_or(false);
    c->usage = defaults.boolValue(ANDROID_LINK_USAGE).value_or(false);
  };
  refresh();
  defaults.onChange(refresh);
  // Gives the caller the same refresh to run by hand; featuresChanged() uses it so the copy is
  // current before phones are told to reconnect.
  if (refreshNow) *refreshNow = refresh;
  return {[copy] { return copy->details.load(); }, [copy] { return copy->answers.load(); },
          [copy] { return copy->usage.load(); }};
}

// Connecting a UDP socket sends no packet: the kernel just picks a route and binds the local end.
// getsockname() then reads the source address that route would use.
std::optional<std::string> AndroidLinkNetwork::lanAddress() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in route{};
  route.sin_family = AF_INET;
  route.sin_port = htons(9);
  inet_pton(AF_INET, "192.0.2.1", &route.sin_addr);  // a documentation address: nothing is sent
  std::optional<std::string> address;
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (connect(fd, reinterpret_cast<sockaddr*>(&route), sizeof route) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
    char text[16] = {};
    if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) && std::string(text) != "0.0.0.0") address = text;
  }
  ::close(fd);
  return address;
}

AndroidLinkService* AndroidLinkService::shared() { return sharedService; }
void AndroidLinkService::setShared(AndroidLinkService* service) { sharedService = service; }

// Fills in a missing computerName and log so later code calls both without a check. The other
// callbacks are tested where they are used, but start() dereferences queue and defaults, so those
// must be set before it.
AndroidLinkService::AndroidLinkService(AndroidLinkParts parts) : parts_(std::move(parts)) {
  if (!parts_.computerName) parts_.computerName = [] { return P::computerName(); };
  if (!parts_.log) parts_.log = [](const std::string&) {};
  if (parts_.state) {
    // The state may outlive this service and keeps the callback, so the callback tests alive_
    // before it touches `this`.
    std::weak_ptr<bool> alive = alive_;
    parts_.state->onChange([this, alive] {
      if (alive.lock()) noteChange();
    });
  }
}

void AndroidLinkService::featuresChanged() {
  // The copy is refreshed before the phones are closed; in the other order, a phone that
  // reconnects at once could still be granted by the old switches.
  if (refreshFeatures_) refreshFeatures_();
  if (hub_) hub_->kickAll("closed", "settings changed");  // phones ask again with the new setting
}

AndroidLinkService::~AndroidLinkService() {
  *alive_ = false;
  if (debounce_) debounce_->cancel();
  // Clears the shared pointer just when it points here, so destroying a second service leaves the
  // registered one in place.
  if (sharedService == this) sharedService = nullptr;
}

std::uint64_t AndroidLinkService::millis(Instant at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // A negative count cast to unsigned would become a huge time far in the future, so instants
  // before 1970 give 0.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::vector<AndroidSessionIn> AndroidLinkService::sessions(const std::vector<AgentTask>& tasks) {
  std::vector<AndroidSessionIn> out;
  for (const AgentTask& task : tasks) {
    if (task.source == AgentSource::n8n) continue;
    // Catalogue pills of the ai and service categories are left out along with n8n tasks; a task
    // whose id has no catalogue entry is kept.
    if (const PillDefinition* d = PillCatalog::definition(task.id);
        d && (d->category == PillCategory::ai || d->category == PillCategory::service))
      continue;
    AndroidSessionIn s;
    s.pillId = task.id;
    s.agent = task.name;
    s.state = std::string(botStateName(task.state));
    const int count = static_cast<int>(task.steps.size());
    // Shows the current step, or the last one when the index is out of range. With 3 steps, index
    // 1 gives steps[1], while index 3 or -1 gives steps[2]; with no steps the text stays unset.
    // The index itself is passed on unclamped.
    if (task.stepIndex >= 0 && task.stepIndex < count)
      s.statusText = task.steps[static_cast<std::size_t>(task.stepIndex)];
    else if (count > 0)
      s.statusText = task.steps.back();
    s.stepIndex = task.stepIndex;
    s.stepCount = count;
    s.steps = task.steps;
    s.finalLine = task.finalLine;
    s.project = task.sessionCwd;
    s.color = task.color;
    out.push_back(std::move(s));
  }
  return out;
}

// Returns the first waiting question that fits the hub's limits. One that does not fit is skipped,
// so it does not hold back those behind it in the queue.
std::optional<AndroidQuestionIn> AndroidLinkService::question(const std::vector<QueuedQuestion>& waiting) {
  for (const QueuedQuestion& entry : waiting) {
    std::vector<AndroidQuestionItemIn> items;
    for (const AskQuestionItem& item : entry.question.questions) {
      AndroidQuestionItemIn in{item.question, {}, item.multiSelect};
      for (const auto& option : item.options) in.options.push_back({option.label, option.description});
      items.push_back(std::move(in));
    }
    if (!AndroidLinkHub::fitsTheLimits(items)) continue;
    // The id's text is what comes back with the phone's answer, and start()'s answer callback
    // looks the entry up by it. The pill actually shown takes precedence over the one the question
    // came with.
    return AndroidQuestionIn{entry.id.text(), entry.sessionId, entry.shownPill.value_or(entry.pillId), std::move(items)};
  }
  return std::nullopt;
}

// Gives nothing when both plans are absent; with one known, the record carries that plan and
// leaves the other unset.
std::optional<AndroidUsageIn> AndroidLinkService::usage(const std::optional<PlanUsage>& claude,
                                                        const std::optional<CodexPlanUsage>& codex) {
  if (!claude && !codex) return std::nullopt;
  AndroidUsageIn out;
  if (claude) {
    AndroidUsagePlanIn plan;
    plan.fiveHour = window(claude->fiveHour);
    plan.sevenDay = window(claude->sevenDay);
    plan.updatedAt = millis(claude->updatedAt);
    out.claude = plan;
  }
  if (codex) {
    AndroidUsagePlanIn plan;
    plan.fiveHour = window(codex->fiveHour);
    plan.sevenDay = window(codex->sevenDay);
    plan.plan = codex->planType;
    plan.resetCredits = codex->resetCredits;
    plan.updatedAt = millis(codex->updatedAt);
    out.codex = plan;
  }
  return out;
}

void AndroidLinkService::changed() {
  for (auto& fn : observers_) fn();
}

void AndroidLinkService::start() {
  if (on()) return;
  starting_ = true;
  error_.reset();
  // A number for this start, captured by the worker's result. If start() takes 1, stop() makes it
  // 2 and a new start() 3, the late result of the first start no longer matches and is dropped.
  const int generation = ++generation_;
  std::weak_ptr<bool> alive = alive_;
  MainQueue* queue = parts_.queue;
  // Runs on the worker thread, so it works on its own copy of the store and merely carries `this`
  // along; members are touched in the posted part, on the main queue.
  auto body = [this, alive, queue, generation, store = parts_.store] {
    auto identity = AndroidLinkIdentity::loadOrCreate(store);
    // Begins as a failure, so a failed identity load also counts as having no token and the store
    // is not asked a second time.
    std::expected<std::string, std::string> token = std::unexpected(std::string());
    if (identity) token = AndroidLinkIdentity::token(store);
    queue->post([this, alive, generation, identity = std::move(identity), token = std::move(token)] {
      if (!alive.lock() || generation != generation_ || !starting_) return;
      starting_ = false;
      if (!identity || !token) return fail(NO_STORAGE);
      auto tls = androidLinkTLSContext(*identity);
      if (!tls) return fail(tls.error());
      std::weak_ptr<bool> weak = alive_;
      MainQueue* q = parts_.queue;
      // Both callbacks do nothing but post to the main queue, so the state and the question queue
      // are read there, whichever thread the hub calls from.
      hub_ = std::make_shared<AndroidLinkHub>(AndroidLinkHost{
          [this, weak, q](const std::string& requestId, bool allow) {
            q->post([this, weak, requestId, allow] {
              if (!weak.lock()) return;
              // The approval may have been answered or replaced while the decision travelled.
              // Comparing ids keeps an "allow" meant for one request from being applied to the
              // next.
              const auto& pending = parts_.state->pendingApproval;
              if (!pending || pending->id != requestId)
                return parts_.log("decision arrived after the request was resolved, ignored");
              parts_.log(std::string(allow ? "allowed" : "denied") + " from the Android phone: " + pending->tool);
              if (parts_.sendDecision) parts_.sendDecision(allow ? "allow" : "deny", pending->id);
            });
          },
          [this, weak, q](const std::string& requestId, const AndroidLinkPicks& picks) {
            q->post([this, weak, requestId, picks] {
              if (!weak.lock()) return;
              // The queue is read anew because the question may have been answered on the computer
              // meanwhile. The entry also supplies the question items from which buildAnswers()
              // turns the phone's picks into answers.
              const auto waiting = parts_.waitingQuestions ? parts_.waitingQuestions() : std::vector<QueuedQuestion>{};
              const auto entry = std::find_if(waiting.begin(), waiting.end(),
                                              [&](const QueuedQuestion& q) { return q.id.text() == requestId; });
              if (entry == waiting.end()) return parts_.log("answer for a question no longer waiting, ignored");
              parts_.log("answered a question from the Android phone");
              if (parts_.sendAnswers)
                parts_.sendAnswers(AskQuestion::buildAnswers(entry->question.questions, picks), requestId);
            });
          }});
      server_ = std::make_unique<AndroidLinkServer>(hub_, androidLinkDefaultsFeatures(*parts_.defaults, &refreshFeatures_),
                                                    parts_.computerName(), *token, parts_.serverOptions);
      const int gen = generation_;
      // States are posted with this start's generation, so one still queued when stop() runs
      // cannot change the fields of a later start. The handler is set before server_->start(), so
      // an early state is not missed.
      server_->onState = [this, weak, q, gen](const AndroidLinkServer::State& state) {
        q->post([this, weak, gen, state] {
          if (weak.lock() && gen == generation_) serverState(state);
        });
      };
      server_->announce = parts_.announce;
      identity_ = *identity;
      error_.reset();
      std::vector<std::pair<std::string, std::string>> txt;
      if (const auto id = P::fingerprintId(identity_->fingerprint)) txt = {{"v", "1"}, {"fp", *id}};
      server_->start(*tls, txt);
      // With last_ empty, noteChange() finds nothing to compare with and schedules a first publish
      // even if the state has not changed since the link last ran.
      watching_ = true;
      last_.reset();
      noteChange();
      parts_.log("starting");
      changed();
    });
  };
  // When the worker cannot start, no result will be posted, so starting_ is cleared here;
  // otherwise on() would stay true and block the next start().
  if (!keys_.run("pemma-linkkeys", std::move(body))) {
    starting_ = false;
    return fail(NO_STORAGE);
  }
  changed();
}

void AndroidLinkService::fail(const std::string& reason) {
  error_ = reason;
  running_ = false;
  parts_.log("could not start: " + reason);
  changed();
}

void AndroidLinkService::stop() {
  // Watching and the timer end first, so no publish is scheduled during teardown. The server is
  // stopped and destroyed before this service lets go of the hub it was built with.
  watching_ = false;
  if (debounce_) debounce_->cancel();
  debounce_.reset();
  if (server_) server_->stop();
  server_.reset();  // waits for the link's thread, which has told the phones
  hub_.reset();
  identity_.reset();
  starting_ = false;
  // Makes a key load, server state or token renewal still under way stale. renewing_ is left as it
  // is, since the renewal's own posted result clears it.
  ++generation_;
  running_ = false;
  port_ = 0;
  error_.reset();
  pairError_.reset();
  parts_.log("stopped");
  changed();
}

void AndroidLinkService::serverState(const AndroidLinkServer::State& state) {
  if (!server_) return;
  if (!state.ready) {
    // stop() clears error_, so the reason must be set after it. `state` belongs to the posted
    // closure and stays valid although the server that sent it is destroyed here.
    stop();
    return fail(state.message);
  }
  port_ = state.port;
  running_ = true;
  error_.reset();
  parts_.log("listening on port " + std::to_string(state.port));
  publish();
  changed();
}

AndroidLinkService::Snapshot AndroidLinkService::snapshot() const {
  Snapshot s;
  const AppState& st = *parts_.state;
  s.tasks = st.tasks;
  if (st.pendingApproval) {
    const auto& a = *st.pendingApproval;
    // Holds the same five approval fields that publish() sends, so a change in one of them counts
    // as a change to show.
    s.approval = std::vector<std::string>{a.id, a.sessionId, a.pillId, a.tool, a.command};
  }
  if (parts_.waitingQuestions) s.questions = parts_.waitingQuestions();
  s.claude = st.claudePlanUsage;
  s.codex = st.codexPlanUsage;
  return s;
}

void AndroidLinkService::noteChange() {
  if (!watching_ || !parts_.queue || !parts_.state) return;
  Snapshot now = snapshot();
  // An unchanged picture returns before the timer is touched, so a publish already scheduled still
  // happens on time.
  if (last_ && *last_ == now) return;
  last_ = std::make_unique<Snapshot>(std::move(now));
  // Each real change restarts the wait: changes at 0 and 100 ms give one publish at 250 ms, which
  // reads the state as it is then.
  if (debounce_) debounce_->cancel();
  std::weak_ptr<bool> alive = alive_;
  debounce_ = parts_.queue->after(DEBOUNCE_SECONDS, [this, alive] {
    if (alive.lock()) publish();
  });
}

void AndroidLinkService::questionsChanged() { noteChange(); }

void AndroidLinkService::publish() {
  if (!hub_ || !parts_.state) return;
  const std::uint64_t now = millis(std::chrono::system_clock::now());
  const bool demo = parts_.demoActive && parts_.demoActive();
  const AppState& st = *parts_.state;
  std::vector<AndroidSessionIn> list;
  std::optional<AndroidApprovalIn> approval;
  std::optional<AndroidQuestionIn> asked;
  // During the demo phones get an empty session list, no approval and no question, which also
  // takes away what was shown before. Plan usage is sent either way.
  if (!demo) {
    list = sessions(st.tasks);
    if (st.pendingApproval && st.pendingApproval->sessionId != "demo_session") {
      const auto& a = *st.pendingApproval;
      approval = AndroidApprovalIn{a.id, a.sessionId, a.pillId, a.tool, a.command};
    }
    if (parts_.waitingQuestions) asked = question(parts_.waitingQuestions());
  }
  hub_->publish(list, approval, now);
  hub_->publishQuestion(asked, now);
  hub_->publishUsage(usage(st.claudePlanUsage, st.codexPlanUsage));
}

std::optional<std::string> AndroidLinkService::pairingLink() const {
  // The port is known once the server reports ready, so there is no link while starting. The token
  // comes from the server, so after a renewal the link carries the new one.
  if (!running_ || !identity_ || !server_) return std::nullopt;
  const auto address = parts_.lanAddress ? parts_.lanAddress() : std::nullopt;
  if (!address) return std::nullopt;
  return P::pairingURL(*address, port_, identity_->fingerprint, server_->token(), parts_.computerName());
}

void AndroidLinkService::pairAgain() {
  if (!server_ || !hub_ || renewing_) return;
  renewing_ = true;
  const std::string token = P::randomToken();
  const int generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  MainQueue* queue = parts_.queue;
  auto body = [this, alive, queue, generation, token, store = parts_.store] {
    // The token is stored and read back before the server takes it, so a failed write leaves the
    // running link on its old token.
    auto kept = androidLinkStoreAndReadBack(store, AndroidLinkIdentity::TOKEN_ACCOUNT, token);
    queue->post([this, alive, generation, token, kept] {
      if (!alive.lock()) return;
      renewing_ = false;
      if (generation != generation_ || !server_ || !hub_) return;
      if (!kept) {
        // The old token stays in force: phones paired with it keep working.
        pairError_ = RENEW_FAILED + kept.error();
        parts_.log("could not renew the pairing code: " + kept.error());
        return changed();
      }
      // The new token is in force before the phones are cut off, so a quick reconnect does not
      // meet the old one.
      server_->setToken(token);
      hub_->kickAll("auth", "unpaired");
      pairError_.reset();
      parts_.log("paired again");
      changed();
    });
  };
  // Without a worker nothing will be posted to clear renewing_, and pairAgain() would refuse
  // further calls, so it is reset here.
  if (auto started = keys_.run("pemma-linkkeys", std::move(body)); !started) {
    renewing_ = false;
    pairError_ = std::string(RENEW_FAILED) + started.error().error.text();
    return changed();
  }
}

}  // namespace pemma
