/*
 * Mutes output sinks through PulseAudio and later gives them back, with the blocking server calls
 * kept on one worker thread while timing and state live in SystemMute. A mute goes engage,
 * schedule, muteNow, worker job, then back over the main queue to finishMute, which stores what
 * was changed; release leads to restoreNow, which hands that list to the worker. Jobs run in the
 * order they were posted, so a mute asked for during a restore sees the sinks already given back.
 * At quit the restore runs on the calling thread instead, after the worker has been drained.
 */
#include "SystemMute.hpp"

#include <pulse/pulseaudio.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

namespace pemma {

namespace {

// Bounds each wait, not a whole session: connecting, reading the default sink and listing modules
// and sinks can take four such waits, up to 8 s, before the first mute.
constexpr auto STEP_LIMIT = std::chrono::seconds(2);
constexpr const char* LEFTOVER_KEY = "flowMuteLeftover";
constexpr const char* ENABLED_KEY = "flowMuteMac";

SystemMute* sharedMute = nullptr;

/// One connection to the sound server on a loop of the caller's thread;
/// every step waits at most `STEP_LIMIT`.
class Session {
 public:
  // Without autospawn no server is started just to be muted. The wait ends on READY or on a failed
  // state, so a refused connection does not use up the full limit; callers must check ready()
  // before anything else.
  Session() : loop_(pa_mainloop_new()) {
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Pemma");
    if (context_ == nullptr || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    runUntil([&] {
      const auto s = pa_context_get_state(context_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    ready_ = pa_context_get_state(context_) == PA_CONTEXT_READY;
  }
  // The context works through the loop's API, so it has to go before the loop is freed.
  ~Session() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_mainloop_free(loop_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ready() const { return ready_; }
  pa_context* context() const { return context_; }

  /// Serves the loop until `done` or the step's time is up.
  template <typename F>
  bool runUntil(F&& done) {
    // The deadline is fixed once, so a stream of unrelated events cannot extend it: after 1.5 s of
    // them the next poll gets at most 500000 µs. The condition is tested before the time, so one
    // already met returns true at once.
    const auto until = std::chrono::steady_clock::now() + STEP_LIMIT;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(loop_, int(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0)
        return false;
    }
    return true;
  }

  /// Waits for `op` to end; false when it did not in time (it is cancelled).
  bool wait(pa_operation* op) {
    // A null operation means the request could not be issued. One that runs out of time is
    // cancelled so that its callback no longer fires, because the callbacks write into locals of
    // the calling method.
    if (op == nullptr) return false;
    const bool ended = runUntil([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!ended) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ended;
  }

  std::string defaultSink() {
    std::string name;
    wait(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
          if (info && info->default_sink_name) *static_cast<std::string*>(data) = info->default_sink_name;
        },
        &name));
    return name;
  }

  struct Listed {
    std::vector<SinkInfo> sinks;
    std::map<std::uint32_t, std::uint32_t> owners;  ///< sink order → owner module
    std::map<std::uint32_t, std::string> modules;
  };

  // Copies what is needed out of the server's struct, which is valid only during the callback; the
  // channel volumes stay in PulseAudio's raw units.
  static SinkInfo read(const pa_sink_info* i) {
    SinkInfo s{.name = i->name ? i->name : "", .running = i->state == PA_SINK_RUNNING, .muted = i->mute != 0};
    for (std::uint8_t c = 0; c < i->volume.channels; ++c) s.channels.push_back(i->volume.values[c]);
    return s;
  }

  // Two listings are joined here: a sink names only the index of its owner module, and the
  // module's name tells whether it is a combined sink. The owners are keyed by position in the
  // list, not by PulseAudio's sink index. A sink without a listed owner counts as not combined.
  std::vector<SinkInfo> sinks() {
    Listed listed;
    wait(pa_context_get_module_info_list(
        context_,
        [](pa_context*, const pa_module_info* m, int eol, void* data) {
          if (eol == 0 && m && m->name) static_cast<Listed*>(data)->modules[m->index] = m->name;
        },
        &listed));
    wait(pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* i, int eol, void* data) {
          if (eol != 0 || i == nullptr) return;
          auto* l = static_cast<Listed*>(data);
          l->owners[std::uint32_t(l->sinks.size())] = i->owner_module;
          l->sinks.push_back(read(i));
        },
        &listed));
    for (std::uint32_t n = 0; n < listed.sinks.size(); ++n) {
      const auto module = listed.modules.find(listed.owners[n]);
      listed.sinks[n].combined = module != listed.modules.end() && module->second == "module-combine-sink";
    }
    return listed.sinks;
  }

  std::optional<SinkInfo> sink(const std::string& name) {
    std::optional<SinkInfo> found;
    wait(pa_context_get_sink_info_by_name(
        context_, name.c_str(),
        [](pa_context*, const pa_sink_info* i, int eol, void* data) {
          if (eol == 0 && i) *static_cast<std::optional<SinkInfo>*>(data) = read(i);
        },
        &found));
    return found;
  }

  static void onSuccess(pa_context*, int success, void* data) { *static_cast<int*>(data) = success; }

  bool setMute(const std::string& name, bool on) {
    // The flag starts at 0 because an operation can also end without its callback, for example
    // when the connection drops; that then counts as a failure.
    int ok = 0;
    return wait(pa_context_set_sink_mute_by_name(context_, name.c_str(), on ? 1 : 0, onSuccess, &ok)) && ok;
  }

  bool setChannels(const std::string& name, const std::vector<std::uint32_t>& channels) {
    // The volume struct holds a fixed array of PA_CHANNELS_MAX values, so the size is checked
    // before the copy and before it is narrowed to eight bits.
    if (channels.empty() || channels.size() > PA_CHANNELS_MAX) return false;
    pa_cvolume v;
    v.channels = std::uint8_t(channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c) v.values[c] = channels[c];
    int ok = 0;
    return wait(pa_context_set_sink_volume_by_name(context_, name.c_str(), &v, onSuccess, &ok)) && ok;
  }

 private:
  pa_mainloop* loop_;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

}  // namespace

std::vector<MuteChange> pulse_mute::muteOutputs() {
  Session session;
  if (!session.ready()) return {};
  const std::string fallback = session.defaultSink();
  const std::vector<SinkInfo> sinks = session.sinks();
  std::vector<MuteChange> changes;
  for (const std::string& name : sinksToMute(fallback, sinks)) {
    const auto it = std::find_if(sinks.begin(), sinks.end(), [&](const SinkInfo& s) { return s.name == name; });
    // Muted by the user already: left alone, so that a restore keeps it so.
    if (it->muted) continue;
    // A change is recorded only once the server has confirmed it, so a restore never touches a
    // sink that was left as it was. Where muting fails, turnDown supplies both the lower channel
    // levels to set and the record for undoing them.
    if (session.setMute(name, true)) {
      changes.push_back(MuteChange{.uid = name, .muted = true});
      continue;
    }
    if (auto down = turnDown(*it); down && session.setChannels(name, down->first)) changes.push_back(down->second);
  }
  return changes;
}

bool pulse_mute::restoreOutputs(const std::vector<MuteChange>& changes) {
  if (changes.empty()) return true;
  Session session;
  if (!session.ready()) return false;
  for (const MuteChange& change : changes) {
    const auto now = session.sink(change.uid);
    if (!now) continue;  // gone since
    if (change.muted) session.setMute(change.uid, false);
    if (!change.volumes.empty()) session.setChannels(change.uid, restoredChannels(now->channels, change));
  }
  return true;
}

// ---------------------------------------------------------------------------
// The worker: the server's steps in order, off the main thread.

namespace {

// A single thread running jobs first in, first out. The mutex guards the queue and both flags, and
// is released while a job runs so that post never waits for the sound server.
class MuteWorker {
 public:
  static MuteWorker& shared() {
    static MuteWorker worker;
    return worker;
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }
  /// Waits until every job handed over so far has run, at most `limit`.
  bool drain(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough, since a job is taken off it before it runs; running_ covers
    // that span.
    return idle_.wait_for(lock, limit, [&] { return jobs_.empty() && !running_; });
  }

 private:
  MuteWorker() {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "pemma-mute");
      std::unique_lock lock(mutex_);
      for (;;) {
        wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        // Stopping takes effect only when the queue is empty, so jobs already posted still run
        // before the destructor's join returns.
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        lock.unlock();
        job();
        lock.lock();
        running_ = false;
        if (jobs_.empty()) idle_.notify_all();
      }
    });
  }
  ~MuteWorker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

SystemMute::SystemMute(Defaults& defaults, MainQueue& queue)
    : defaults_(defaults), queue_(queue), alive_(std::make_shared<bool>(true)) {
  sharedMute = this;
}

// Dropping alive_ turns every step still waiting in the main queue into a no-op. The worker's jobs
// reach queue_ through this object, hence the wait for them before its members go.
SystemMute::~SystemMute() {
  if (pending_) pending_->cancel();
  alive_.reset();
  if (muting_.valid()) muting_.wait_for(std::chrono::seconds(10));
  MuteWorker::shared().drain(std::chrono::seconds(10));
  if (sharedMute == this) sharedMute = nullptr;
}

SystemMute* SystemMute::shared() { return sharedMute; }

bool SystemMute::isEnabled() const { return defaults_.boolValue(ENABLED_KEY).value_or(true); }

bool SystemMute::pending() const { return pending_ && !pending_->isCancelled() && !pending_->hasRun(); }

void SystemMute::schedule(double seconds, std::function<void()> step) {
  std::weak_ptr<bool> alive = alive_;
  // pending_ is cleared before the step runs, so the step finds nothing pending and may schedule
  // another.
  pending_ = queue_.after(std::max(0.0, seconds), [this, alive, step = std::move(step)] {
    if (!alive.lock()) return;
    pending_.reset();
    step();
  });
}

void SystemMute::engage(double seconds) {
  if (pending_) pending_->cancel();
  pending_.reset();
  // A mute on its way stays, even when a restore was to follow it.
  if (muting_.valid()) {
    restoreWhenMuted_ = false;
    return;
  }
  // With a mute already held, cancelling the pending restore was all that was needed: release(0.5)
  // followed by engage(0.2) keeps the sinks muted and the first record intact, where a second mute
  // would find them muted already.
  if (changes_ || !isEnabled()) return;
  schedule(seconds, [this] { muteNow(); });
}

void SystemMute::release(double seconds) {
  if (pending_) pending_->cancel();
  pending_.reset();
  schedule(seconds, [this] { restoreNow(); });
}

// A valid muting_ marks the mute as under way until its result is taken. The promise is fulfilled
// before finishMute is posted, so get() does not block there, and restoreOnQuit can wait for the
// result without the main queue running.
void SystemMute::muteNow() {
  if (muting_.valid()) return;
  auto promise = std::make_shared<std::promise<std::vector<MuteChange>>>();
  muting_ = promise->get_future();
  std::weak_ptr<bool> alive = alive_;
  MuteWorker::shared().post([this, alive, promise] {
    promise->set_value(pulse_mute::muteOutputs());
    queue_.post([this, alive] {
      if (alive.lock()) finishMute();
    });
  });
}

void SystemMute::finishMute() {
  // restoreOnQuit may have taken the result already, which leaves the future invalid. An empty
  // result still fills changes_, so engage does nothing more until a restore, but it writes no
  // leftover record.
  if (!muting_.valid()) return;
  changes_ = muting_.get();
  if (!changes_->empty()) {
    defaults_.setData(LEFTOVER_KEY, encodeMuteChanges(*changes_));
    ++records_;
  }
  appendAppLog("lk.log", mutedLogLine(changes_->size()));
  if (std::exchange(restoreWhenMuted_, false)) restoreNow();
}

void SystemMute::restoreNow() {
  if (muting_.valid()) {
    // The mute is still on its way: give it back as soon as it is in.
    restoreWhenMuted_ = true;
    return;
  }
  if (!changes_) return;
  auto changes = std::move(*changes_);
  // Emptied before the job is posted, so a second restore finds nothing to do and a new engage can
  // start at once.
  changes_.reset();
  // The record goes only once the sinks are back: a crash before then
  // leaves it for the next start to give back.
  std::weak_ptr<bool> alive = alive_;
  const std::uint64_t record = records_;
  MuteWorker::shared().post([this, alive, record, changes = std::move(changes)] {
    const bool restored = pulse_mute::restoreOutputs(changes);
    queue_.post([this, alive, record, restored] {
      // A mute since wrote a record of its own, which stays.
      if (alive.lock() && restored && record == records_ && !changes_ && !muting_.valid()) defaults_.remove(LEFTOVER_KEY);
    });
  });
}

// Feeds the stored record through the normal restore. records_ is not raised, as nothing new was
// written, so the count still matches when the answer comes and the key can be removed.
void SystemMute::restoreLeftover() {
  if (changes_ || muting_.valid()) return;
  const auto data = defaults_.dataValue(LEFTOVER_KEY);
  if (!data) return;
  auto decoded = decodeMuteChanges(*data);
  if (!decoded) return;  // tried again at the next start
  changes_ = std::move(*decoded);
  restoreNow();
}

void SystemMute::restoreOnQuit() {
  if (pending_) pending_->cancel();
  pending_.reset();
  // Taking the result here makes a finishMute still queued return early. The drain that follows
  // lets a restore already handed to the worker finish first.
  if (muting_.valid()) {
    if (muting_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return;
    changes_ = muting_.get();
    restoreWhenMuted_ = false;
  }
  MuteWorker::shared().drain(std::chrono::seconds(10));
  if (!changes_) return;
  // The program is about to go: the server's work is done here and now.
  const bool restored = pulse_mute::restoreOutputs(*changes_);
  changes_.reset();
  // When the server could not be reached, a stored record stays for restoreLeftover at the next
  // start.
  if (restored) defaults_.remove(LEFTOVER_KEY);
}

}  // namespace pemma
