/*
 * Records the default PulseAudio source as 16 kHz mono chunks and passes each through a tap, which
 * decides what is forwarded and when voice starts, ends or changes level. start() connects step by
 * step on the calling thread while PulseAudio's own loop thread runs the callbacks. Once
 * recording, chunks are handled on the loop thread and events are posted to the main queue. The
 * loop's lock guards what both threads share, and closing ends the loop thread before anything is
 * freed.
 */
#include "PulseCapture.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <OlvaneKit/Shared/MainQueue.hpp>

namespace pemma {

namespace {
constexpr int RATE = 16000;
// Samples per chunk: 1024 / 16000 s = 64 ms.
constexpr std::size_t FRAMES = 1024;
}  // namespace

// The PulseAudio side of one recording, made by start() and dropped on failure or stop(). Its
// address is the callbacks' `data`, so it must stay in place until close() has returned.
struct PulseCapture::Pulse {
  PulseCapture* owner = nullptr;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::string defaultSource;
  std::uint32_t sourceIndex = PA_INVALID_INDEX;
  // Shared by the server and the source query, so it is cleared between them.
  bool answered = false;
  bool isMonitor = false;
  bool found = false;
  pa_sample_spec sourceSpec{};
  std::vector<float> pending;

  static void signal(pa_context*, void* data) { pa_threaded_mainloop_signal(static_cast<Pulse*>(data)->loop, 0); }
  static void streamState(pa_stream* s, void* data) {
    auto* p = static_cast<Pulse*>(data);
    pa_threaded_mainloop_signal(p->loop, 0);
    const auto st = pa_stream_get_state(s);
    // A failed stream counts as a change of setup, and so does one that ends while there is still
    // an owner.
    if (st == PA_STREAM_FAILED || (st == PA_STREAM_TERMINATED && p->owner)) p->changed();
  }
  static void moved(pa_stream*, void* data) { static_cast<Pulse*>(data)->changed(); }
  static void serverInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* p = static_cast<Pulse*>(data);
    // No default source becomes an empty name, which start() reports as no input.
    p->defaultSource = info && info->default_source_name ? info->default_source_name : "";
    p->answered = true;
    pa_threaded_mainloop_signal(p->loop, 0);
  }
  static void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* p = static_cast<Pulse*>(data);
    // The source arrives with eol 0, then a last call without one ends the list. An unknown name
    // brings just that last call, so `found` stays false.
    if (eol == 0 && info) {
      p->found = true;
      p->isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
      p->sourceIndex = info->index;
      p->sourceSpec = info->sample_spec;
      return;
    }
    p->answered = true;
    pa_threaded_mainloop_signal(p->loop, 0);
  }
  /// The server's default source moved away from ours.
  static void newDefault(pa_context*, const pa_server_info* info, void* data) {
    auto* p = static_cast<Pulse*>(data);
    // Server events also come for other reasons, so only a different name counts. It is stored
    // first, so a repeat of the same name reports nothing.
    if (info && info->default_source_name && p->defaultSource != info->default_source_name) {
      p->defaultSource = info->default_source_name;
      p->changed();
    }
  }
  static void event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
    auto* p = static_cast<Pulse*>(data);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      // The event doesn't say what changed, so the server is asked again. The unref gives up our
      // handle only; the request still runs.
      if (pa_operation* op = pa_context_get_server_info(c, newDefault, p)) pa_operation_unref(op);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
               index == p->sourceIndex) {
      p->changed();
    }
  }
  static void read(pa_stream* s, std::size_t, void* data) {
    auto* p = static_cast<Pulse*>(data);
    const void* bytes = nullptr;
    std::size_t n = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &bytes, &n) == 0) {
      // Nothing is buffered, so there is nothing to drop either.
      if (n == 0) break;
      if (bytes) {
        const auto* f = static_cast<const float*>(bytes);
        p->pending.insert(p->pending.end(), f, f + n / sizeof(float));
      } else {
        p->pending.insert(p->pending.end(), n / sizeof(float), 0.0f);  // a hole: silence
      }
      // The peeked memory is valid only until this call, so the samples are copied out before it.
      pa_stream_drop(s);
      // Cuts whole chunks and keeps the rest for the next read: 2500 pending samples give two
      // chunks and leave 452.
      while (p->pending.size() >= FRAMES) {
        AudioChunk chunk;
        chunk.samples.assign(p->pending.begin(), p->pending.begin() + FRAMES);
        p->pending.erase(p->pending.begin(), p->pending.begin() + FRAMES);
        if (p->owner) p->owner->deliver(chunk);
      }
    }
  }
  void changed() {
    if (owner) owner->post([](PulseCapture& c) {
        if (c.onConfigChange) c.onConfigChange();
      });
  }
  /// Waits (loop locked) until `done` or the limit.
  template <class F>
  bool waitFor(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      pa_threaded_mainloop_unlock(loop);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pa_threaded_mainloop_lock(loop);
    }
    return true;
  }
  void close() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    // Callbacks run with the lock held, so from here on none of them reaches the owner.
    owner = nullptr;
    if (stream) {
      // Callbacks are removed before the disconnect, so our own closing isn't reported as a
      // change.
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_moved_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context) {
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    // The loop must be stopped without the lock: stopping waits for its thread, which may need the
    // lock to finish.
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
  }
};

