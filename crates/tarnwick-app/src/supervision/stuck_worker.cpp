/*
 * Flags busy Claude Code sessions that seem stuck, either by a repeat count of at least 3 or by
 * more than ten minutes without a sign of change. Stuck::update never waits for the slow work: it
 * takes in a finished report, sends the next batch to a worker thread and recomputes the flags
 * from its marks. The worker's Reader reads the repeat counts and fingerprints git status. The two
 * threads share only the Link, whose reference count also tells the worker when to stop.
 */
#include <tarnwick_app/supervision/stuck_worker.hpp>

#include <atomic>
#include <cctype>

#include <platform/channel.hpp>
#include <platform/sha256.hpp>
#include <platform/utf8.hpp>
#include <platform/window/task.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/review/review_guard.hpp>

namespace tarnwick::stuck_worker {

namespace fs = std::filesystem;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::model::Agent;

// Batches go to the worker and reports come back; alive turns false when the worker's loop has
// ended.
struct Stuck::Link {
  platform::channel::Channel<std::vector<Request>> batches;
  platform::channel::Channel<Report> reports;
  std::atomic<bool> alive{true};
};

std::vector<Request> requests(const std::vector<tarnwick_core::model::Session>& sessions,
                              const std::map<std::string, AgentState>& states) {
  std::vector<Request> batch;
  for (const auto& s : sessions) {
    auto state = states.find(s.id);
    if (s.agent == Agent::ClaudeCode && !s.remote && state != states.end() && state->second == AgentState::Busy)
      batch.push_back({s.id, s.cwd});
  }
  return batch;
}

// Checks recur every few seconds, so a message is logged only when it differs from the last one
// for the same session and kind. The kind keeps a calls error and a git error from replacing each
// other.
void Reader::log(const std::string& id, const std::string& kind, const std::string& message) {
  const std::string key = id + ":" + kind;
  auto known = logged.find(key);
  if (known != logged.end() && known->second == message) return;
  app_log::error("Stuck check of session " + id + ": " + message);
  logged[key] = message;
}

Report Reader::answer(const std::vector<Request>& batch, Instant now) {
  Report report;
  std::set<std::string> ids;
  for (const Request& r : batch) ids.insert(r.id);
  // A session that left the batch loses its last run time, so git status runs at once when it is
  // busy again.
  std::erase_if(git_runs, [&](const auto& entry) { return !ids.contains(entry.first); });
  for (const Request& r : batch) {
    auto count = tarnwick_core::agent_state::read_repeat_count(hook_folder, r.id);
    if (!count) {
      log(r.id, "calls",
          "could not read " + tarnwick_core::agent_state::calls_path(hook_folder, r.id).string() + ": " +
              count.error().text());
    } else if (*count) {
      report.repeats[r.id] = **count;
    }
    auto ran = git_runs.find(r.id);
    // Git runs at most once a minute per session: after a run at second 0, a batch at 59 skips it
    // and one at 60 runs it. The first comparison guards against a stored time later than now.
    if (ran != git_runs.end() && ran->second <= now && now - ran->second < std::chrono::seconds(60)) continue;
    // The time is stored before the checks, so a refused or failing folder also waits a minute
    // before the next try.
    git_runs[r.id] = now;
    // The folder is written by the agent: its configuration is checked
    // before git reads it, and no driver of its own runs.
    if (auto safe = tarnwick_core::review_guard::check_config(r.cwd); !safe) {
      log(r.id, "git", "git status in " + r.cwd.string() + " refused: " + safe.error().text());
      continue;
    }
    // Without optional locks, git status does not take the index lock just to refresh it, which
    // could collide with git commands the agent runs.
    auto status = tarnwick_core::git::git_review(
        r.cwd, {"--no-optional-locks", "status", "--porcelain=v1", "-z", "--ignored=matching", "--untracked-files=normal"},
        tarnwick_core::git::LOCAL_LIMIT);
    if (!status) {
      log(r.id, "git", "could not run git status in " + r.cwd.string() + ": " + status.error().text());
    } else if (status->code != 0) {
      std::string err = platform::utf8::lossy(status->err);
      while (!err.empty() && std::isspace(static_cast<unsigned char>(err.back()))) err.pop_back();
      log(r.id, "git", "git status in " + r.cwd.string() + " failed: " + err);
    } else {
      // Fingerprints are only compared for equality, so the NUL-separated output is hashed without
      // parsing.
      report.fingerprints[r.id] = platform::sha256::hex(status->out);
    }
  }
  for (const Request& r : batch) report.batch_ids.push_back(r.id);
  return report;
}

Stuck::Stuck(fs::path hook_folder, std::shared_ptr<const tarnwick_core::attention::WaitClock> clock,
             std::function<Instant()> now)
    : hook_folder_(std::move(hook_folder)), clock_(std::move(clock)), now_(std::move(now)) {}

Stuck::~Stuck() = default;

namespace {

// Answers batches until nothing but the worker holds the link; an unchanged
// report waits for the next frame rather than waking one.
template <typename L>
void work(std::shared_ptr<L> link, fs::path hook_folder) {
  Reader reader{std::move(hook_folder), {}, {}};
  std::optional<Report> last_sent;
  // A count of 1 means the owner dropped its link. The 200 ms limit on the receive lets an idle
  // worker notice that soon.
  while (link.use_count() > 1) {
    auto batch = link->batches.recv_for(std::chrono::milliseconds(200));
    if (!batch) continue;
    platform::window::wake::send_reply(link->reports, reader.answer(*batch, std::chrono::steady_clock::now()), last_sent);
  }
  link->alive.store(false, std::memory_order_release);
}

}  // namespace

void Stuck::update(const std::vector<tarnwick_core::model::Session>& sessions, const std::map<std::string, AgentState>& states) {
  const Instant now = now_ ? now_() : std::chrono::steady_clock::now();
  if (link_) {
    std::optional<Report> report = link_->reports.try_recv();
    if (!report && !link_->alive.load(std::memory_order_acquire)) {
      // A report may arrive between the first try and the read of alive, so the queue is tried
      // once more before the link is given up.
      report = link_->reports.try_recv();
      if (!report) {
        app_log::error("Stuck check: the worker thread ended; starting it again");
        link_.reset();
      }
    }
    if (report) {
      in_flight_ = false;
      for (const std::string& id : report->batch_ids) {
        // A session in the batch without a count loses its old one. A missing fingerprint, by
        // contrast, changes nothing below, since git may simply not have been due.
        if (auto count = report->repeats.find(id); count != report->repeats.end()) marks_.repeats[id] = count->second;
        else marks_.repeats.erase(id);
      }
      for (const auto& [id, fingerprint] : report->fingerprints) {
        auto known = marks_.changes.find(id);
        // The time moves only when the fingerprint differs, so it marks the last change seen
        // rather than the last check.
        if (known == marks_.changes.end() || known->second.first != fingerprint) marks_.changes[id] = {fingerprint, now};
      }
    }
  }
  bool send = false;
  if (!link_) {
    auto link = std::make_shared<Link>();
    // The captured link is moved into work. A copy left in the lambda would hold the count above 1
    // and the worker would never stop.
    auto started = platform::window::task::Worker::start(
        "tarnwick-stuck", [held = link, folder = hook_folder_]() mutable { work(std::move(held), std::move(folder)); });
    // On failure link_ stays empty, so the next update tries to start a worker again.
    if (!started) {
      app_log::error("Stuck check: could not start the worker: " + started.error().text());
    } else {
      started->let_go();
      link_ = std::move(link);
      last_sent_.reset();
      in_flight_ = false;
      send = true;
    }
  } else {
    // One batch is out at a time, and sends are at least 2 seconds apart: after one at 10.0, 11.9
    // is too early and 12.0 will do if the report is in.
    send = !in_flight_ && (!last_sent_ || (now >= *last_sent_ && now - *last_sent_ >= std::chrono::seconds(2)));
  }
  // The batch walks every session: it is made only when it goes.
  if (send && link_) {
    link_->batches.send(requests(sessions, states));
    in_flight_ = true;
    last_sent_ = now;
  }
  auto busy = [&](const std::string& id) {
    auto state = states.find(id);
    return state != states.end() && state->second == AgentState::Busy;
  };
  // This runs after the report is merged, so a late report about a session that is no longer busy
  // leaves no mark for its next busy spell.
  std::erase_if(marks_.repeats, [&](const auto& entry) { return !busy(entry.first); });
  std::erase_if(marks_.changes, [&](const auto& entry) { return !busy(entry.first); });
  marks_.flagged.clear();
  for (const auto& [id, state] : states) {
    if (state != AgentState::Busy) continue;
    if (auto count = marks_.repeats.find(id); count != marks_.repeats.end() && count->second >= 3) {
      marks_.flagged.insert(id);
      continue;
    }
    std::optional<Instant> last;
    if (auto change = marks_.changes.find(id); change != marks_.changes.end()) last = change->second.second;
    // The later of the last change and the wait clock's time counts. With neither known, last
    // stays empty and the session is not flagged.
    if (auto since = clock_ ? clock_->since(id) : std::nullopt; since && (!last || *since > *last)) last = since;
    // With a change at second 0 and a clock time of 300, the flag comes after second 900, not at
    // it.
    if (last && now > *last && now - *last > std::chrono::seconds(600)) marks_.flagged.insert(id);
  }
}

}  // namespace tarnwick::stuck_worker
