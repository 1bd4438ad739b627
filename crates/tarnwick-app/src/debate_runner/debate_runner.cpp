/*
 * Carries out a debate's effects away from the frame loop and keeps reading the files the debate
 * waits for. submit turns each list of effects into one batch of jobs, and each tick collects what
 * the running batch made, starts the next batch when none runs, and exchanges scan requests and
 * results with a watcher thread. A failure moves the waiting batches aside until retry,
 * drop_reviewer or clear decides about them. The batch thread shares only the Handoff, under its
 * lock, and the watcher thread only the two channels and the alive flag. The remaining members
 * have no lock, so calls on one runner belong on one thread.
 */
#include <tarnwick_app/debate_runner/debate_runner.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include <platform/files.hpp>
#include <platform/files_beneath.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_core/debate/files.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/provider/agent_error.hpp>
#include <tarnwick_core/session/fork.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick::debate_runner {
namespace {

namespace fs = std::filesystem;
namespace debate = tarnwick_core::debate;
using platform::lang::tr;

/// How long a runner that lets a batch go waits for it to end its sessions.
constexpr std::chrono::seconds ABANDONED_BATCH_LIMIT{10};

// The language is picked at run time, so fmt cannot check the format while compiling: both texts
// must take the same arguments in the same order, or fmt throws when the message is built.
std::string say(std::string_view en, std::string_view es, auto&&... args) {
  return fmt::format(fmt::runtime(tr(en, es)), std::forward<decltype(args)>(args)...);
}

// The path operator drops the root when the second path is absolute: "/p" with "d/a.md" gives
// "/p/d/a.md", but with "/q/a.md" it gives "/q/a.md".
std::string joined(const std::string& root, std::string_view relative) { return (fs::path(root) / relative).string(); }

std::string watcher_gone() {
  return std::string(tr("The debate file thread ended. Cancel the debate.",
                        "El hilo de archivos del debate terminó. Cancela el debate."));
}

// Writes and copies are addressed to nobody, so they survive when a reviewer is dropped. A line
// for the author has an empty `to`, which equals no reviewer.
bool addressed_to(const Job& job, const ReviewerSpec& reviewer) {
  if (const auto* start = std::get_if<Job::Start>(&job.work)) return start->reviewer == reviewer;
  if (const auto* send = std::get_if<Job::Send>(&job.work)) return send->to == reviewer;
  return false;
}

// The same test for effects that have not become jobs; a WriteBrief names no reviewer here and is
// therefore kept.
bool addressed_to(const Effect& effect, const ReviewerSpec& reviewer) {
  if (const auto* start = std::get_if<Effect::StartReviewer>(&effect.work)) return start->reviewer == reviewer;
  if (const auto* deliver = std::get_if<Effect::Deliver>(&effect.work)) return deliver->participant.reviewer == reviewer;
  return false;
}

// The message goes through printable first because it can carry session names and error text from
// outside. If the log itself fails, stderr is the last resort and the caller goes on.
void log_error(std::string_view message) {
  auto written = tarnwick_core::applog::log(tarnwick_core::applog::Level::Error, fmt::format("Debate: {}", debate::printable(message)));
  if (!written) std::fprintf(stderr, "tarnwick: could not write the log: %s\n", written.error().text().c_str());
}

// The failure text of a file that cannot be opened or read.
std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Reads one watched file: only a regular file reached without following a
// link, inside the debate folder, at most MAX_FILE_BYTES.
FileState read_one(const fs::path& folder_real, const fs::path& full, std::int64_t since) {
  std::error_code ec;
  const fs::path parent = fs::canonical(full.parent_path(), ec);
  if (ec) {
    // A folder that does not exist yet is treated like a file not written yet: the default state,
    // not a failure to show the user.
    if (ec == std::errc::no_such_file_or_directory) return {};
    return {FileState::Kind::Failed, ec.message()};
  }
  // The parent was resolved through its links while folder_real has only its root resolved, so a
  // debate folder that is itself a link to another place ends up different here and is refused.
  if (parent != folder_real) {
    return {FileState::Kind::Failed, std::string(tr("the file is not inside the debate folder",
                                                    "el archivo no está dentro de la carpeta del debate"))};
  }
  // O_NOFOLLOW makes a link in the last component fail with ELOOP, and O_NONBLOCK keeps the open
  // from waiting on a pipe without a writer. The kind of file is checked afterwards, on the
  // descriptor.
  const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT) return {};
    if (code == ELOOP) {
      return {FileState::Kind::Failed, std::string(tr("the file is a symbolic link", "el archivo es un enlace simbólico"))};
    }
    return {FileState::Kind::Failed, errno_text(code)};
  }
  // Closes the descriptor on each of the return paths below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asking the open descriptor, not the path, ties the checks to the very file that is read, even
  // if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return {FileState::Kind::Failed, errno_text(errno)};
  if (!S_ISREG(st.st_mode)) {
    return {FileState::Kind::Failed, std::string(tr("the file is not a regular file", "el archivo no es un archivo normal"))};
  }
  // A file last changed before the runner began counts as absent, so leftovers are not taken for
  // new answers. The comparison is in whole seconds: with since 1000, a time of 999 is ignored and
  // 1000 is read.
  if (static_cast<std::int64_t>(st.st_mtim.tv_sec) < since) return {};
  if (static_cast<std::uintmax_t>(st.st_size) > MAX_FILE_BYTES) {
    return {FileState::Kind::Failed, std::string(tr("the file is larger than 1 MiB", "el archivo ocupa más de 1 MiB"))};
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {FileState::Kind::Failed, errno_text(errno)};
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // The size is checked again while reading because the file can grow after fstat; without this
    // the text could grow without bound.
    if (text.size() > MAX_FILE_BYTES) {
      return {FileState::Kind::Failed, std::string(tr("the file is larger than 1 MiB", "el archivo ocupa más de 1 MiB"))};
    }
  }
  // Checked on the whole text and not per read, since a character may be split between two
  // buffers.
  if (!platform::utf8::valid(text)) {
    return {FileState::Kind::Failed, std::string(tr("the file is not valid UTF-8", "el archivo no es UTF-8 válido"))};
  }
  return {FileState::Kind::Text, std::move(text)};
}