PulseCapture::PulseCapture(MainQueue& queue, std::function<void(const std::string&)> log)
    : queue_(queue), log_(std::move(log)) {}

// Clears the flag first, so work still queued does nothing when its turn comes. Unlike stop(), no
// voice end is posted.
PulseCapture::~PulseCapture() {
  *alive_ = false;
  if (pulse_) pulse_->close();
}

// Runs `fn` later on the main queue, and drops it if the capture is gone by then.
void PulseCapture::post(std::function<void(PulseCapture&)> fn) {
  std::weak_ptr<bool> alive = alive_;
  queue_.post([this, alive, fn = std::move(fn)] {
    if (auto a = alive.lock(); a && *a) fn(*this);
  });
}

// Runs on the loop thread with its lock held. onBuffer is called right here, so a slow one delays
// the recording; the other callbacks go through the main queue.
void PulseCapture::deliver(const AudioChunk& chunk) {
  const auto r = tap_.process(chunk, steadySeconds());
  if (r.log) post([line = *r.log](PulseCapture& c) { c.log_(line); });
  if (r.forward && onBuffer) onBuffer(chunk);
  if (r.voiceStart) post([](PulseCapture& c) {
      if (c.onVoiceStart) c.onVoiceStart();
    });
  if (r.voiceEnd) post([](PulseCapture& c) {
      if (c.onVoiceEnd) c.onVoiceEnd();
    });
  if (r.level) post([level = *r.level](PulseCapture& c) {
      if (c.onMicLevel) c.onMicLevel(level);
    });
}

