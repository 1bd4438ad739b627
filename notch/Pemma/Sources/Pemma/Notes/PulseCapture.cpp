/*
 * Records the microphone and the computer's own sound through one PulseAudio connection.
 * `PulseSession` owns the loop thread and the context; a `RecordStream` for each capture turns the
 * server's blocks into 16 kHz mono and passes them to a sink, which here appends to a
 * `ChannelRecorder`. Calls on the context and streams are made under the loop's lock, and waits
 * release it so that the callbacks can run. `startPulseRecording` builds the files, then the
 * session, then the microphone and last the system sound, and tearing down goes the other way. A
 * recording may go on without the system channel, but not without the microphone.
 */
#include "PulseCapture.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <pulse/pulseaudio.h>

#include <OlvaneKit/Notes/ChannelRecorder.hpp>
#include <OlvaneKit/Notes/Resampler16k.hpp>

namespace pemma {

namespace {
// Holds for each wait separately, so a start made of several waits can take longer in total.
constexpr auto START_LIMIT = std::chrono::seconds(2);
}

// The state shared by both captures. The loop lock guards the context and the streams; `lostLock`
// guards just the loss callback and its flag.
struct PulseSession::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::mutex lostLock;
  std::function<void()> lost;
  // Makes the loss a single event, though the context and both streams can report it.
  bool lostCalled = false;

  void lock() { pa_threaded_mainloop_lock(loop); }
  void unlock() { pa_threaded_mainloop_unlock(loop); }
  /// Waits (lock held) until `done` or the limit; false on the limit.
  template <class F>
  bool waitFor(F&& done) {
    // A steady clock, so that setting the computer's time neither stretches nor cuts the wait.
    const auto until = std::chrono::steady_clock::now() + START_LIMIT;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      // The loop thread needs the lock to run callbacks, and those are what make `done` true;
      // sleeping with it held would wait out the limit for nothing. `done` itself is evaluated
      // with the lock held.
      unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      lock();
    }
    return true;
  }
  void serverLost() {
    std::function<void()> call;
    {
      std::lock_guard g(lostLock);
      if (lostCalled) return;
      lostCalled = true;
      // Copied under the lock and called after it is released, so the callback may itself call
      // `onLost` without a deadlock.
      call = lost;
    }
    if (call) call();
  }
};

