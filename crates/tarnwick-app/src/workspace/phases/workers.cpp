// The phases that trade with the long-lived workers (status every 2 s, the
// agents' titles every 15 s, cloud sessions every 15 s), and the two that
// feed other subsystems each frame: the stuck detector and the notch
// program. A worker gets a request only when its last one has been
// answered; a reply is taken without waiting; a worker that ended leaves
// its restart text in `status.problem`, logged once.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::applog::Level;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds STATUS_EVERY{2};
constexpr std::chrono::seconds TITLES_EVERY{15};
constexpr std::chrono::seconds CLOUD_EVERY{15};

std::string status_gone() {
  return std::string(tr("The status thread ended. Restart tarnwick.", "El hilo de estado terminó. Reinicia tarnwick."));
}
std::string titles_gone() {
  return std::string(tr("The titles thread ended. Restart tarnwick.", "El hilo de títulos terminó. Reinicia tarnwick."));
}
std::string cloud_gone() {
  return std::string(tr("The cloud status thread ended. Restart tarnwick.",
                        "El hilo de estado de la nube terminó. Reinicia tarnwick."));
}

// The requests of one status pass: every local session, project by project
// in the store's order.
std::vector<StatusRequest> status_requests(const tarnwick_core::store::Store& store) {
  std::vector<StatusRequest> requests;
  const auto by_project = store.sessions_by_project();
  for (std::size_t i = 0; i < by_project.size(); ++i) {
    for (const auto* s : by_project[i]) {
      if (!s->remote) requests.push_back(status::request_for(*s, store.state.projects[i]));
    }
  }
  return requests;
}

}  // namespace

// Per worker, so that two ended workers do not log in turn every frame.
void Workspace::worker_failed(std::optional<std::string>& last, std::string text) {
  if (last != text) app_log::line(Level::Error, text);
  last = text;
  status.problem = std::move(text);
}

// Takes the status worker's report (or failure) and, every 2 seconds, sends
// it the local sessions to look at.
void Workspace::status_exchange() {
  const Clock::time_point now = clock ? clock() : Clock::now();
  std::optional<StatusReply> reply;
  const Heard heard = status.poller.receive(reply);
  if (heard == Heard::Gone) worker_failed(status.poller.failure, status_gone());
  if (heard == Heard::Reply) {
    if (*reply) apply_report(**reply);
    else worker_failed(status.poller.failure, std::move(reply->error()));
  }
  if (heard != Heard::Gone && status.poller.due(now, STATUS_EVERY) &&
      !status.poller.send(status_requests(store), now)) {
    worker_failed(status.poller.failure, status_gone());
    return;
  }
  if (heard == Heard::Gone && status.poller.pending) return;  // a dead worker is never asked again
  request_repaint_after(status.poller.wait(now, STATUS_EVERY));
}

void Workspace::stuck_check() {
  if (supervision.stuck) supervision.stuck->update(store.state.sessions, status.agent_states);
}

void Workspace::notch_feed() {
  if (pemma.link) pemma.link->sync(*this, pemma.closing);
}

// Takes the titles worker's map (which replaces the last one whole) and,
// every 15 seconds, sends it the sessions whose titles can be read.
void Workspace::title_exchange() {
  const Clock::time_point now = clock ? clock() : Clock::now();
  std::optional<TitleMap> reply;
  const Heard heard = status.title_poller.receive(reply);
  if (heard == Heard::Gone) worker_failed(status.title_poller.failure, titles_gone());
  if (heard == Heard::Reply) status.agent_titles = std::move(*reply);
  if (heard != Heard::Gone && status.title_poller.due(now, TITLES_EVERY) &&
      !status.title_poller.send(titles::title_requests(store.state.sessions), now)) {
    worker_failed(status.title_poller.failure, titles_gone());
    return;
  }
  if (heard == Heard::Gone && status.title_poller.pending) return;
  request_repaint_after(status.title_poller.wait(now, TITLES_EVERY));
}

// Applies the cloud status worker's answer for the sessions still in the
// cloud and, every 15 seconds, asks about every cloud session. With no cloud
// session nothing is sent (and nothing copied), and the cadence still moves.
void Workspace::cloud_status() {
  std::optional<CloudStatusReply> reply;
  const Heard heard = cloud.poller.receive(reply);
  if (heard == Heard::Gone) worker_failed(cloud.poller.failure, cloud_gone());
  if (heard == Heard::Reply) {
    const Clock::time_point now = clock ? clock() : Clock::now();
    for (auto& [id, outcome] : *reply) {
      const tarnwick_core::model::Session* s = store.session(id);
      if (!s || !s->remote) continue;  // deleted or brought back meanwhile
      CloudCheck check{.checked_at = now};
      if (outcome) {
        if (outcome->status == Status::Active && outcome->agent_state) status.agent_states[id] = *outcome->agent_state;
        else status.agent_states.erase(id);
        status.statuses[id] = outcome->status;
        cloud.errors.erase(id);
        check.text = outcome->text;
      } else {
        status.statuses.erase(id);
        cloud.errors[id] = outcome.error();
        check.failed = true;
      }
      cloud.checks[id] = std::move(check);
    }
    std::erase_if(view.changed_sessions, [&](const std::string& id) {
      auto life = status.statuses.find(id);
      return life == status.statuses.end() || life->second != Status::Active;
    });
  }
  const Clock::time_point now = clock ? clock() : Clock::now();
  if (heard != Heard::Gone && cloud.poller.due(now, CLOUD_EVERY)) {
    std::vector<std::string> ids;
    for (const auto& s : store.state.sessions) {
      if (s.remote) ids.push_back(s.id);
    }
    if (ids.empty()) {
      cloud.poller.last_request = now;
    } else if (!cloud.poller.send(CloudStatusRequest{store, env, std::move(ids)}, now)) {
      worker_failed(cloud.poller.failure, cloud_gone());
      return;
    }
  }
  if (heard == Heard::Gone && cloud.poller.pending) return;
  request_repaint_after(cloud.poller.wait(now, CLOUD_EVERY));
}

}  // namespace tarnwick::app
