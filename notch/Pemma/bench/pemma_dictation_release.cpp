// Dictation's release to text, on the real `pemma`: on a private X server
// under openbox, a private accessibility bus and a private PulseAudio server
// whose microphone is a pipe fed espeak-ng speech in real time, the right
// Alt key is held, the words are said, and the time runs from the key's
// release (XTest) until the words are in a real GTK Entry (clean-up off),
// once with each recogniser: the local model, which decodes the recording
// while it comes, in pieces cut at pauses, and the system's streaming one.
// Beside it, the same utterance streamed into pocketsphinx, from
// `ps_end_utt` to its hypothesis, plus `xclip` and `xdotool key ctrl+v`
// putting the words into the same Entry. The goal: at most 0.6 s (the tail)
// plus 1.5x the anchor.
//
// It runs itself in a private session bus (dbus-run-session) and starts its
// own X server: run `bench_pemma_dictation_release` as it is.

#include <benchmark/benchmark.h>

#include <X11/keysym.h>
#include <platform/x11_names.hpp>
#include <poll.h>
#include <pocketsphinx.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <Pemma/Flow/FocusedField.hpp>
#include <platform/desktop/control_grants.hpp>

#include "PemmaOnX.hpp"
#include "PipeMicrophone.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* WORDS = "the world is three";
constexpr const char* MODEL = "/usr/share/pocketsphinx/model/en-us";

/// Runs the whole program again inside a private session bus, once.
const bool privateBus = [] {
  if (std::getenv("PEMMA_BENCH_PRIVATE_BUS") != nullptr) return true;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), self.data()};
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
  argv.push_back(nullptr);
  ::setenv("PEMMA_BENCH_PRIVATE_BUS", "1", 1);
  ::execvp("dbus-run-session", argv.data());
  return false;  // no dbus-run-session: the rig says so
}();

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string run(std::vector<std::string> argv) {
  auto r = platform::process::run({.argv = std::move(argv), .timeout = 10s});
  return r && r->ok() ? r->out : std::string("(failed)");
}

int count(const std::string& text, const std::string& word) {
  int n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

/// Pemma with dictation on, openbox, the accessibility bus, the microphone
/// and the GTK fields, the Entry focused.
struct Rig {
  std::unique_ptr<pemma_test::PemmaOnX> pemma = std::make_unique<pemma_test::PemmaOnX>();
  std::unique_ptr<pemma_test::PipeMicrophone> mic;
  std::optional<platform::process::Child> manager, launcher, gtk;
  fs::path entry;
  std::string error;

  explicit Rig(const std::string& defaults) {
    if (!privateBus) error = "no dbus-run-session";
    else if (!pemma->x.ok()) error = "no X server";
    if (!error.empty()) return;
    manager = spawn({"openbox", "--sm-disable"}, pemma->env());
    if (!manager || !pemma->waitFor([&] {
          return !pemma->property(DefaultRootWindow(pemma->x.x()), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
        }, 10s)) {
      error = "no window manager";
      return;
    }
    launcher = spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, {});
    if (!launcher || !pemma->waitFor([] { return platform::desktop::control_grants::atspi_bus(); }, 20s)) {
      error = "no accessibility bus";
      return;
    }
    pemma::wakeAccessibility();
    mic = std::make_unique<pemma_test::PipeMicrophone>(pemma->home.path() / "pulse");
    if (!mic->ready()) {
      error = "no sound server";
      return;
    }
    entry = pemma->home.path() / "entry.txt";
    auto fields = platform::process::spawn_piped(
        {.argv = {"/usr/bin/python3",
                  (fs::path(TW_SOURCE_DIR) / "notch/Pemma/Tests/Pemma/fixtures/text_fields.py").string(), entry.string()},
         .env_set = pemma->env()},
        true, true, false);
    std::string said;
    if (!fields || !readLine(fields->out, "ready", said)) {
      error = "no text fields";
      return;
    }
    gtk = std::move(*fields);
    pemma->writeDefaults(defaults);
    if (!pemma->start() ||
        !pemma->waitFor([&] { return pemma->log().find("[Zare] dictation on") != std::string::npos; }, 20s)) {
      error = "dictation did not come on";
      return;
    }
    run({"xdotool", "search", "--name", "Text fields", "windowactivate", "--sync"});
    std::this_thread::sleep_for(300ms);
  }
  ~Rig() {
    for (auto* child : {&gtk, &launcher, &manager})
      if (*child) platform::process::kill_group((*child)->pid);
  }
  static std::optional<platform::process::Child> spawn(std::vector<std::string> argv,
                                                            std::vector<std::pair<std::string, std::string>> env) {
    auto c = platform::process::spawn_piped({.argv = std::move(argv), .env_set = std::move(env)}, false, false, false);
    return c ? std::optional(std::move(*c)) : std::nullopt;
  }
  static bool readLine(int fd, const std::string& needle, std::string& got) {
    const auto until = Clock::now() + 30s;
    while (got.find(needle) == std::string::npos && Clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, std::size_t(n));
    }
    return got.find(needle) != std::string::npos;
  }
  void key(KeySym sym, bool down) {
    Display* d = pemma->x.x();
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, 0);
    XFlush(d);
  }
  int threes() { return count(slurp(entry), "three"); }
  /// Until the Entry holds more than `before` of the words, polling every millisecond.
  bool landed(int before) {
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
      if (threes() > before) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
};