std::expected<std::unique_ptr<PulseSession>, TapError> PulseSession::connect() {
  // From here on a failed step just returns: the destructor copes with a session that has a loop
  // but no context, or a context that did not connect.
  std::unique_ptr<PulseSession> s(new PulseSession());
  s->impl_ = std::make_unique<Impl>();
  Impl& i = *s->impl_;
  i.loop = pa_threaded_mainloop_new();
  if (!i.loop) return std::unexpected(TapError{"process tap", -1});
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Pemma");
  i.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(i.loop), "Pemma", props);
  pa_proplist_free(props);
  if (!i.context) return std::unexpected(TapError{"process tap", -1});
  // Set before connecting, so that no state change is missed. The callback gets a bare pointer to
  // `Impl`, which stays put when the session's unique_ptr is moved.
  pa_context_set_state_callback(
      i.context,
      [](pa_context* c, void* data) {
        auto* impl = static_cast<Impl*>(data);
        const pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) impl->serverLost();
      },
      &i);
  if (pa_context_connect(i.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected(TapError{"process tap", pa_context_errno(i.context)});
  if (pa_threaded_mainloop_start(i.loop) < 0) return std::unexpected(TapError{"process tap", -1});
  i.lock();
  // A refused connection ends the wait too, so a missing server is reported without using up the
  // two seconds; which of the two happened is sorted out below.
  const bool ready = i.waitFor([&] {
    const auto state = pa_context_get_state(i.context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  const bool good = ready && pa_context_get_state(i.context) == PA_CONTEXT_READY;
  // Read while the lock is still held, before another call can change the context's last error.
  const int status = pa_context_errno(i.context);
  i.unlock();
  if (!good) return std::unexpected(TapError{"process tap", status});
  // A server that goes away from now on ends the recording.
  {
    std::lock_guard g(i.lostLock);
    i.lostCalled = false;
  }
  return s;
}

// The captures must be gone by now, since their streams use this context and lock. Must not run on
// the loop thread, which cannot stop itself.
PulseSession::~PulseSession() {
  if (!impl_) return;
  // Once the loop thread has stopped, the calls below need no lock. The loop is freed last because
  // the context uses its API table.
  if (impl_->loop) pa_threaded_mainloop_stop(impl_->loop);
  if (impl_->context) {
    // Disconnecting moves the context to TERMINATED, which the callback would report as a lost
    // server; an intended close must not look like one.
    pa_context_set_state_callback(impl_->context, nullptr, nullptr);
    pa_context_disconnect(impl_->context);
    pa_context_unref(impl_->context);
  }
  if (impl_->loop) pa_threaded_mainloop_free(impl_->loop);
}

void PulseSession::onLost(std::function<void()> lost) {
  std::lock_guard g(impl_->lostLock);
  impl_->lost = std::move(lost);
}

namespace {

/// One record stream: the block it reads is made 16 kHz mono for the sink.
struct RecordStream {
  PulseSession::Impl& session;
  pa_stream* stream = nullptr;
  std::optional<Resampler16k> resampler;
  AudioSink sink;
  int channels = 1;
  bool started = false;  ///< it became ready: a failure from now on is the server's loss

  explicit RecordStream(PulseSession::Impl& s) : session(s) {}

  // Runs on the loop thread with the loop lock held, so the sink must be quick and must not call
  // back into `close`.
  static void onRead(pa_stream* s, size_t, void* data) {
    auto* self = static_cast<RecordStream*>(data);
    const void* bytes = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
      // With n == 0 the buffer is empty and there is nothing to drop. A hole has n > 0 but no
      // bytes, and it must be dropped like data or the loop would meet it again.
      if (pa_stream_peek(s, &bytes, &n) < 0 || n == 0) return;
      if (bytes && self->resampler && self->sink) {  // a hole (no data) is skipped
        // The length counts interleaved samples, not frames: 3840 bytes are 960 floats, which in
        // stereo is 480 frames.
        const auto samples = self->resampler->convert(
            std::span<const float>(static_cast<const float*>(bytes), n / sizeof(float)));
        // The resampler may give nothing for a short block; the sink is then left alone.
        if (!samples.empty()) self->sink(samples);
      }
      pa_stream_drop(s);
    }
  }
  static void onState(pa_stream* s, void* data) {
    // A stream the server refuses while it starts is that start's failure
    // (`waitReady` reports it), not the loss of the server.
    auto* self = static_cast<RecordStream*>(data);
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && self->started) self->session.serverLost();
  }

  /// Opens and connects the stream (lock held); the failing step's status.
  std::optional<int> open(const pa_sample_spec& format, const char* device, const char* name, bool* connected,
                          const TapStandIns& standIns = {}) {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, name);
    pa_sample_spec asked = format;
    if (standIns.rejectedFormat) asked.rate = 0;
    stream = pa_stream_new_with_proplist(session.context, name, &asked, nullptr, props);
    pa_proplist_free(props);
    // `stream` stays null here, whereas a refused connection further down leaves it set; the
    // system tap tells the two failures apart by that.
    if (!stream) return pa_context_errno(session.context);
    channels = format.channels;
    pa_stream_set_read_callback(stream, onRead, this);
    pa_stream_set_state_callback(stream, onState, this);
    pa_buffer_attr attr{};
    // The value -1 asks the server for its largest buffer, so a late reader loses as little as
    // possible.
    attr.maxlength = std::uint32_t(-1);
    // Asks for blocks of 20 ms: at 48000 Hz in stereo that is 960 frames of 8 bytes, or 7680
    // bytes.
    attr.fragsize = std::uint32_t(pa_usec_to_bytes(20000, &format));
    // A flag the library does not know is refused. The bits stay an integer until the call: no
    // value of the flags' enum holds an unknown bit.
    const unsigned flags = PA_STREAM_ADJUST_LATENCY | (standIns.rejectedFlags ? 1u << 30 : 0u);
    *connected = pa_stream_connect_record(stream, standIns.device ? standIns.device->c_str() : device, &attr,
                                          static_cast<pa_stream_flags_t>(flags)) >= 0;
    if (!*connected) return pa_context_errno(session.context);
    return std::nullopt;
  }
  bool waitReady() {
    // Set under the lock right after the state is read, so a failure cannot slip in between:
    // before this point it belongs to the start, after it to the loss of the server. A timeout
    // counts as not ready.
    started = session.waitFor([&] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; }) &&
              pa_stream_get_state(stream) == PA_STREAM_READY;
    return started;
  }
  // Callbacks run with the loop lock held, so once it is taken here no block is on its way, and
  // with the callbacks cleared none reaches the sink after this returns. Must not be called on the
  // loop thread. A second call finds no stream and does nothing.
  void close() {
    session.lock();
    if (stream) {
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    started = false;
    session.unlock();
  }
};

/// Runs one introspection request and waits for its answer (lock held).
template <class Start>
bool ask(PulseSession::Impl& s, Start&& start) {
  bool done = false;
  pa_operation* op = start(&done);
  if (!op) return false;
  const bool answered = s.waitFor([&] { return done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  if (!answered) pa_operation_cancel(op);  // no answer may arrive after the wait
  pa_operation_unref(op);
  return answered;
}

}  // namespace

// ---- the microphone -----------------------------------------------------------

struct MicCapture::Impl {
  explicit Impl(PulseSession& s) : stream(s.impl()) {}
  RecordStream stream;
};

MicCapture::MicCapture(PulseSession& session) : impl_(std::make_unique<Impl>(session)) {}
MicCapture::~MicCapture() { stop(); }

// Asks for the default source's format, prepares the resampler and the sink, then opens the stream
// and waits for it. A false result leaves no stream behind.
bool MicCapture::start(AudioSink sink) {
  PulseSession::Impl& s = impl_->stream.session;
  s.lock();
  struct Found {
    pa_sample_spec format{};
    bool ok = false;
  } found;
  struct Ctx {
    Found* found;
    bool* done;
  } ctx{&found, nullptr};
  ask(s, [&](bool* done) {
    ctx.done = done;
    return pa_context_get_source_info_by_name(
        s.context, "@DEFAULT_SOURCE@",
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* c = static_cast<Ctx*>(data);
          if (info) {
            c->found->format = info->sample_spec;
            c->found->ok = true;
          }
          // The list ends with a call that has no info and a nonzero `eol`, positive at the end
          // and negative on an error, so an unknown source ends the wait too and `ok` stays false.
          if (eol) *c->done = true;
        },
        &ctx);
  });
  if (!found.ok) {
    s.unlock();
    return false;
  }
  // Rate and channel count stay the source's own; just the sample encoding is fixed to float, and
  // `Resampler16k` does the rest.
  pa_sample_spec format{PA_SAMPLE_FLOAT32LE, found.format.rate, found.format.channels};
  // Resampler and sink come before the stream, because the first block can arrive as soon as
  // `waitReady` lets go of the lock.
  impl_->stream.resampler = Resampler16k::from(format.rate, format.channels);
  impl_->stream.sink = std::move(sink);
  bool connected = false;
  // `open` returns a status on failure and nothing on success, hence the negation. Without a
  // resampler for this format no stream is opened.
  const bool opened = impl_->stream.resampler &&
                      !impl_->stream.open(format, "@DEFAULT_SOURCE@", "tarnwick Notetaker microphone", &connected) &&
                      impl_->stream.waitReady();
  s.unlock();
  // Called after unlocking, since `close` takes the lock itself.
  if (!opened) stop();
  return opened;
}

void MicCapture::stop() { impl_->stream.close(); }

// ---- the system audio ---------------------------------------------------------

struct SystemAudioTap::Impl {
  explicit Impl(PulseSession& s) : stream(s.impl()) {}
  RecordStream stream;
};

SystemAudioTap::SystemAudioTap(PulseSession& session) : impl_(std::make_unique<Impl>(session)) {}
SystemAudioTap::~SystemAudioTap() { stop(); }

// The order matters, as later fields mean something only if the earlier ones hold: a sink that was
// not found also has no monitor and a zero format, yet it is reported as "output device". A known
// sink with a monitor and rate 0 gives "tap format".
std::optional<std::string> tapRefusal(const TapDevices& d) {
  if (d.defaultSink.empty() || !d.sinkFound) return "output device";
  if (d.monitor.empty()) return "output device uid";
  if (!d.formatValid || !(d.rate > 0) || d.channels < 1) return "tap format";
  return std::nullopt;
}

// Two questions lead to the stream: the server's default sink, then that sink's monitor and
// format. Each step that fails has its own name in the error, and `fail` cleans up after it.
std::expected<void, TapError> SystemAudioTap::start(AudioSink sink, const TapStandIns& standIns) {
  PulseSession::Impl& s = impl_->stream.session;
  struct Found {
    std::string sink, monitor;
    pa_sample_spec format{};
    bool sinkKnown = false;
  } found;
  struct Ctx {
    Found* found;
    bool* done;
  } ctx{&found, nullptr};
  s.lock();
  ask(s, [&](bool* done) {
    ctx.done = done;
    return pa_context_get_server_info(
        s.context,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* c = static_cast<Ctx*>(data);
          // The server's info lives just for the length of the callback, so the names are copied
          // into strings.
          if (info && info->default_sink_name) c->found->sink = info->default_sink_name;
          *c->done = true;
        },
        &ctx);
  });
  // Expects the lock held and releases it before `stop` takes it again. The status is an argument,
  // so the context's error is read before the unlock.
  const auto fail = [&](const char* step, int status) -> std::expected<void, TapError> {
    s.unlock();
    stop();
    return std::unexpected(TapError{step, status});
  };
  // Checked here because the next question needs the name; `tapRefusal` then judges the rest.
  if (found.sink.empty()) return fail("output device", pa_context_errno(s.context));
  ask(s, [&](bool* done) {
    ctx.done = done;
    return pa_context_get_sink_info_by_name(
        s.context, found.sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* c = static_cast<Ctx*>(data);
          if (info) {
            c->found->sinkKnown = true;
            if (info->monitor_source_name) c->found->monitor = info->monitor_source_name;
            c->found->format = info->sample_spec;
          }
          if (eol) *c->done = true;
        },
        &ctx);
  });
  const TapDevices devices{found.sink, found.sinkKnown, found.monitor, pa_sample_spec_valid(&found.format) != 0,
                           double(found.format.rate), int(found.format.channels)};
  // A bad format is a verdict on the answer rather than a failed library call, so it carries
  // status 0 instead of the context's last error.
  if (auto step = tapRefusal(devices)) return fail(step->c_str(), *step == "tap format" ? 0 : pa_context_errno(s.context));
  const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, found.format.rate, found.format.channels};
  impl_->stream.resampler = Resampler16k::from(format.rate, format.channels);
  if (!impl_->stream.resampler) return fail("tap format", 0);
  impl_->stream.sink = std::move(sink);
  bool connected = false;
  // The monitor is a source like any other, so the same `RecordStream` reads it, here by the
  // sink's monitor name instead of the default source.
  if (auto status = impl_->stream.open(format, found.monitor.c_str(), NOTETAKER_STREAM, &connected, standIns))
    return fail(impl_->stream.stream ? "io proc" : "aggregate device", *status);
  if (!impl_->stream.waitReady()) return fail("starting the device", pa_context_errno(s.context));
  s.unlock();
  return {};
}

