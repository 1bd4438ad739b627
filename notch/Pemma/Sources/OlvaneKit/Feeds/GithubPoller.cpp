/*
 * Runs two independent polling loops, one for the pulse and one for the contribution calendar.
 * `poll` either sends a request or schedules a later try; the answer is read on the transport's
 * thread, then posted to the main queue, where the state is updated and `finish` schedules the
 * next round. Poller state is touched only on the main queue. Queued work holds a copy of `alive_`
 * to notice that the poller is gone, and `tokenGeneration_` marks answers that were asked for with
 * an earlier token.
 */
#include "GithubPoller.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../Shared/AppState.hpp"
#include "../Shared/MainQueue.hpp"
#include "GitHubActivity.hpp"

namespace pemma {

// `GitHubPulse::parse` looks members up by the names used here, including the alias
// `reviewRequested` for the search. A renamed or removed field makes its nodes incomplete there,
// so change both together.
const char* const GITHUB_PULSE_QUERY = R"(query {
  viewer {
    login
    pullRequests(states: OPEN, first: 20, orderBy: {field: UPDATED_AT, direction: DESC}) {
      nodes {
        number
        title
        url
        isDraft
        reviewDecision
        repository { nameWithOwner url }
        commits(last: 1) { nodes { commit { oid statusCheckRollup { state } } } }
      }
    }
    repositories(first: 10, ownerAffiliations: [OWNER], orderBy: {field: PUSHED_AT, direction: DESC}) {
      nodes {
        nameWithOwner
        url
        isArchived
        defaultBranchRef {
          name
          target { ... on Commit { oid statusCheckRollup { state } } }
        }
      }
    }
  }
  reviewRequested: search(query: "is:pr is:open review-requested:@me archived:false", type: ISSUE, first: 20) {
    issueCount
    nodes {
      ... on PullRequest {
        number
        title
        url
        isDraft
        author { login }
        repository { nameWithOwner url }
      }
    }
  }
})";

// The field names must match those read by `GitHubActivity::parse`.
const char* const GITHUB_ACTIVITY_QUERY = R"(query {
  viewer {
    login
    contributionsCollection {
      contributionCalendar {
        totalContributions
        weeks { contributionDays { date contributionCount contributionLevel weekday } }
      }
    }
  }
})";