std::string start_failure(const ReviewerSpec& reviewer, std::string_view error) {
  return say("could not start the reviewer {}: {}", "no se pudo iniciar el revisor {}: {}", reviewer.label(), error);
}

}  // namespace

// What the frame loop and a running batch agree on when the runner goes: a
// batch that finished before is handed over; one that finishes after ends
// its sessions itself.
namespace {

// Puts a reviewer session into the state file as the file is now, or takes
// the batch's sessions out of it again; a failure is logged, the debate goes on.
void record_reviewer(const fs::path& state_file, const Session& session) {
  auto add = [&](tarnwick_core::store::State& file) -> std::expected<void, tarnwick_core::store::StoreError> {
    // Matching by id keeps a session that is already in the file from being added twice.
    if (std::none_of(file.sessions.begin(), file.sessions.end(), [&](const Session& s) { return s.id == session.id; }))
      file.sessions.push_back(session);
    return {};
  };
  if (auto saved = tarnwick_core::store::apply_to_file(state_file, add, true); !saved)
    log_error(say("could not save the reviewer session {}: {}", "no se pudo guardar la sesión revisora {}: {}", session.tmux_name,
                  saved.error().text()));
}

// The reverse of record_reviewer: it removes by id just the sessions of this batch and leaves the
// others. With nothing created the file is not touched.
void forget_reviewers(const fs::path& state_file, const std::vector<std::pair<ReviewerSpec, Session>>& created) {
  if (created.empty()) return;
  auto drop = [&](tarnwick_core::store::State& file) -> std::expected<void, tarnwick_core::store::StoreError> {
    std::erase_if(file.sessions, [&](const Session& s) {
      return std::any_of(created.begin(), created.end(), [&](const auto& c) { return c.second.id == s.id; });
    });
    return {};
  };
  if (auto saved = tarnwick_core::store::apply_to_file(state_file, drop, false); !saved)
    log_error(say("could not save the state: {}", "no se pudo guardar el estado: {}", saved.error().text()));
}

}  // namespace

// Owned jointly by the runner and the batch's closure, so it outlives whichever goes first. The
// lock guards all three fields, and `abandoned` and `delivered` exclude each other: the side that
// takes the lock first decides who must deal with the sessions.
struct DebateRunner::Handoff {
  std::mutex lock;
  bool abandoned = false;  ///< the runner no longer takes the outcome
  bool delivered = false;  ///< the batch is past its last job and sends its outcome
  std::vector<std::pair<ReviewerSpec, Session>> made;  ///< created, not yet taken by a tick
};