void SystemAudioTap::stop() { impl_->stream.close(); }

// ---- a note's recording -------------------------------------------------------

namespace {

// Owns everything one call needs. The captures' sinks hold bare pointers to the recorders, so the
// captures have to go first; the destructor's body sees to that, and the recorders follow as
// members.
class PulseRecording : public NoteRecording {
 public:
  std::unique_ptr<PulseSession> session;
  std::unique_ptr<ChannelRecorder> mic, sys;
  std::unique_ptr<MicCapture> micCapture;
  std::unique_ptr<SystemAudioTap> tap;

  ~PulseRecording() override {
    // The captures go before the session they read through.
    micCapture.reset();
    tap.reset();
    session.reset();
  }
  bool hasSystemChannel() const override { return sys != nullptr; }
  // Ends the flow of blocks but leaves the recorders open, so what they hold can still be written
  // by `close` or `closeNow`.
  void stopCapture() override {
    if (micCapture) micCapture->stop();
    if (tap) tap->stop();
  }
  void close(std::function<void()> done) override {
    // The microphone's file first, then the system's, then `done`.
    ChannelRecorder* second = sys.get();
    // The callback holds a bare pointer to the second recorder, so this object must live until
    // `done` has run. An empty `done` is allowed when there is no system channel.
    mic->close([second, done] {
      if (second) second->close(done);
      else if (done) done();
    });
  }
  void closeNow() override {
    mic->closeNow();
    if (sys) sys->closeNow();
  }
  std::optional<NoteLive::Chunk> cutLive(int channel) override {
    // Channel 0 is the microphone and any other number the system sound. Without a system channel
    // there is no chunk, and the live round moves on.
    ChannelRecorder* r = channel == 0 ? mic.get() : sys.get();
    return r ? r->cutLive() : std::nullopt;
  }
};

}  // namespace

