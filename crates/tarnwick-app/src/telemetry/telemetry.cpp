/*
 * Counts usage into a state file and posts daily reports over HTTPS, with the slow work on
 * background threads. The frame calls tick, which first loads the notice flag and starts a send
 * only when the setting is on, the notice is answered and six hours have passed. Every read or
 * write of the state file takes the one shared file_lock. Jobs capture copies and shared pointers
 * rather than the Telemetry object, so they can outlive it.
 */
#include <tarnwick_app/telemetry/telemetry.hpp>

#include <cstdlib>

#include <fmt/format.h>

#include <platform/environment.hpp>
#include <platform/desktop/http.hpp>
#include <platform/lang.hpp>
#include <platform/worker.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/feedback/feedback.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/store/version.hpp>
#include <tarnwick_core/telemetry/local.hpp>
#include <tarnwick_core/usage/scan.hpp>

namespace tarnwick::telemetry {

namespace {

namespace core = tarnwick_core::telemetry;
using core::local::LocalTelemetry;
using tarnwick_core::model::Agent;

// These names must equal what core::source_name gives for the same tool, since send_now looks
// scanned files up by them. Other agents give nothing and so never become keys.
std::optional<std::string_view> source_of(Agent agent) {
  if (agent == Agent::ClaudeCode) return "claude";
  if (agent == Agent::Codex) return "codex";
  return std::nullopt;
}

std::int64_t unix_seconds(SystemClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Runs `body` on a thread named `name` handed to the program's end, counted in `flight`
// while it runs; false when it cannot start.
bool in_background(std::string_view name, std::shared_ptr<Telemetry::InFlight> flight, std::move_only_function<void()> body,
              std::string* why) {
  {
    // Counted before the thread starts, so a destructor that runs right afterwards already waits
    // for this job.
    std::lock_guard lock(flight->m);
    ++flight->running;
  }
  auto end = [flight] {
    std::lock_guard lock(flight->m);
    --flight->running;
    flight->done.notify_all();
  };
  auto worker = platform::worker::Worker::start(name, [body = std::move(body), end]() mutable {
    body();
    end();
  });
  if (!worker) {
    // The body will not run, so its count is taken back here; otherwise the destructor would sit
    // out its full wait.
    end();
    *why = worker.error().text();
    return false;
  }
  worker->let_go();
  return true;
}

// Posts one report; nothing or the failure's text.
std::expected<void, std::string> post(const std::string& body, const Endpoint& endpoint) {
  platform::desktop::http::Request request;
  request.method = "POST";
  request.url = endpoint.url();
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  request.user_agent = std::string("tarnwick/") + tarnwick_core::version::VERSION;
  request.ca_file = endpoint.ca_file;
  request.timeout = endpoint.limit;
  request.max_response = 64u << 10;
  // The reply is not looked at, so an HTTP error status has to come back as a failure, or send_now
  // would count the report as sent.
  request.fail_on_http_error = true;
  auto got = platform::desktop::http::send(request);
  if (!got) return std::unexpected(got.error());
  return {};
}

}  // namespace

Endpoint Endpoint::from_environment() {
  Endpoint e;
  if (auto host = platform::environment::non_empty("TARNWICK_TELEMETRY_HOST")) e.host = *host;
  if (auto ca = platform::environment::non_empty("TARNWICK_TELEMETRY_CA_FILE")) e.ca_file = *ca;
  return e;
}

std::string Endpoint::url() const { return "https://" + host + "/v1/daily"; }

std::string Count::debug() const {
  if (kind == Kind::Session) return source == Source::Claude ? "Session(Claude)" : "Session(Codex)";
  // Indexed by the enum's value, so the order must stay that of Feature.
  static constexpr const char* NAMES[] = {"Voice", "Cloud", "Diff", "MetricsPanel", "Office"};
  return fmt::format("Feature({})", NAMES[static_cast<int>(feature)]);
}

void add_keys(const tarnwick_core::model::Session& session, KeySet& keys) {
  // Earlier conversations come from agent_ids, the current one from agent_session_id. The set
  // drops a pair that appears in both.
  for (const auto& [agent, id] : session.agent_ids)
    if (auto name = source_of(agent)) keys.emplace(std::string(*name), id);
  if (session.agent_session_id)
    if (auto name = source_of(session.agent)) keys.emplace(std::string(*name), *session.agent_session_id);
}

std::expected<std::size_t, std::string> send_now(const SendJob& job) {
  namespace scan = tarnwick_core::usage::scan;
  // The flag is shared with the frame, so switching telemetry off stops a running job at its next
  // check. It then returns the number sent so far, which is not an error.
  auto on = [&] { return job.enabled->load(); };
  if (!on()) return 0;
  auto window_cache = scan::default_cache_path();
  if (!window_cache) return std::unexpected(std::string(platform::lang::tr("No cache directory", "No hay carpeta de caché")));
  const fs::path cache = window_cache->parent_path() / SCAN_CACHE;
  auto scanned = scan::scan(scan::Roots::default_for_home(), cache, [](std::uint64_t, std::uint64_t) {});
  if (!scanned) return std::unexpected(scanned.error().text());
  if (!scanned->skipped.empty())
    app_log::error(fmt::format("Telemetry: {} transcripts could not be read; their tokens are missing",
                               scanned->skipped.size()));
  SendInputs inputs{tarnwick_core::feedback::os_version(), tarnwick_core::feedback::ARCH, {}};
  for (auto& f : scanned->files) {
    // Only transcripts whose source and conversation id are among the keys go on; a file without a
    // session id is left out.
    if (f.session_id && job.keys.contains({std::string(core::source_name(f.source)), *f.session_id}))
      inputs.files.push_back(std::move(f));
  }
  if (!on()) return 0;
  const std::int64_t now = unix_seconds(job.now);
  const std::int64_t today = core::day_number(now);
  // The key of yesterday, the oldest day still reported: if today is day 20000, this is the key of
  // day 19999.
  const std::string prune_key = core::day_key((today - 1) * 86400);
  std::expected<LocalTelemetry, core::StoreError> loaded = [&] {
    // The lock covers the read alone, so counts are not held up while the reports are on the
    // network.
    std::lock_guard lock(*job.file_lock);
    return LocalTelemetry::load_or_create(job.dir);
  }();
  if (!loaded) return std::unexpected(loaded.error().text());
  std::size_t sent = 0;
  // Today goes first. If its post fails, yesterday's is not tried, and any failure skips the
  // pruning, so the stored days stay for a later send.
  for (std::int64_t day : {today, today - 1}) {
    if (!on()) return sent;
    const std::string key = core::day_key(day * 86400);
    auto found = loaded->days.find(key);
    core::DailyReport report;
    report.install_id = loaded->install_id;
    report.day = key;
    report.app_version = tarnwick_core::version::VERSION;
    report.os_version = inputs.os_version;
    report.arch = inputs.arch;
    // A day without stored counters is still reported, with default counters and whatever tokens
    // the scan found.
    if (found != loaded->days.end()) report.counters = found->second;
    report.tokens = core::daily_tokens(inputs.files, day);
    if (auto posted = post(report.to_json(), job.endpoint); !posted) return std::unexpected(posted.error());
    ++sent;
  }
  if (!on()) return sent;
  std::lock_guard lock(*job.file_lock);
  // Read afresh instead of saving the copy loaded earlier: counts may have been written during the
  // posts, and the old copy would overwrite them.
  auto again = LocalTelemetry::load_or_create(job.dir);
  if (!again) return std::unexpected(again.error().text());
  again->prune(prune_key);
  if (auto saved = again->save(job.dir); !saved) return std::unexpected(saved.error().text());
  return sent;
}

Telemetry::Telemetry(fs::path state_dir, Endpoint e) : dir(std::move(state_dir)), endpoint(std::move(e)) {}

Telemetry::~Telemetry() {
  std::unique_lock lock(in_flight->m);
  // The wait releases the mutex, which the finishing threads need to lower running. Only jobs
  // started through in_background are counted; the load and the send are not waited for.
  in_flight->done.wait_for(lock, std::chrono::seconds(5), [&] { return in_flight->running == 0; });
}

void Telemetry::count(Count c) {
  if (!enabled->load()) return;
  std::string why;
  auto on = enabled;
  auto lock = file_lock;
  fs::path where = dir;
  bool started = in_background("telemetry-count", in_flight, [on, lock, where, c] {
    // Checked again because the setting may have changed between the call and the thread's start.
    if (!on->load()) return;
    // Held from the load to the save, since each count rewrites the file; without it two counts at
    // once could lose one.
    std::lock_guard guard(*lock);
    auto t = LocalTelemetry::load_or_create(where);
    if (!t) {
      app_log::error(fmt::format("Telemetry: could not count {}: {}", c.debug(), t.error().text()));
      return;
    }
    // The day is taken when the thread runs, so a count started just before midnight UTC can land
    // on the next day.
    core::Counters& day = t->counters_mut(core::day_key(unix_seconds(SystemClock::now())));
    if (c.kind == Count::Kind::Session) day.count_session(c.source);
    else ++day.features.at(static_cast<std::size_t>(c.feature));
    if (auto saved = t->save(where); !saved)
      app_log::error(fmt::format("Telemetry: could not count {}: {}", c.debug(), saved.error().text()));
  }, &why);
  if (!started) app_log::error("Telemetry: could not start the count: " + why);
}

void Telemetry::dismiss_notice() {
  // Set before the file is written, so the strip goes away in the same frame and stays away for
  // this run even if the save fails.
  notice = Notice::Seen;
  std::string why;
  auto lock = file_lock;
  fs::path where = dir;
  bool started = in_background("telemetry-notice", in_flight, [lock, where] {
    std::lock_guard guard(*lock);
    auto t = LocalTelemetry::load_or_create(where);
    if (!t) {
      app_log::error("Telemetry: could not save the notice: " + t.error().text());
      return;
    }
    t->notice_seen = true;
    if (auto saved = t->save(where); !saved) app_log::error("Telemetry: could not save the notice: " + saved.error().text());
  }, &why);
  if (!started) app_log::error("Telemetry: could not save the notice: " + why);
}

void Telemetry::start_load() {
  auto lock = file_lock;
  fs::path where = dir;
  auto job = platform::window::task::Task<std::expected<bool, std::string>>::spawn(
      "telemetry-load", [lock, where]() -> std::expected<bool, std::string> {
        std::lock_guard guard(*lock);
        auto t = LocalTelemetry::load_or_create(where);
        if (!t) return std::unexpected(t.error().text());
        return t->notice_seen;
      });
  if (!job) {
    // Stops tick from trying again on every frame; no load or send starts for the rest of the run.
    load_failed = true;
    app_log::error("Telemetry: could not read telemetry.json: " + job.error().text());
    return;
  }
  load.emplace(std::move(*job));
}

void Telemetry::start_send(KeySet keys, SystemClock::time_point now) {
  SendJob job{dir, enabled, file_lock, std::move(keys), endpoint, now};
  auto task = platform::window::task::Task<std::expected<std::size_t, std::string>>::spawn(
      "telemetry-send", [job = std::move(job)] { return send_now(job); });
  if (!task) {
    app_log::error("Telemetry: could not start the send: " + task.error().text());
    return;
  }
  send.emplace(std::move(*task));
}

std::optional<std::chrono::milliseconds> Telemetry::tick(bool setting_on, SystemClock::time_point now,
                                                         const std::function<KeySet()>& keys) {
  // Has to come before the early returns below, because count, the running jobs and notice_wanted
  // all read this flag.
  enabled->store(setting_on);
  if (load) {
    if (auto polled = load->poll()) {
      load.reset();
      // The result is unwrapped in layers: first whether the job delivered anything, then whether
      // the file could be read, then the stored flag.
      if (!*polled) {
        load_failed = true;
        app_log::error("Telemetry: could not read telemetry.json: " + polled->error().text());
      } else if (!**polled) {
        load_failed = true;
        // Only fills in an unknown state: if the user dismissed the notice while the load was
        // running, a stale "not seen" must not bring it back.
        app_log::error("Telemetry: could not read telemetry.json: " + (*polled)->error());
      } else if (notice == Notice::NotLoaded) {
        notice = ***polled ? Notice::Seen : Notice::NotSeen;
      }
    }
  }
  if (send) {
    if (auto polled = send->poll()) {
      send.reset();
      if (!*polled) app_log::error("Telemetry: send failed: " + polled->error().text());
      else if (!**polled) app_log::error("Telemetry: send failed: " + (*polled)->error());
      else app_log::info(fmt::format("Telemetry: sent {} daily reports", ***polled));
    }
  }
  if (!setting_on || load_failed) return std::nullopt;
  if (!load && notice == Notice::NotLoaded) start_load();
  // Nothing is sent before the user has answered the notice.
  if (send || notice != Notice::Seen) return std::nullopt;
  // Due on the first pass, after six hours, or when the clock was set back behind the last send,
  // which would otherwise hold sends up until it caught up.
  if (!last_send || now < *last_send || now - *last_send >= SEND_INTERVAL) {
    // Set at the start of the attempt, so a failed send is also followed by the full interval
    // rather than a retry on the next frame.
    last_send = now;
    // The keys are gathered only here, when a send is really due, not on each frame.
    start_send(keys(), now);
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*last_send + SEND_INTERVAL - now);
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace tarnwick::telemetry