// Compares with the path exactly as it was requested. The pointer refers into `entries`, so it
// ends with the scan it came from; a path that was not scanned gives null.
const ScanEntry* Scan::find(std::string_view path) const {
  for (const ScanEntry& e : entries) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

// Two clocks on purpose: since_ is wall-clock time because it is compared with file times, while
// started_ is steady so that a clock change does not disturb elapsed.
DebateRunner::DebateRunner(std::string root, Author author)
    : requests_(platform::channel::make_channel<std::optional<ScanRequest>>()),
      scans_(platform::channel::make_channel<Scan>()),
      watcher_alive_(std::make_shared<std::atomic<bool>>(true)),
      root_(std::move(root)),
      author_(std::move(author)),
      since_(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()),
      started_(std::chrono::steady_clock::now()) {}

// Starts the watcher thread along with the runner. Its closure holds the channels and the flag but
// not the runner, so the thread may still be finishing a scan when the runner is destroyed.
std::expected<std::unique_ptr<DebateRunner>, platform::worker::SpawnError> DebateRunner::create(std::string root,
                                                                                               Author author) {
  std::unique_ptr<DebateRunner> runner(new DebateRunner(std::move(root), std::move(author)));
  auto body = [requests = runner->requests_, scans = runner->scans_, alive = runner->watcher_alive_] {
    // Clears the flag on leaving the body, which is how tick and watch learn that no more scans
    // will come.
    struct Mark {
      std::atomic<bool>& alive;
      ~Mark() { alive.store(false); }
    } mark{*alive};
    for (;;) {
      // Two levels of optional: an empty outer one means the hour passed without a message and the
      // loop goes on; a message that is itself empty is the destructor's stop sign.
      auto request = requests->recv_for(std::chrono::hours(1));
      if (!request) continue;
      if (!*request) return;  // the runner is gone
      scans->send(read_files(**request));
      // The frame loop may be idle, so it is woken to pick the scan up.
      platform::window::wake::request();
    }
  };
  auto worker = platform::worker::Worker::start("tarnwick-debate-files", std::move(body));
  if (!worker) return std::unexpected(worker.error());
  worker->let_go();
  return runner;
}

// Stops the watcher, then gives a running batch no time beyond one poll before abandoning it.
// Sessions that an earlier tick handed out are not in finish's result and keep running.
DebateRunner::~DebateRunner() {
  requests_->send(std::nullopt);
  // Nobody records what a batch made now: its sessions are ended, so no
  // reviewer runs without a record.
  for (const Session& session : finish(std::chrono::milliseconds(0))) (void)tarnwick_core::tmux::kill_session(session.tmux_name);
}

tarnwick_core::debate::Clock DebateRunner::elapsed() const {
  return std::chrono::duration_cast<debate::Clock>(std::chrono::steady_clock::now() - started_);
}

// All or nothing: the first effect that fails discards the jobs built so far, which lets the
// caller keep the whole list and build it again later. Jobs keep the order of the effects, so a
// brief listed before its line is written before the line is sent.
std::expected<std::vector<Job>, std::string> DebateRunner::build(const Debate& debate,
                                                                 const std::vector<Effect>& effects) const {
  std::vector<Job> jobs;
  for (const Effect& effect : effects) {
    if (const auto* write = std::get_if<Effect::WriteText>(&effect.work)) {
      jobs.push_back(Job{Job::Write{joined(root_, write->path), write->text}});
    } else if (const auto* copy = std::get_if<Effect::CopyFile>(&effect.work)) {
      // Only the target is placed under the root; the source path is used as it came.
      jobs.push_back(Job{Job::Copy{copy->from, joined(root_, copy->to)}});
    } else if (const auto* brief = std::get_if<Effect::WriteBrief>(&effect.work)) {
      auto text = debate::brief_text(debate, brief->brief);
      if (!text) return std::unexpected(text.error().text());
      jobs.push_back(Job{Job::Write{joined(root_, brief->path), std::move(*text)}});
    } else if (const auto* start = std::get_if<Effect::StartReviewer>(&effect.work)) {
      auto line = debate_runner::participant_line(debate, start->reviewer, start->brief);
      if (!line) return std::unexpected(line.error());
      jobs.push_back(Job{Job::Start{std::move(*line), start->reviewer}});
    } else if (const auto* deliver = std::get_if<Effect::Deliver>(&effect.work)) {
      const auto& reviewer = deliver->participant.reviewer;
      std::string session;
      // A delivery without a reviewer is meant for the debate's author.
      if (!reviewer) {
        session = author_.tmux_name;
      } else {
        // reviewers_ is filled only when a tick takes a created session, so a line for a reviewer
        // can be built only after that tick.
        const auto it = std::find_if(reviewers_.begin(), reviewers_.end(), [&](const Reviewer& r) { return r.choice() == *reviewer; });
        if (it == reviewers_.end()) {
          return std::unexpected(say("{} has no session to receive the line", "{} no tiene sesión para recibir la línea",
                                      reviewer->label()));
        }
        session = it->tmux_name;
      }
      // The line will be typed into a tmux session and followed by Enter, so a session without the
      // program's prefix is refused before any job exists.
      if (!session.starts_with(SESSION_PREFIX)) {
        return std::unexpected(say("Error: «{}» is not a {}* session; nothing is sent.",
                                    "Error: «{}» no es una sesión {}*; no se envía nada.", debate::printable(session),
                                    SESSION_PREFIX));
      }
      auto line = debate_runner::participant_line(debate, reviewer, deliver->brief);
      if (!line) return std::unexpected(line.error());
      jobs.push_back(Job{Job::Send{std::move(session), std::move(*line), reviewer}});
    }
  }
  return jobs;
}

// Only queues; tick starts the work. A list that cannot be built is kept as effects in unbuilt_,
// and fail then holds back the batches queued before it.
void DebateRunner::submit(const Debate& debate, const std::vector<Effect>& effects) {
  if (effects.empty()) return;
  auto jobs = build(debate, effects);
  if (jobs) {
    queue_.push_back(std::move(*jobs));
    return;
  }
  unbuilt_.push_back(effects);
  fail(jobs.error(), std::nullopt);
}

// Takes held batches from the back and pushes each to the front, which keeps their order and puts
// them before newer work: held A, B and queue C become A, B, C. Lists still unbuilt wait for the
// next tick, because building needs the debate.
void DebateRunner::retry() {
  while (!held_.empty()) {
    queue_.push_front(std::move(held_.back()));
    held_.pop_back();
  }
  rebuild_ = !unbuilt_.empty();
}

// Stops further work after an error by emptying the queue into held_, in running order: the failed
// batch's remaining jobs R, then held A, then queued B give R, A, B. Only the first message is
// kept in error_, as later ones often follow from it; each is logged.
void DebateRunner::fail(const std::string& message, std::optional<std::vector<Job>> jobs) {
  log_error(message);
  std::deque<std::vector<Job>> held;
  if (jobs && !jobs->empty()) held.push_back(std::move(*jobs));
  for (auto& batch : held_) held.push_back(std::move(batch));
  for (auto& batch : queue_) held.push_back(std::move(batch));
  queue_.clear();
  held_ = std::move(held);
  if (!error_) error_ = message;
}

// Forgets waiting work only; a batch already running goes on and its outcome is still taken by
// tick.
void DebateRunner::clear() {
  held_.clear();
  queue_.clear();
  unbuilt_.clear();
  rebuild_ = false;
}

// Removes what was addressed to this reviewer from the held and unbuilt work, then retries the
// rest. Lists left empty are removed so that no batch without jobs is started.
void DebateRunner::drop_reviewer(const ReviewerSpec& reviewer) {
  for (auto& batch : held_) std::erase_if(batch, [&](const Job& j) { return addressed_to(j, reviewer); });
  std::erase_if(held_, [](const std::vector<Job>& b) { return b.empty(); });
  for (auto& list : unbuilt_) std::erase_if(list, [&](const Effect& e) { return addressed_to(e, reviewer); });
  std::erase_if(unbuilt_, [](const std::vector<Effect>& l) { return l.empty(); });
  retry();
}

// Goes by session id. This is what lets the same session arrive twice, once during the batch and
// once in its outcome, and be taken once.
bool DebateRunner::known(const Session& session) const {
  return std::any_of(reviewers_.begin(), reviewers_.end(), [&](const Reviewer& r) { return r.session_id == session.id; });
}

void DebateRunner::take_made(Tick& tick) {
  if (!handoff_) return;
  std::vector<std::pair<ReviewerSpec, Session>> made;
  {
    // The lock covers only the swap, so the batch thread is not kept waiting while the sessions
    // are registered.
    std::lock_guard guard(handoff_->lock);
    made = std::exchange(handoff_->made, {});
  }
  for (auto& [reviewer, session] : made) {
    if (known(session)) continue;
    reviewers_.push_back(Reviewer{session.id, session.tmux_name, reviewer.model, reviewer.agent});
    // Moved last, after the id and the name were copied into reviewers_.
    tick.created.push_back(std::move(session));
  }
}

// Sessions are taken even from a batch that failed, since they are running already; only then are
// the failed job and those after it held for a retry.
void DebateRunner::take_outcome(Outcome outcome, Tick& tick) {
  for (auto& [reviewer, session] : outcome.created) {
    if (known(session)) continue;  // handed over while the batch ran
    reviewers_.push_back(Reviewer{session.id, session.tmux_name, reviewer.model, reviewer.agent});
    tick.created.push_back(std::move(session));
  }
  if (outcome.error) fail(*outcome.error, std::move(outcome.rest));
}

// Meant for each frame, so it does not wait: the batch is polled and the channel is only tried.
// may_start holds back a new batch alone; outcomes and scans are still taken.
Tick DebateRunner::tick(const Debate& debate, const tarnwick_core::store::Store& store,
                        const tarnwick_core::session::SessionEnv& env, bool may_start) {
  Tick out;
  scan_changed_ = false;
  // 1. Lists that could not become jobs, once the user retried.
  if (rebuild_) {
    // Cleared before building, so a list that fails again stays first in unbuilt_ and waits for
    // another retry instead of failing on each tick.
    rebuild_ = false;
    while (!unbuilt_.empty()) {
      auto jobs = build(debate, unbuilt_.front());
      if (!jobs) {
        fail(jobs.error(), std::nullopt);
        break;
      }
      queue_.push_back(std::move(*jobs));
      unbuilt_.pop_front();
    }
  }
  // 2. The reviewers the running batch made so far, then a finished batch.
  take_made(out);
  // A tick that takes an outcome starts no batch, which gives the caller time to add the new
  // sessions to its store before that store goes into the next batch.
  bool took = false;
  if (task_) {
    if (auto polled = task_->poll()) {
      task_.reset();
      handoff_.reset();
      took = true;
      // The outer level says the task is over; the inner one says whether it left an outcome or
      // only an error.
      if (*polled) {
        take_outcome(std::move(**polled), out);
      } else {
        fail(polled->error().text(), std::nullopt);
      }
    }
  }
  // 3. The next batch.
  if (may_start && !task_ && !took && !queue_.empty()) {
    std::vector<Job> jobs = std::move(queue_.front());
    queue_.pop_front();
    auto handoff = std::make_shared<Handoff>();
    // `jobs` is not moved here, because fail needs the list whole if the thread cannot be started.
    BatchInput input{store, env, author_, jobs, root_};
    auto job = [input = std::move(input), handoff, state_file = store.path]() mutable {
      auto abandoned = [&] {
        std::lock_guard guard(handoff->lock);
        return handoff->abandoned;
      };
      // Lets the next tick show a reviewer while the batch still works on later jobs. The same
      // session comes again in the outcome, where known() skips it.
      auto made = [&](const ReviewerSpec& reviewer, const Session& session) {
        {
          std::lock_guard guard(handoff->lock);
          handoff->made.emplace_back(reviewer, session);
        }
        platform::window::wake::request();
      };
      Outcome outcome = start_batch(std::move(input), abandoned, made);
      // The choice and its mark are made under one lock, the same that finish takes: either this
      // thread sees `abandoned` and ends the sessions, or finish sees `delivered` and waits for
      // the outcome.
      std::lock_guard guard(handoff->lock);
      if (handoff->abandoned) {
        for (const auto& [reviewer, session] : outcome.created) (void)tarnwick_core::tmux::kill_session(session.tmux_name);
        forget_reviewers(state_file, outcome.created);
        outcome.created.clear();
      } else {
        handoff->delivered = true;
      }
      return outcome;
    };
    auto started = platform::window::task::Task<Outcome>::spawn("debate", std::move(job));
    if (started) {
      task_ = std::move(*started);
      // task_ and handoff_ are set and reset together; finish relies on this when it uses handoff_
      // after checking only task_.
      handoff_ = std::move(handoff);
    } else {
      fail(say("could not start the debate job: {}", "no se pudo iniciar el trabajo del debate: {}", started.error().text()),
           std::move(jobs));
    }
  }
  // 4. The latest scan.
  if (auto scan = scans_->try_recv()) {
    scan_pending_ = false;
    scan_ = std::move(*scan);
    scan_changed_ = true;
  } else if (!watcher_alive_->load()) {
    // The watcher may have sent its last scan between the empty receive above and the flag going
    // false, so the channel is tried once more before the thread is reported gone.
    if (auto late = scans_->try_recv()) {
      scan_pending_ = false;
      scan_ = std::move(*late);
      scan_changed_ = true;
    }
    out.problem = watcher_gone();
    return out;
  }
  // 5. The next scan request.
  if (auto problem = watch(debate)) {
    out.problem = std::move(problem);
    return out;
  }
  // 6. Wake again when the next request falls due.
  auto wait = std::chrono::milliseconds(0);
  // Without an earlier request, or with one already due, the wait is zero. With 300 ms of the
  // interval left, a repaint is asked for in 300 ms, so scans go on without user input.
  if (last_request_) {
    auto since = std::chrono::steady_clock::now() - *last_request_;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(SCAN_INTERVAL - since);
    if (left.count() > 0) wait = left;
  }
  app::request_repaint_after(wait);
  return out;
}

std::optional<std::string> DebateRunner::watch(const Debate& debate) {
  // The path list is rebuilt only when the key changes; a list that failed to build is kept as its
  // error and reported on each tick until then.
  if (const FilesKey key = files_key(debate); watched_key_ != key) {
    watched_ = watched(debate);
    watched_key_ = key;
  }
  if (!watched_) return watched_.error().text();
  // At most one request is under way, so a slow disk does not pile up scans.
  if (scan_pending_) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  if (last_request_ && now - *last_request_ < SCAN_INTERVAL) return std::nullopt;
  if (!watcher_alive_->load()) return watcher_gone();
  requests_->send(ScanRequest{root_, debate.folder, *watched_, since_});
  scan_pending_ = true;
  // The interval counts from the sending of a request, not from its answer.
  last_request_ = now;
  return std::nullopt;
}

// Settles the running batch and returns the sessions no tick has handed out; the caller must store
// them or end them. It first polls up to the limit, then decides under the lock whether to wait
// for the outcome or to abandon the batch.
std::vector<Session> DebateRunner::finish(std::chrono::milliseconds limit) {
  std::vector<Session> created;
  if (!task_) return created;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto polled = task_->poll()) {
      if (*polled) {
        // Sessions already known were in an earlier tick's `created`, so returning them again
        // would store them twice.
        for (auto& [reviewer, session] : (*polled)->created)
          if (!known(session)) created.push_back(std::move(session));
      }
      task_.reset();
      handoff_.reset();
      return created;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool delivered = false;
  {
    std::lock_guard guard(handoff_->lock);
    delivered = handoff_->delivered;
    if (!delivered) handoff_->abandoned = true;
  }
  if (delivered) {
    // The batch is past its jobs and only has its outcome to send: take it,
    // or end its sessions if its thread went without sending.
    for (;;) {
      if (auto polled = task_->poll()) {
        if (*polled) {
          for (auto& [reviewer, session] : (*polled)->created)
            if (!known(session)) created.push_back(std::move(session));
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    // The abandoned batch ends its sessions on its own thread once its
    // current job is over: wait for that, so that a runner gone (or a quit)
    // leaves no reviewer running that nobody recorded. Each job is one tmux
    // call or one file, so this is short; the limit only guards a hung tmux.
    const auto stop_by = std::chrono::steady_clock::now() + ABANDONED_BATCH_LIMIT;
    // The poll's result can be ignored: an abandoned batch empties its list after ending its
    // sessions.
    while (!task_->poll() && std::chrono::steady_clock::now() < stop_by)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  task_.reset();
  handoff_.reset();
  return created;
}

// A reviewer whose session has no status yet is left out, not reported with made-up values.
People DebateRunner::people(const StatusMaps& maps) const {
  People out;
  for (const Reviewer& r : reviewers_) {
    auto seen = seen_of(r.session_id, r.agent, maps);
    if (!seen) continue;
    if (maps.third) {
      // An entry means the agent is halted. An entry with text carries its turn's error; one
      // without text means it waits for the folder to be trusted.
      if (auto entry = maps.third(r.session_id)) {
        seen->note = *entry ? **entry
                            : say("{} waits for you to trust the folder", "{} espera que confíes la carpeta",
                                   tarnwick_core::agent::agent_label(r.agent));
      }
    }
    out.reviewers.emplace_back(r.choice(), std::move(*seen));
  }
  out.author = seen_of(author_.session_id, author_.agent, maps);
  return out;
}

// ---- Free functions -------------------------------------------------------

FilesKey files_key(const Debate& debate) {
  // These are cheap to compare on each tick, and they change as the debate moves on and other
  // files become relevant.
  return {debate.reviewers.size(), debate.filed.size(), debate.answers.has_value(),
          debate.phase.inner().kind() == debate::Phase::Kind::Topic};
}

// Rounds count from zero: all reviewers come first with round 0, then those of round two with
// round 1. Three reviewers, two of them in round two, give five slots.
std::vector<std::pair<Round, ReviewerSpec>> report_slots(const Debate& debate) {
  std::vector<std::pair<Round, ReviewerSpec>> out;
  for (const ReviewerSpec& r : debate.reviewers) out.emplace_back(Round{0}, r);
  for (ReviewerSpec& r : debate.round_two()) out.emplace_back(Round{1}, std::move(r));
  return out;
}

// One report path that cannot be formed fails the whole list. Two reviewers and one second-round
// slot give three reports plus reply and resolution, five paths, and a sixth while the debate is
// in its topic phase.
std::expected<std::vector<std::string>, debate::DebateError> watched(const Debate& debate) {
  std::vector<std::string> out;
  for (const auto& [round, reviewer] : report_slots(debate)) {
    auto file = debate::report_file(debate.folder, round, reviewer);
    if (!file) return std::unexpected(file.error());
    out.push_back(std::move(*file));
  }
  out.push_back(debate::reply_file(debate.folder));
  out.push_back(debate::resolution_file(debate.folder));
  if (debate.phase.inner().kind() == debate::Phase::Kind::Topic) out.push_back(debate::topic_file(debate.folder));
  return out;
}

std::expected<std::string, std::string> participant_line(const Debate& debate, const std::optional<ReviewerSpec>& reviewer,
                                                         std::string_view brief) {
  auto line = debate::participant_line(debate, reviewer, brief);
  if (!line) return std::unexpected(line.error().text());
  return *line;
}

// Without a status for the session there is nothing to show, so the result is empty. A missing
// second state is no obstacle: it is marked with 255.
std::optional<Seen> seen_of(std::string_view session_id, Agent agent, const StatusMaps& maps) {
  if (!maps.first) return std::nullopt;
  const auto first = maps.first(session_id);
  if (!first) return std::nullopt;
  Seen seen;
  seen.claude_or_codex = agent == Agent::ClaudeCode || agent == Agent::Codex;
  seen.first = *first;
  if (maps.second) seen.second = maps.second(session_id).value_or(255);
  return seen;
}

std::expected<void, std::string> write_brief(const std::string& root, const std::string& path, std::string_view contents) {
  auto failed = [&](const std::string& error) {
    return std::unexpected(say("could not write {}: {}", "no se pudo escribir {}: {}", path, error));
  };
  // The root (the project's folder) is opened as it is; below it the debate
  // folder is written to by the reviewers' agents, so no link there is
  // followed, and the file is replaced through a temporary name and a
  // rename inside the folder opened.
  const fs::path file(path);
  fs::path base = root, relative;
  if (!root.empty()) relative = file.lexically_relative(base);
  // With root "/p", the path "/p/d/a.md" becomes "d/a.md" below "/p". "/q/a.md" becomes
  // "../q/a.md", which leaves the root, so its own folder "/q" is opened instead and only the file
  // name remains. An empty root takes the same way.
  if (relative.empty() || *relative.begin() == ".." || relative.is_absolute()) {
    base = file.has_parent_path() ? file.parent_path() : fs::path(".");
    relative = file.filename();
  }
  const int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failed(errno_text(errno));
  platform::files::UniqueFd owned(dir);
  auto folder = platform::files::make_folders_beneath(dir, relative.parent_path());
  if (!folder) {
    if (folder.error().value() == ELOOP || folder.error().value() == ENOTDIR)
      return failed(std::string(tr("a folder on the way is a symbolic link or a file",
                                   "una carpeta del camino es un enlace simbólico o un archivo")));
    return failed(errno_text(folder.error().value()));
  }
  if (auto written = platform::files::replace_file_at(folder->get(), relative.filename().string(), contents, 0644); !written)
    return failed(errno_text(written.error().value()));
  return {};
}

// Runs the jobs in order on the batch thread and stops at the first failure. Both callbacks may be
// empty.
Outcome start_batch(BatchInput input, const std::function<bool()>& abandoned, const MadeFn& made) {
  Outcome out;
  for (std::size_t i = 0; i < input.jobs.size(); ++i) {
    const Job& job = input.jobs[i];
    std::optional<std::string> error;
    if (const auto* write = std::get_if<Job::Write>(&job.work)) {
      if (auto ok = write_brief(input.root, write->path, write->text); !ok) error = ok.error();
    } else if (const auto* copy = std::get_if<Job::Copy>(&job.work)) {
      // The plan copied may be any file an agent left: never a pipe waited
      // on, never more than a debate file may hold.
      auto bytes = platform::files::read_regular(copy->from, MAX_FILE_BYTES);
      if (!bytes) {
        using Kind = platform::files::ReadError::Kind;
        const auto& e = bytes.error();
        error = say("could not read {}: {}", "no se pudo leer {}: {}", copy->from,
                    e.kind == Kind::NotRegular ? std::string(tr("not a regular file", "no es un archivo normal"))
                    : e.kind == Kind::TooLarge ? std::string(tr("the file is larger than 1 MiB", "el archivo ocupa más de 1 MiB"))
                                               : errno_text(e.error.value()));
      } else if (auto ok = write_brief(input.root, copy->to, *bytes); !ok) {
        error = ok.error();
      }
    } else if (const auto* start = std::get_if<Job::Start>(&job.work)) {
      tarnwick_core::session::ReviewerRequest request{input.author.session_id, input.author.title, start->line,
                                                      start->reviewer.model, start->reviewer.agent};
      auto created = tarnwick_core::session::create_reviewer(input.store, request);
      if (!created) {
        error = start_failure(start->reviewer, created.error().text());
      } else {
        // Written to the state file at once, on this thread, so the session has a record even
        // before a tick hands it to the frame loop's store.
        record_reviewer(input.store.path, created->session);
        out.created.emplace_back(start->reviewer, std::move(created->session));
        // Asked only after a session was made, as that is what would be left running. If the
        // runner let go, the batch's sessions are ended and taken out of the file, and the
        // remaining jobs are skipped.
        if (abandoned && abandoned()) {
          for (const auto& [reviewer, session] : out.created) (void)tarnwick_core::tmux::kill_session(session.tmux_name);
          forget_reviewers(input.store.path, out.created);
          out.created.clear();
          return out;
        }
        if (made) made(start->reviewer, out.created.back().second);
      }
    } else if (const auto* send = std::get_if<Job::Send>(&job.work)) {
      if (auto ok = tarnwick_core::tmux::send_text_then_enter(send->session, send->line); !ok) {
        error = say("could not send the line to {}: {}", "no se pudo enviar la línea a {}: {}", send->session,
                     ok.error().text());
      }
    }
    if (error) {
      out.error = std::move(error);
      // The failed job is part of the rest, so a retry repeats it: a failure at index 2 of five
      // jobs leaves jobs 2, 3 and 4. Jobs before it are not run again.
      out.rest.assign(input.jobs.begin() + static_cast<std::ptrdiff_t>(i), input.jobs.end());
      return out;
    }
  }
  return out;
}

// Runs on the watcher thread and gives one entry per requested file, in the same order, with
// problems kept in the entry so that one bad file does not hide the others.
Scan read_files(const ScanRequest& request) {
  Scan scan;
  const fs::path root(request.root);
  std::error_code ec;
  // Only the root has its links resolved; the folder is appended by name, which lets read_one
  // notice a folder that is a link.
  const fs::path folder_real = fs::weakly_canonical(root, ec).lexically_normal() / fs::path(request.folder).lexically_normal();
  for (const std::string& file : request.files) {
    const fs::path relative = fs::path(file).lexically_normal();
    FileState state;
    // The file must lie directly in the folder. For folder "d", "d/a.md" passes, while
    // "d/sub/a.md" and "d/../a.md", which normalises to "a.md", are refused without touching the
    // disk.
    const bool inside = !relative.is_absolute() && relative.parent_path() == fs::path(request.folder).lexically_normal();
    if (!inside) {
      state = {FileState::Kind::Failed, std::string(tr("the file is not inside the debate folder",
                                                       "el archivo no está dentro de la carpeta del debate"))};
    } else {
      state = read_one(folder_real.lexically_normal(), root / relative, request.since);
    }
    scan.entries.push_back(ScanEntry{file, std::move(state)});
  }
  return scan;
}

}  // namespace tarnwick::debate_runner