std::expected<StartedRecording, RecordingFailure> startPulseRecording(
    const std::filesystem::path& folder, std::function<void(const std::string&)> log, std::function<void()> lost,
    std::function<void(const std::string&)> failed) {
  auto recording = std::make_unique<PulseRecording>();
  // Taken once and given to both recorders, so the two files share a zero point although their
  // streams start at different moments.
  const std::uint64_t origin = uptimeNanoseconds();
  // `log` and `failed` are copied into each recorder, not moved, as both channels need them.
  auto mic = ChannelRecorder::create(folder / "mic.wav", "tarnwick-note-mic", origin, uptimeNanoseconds, log, failed);
  if (!mic) return std::unexpected(RecordingFailure{RecordingFailure::Stage::recorder, mic.error()});
  auto sys = ChannelRecorder::create(folder / "system.wav", "tarnwick-note-sys", origin, uptimeNanoseconds, log, failed);
  if (!sys) return std::unexpected(RecordingFailure{RecordingFailure::Stage::recorder, sys.error()});
  recording->mic = std::move(*mic);
  recording->sys = std::move(*sys);
  auto session = PulseSession::connect();
  if (!session) return std::unexpected(RecordingFailure{RecordingFailure::Stage::microphone, session.error().text()});
  recording->session = std::move(*session);
  recording->micCapture = std::make_unique<MicCapture>(*recording->session);
  // A bare pointer is enough for the sink: the recording owns the recorder and destroys the
  // capture first. It also stays valid when the recording itself is moved, as that moves just the
  // unique_ptr.
  ChannelRecorder* micChannel = recording->mic.get();
  if (!recording->micCapture->start([micChannel](std::span<const float> block) { micChannel->append(block); }))
    return std::unexpected(RecordingFailure{RecordingFailure::Stage::microphone, "the microphone did not start"});
  StartedRecording started;
  recording->tap = std::make_unique<SystemAudioTap>(*recording->session);
  ChannelRecorder* sysChannel = recording->sys.get();
  auto tapped = recording->tap->start([sysChannel](std::span<const float> block) { sysChannel->append(block); });
  // The call goes on with the microphone alone, and the reason travels in `systemAudioError`.
  if (!tapped) {
    started.systemAudioError = tapped.error().text();
    // The tap goes before its recorder, so nothing can append to a closed file. Resetting `sys` is
    // what makes `hasSystemChannel` false.
    recording->tap.reset();
    recording->sys->closeNow();
    recording->sys.reset();
    std::error_code ignored;
    // The error code keeps a failed removal from throwing and ending a recording that is already
    // running.
    std::filesystem::remove(folder / "system.wav", ignored);
  }
  recording->session->onLost(std::move(lost));
  started.recording = std::move(recording);
  return started;
}

}  // namespace pemma