namespace {

constexpr const char* PILL = "integration_github";
constexpr const char* LOG_FILE = "github.log";
// Delays are in seconds.
constexpr double PULSE_PENDING_DELAY = 60;
constexpr double PULSE_DELAY = 300;
constexpr double ACTIVITY_DELAY = 1800;

// What a finished request comes to, worked out on the transport's thread.
struct Outcome {
  std::optional<std::string> logLine;
  std::optional<std::string> errorsLine;
  std::optional<GitHubPulse> pulse;
  std::optional<GitHubActivity> activity;
  std::optional<Instant> hold;
};

// Works from its arguments alone and touches no poller member, which is what allows it to run off
// the main thread.
Outcome readAnswer(const FeedAnswer& answer, bool isPulse, Instant now) {
  const char* prefix = isPulse ? "pulse" : "activity";
  Outcome out;
  // Taken before the status check, because the answers that ask for a wait are refusals and return
  // early below.
  out.hold = feedHoldUntil(answer, now);
  // A transfer that never got an answer has status 0 and is logged as "pulse HTTP 0".
  if (answer.status != 200 || answer.body.empty()) {
    out.logLine = fmt::format("{} HTTP {}", prefix, answer.status);
    return out;
  }
  const auto root = nlohmann::json::parse(answer.body, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return out;
  // GraphQL can report errors next to usable data under status 200, so they are only counted for
  // the log and reading goes on.
  if (const auto errors = root.find("errors"); errors != root.end() && errors->is_array()) {
    std::size_t count = 0;
    for (const auto& e : *errors) count += e.is_object() ? 1 : 0;
    if (count > 0) out.errorsLine = fmt::format("{} GraphQL errors: {}", prefix, count);
  }
  if (const auto data = root.find("data"); data == root.end() || !data->is_object()) return out;
  if (isPulse) out.pulse = GitHubPulse::parse(answer.body, now);
  else out.activity = GitHubActivity::parse(answer.body, now);
  return out;
}

}  // namespace

void setPillBadge(AppState& state, std::optional<PillBadge> badge, const std::string& id) {
  for (AgentTask& task : state.tasks) {
    if (task.id != id) continue;
    task.pillBadge = badge;
    state.signalChange();
    return;
  }
}

void handleGitHubEvents(AppState& state, const std::vector<GitHubEvent>& events,
                        const std::function<void(std::string_view)>& play) {
  if (events.empty()) return;
  using Kind = GitHubEvent::Kind;
  // True when the list holds either kind; to ask for one kind, pass it twice.
  auto any = [&](Kind a, Kind b) {
    for (const GitHubEvent& e : events)
      if (e.kind == a || e.kind == b) return true;
    return false;
  };
  PillBadge badge = PillBadge::finished;
  const char* sound = "finish";
  // The worst news wins: a list with one failure and three passes sounds "error", and a review
  // request beside a pass sounds "question" while the badge stays `finished`.
  if (any(Kind::ciFailed, Kind::mainFailed)) {
    badge = PillBadge::error;
    sound = "error";
  } else if (any(Kind::reviewRequested, Kind::reviewRequested)) {
    sound = "question";
  }
  if (state.focusId != PILL) setPillBadge(state, badge, PILL);
  if (play) play(sound);
}

GithubPoller::GithubPoller(FeedContext context) : context_(std::move(context)) {}

// Steps already queued cannot be taken back, so they find the shared flag false and leave before
// they touch a member. The scheduled polls are cancelled as well.
GithubPoller::~GithubPoller() {
  *alive_ = false;
  for (Feed* f : {&pulse_, &activity_})
    if (f->next) f->next->cancel();
}


GithubPoller& GithubPoller::shared() { return SharedFeed<GithubPoller, FeedContext>::get(); }

// The shared poller copies these parts when it is first used, so a call after that does not reach
// it.
void GithubPoller::configureShared(FeedContext context) { SharedFeed<GithubPoller, FeedContext>::parts() = std::move(context); }

void GithubPoller::triggerPulseNow() {
  if (context_.queue == nullptr || context_.state == nullptr) return;
  context_.queue->post([this, alive = alive_] {
    if (!*alive) return;
    // Raised before the new poll, so that an answer still under way carries an older number and is
    // not stored.
    ++tokenGeneration_;
    if (pulse_.next) pulse_.next->cancel();
    pulse_.next.reset();
    // A request in flight is left to end; its `finish` schedules the next poll.
    if (!pulse_.inFlight) poll(Kind::pulse);
  });
}

void GithubPoller::refreshIfStale(double maxAge) {
  if (context_.queue == nullptr || context_.state == nullptr) return;
  context_.queue->post([this, alive = alive_, maxAge] {
    if (!*alive || pulse_.inFlight) return;
    const auto& reading = context_.state->githubPulse;
    // A reading exactly `maxAge` old still counts as fresh.
    if (reading && context_.now() - reading->fetchedAt <= secondsOf(maxAge)) return;
    if (pulse_.next) pulse_.next->cancel();
    pulse_.next.reset();
    // This goes through the usual checks, so a pause or a hold still delays the request.
    poll(Kind::pulse);
  });
}

void GithubPoller::refreshActivityIfStale(double maxAge) {
  if (context_.queue == nullptr || context_.state == nullptr) return;
  context_.queue->post([this, alive = alive_, maxAge] {
    if (!*alive || activity_.inFlight) return;
    const auto& reading = context_.state->githubActivity;
    if (reading && context_.now() - reading->fetchedAt <= secondsOf(maxAge)) return;
    if (activity_.next) activity_.next->cancel();
    activity_.next.reset();
    poll(Kind::activity);
  });
}

void GithubPoller::schedule(Kind kind, double delay) {
  Feed& f = feed(kind);
  // Replacing the earlier step keeps at most one poll waiting per feed; otherwise each refresh
  // would start another loop beside the first.
  if (f.next) f.next->cancel();
  f.next = context_.queue->after(delay, [this, alive = alive_, kind] {
    if (*alive) poll(kind);
  });
}

void GithubPoller::poll(Kind kind) {
  Feed& f = feed(kind);
  const double idle = kind == Kind::pulse ? PULSE_DELAY : ACTIVITY_DELAY;
  // Every early exit that does not send schedules another try, apart from a request in flight,
  // whose `finish` does so. This keeps the loop going until the pause ends or a token appears.
  if (context_.paused && context_.paused()) return schedule(kind, idle);
  if (f.inFlight) return;
  const Instant now = context_.now();
  // Waits just the rest of the hold: with 40 seconds left the next try comes in 40 seconds,
  // whatever the feed's normal delay.
  if (f.holdUntil && now < *f.holdUntil) return schedule(kind, Seconds(*f.holdUntil - now).count());
  const auto token = context_.secret ? context_.secret("github-token") : std::nullopt;
  if (!token || !context_.state->activeIntegrations().contains(PILL) || !context_.transport)
    return schedule(kind, idle);

  FeedRequest request;
  request.method = "POST";
  request.url = feedOrigin("PEMMA_GITHUB_URL", "https://api.github.com") + "/graphql";
  request.headers = {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json"}};
  request.body = nlohmann::json{{"query", kind == Kind::pulse ? GITHUB_PULSE_QUERY : GITHUB_ACTIVITY_QUERY}}.dump();
  request.timeoutSeconds = 15;
  f.inFlight = true;
  // Read in the same main-queue turn as the token, so the number belongs to the token that is
  // sent.
  const std::int64_t generation = tokenGeneration_;
  MainQueue* queue = context_.queue;
  // The queue pointer and a copy of the clock go into the callback because it runs on another
  // thread, maybe after the poller is gone; it must not reach them through `this`.
  auto clock = context_.now;
  context_.transport(std::move(request), [this, alive = alive_, queue, clock, kind, generation](FeedAnswer answer) {
    // Held by a shared pointer so that the posted lambda, whose own captures are constant, can
    // still move the readings out.
    auto outcome = std::make_shared<Outcome>(readAnswer(answer, kind == Kind::pulse, clock()));
    queue->post([this, alive, kind, generation, outcome] {
      if (!*alive) return;
      for (const auto& line : {outcome->logLine, outcome->errorsLine})
        if (line && context_.log) context_.log(LOG_FILE, *line);
      AppState& state = *context_.state;
      bool pending = false;
      if (outcome->pulse) {
        // Asked before the reading is moved away, and for an outdated generation too, since it
        // sets the next delay.
        pending = outcome->pulse->hasPending();
        if (generation == tokenGeneration_) {
          // The events must be worked out before the next line overwrites the old reading.
          const auto events = GitHubPulse::events(state.githubPulse, *outcome->pulse);
          state.githubPulse = std::move(outcome->pulse);
          state.signalChange();
          // The pill may have been switched off while the request travelled; the reading is kept,
          // but without badge or sound.
          if (state.activeIntegrations().contains(PILL)) handleGitHubEvents(state, events, context_.play);
        }
      } else if (outcome->activity && generation == tokenGeneration_) {
        state.githubActivity = std::move(outcome->activity);
        state.signalChange();
      }
      // Reached after failed and dropped answers too; without it `inFlight` would stay true and
      // the feed would never poll again.
      finish(kind, pending, outcome->hold);
    });
  });
}

void GithubPoller::finish(Kind kind, bool pending, std::optional<Instant> hold) {
  Feed& f = feed(kind);
  f.inFlight = false;
  // An answer without a hold clears the previous one.
  f.holdUntil = hold;
  double delay = kind == Kind::activity ? ACTIVITY_DELAY : pending ? PULSE_PENDING_DELAY : PULSE_DELAY;
  // A hold replaces the normal delay, shorter or longer: a hold of 60 seconds beats the pulse's
  // 300. It may have run out while the outcome waited in the queue, hence the floor of 0.
  if (hold) delay = std::max(0.0, Seconds(*hold - context_.now()).count());
  schedule(kind, delay);
}

std::optional<double> GithubPoller::secondsToNext(const Feed& f) const {
  // The step object stays in `next` after it has run or been cancelled, so its presence alone does
  // not mean that a poll is due.
  if (!f.next || f.next->isCancelled() || f.next->hasRun()) return std::nullopt;
  return f.next->due() - context_.queue->now();
}
std::optional<double> GithubPoller::secondsToNextPulse() const { return secondsToNext(pulse_); }
std::optional<double> GithubPoller::secondsToNextActivity() const { return secondsToNext(activity_); }

}  // namespace pemma
