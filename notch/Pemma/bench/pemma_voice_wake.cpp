// The wake: from the last sample of flite's "okay olvane" entering the
// virtual microphone of a private PulseAudio server to "lumkin.voiceWoke"
// from the program's listening engine, beside a bare pocketsphinx keyword
// search with the same list reading the same source through pa_simple in
// 1024-frame reads. Both listen to the same playback. The last sample of
// the phrase is the last loud one of the file, counted from the start of
// the playback (paplay's own start-up, the same for both, is included).
// The time is the engine's; the bare search's is the counter "bare_ms".
// The goal: the engine at most 1.5 times the bare search.

#include <benchmark/benchmark.h>

#include <pocketsphinx.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Voice/VoiceBrain.hpp>
#include <Pemma/Voice/ProgramVoice.hpp>
#include <Pemma/Voice/SphinxSpotter.hpp>
#include <platform/process.hpp>

#include "pulse_server.hpp"
#include "temp_home.hpp"

namespace {

using namespace pemma;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The bare search: the same two keywords and thresholds as the spotter's.
class BareSearch {
 public:
  explicit BareSearch(const std::filesystem::path& folder) {
    const auto model = SphinxModel::installed();
    if (!model) return;
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model->acoustic.c_str(), "-dict",
                                   model->dictionary.c_str(), "-logfn", "/dev/null", nullptr);
    ps_ = config ? ps_init(config) : nullptr;
    if (config) cmd_ln_free_r(config);
    if (!ps_) return;
    ps_add_word(ps_, "ok_olvane", "OW K EY OW L V EY N", TRUE);
    ps_add_word(ps_, "hey_olvane", "HH EY OW L V EY N", TRUE);
    const auto list = folder / "bare.kws";
    std::ofstream(list) << "ok_olvane /1e-40/\nhey_olvane /1e-40/\n";
    if (ps_set_kws(ps_, "wake", list.c_str()) != 0 || ps_set_search(ps_, "wake") != 0) return;
    pa_sample_spec format{PA_SAMPLE_S16LE, 16000, 1};
    pa_buffer_attr attr{std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1), 2048};
    int error = 0;
    pa_ = pa_simple_new(nullptr, "bare-kws", PA_STREAM_RECORD, nullptr, "wake", &format, nullptr, &attr, &error);
    if (!pa_) return;
    thread_ = std::thread([this] { run(); });
  }
  ~BareSearch() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    if (pa_) pa_simple_free(pa_);
    if (ps_) ps_free(ps_);
  }
  bool ok() const { return thread_.joinable(); }
  /// The first spot after `since`, if any.
  std::optional<Clock::time_point> spotAfter(Clock::time_point since) {
    std::lock_guard guard(lock_);
    for (const auto& t : spots_)
      if (t >= since) return t;
    return std::nullopt;
  }

 private:
  void run() {
    std::vector<std::int16_t> pcm(1024);
    ps_start_utt(ps_);
    while (!quit_) {
      int error = 0;
      if (pa_simple_read(pa_, pcm.data(), pcm.size() * sizeof(std::int16_t), &error) < 0) break;
      ps_process_raw(ps_, pcm.data(), pcm.size(), FALSE, FALSE);
      std::int32_t score = 0;
      const char* hyp = ps_get_hyp(ps_, &score);
      if (hyp && *hyp) {
        {
          std::lock_guard guard(lock_);
          spots_.push_back(Clock::now());
        }
        ps_end_utt(ps_);
        ps_start_utt(ps_);
      }
    }
    ps_end_utt(ps_);
  }
  ps_decoder_t* ps_ = nullptr;
  pa_simple* pa_ = nullptr;
  std::atomic<bool> quit_{false};
  std::mutex lock_;
  std::vector<Clock::time_point> spots_;
  std::thread thread_;
};

