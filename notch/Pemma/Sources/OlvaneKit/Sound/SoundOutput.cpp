// The sound outputs: a PulseAudio client on its own threaded main loop (one
// playback stream per voice, the gain a stream volume), ALSA's aplay as
// children fed on a worker thread when no PulseAudio server answers, and
// silence when neither can play.

#include "SoundEngine.hpp"

#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>

#include <fmt/format.h>

#include <platform/channel.hpp>
#include <platform/process.hpp>
#include <platform/worker.hpp>

namespace pemma {

namespace {

// ---- PulseAudio -----------------------------------------------------------

class PulseOutput final : public SoundOutput {
 public:
  /// Connects to the session's server; none when no server answers within
  /// `limit` (the library is never asked to start one).
  static std::unique_ptr<PulseOutput> connect(std::chrono::milliseconds limit) {
    auto out = std::unique_ptr<PulseOutput>(new PulseOutput);
    if (!out->open(limit)) return nullptr;
    return out;
  }

  ~PulseOutput() override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_stop(loop_);
    // A voice still playing out has a drain pending: it goes with its stream.
    while (!voices_.empty()) drop(voices_.begin()->first);
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
  }

  std::uint64_t start(std::shared_ptr<const SoundPcm> pcm, float volume) override {
    if (!pcm || pcm->samples.empty()) return 0;
    pa_threaded_mainloop_lock(loop_);
    std::uint64_t id = 0;
    if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
      pa_sample_spec format{PA_SAMPLE_S16LE, std::uint32_t(pcm->rate), std::uint8_t(pcm->channels)};
      pa_stream* stream = pa_stream_new(context_, "pemma", &format, nullptr);
      if (stream != nullptr) {
        id = ++next_;
        auto voice = std::make_unique<Voice>(Voice{this, id, stream, std::move(pcm), 0});
        pa_cvolume cv;
        pa_cvolume_set(&cv, format.channels, pa_sw_volume_from_linear(volume));
        pa_stream_set_write_callback(stream, onWrite, voice.get());
        pa_stream_set_state_callback(stream, onState, voice.get());
        // A small target buffer: the first samples reach the sink at once.
        pa_buffer_attr attr{std::uint32_t(-1), std::uint32_t(pa_usec_to_bytes(20000, &format)), std::uint32_t(-1),
                            std::uint32_t(-1), std::uint32_t(-1)};
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_UNMUTED);
        if (pa_stream_connect_playback(stream, nullptr, &attr, flags, &cv, nullptr) == 0) {
          voices_.emplace(id, std::move(voice));
        } else {
          pa_stream_unref(stream);
          id = 0;
        }
      }
    }
    pa_threaded_mainloop_unlock(loop_);
    return id;
  }

  void stop(std::uint64_t id) override {
    pa_threaded_mainloop_lock(loop_);
    drop(id);
    pa_threaded_mainloop_unlock(loop_);
  }

  void setVolume(std::uint64_t id, float volume) override {
    pa_threaded_mainloop_lock(loop_);
    if (auto it = voices_.find(id); it != voices_.end()) {
      const std::uint32_t index = pa_stream_get_index(it->second->stream);
      if (index != PA_INVALID_INDEX) {
        pa_cvolume cv;
        pa_cvolume_set(&cv, std::uint8_t(it->second->pcm->channels), pa_sw_volume_from_linear(volume));
        if (pa_operation* op = pa_context_set_sink_input_volume(context_, index, &cv, nullptr, nullptr)) pa_operation_unref(op);
      }
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  bool isPlaying(std::uint64_t id) override {
    pa_threaded_mainloop_lock(loop_);
    const bool playing = voices_.contains(id);
    pa_threaded_mainloop_unlock(loop_);
    return playing;
  }

  std::string_view name() const override { return "pulseaudio"; }

 private:
  struct Voice {
    PulseOutput* owner;
    std::uint64_t id;
    pa_stream* stream;
    std::shared_ptr<const SoundPcm> pcm;
    std::size_t written;  ///< bytes handed to the server
    pa_operation* drain = nullptr;  ///< pending drain; cancelled when the voice is dropped first
  };

  PulseOutput() = default;

  bool open(std::chrono::milliseconds limit) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    pa_threaded_mainloop_set_name(loop_, "tarnwick-sound");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Pemma");
    if (context_ == nullptr) return false;
    pa_context_set_state_callback(context_, onContext, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    const auto until = std::chrono::steady_clock::now() + limit;
    pa_threaded_mainloop_lock(loop_);
    pa_context_state_t st = pa_context_get_state(context_);
    while (PA_CONTEXT_IS_GOOD(st) && st != PA_CONTEXT_READY && std::chrono::steady_clock::now() < until) {
      pa_threaded_mainloop_unlock(loop_);
      usleep(2000);
      pa_threaded_mainloop_lock(loop_);
      st = pa_context_get_state(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    return st == PA_CONTEXT_READY;
  }

  static void onContext(pa_context*, void*) {}

  // Runs on the loop's thread with the lock held, or once the loop has stopped.
  void drop(std::uint64_t id) {
    auto it = voices_.find(id);
    if (it == voices_.end()) return;
    pa_stream* s = it->second->stream;
    if (pa_operation* op = std::exchange(it->second->drain, nullptr)) {
      pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    pa_stream_set_write_callback(s, nullptr, nullptr);
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
    voices_.erase(it);
  }

  static void onWrite(pa_stream* s, std::size_t nbytes, void* data) {
    auto* v = static_cast<Voice*>(data);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(v->pcm->samples.data());
    const std::size_t total = v->pcm->samples.size() * sizeof(std::int16_t);
    // The whole sound at the first request: a sink at low latency asks for
    // a few milliseconds at a time, and the stream would wait for its
    // pre-buffer while the samples trickle in.
    (void)nbytes;
    const std::size_t n = total - v->written;
    if (n > 0) {
      pa_stream_write(s, bytes + v->written, n, nullptr, 0, PA_SEEK_RELATIVE);
      v->written += n;
    }
    if (v->written >= total) {
      pa_stream_set_write_callback(s, nullptr, nullptr);
      v->drain = pa_stream_drain(s, onDrained, v);
    }
  }

  static void onDrained(pa_stream*, int, void* data) {
    auto* v = static_cast<Voice*>(data);
    if (pa_operation* op = std::exchange(v->drain, nullptr)) pa_operation_unref(op);
    v->owner->drop(v->id);
  }

  static void onState(pa_stream* s, void* data) {
    auto* v = static_cast<Voice*>(data);
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) v->owner->drop(v->id);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::map<std::uint64_t, std::unique_ptr<Voice>> voices_;
  std::uint64_t next_ = 0;
};

// ---- ALSA's aplay -----------------------------------------------------------

/// Each voice is an aplay child fed raw samples on a worker thread: `start`
/// only queues the job. A child gets argv, its own process group and a time
/// limit of its sound's length plus 5 s.
class AplayOutput final : public SoundOutput {
 public:
  AplayOutput() {
    auto jobs = jobs_;
    auto worker = platform::worker::Worker::start("tarnwick-aplay", [jobs] { run(*jobs); });
    if (worker) worker_.emplace(std::move(*worker));
  }
  ~AplayOutput() override {
    jobs_->send(Job{});
    worker_.reset();
  }

  std::uint64_t start(std::shared_ptr<const SoundPcm> pcm, float volume) override {
    if (!pcm || !worker_) return 0;
    const std::uint64_t id = ++next_;
    jobs_->send(Job{id, std::move(pcm), volume, false});
    return id;
  }
  void stop(std::uint64_t id) override { jobs_->send(Job{id, nullptr, 0, true}); }
  void setVolume(std::uint64_t, float) override {}  // a running aplay keeps its samples' gain
  std::string_view name() const override { return "aplay"; }

 private:
  struct Job {
    std::uint64_t id = 0;  ///< 0: the worker ends
    std::shared_ptr<const SoundPcm> pcm;
    float volume = 0;
    bool stop = false;
  };

  struct Playing {
    pid_t pid;
    std::chrono::steady_clock::time_point deadline;  ///< killed when still there after it
  };

  static void run(platform::channel::Channel<Job>& jobs) {
    std::map<std::uint64_t, Playing> children;
    for (;;) {
      auto job = jobs.recv_for(std::chrono::milliseconds(200));
      const auto now = std::chrono::steady_clock::now();
      for (auto it = children.begin(); it != children.end();) {
        if (waitpid(it->second.pid, nullptr, WNOHANG) != 0) {
          it = children.erase(it);
          continue;
        }
        if (now > it->second.deadline) platform::process::kill_group(it->second.pid);
        ++it;
      }
      if (!job) continue;
      if (job->id == 0) break;
      if (job->stop) {
        if (auto it = children.find(job->id); it != children.end()) platform::process::kill_group(it->second.pid);
        continue;
      }
      if (auto pid = play(*job)) {
        const auto limit = std::chrono::milliseconds(int(job->pcm->seconds() * 1000) + 5000);
        children[job->id] = {*pid, now + limit};
      }
    }
    for (auto& [id, child] : children) {
      platform::process::kill_group(child.pid);
      waitpid(child.pid, nullptr, 0);
    }
  }

  static std::optional<pid_t> play(const Job& job) {
    const SoundPcm& pcm = *job.pcm;
    platform::process::Command command{.argv = {"aplay", "-q", "-t", "raw", "-f", "S16_LE", "-r",
                                                 std::to_string(pcm.rate), "-c", std::to_string(pcm.channels), "-"}};
    auto child = platform::process::spawn_piped(command, true, false, false);
    if (!child) return std::nullopt;
    std::vector<std::int16_t> scaled(pcm.samples.size());
    for (std::size_t i = 0; i < scaled.size(); ++i) scaled[i] = std::int16_t(float(pcm.samples[i]) * job.volume);
    const auto* p = reinterpret_cast<const char*>(scaled.data());
    std::size_t left = scaled.size() * sizeof(std::int16_t);
    while (left > 0) {
      const ssize_t n = ::write(child->in, p, left);
      if (n <= 0) break;
      p += n;
      left -= std::size_t(n);
    }
    ::close(child->in);
    return child->pid;
  }

  platform::channel::SharedChannel<Job> jobs_ = platform::channel::make_channel<Job>();
  std::optional<platform::worker::Worker> worker_;
  std::uint64_t next_ = 0;
};

// ---- silence ----------------------------------------------------------------

class SilentOutput final : public SoundOutput {
 public:
  std::uint64_t start(std::shared_ptr<const SoundPcm>, float) override { return 0; }
  void stop(std::uint64_t) override {}
  void setVolume(std::uint64_t, float) override {}
  std::string_view name() const override { return "silence"; }
};

}  // namespace

std::unique_ptr<SoundOutput> systemSoundOutput(std::function<void(const std::string&)> log) {
  if (auto pulse = PulseOutput::connect(std::chrono::milliseconds(1500))) return pulse;
  if (platform::process::find_program("aplay") && access("/dev/snd", F_OK) == 0) {
    if (log) log("Pemma: no PulseAudio server answered; sounds play through aplay");
    return std::make_unique<AplayOutput>();
  }
  if (log) log("Pemma: no PulseAudio server and no ALSA device; interface sounds are silent");
  return std::make_unique<SilentOutput>();
}

}  // namespace pemma