// Returns nothing on success or when already recording. A failure clears `pulse_`, so a later call
// can try again. It blocks the caller through up to four waits of 3 s each, about 12 s at worst.
std::optional<CaptureError> PulseCapture::start() {
  if (pulse_) return std::nullopt;
  const auto noInput = [this] {
    log_("[Voice] no audio input device \u2014 pipeline skipped");
    pulse_->close();
    pulse_.reset();
    return CaptureError{"VoiceAudio", -1, "No audio input device"};
  };
  pulse_ = std::make_unique<Pulse>();
  Pulse& p = *pulse_;
  p.owner = this;
  p.loop = pa_threaded_mainloop_new();
  if (!p.loop) return noInput();
  pa_threaded_mainloop_set_name(p.loop, "tarnwick-voice-tap");
  p.context = pa_context_new(pa_threaded_mainloop_get_api(p.loop), "Pemma listening");
  pa_context_set_state_callback(p.context, Pulse::signal, &p);
  // With NOAUTOSPAWN, connecting doesn't start a PulseAudio server that isn't running.
  if (pa_context_connect(p.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(p.loop) < 0)
    return noInput();
  pa_threaded_mainloop_lock(p.loop);
  // A failed connection ends the wait too, so the state is checked again below.
  const bool ready = p.waitFor([&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(p.context)) ||
                                            pa_context_get_state(p.context) == PA_CONTEXT_READY; });
  if (!ready || pa_context_get_state(p.context) != PA_CONTEXT_READY) {
    const int err = pa_context_errno(p.context);
    pa_threaded_mainloop_unlock(p.loop);
    // No server, a refused connection or a timeout without an error code counts as a missing
    // input; other codes are returned with their own text.
    if (err == PA_ERR_CONNECTIONREFUSED || err == PA_ERR_NOENTITY || err == 0) return noInput();
    CaptureError e{"PulseAudio", err, pa_strerror(err)};
    log_("[Voice] PulseAudio connect failed: " + e.description);
    pulse_->close();
    pulse_.reset();
    return e;
  }
  if (pa_operation* op = pa_context_get_server_info(p.context, Pulse::serverInfo, &p)) pa_operation_unref(op);
  p.waitFor([&] { return p.answered; });
  // Otherwise the wait for the source would end at once on the server's answer.
  p.answered = false;
  if (!p.defaultSource.empty())
    if (pa_operation* op = pa_context_get_source_info_by_name(p.context, p.defaultSource.c_str(), Pulse::sourceInfo, &p))
      pa_operation_unref(op);
  // An empty name sent no query, so it is tested before the wait. A monitor source records what a
  // sink plays, not a microphone, so it counts as no input.
  if (p.defaultSource.empty() || !p.waitFor([&] { return p.answered; }) || !p.found || p.isMonitor) {
    // noInput() closes the loop, which must not happen with the lock held.
    pa_threaded_mainloop_unlock(p.loop);
    return noInput();
  }
  log_(fmt::format("[Voice] audio format: input {} Hz {}ch \u2192 16000 Hz 1ch", p.sourceSpec.rate,
                   static_cast<int>(p.sourceSpec.channels)));
  // The server converts to this format, whatever the source's own rate and channels are.
  const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, RATE, 1};
  p.stream = pa_stream_new(p.context, "Olvane listening", &format, nullptr);
  pa_stream_set_state_callback(p.stream, Pulse::streamState, &p);
  pa_stream_set_read_callback(p.stream, Pulse::read, &p);
  pa_stream_set_moved_callback(p.stream, Pulse::moved, &p);
  pa_buffer_attr attr{};
  attr.maxlength = std::uint32_t(-1);
  // Asks for one chunk per delivery, 1024 * 4 = 4096 bytes. The read callback copes with other
  // sizes.
  attr.fragsize = static_cast<std::uint32_t>(FRAMES * sizeof(float));
  pa_stream_connect_record(p.stream, p.defaultSource.c_str(), &attr, PA_STREAM_ADJUST_LATENCY);
  const bool streaming = p.waitFor([&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(p.stream)) ||
                                                pa_stream_get_state(p.stream) == PA_STREAM_READY; });
  if (!streaming || pa_stream_get_state(p.stream) != PA_STREAM_READY) {
    const int err = pa_context_errno(p.context);
    pa_threaded_mainloop_unlock(p.loop);
    CaptureError e{"PulseAudio", err, pa_strerror(err)};
    pulse_->close();
    pulse_.reset();
    return e;
  }
  // Follows the server and its sources only once the stream is running.
  pa_context_set_subscribe_callback(p.context, Pulse::event, &p);
  if (pa_operation* op = pa_context_subscribe(
          p.context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
          nullptr, nullptr))
    pa_operation_unref(op);
  pa_threaded_mainloop_unlock(p.loop);
  // The stall watchdog measures from the start until the first buffer.
  tap_.lastBufferTime = steadySeconds();
  log_("[Voice] engine started (16000 Hz 1ch)");
  return std::nullopt;
}

void PulseCapture::stop() {
  if (!pulse_) return;
  pulse_->close();  // the loop thread has ended once this returns
  pulse_.reset();
  // A voice segment still open gets its end, so a start already reported isn't left without one.
  // The tap can be used here because no more chunks arrive.
  if (tap_.closeSegment()) post([](PulseCapture& c) {
      if (c.onVoiceEnd) c.onVoiceEnd();
    });
}

}  // namespace pemma
