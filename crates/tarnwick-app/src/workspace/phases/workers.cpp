// The phases that trade with the long-lived workers (status every 2 s, the
// agents' titles every 15 s, cloud sessions every 15 s), and the two that
// feed other subsystems each frame: the stuck detector and the notch
// program. A worker gets a request only when its last one has been
// answered; a reply is taken without waiting; a worker that ended leaves
// its restart text in `status_problem`, logged once.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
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

constexpr std::chrono::seconds STATUS_EVERY = STATUS_CADENCE;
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

}  // namespace

void Workspace::tables_changed(std::optional<std::vector<std::string>> ids) {
  ++table_changes;
  status::note(table_journal, table_changes, std::move(ids));
}

// Per worker, so that two ended workers do not log in turn every frame.
void Workspace::worker_failed(std::optional<std::string>& last, std::string text) {
  if (last != text) app_log::line(Level::Error, text);
  last = text;
  status_problem = std::move(text);
}

// Takes the status worker's report (or failure) and, every 2 seconds, sends
// it the local sessions to look at.
void Workspace::status_exchange() {
  const Clock::time_point now = clock ? clock() : Clock::now();
  std::optional<StatusReply> reply;
  const Heard heard = status_poller.receive(reply);
  if (heard == Heard::Gone) worker_failed(status_poller.failure, status_gone());
  if (heard == Heard::Reply) {
    if (*reply) apply_update(**reply);
    else worker_failed(status_poller.failure, std::move(reply->error()));
  }
  if (heard != Heard::Gone && status_poller.due(now, STATUS_EVERY) &&
      !status_poller.send(status_batch.next(store), now)) {
    worker_failed(status_poller.failure, status_gone());
    return;
  }
  if (heard == Heard::Gone && status_poller.pending) return;  // a dead worker is never asked again
  request_repaint_after(status_poller.wait(now, STATUS_EVERY));
}

void Workspace::stuck_check() {
  if (stuck) stuck->update(store.state.sessions, agent_states);
}

void Workspace::notch_feed() {
  if (notch) notch->sync(*this, notch_closing);
}

// The sessions whose titles can be read, made again only after a change of
// the store's content: the worker is handed the same list while it stands.
TitleRequests Workspace::title_requests() {
  if (!title_requests_ || !title_requests_->first.stands_for(store)) {
    title_requests_.emplace(tarnwick_core::store::ContentMark::of(store),
                            std::make_shared<const std::vector<TitleRequest>>(titles::title_requests(store.state.sessions)));
  }
  return title_requests_->second;
}

// Takes the titles worker's map (which replaces the last one whole) and,
// every 15 seconds, sends it the sessions whose titles can be read.
void Workspace::title_exchange() {
  const Clock::time_point now = clock ? clock() : Clock::now();
  std::optional<TitleMap> reply;
  const Heard heard = title_poller.receive(reply);
  if (heard == Heard::Gone) worker_failed(title_poller.failure, titles_gone());
  if (heard == Heard::Reply) {
    titles::Titles next(std::make_move_iterator(reply->begin()), std::make_move_iterator(reply->end()));
    if (next != titles) {
      titles = std::move(next);
      tables_changed(std::nullopt);
    }
  }
  if (heard != Heard::Gone && title_poller.due(now, TITLES_EVERY) && !title_poller.send(title_requests(), now)) {
    worker_failed(title_poller.failure, titles_gone());
    return;
  }
  if (heard == Heard::Gone && title_poller.pending) return;
  request_repaint_after(on_status_tick(status_poller, now, title_poller.wait(now, TITLES_EVERY), STATUS_EVERY));
}

// Where the cloud sessions lie in the store, in store order: walked for
// once per change of its content rather than on every cloud check.
const std::vector<std::size_t>& Workspace::cloud_positions() {
  if (!cloud_positions_ || !cloud_positions_->first.stands_for(store)) {
    std::vector<std::size_t> at;
    const auto& sessions = store.state.sessions;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      if (sessions[i].remote) at.push_back(i);
    }
    cloud_positions_.emplace(tarnwick_core::store::ContentMark::of(store), std::move(at));
  }
  return cloud_positions_->second;
}

// Applies the cloud status worker's answer for the sessions still in the
// cloud and, every 15 seconds, asks about every cloud session. The request
// carries a store of the cloud sessions and the settings alone (what a check
// reads), not a copy of every session. With no cloud session nothing is sent
// (and nothing copied), and the cadence still moves.
void Workspace::cloud_status() {
  std::optional<CloudStatusReply> reply;
  const Heard heard = cloud_poller.receive(reply);
  if (heard == Heard::Gone) worker_failed(cloud_poller.failure, cloud_gone());
  if (heard == Heard::Reply) {
    const Clock::time_point now = clock ? clock() : Clock::now();
    if (!reply->empty()) {
      std::vector<std::string> ids;
      for (const auto& entry : *reply) ids.push_back(entry.first);
      tables_changed(std::move(ids));
    }
    // The sessions still in the cloud, each found in the reply by its id in
    // one pass over them (one deleted or brought back meanwhile is not).
    for (const std::size_t at : cloud_positions()) {
      const tarnwick_core::model::Session& s = store.state.sessions[at];
      const auto found = reply->find(s.id);
      if (found == reply->end()) continue;
      const std::string& id = found->first;
      auto& outcome = found->second;
      CloudCheck check{.checked_at = now};
      if (outcome) {
        if (outcome->status == Status::Active && outcome->agent_state) agent_states[id] = *outcome->agent_state;
        else agent_states.erase(id);
        statuses[id] = outcome->status;
        cloud_errors.erase(id);
        check.text = outcome->text;
        check.work = outcome->work;
      } else {
        statuses.erase(id);
        cloud_errors[id] = outcome.error();
        check.failed = true;
      }
      cloud_checks[id] = std::move(check);
    }
    std::erase_if(changed_sessions, [&](const std::string& id) {
      auto status = statuses.find(id);
      return status == statuses.end() || status->second != Status::Active;
    });
    wait_clock->observe(agent_states, clock ? clock() : Clock::now());
    notify_waiting();
  }
  const Clock::time_point now = clock ? clock() : Clock::now();
  if (heard != Heard::Gone && cloud_poller.due(now, CLOUD_EVERY)) {
    std::vector<std::string> ids;
    tarnwick_core::store::Store in_cloud;
    for (const std::size_t at : cloud_positions()) {
      const tarnwick_core::model::Session& s = store.state.sessions[at];
      ids.push_back(s.id);
      in_cloud.state.sessions.push_back(s);
    }
    if (ids.empty()) {
      cloud_poller.last_request = now;
    } else {
      in_cloud.path = store.path;
      in_cloud.state.settings = store.state.settings;
      if (!cloud_poller.send(CloudStatusRequest{std::move(in_cloud), env, std::move(ids)}, now)) {
        worker_failed(cloud_poller.failure, cloud_gone());
        return;
      }
    }
  }
  if (heard == Heard::Gone && cloud_poller.pending) return;
  request_repaint_after(on_status_tick(status_poller, now, cloud_poller.wait(now, CLOUD_EVERY), STATUS_EVERY));
}

}  // namespace tarnwick::app