/// One rig at a time, for the recogniser named by `flowEngine` (the last one
/// when none is named), taken down at the run's end or when another is asked for.
Rig& rig(const char* engine = nullptr) {
  static std::unique_ptr<Rig> shared;
  static std::string running;
  if (shared && (!engine || running == engine)) return *shared;
  running = engine ? engine : "parakeet";
  shared.reset();
  shared = std::make_unique<Rig>(R"({"flowDictationEnabled": true, "flowEngine": ")" + running + R"("})");
  return *shared;
}

/// The local model (the default choice) and the system's recogniser ("apple")
/// both decode while the words come, and only end the utterance at the release.
void ReleaseToTextInTheEntry(benchmark::State& state, const char* engine) {
  Rig& r = rig(engine);
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  for (auto _ : state) {
    r.key(XK_Alt_R, true);
    if (!r.pemma->waitFor([&] { return r.mic->muted(); }, 10s)) return state.SkipWithError("dictation did not start");
    std::this_thread::sleep_for(500ms);  // the microphone is open
    const auto lasts = std::chrono::duration<double>(r.mic->say(WORDS));
    std::this_thread::sleep_for(lasts + 600ms);
    const int before = r.threes();
    const auto start = Clock::now();
    r.key(XK_Alt_R, false);
    const bool ok = r.landed(before);
    const auto end = Clock::now();
    if (!ok) return state.SkipWithError("the words did not reach the Entry");
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    // The speakers come back and the clipboard is given back before the next.
    r.pemma->waitFor([&] { return !r.mic->muted(); }, 10s);
    std::this_thread::sleep_for(2s);
  }
}
BENCHMARK_CAPTURE(ReleaseToTextInTheEntry, local_model, "parakeet")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK_CAPTURE(ReleaseToTextInTheEntry, streaming, "apple")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

/// The same utterance at 16 kHz (linear interpolation from 22.05 kHz).
std::vector<std::int16_t> at16k(const std::vector<std::int16_t>& in) {
  std::vector<std::int16_t> out;
  const double step = 22050.0 / 16000.0;
  for (double at = 0; at + 1 < double(in.size()); at += step) {
    const auto i = std::size_t(at);
    const double f = at - double(i);
    out.push_back(std::int16_t(in[i] * (1 - f) + in[i + 1] * f));
  }
  return out;
}

void SphinxEndAndXclipPaste(benchmark::State& state) {
  Rig& r = rig();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (fs::path(MODEL) / "en-us").c_str(), "-lm",
                                 (fs::path(MODEL) / "en-us.lm.bin").c_str(), "-dict",
                                 (fs::path(MODEL) / "cmudict-en-us.dict").c_str(), "-logfn", "/dev/null", nullptr);
  ps_decoder_t* ps = config ? ps_init(config) : nullptr;
  if (config) cmd_ln_free_r(config);
  if (!ps) return state.SkipWithError("the speech model could not be loaded");
  r.mic->say(WORDS);  // nobody records: only its samples are wanted
  const auto pcm = at16k(r.mic->said());
  std::this_thread::sleep_for(std::chrono::duration<double>(double(r.mic->said().size()) / 22050 + 0.3));
  for (auto _ : state) {
    ps_start_utt(ps);
    constexpr std::size_t CHUNK = 1024;
    for (std::size_t i = 0; i < pcm.size(); i += CHUNK)
      ps_process_raw(ps, pcm.data() + i, std::min(CHUNK, pcm.size() - i), FALSE, FALSE);
    const auto start = Clock::now();
    ps_end_utt(ps);
    std::int32_t score = 0;
    const char* hyp = ps_get_hyp(ps, &score);
    const auto decoded = Clock::now();
    benchmark::DoNotOptimize(hyp);
    const int before = r.threes();
    const auto pasting = Clock::now();
    auto copy = platform::process::spawn_piped({.argv = {"xclip", "-selection", "clipboard", "-i"}}, true, false, false);
    if (!copy) return state.SkipWithError("no xclip");
    platform::process::write_without_sigpipe(copy->in, WORDS, std::strlen(WORDS));
    ::close(copy->in);
    ::waitpid(copy->pid, nullptr, 0);  // xclip serves the selection from its own child
    run({"xdotool", "key", "ctrl+v"});
    const bool ok = r.landed(before);
    const auto end = Clock::now();
    if (!ok) return state.SkipWithError("the paste did not reach the Entry");
    state.SetIterationTime(std::chrono::duration<double>((decoded - start) + (end - pasting)).count());
  }
  ps_free(ps);
}
BENCHMARK(SphinxEndAndXclipPaste)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

}  // namespace