struct Rig {
  tw_test::PulseServer pulse;
  tw_test::TempHome home;
  MainQueue queue;
  Bus bus;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  std::unique_ptr<VoiceEngine> engine;
  std::unique_ptr<BareSearch> bare;
  std::filesystem::path wake = home.path() / "wake.wav";
  std::optional<Clock::time_point> woke;
  double speechEnd = 0;  ///< seconds from the file's start to its last loud sample
  bool finished = false;
  bool ok = false;
  pid_t room = -1;

  ~Rig() {
    engine.reset();
    bare.reset();
    if (room > 0) {
      platform::process::kill_group(room);
      ::waitpid(room, nullptr, 0);
    }
  }
  Rig() {
    if (!pulse.ready() || !SphinxModel::installed() || !platform::process::find_program("flite")) return;
    auto made = platform::process::run(
        {.argv = {"flite", "-voice", "kal16", "-t", "okay olvane", "-o", wake.string()}, .timeout = 30s});
    if (!made || !made->ok()) return;
    {
      // A 16-bit mono WAV: the header's 44 bytes, then the samples.
      std::ifstream in(wake, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      if (bytes.size() < 44) return;
      std::uint32_t rate = 0;
      std::memcpy(&rate, bytes.data() + 24, 4);
      std::size_t last = 0;
      for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + i, 2);
        if (v > 1000 || v < -1000) last = (i - 44) / 2;
      }
      speechEnd = rate ? double(last) / rate : 0;
    }
    // A quiet room: silence keeps the virtual microphone delivering, as a real one does.
    auto quiet = platform::process::spawn_detached(
        {.argv = {"pacat", "--playback", "-d", "voice_mic_feed", "--raw", "--format=s16le", "--rate=16000",
                  "--channels=1", "--latency-msec=20", "/dev/zero"}});
    if (!quiet) return;
    room = *quiet;
    ::setenv("PEMMA_TEST_VOICE_ENABLED", "1", 1);
    engine = makeProgramVoiceEngine(queue, bus, state, defaults, VoiceBrain::shared());
    ::unsetenv("PEMMA_TEST_VOICE_ENABLED");
    engine->setEnabled(true);
    bus.observe(lumkin::voiceWoke, [this](const BusObject&) { woke = Clock::now(); });
    bus.observe(lumkin::voiceFinished, [this](const BusObject&) { finished = true; });
    bare = std::make_unique<BareSearch>(home.path());
    ok = engine->capture() != nullptr && bare->ok();
  }
  template <class F>
  bool serve(F done, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!done() && Clock::now() < until) {
      queue.runReady();
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }
};

void BM_WakeSideBySide(benchmark::State& state) {
  Rig r;
  if (!r.ok) return state.SkipWithError("no PulseAudio server, pocketsphinx model or flite");
  r.serve([] { return false; }, 4s);  // the pipeline comes up and learns the room's silence
  double bareTotal = 0;
  int spotted = 0;
  for (auto _ : state) {
    r.woke.reset();
    r.finished = false;
    const auto before = Clock::now();
    // paplay returns once its stream has drained: the last sample is in.
    std::thread speaker([&] { r.pulse.speak(r.wake); });
    while (!r.woke) {
      r.queue.runReady();
      std::this_thread::sleep_for(1ms);
      if (Clock::now() - before > 30s) break;
    }
    speaker.join();
    if (!r.woke) return state.SkipWithError("the engine did not wake");
    const auto end = before + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(r.speechEnd));
    r.serve([&] { return r.bare->spotAfter(before).has_value(); }, 10s);
    const auto bareAt = r.bare->spotAfter(before);
    if (!bareAt) return state.SkipWithError("the bare search did not spot");
    state.SetIterationTime(std::max(1e-6, std::chrono::duration<double>(*r.woke - end).count()));
    bareTotal += std::chrono::duration<double, std::milli>(*bareAt - end).count();
    ++spotted;
    // The command window ends on the silence that follows; then quiet again.
    r.serve([&] { return r.finished; }, 30s);
    r.serve([] { return false; }, 1s);
  }
  state.counters["bare_ms"] = spotted ? bareTotal / spotted : 0;
}
BENCHMARK(BM_WakeSideBySide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
