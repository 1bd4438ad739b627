// Muting the speakers for dictation on a real PulseAudio server with four
// running null sinks: Pemma's mute (connect, find the default and running
// sinks, mute each, until the last reports muted) beside a bare libpulse
// client that lists the sinks and makes the four mute calls. The mute
// should cost at most 1.5x the bare client.

#include <Pemma/Music/SystemMute.hpp>

#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <platform/process.hpp>

#include "pulse_server.hpp"
#include "temp_home.hpp"

namespace {

constexpr int SINKS = 4;

/// The server with four null sinks kept running by a quiet paplay each.
struct FourSinks {
  // The destructor's body runs before the members are destroyed, so the players are stopped while
  // their server and the WAV file they read still exist.
  tw_test::TempHome home;
  std::unique_ptr<tw_test::PulseServer> server = std::make_unique<tw_test::PulseServer>();
  std::vector<pid_t> players;
  bool ready = false;

  // Puts the client's name and the server's address in front of `args`. A run that fails to start,
  // times out or exits with an error gives "ERROR", which holds no "RUNNING" and so counts as no
  // running sinks in the constructor's poll.
  std::string pactl(std::vector<std::string> args) {
    args.insert(args.begin(), {"pactl", "-s", server->server_address()});
    auto r = platform::process::run({.argv = args, .timeout = std::chrono::seconds(10)});
    return r && r->ok() ? r->out : "ERROR";
  }
  FourSinks() {
    // Leaves `ready` false, which both benchmarks test before they time anything.
    if (!server->ready()) return;
    tw_test::write_quiet_wav(home.path() / "quiet.wav", 600);
    for (int i = 0; i < SINKS; ++i) {
      const std::string name = "bench" + std::to_string(i);
      pactl({"load-module", "module-null-sink", "sink_name=" + name});
      if (auto p = platform::process::spawn_detached(
              {.argv = {"paplay", "-s", server->server_address(), "-d", name, (home.path() / "quiet.wav").string()}}))
        players.push_back(*p);
    }
    pactl({"set-default-sink", "bench0"});
    // The players take a moment to open their streams. The poll allows 400 tries with 50 ms
    // between them, so about 20 seconds plus the time of the pactl calls, and then gives up with
    // `ready` still false.
    for (int tries = 0; tries < 400; ++tries) {
      const std::string all = pactl({"list", "short", "sinks"});
      int running = 0;
      // Counts the occurrences of the word in the whole listing; searching on from `at + 1` keeps
      // a match from being found twice.
      for (std::size_t at = all.find("RUNNING"); at != std::string::npos; at = all.find("RUNNING", at + 1)) ++running;
      if (running >= SINKS) {
        ready = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~FourSinks() {
    for (pid_t p : players) {
      // Kills first and waits second: the wait collects the exit status, so no zombie is left, and
      // it would block on a player that was still playing.
      platform::process::kill_group(p);
      ::waitpid(p, nullptr, 0);
    }
  }
  void unmuteAll() {
    for (int i = 0; i < SINKS; ++i) pactl({"set-sink-mute", "bench" + std::to_string(i), "0"});
  }
};

// Built at the first call and shared by both benchmarks, so the server and its players start once
// per process.
FourSinks& sinks() {
  static FourSinks s;
  return s;
}

void PemmaMute(benchmark::State& state) {
  FourSinks& s = sinks();
  if (!s.ready) return state.SkipWithError("no server with four running sinks");
  for (auto _ : state) {
    const auto changes = pemma::pulse_mute::muteOutputs();
    // Only the muting is timed. The check and the restore stay outside, and the restore leaves the
    // sinks audible for the next iteration.
    state.PauseTiming();
    if (changes.size() != SINKS) return state.SkipWithError("not every sink was muted");
    pemma::pulse_mute::restoreOutputs(changes);
    state.ResumeTiming();
  }
}
// Wall time is what counts, because much of the work is waiting for the server, which is another
// process.
BENCHMARK(PemmaMute)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

/// Connects, lists the sinks, mutes the running ones and waits for the last answer.
int bareMute(const std::string& server) {
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "bench");
  // NOAUTOSPAWN keeps libpulse from starting a server of its own if the named one can't be
  // reached.
  pa_context_connect(context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
  pa_context_state_t st;
  // Each iterate call blocks until something happens. The loop ends when the context is ready, or
  // when it has failed or been closed.
  while ((st = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(st))
    pa_mainloop_iterate(loop, 1, nullptr);
  struct Listing {
    std::vector<std::string> names;
    bool done = false;
    int pending = 0;
  } l;
  // The callback runs once for each sink and then a last time with `eol` set and no sink info, so
  // `eol` has to be tested before `info` is read. `l` lives on this stack frame, which is why the
  // function waits for all the answers before it returns.
  pa_operation* list = pa_context_get_sink_info_list(
      context,
      [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* l = static_cast<Listing*>(user);
        if (eol) l->done = true;
        else if (info->state == PA_SINK_RUNNING) l->names.emplace_back(info->name);
      },
      &l);
  while (!l.done) pa_mainloop_iterate(loop, 1, nullptr);
  pa_operation_unref(list);
  // The mute requests all go out before any answer is awaited. With four sinks `pending` climbs to
  // 4, and each answer takes one off until the loop below ends at 0.
  for (const std::string& name : l.names) {
    ++l.pending;
    pa_operation_unref(pa_context_set_sink_mute_by_name(
        context, name.c_str(), 1, [](pa_context*, int, void* user) { --static_cast<Listing*>(user)->pending; }, &l));
  }
  while (l.pending > 0) pa_mainloop_iterate(loop, 1, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  return int(l.names.size());
}

void BareLibpulseMute(benchmark::State& state) {
  FourSinks& s = sinks();
  if (!s.ready) return state.SkipWithError("no server with four running sinks");
  for (auto _ : state) {
    const int muted = bareMute(s.server->server_address());
    state.PauseTiming();
    // The bare client mutes just the sinks it finds running, so a player that has stopped shows up
    // here as a count below four.
    if (muted != SINKS) return state.SkipWithError("not every sink was muted");
    s.unmuteAll();
    state.ResumeTiming();
  }
}
BENCHMARK(BareLibpulseMute)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
