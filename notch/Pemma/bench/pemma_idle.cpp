// Pemma at rest: the real `pemma` on a private X server, greeted and small,
// the pointer far away, for ten seconds (0), the same while the what's-new
// notes of an upgrade wait to open (1: the island was busy with its greeting
// when they were due, and they try again 15 s later), with them open on
// the island while its auto-close line runs down (2: the line shrinks
// smoothly for the last 6 of its 15 s), and left open once the line is gone
// (3: only the mascot moves). The mascot's vitals are off: the shared machine is busy,
// and the mascot would show it by fidgeting. Counters: CPU share of one core
// for the whole process (its GL threads too), main-thread wake-ups and
// frames shown per second. Beside them, in the same kind of X server, the
// floor: a bare GLFW and ImGui window (one label, the island's size) drawing
// 30 frames a second (30) and one that draws only on events (0), its whole
// process's CPU measured the same way. Pemma at rest and with the notes
// waiting should cost no more than the bare window at 30 frames a second.
// And the same for 30 s with dictation off (0) and on (1, its resting pill
// shown), the pointer moving elsewhere all the while: on should cost at most
// 1.3 times off. Anchor for the wake-ups: a loop that only queries the
// pointer eight times a second, as the idle poll does.

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <platform/x11_names.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <sys/resource.h>

#include <platform/process.hpp>
#include <platform/window/gl_render.hpp>

#include "DrawnFrames.hpp"
#include "PemmaOnX.hpp"
#include "private_x.hpp"
#include "temp_home.hpp"

namespace {

using namespace std::chrono_literals;

struct Sample {
  double cpuSeconds = 0;  ///< user + system time of the whole process
  long wakeups = 0;       ///< voluntary context switches of the thread
};

Sample sample(pid_t pid, pid_t tid) {
  Sample s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) s.cpuSeconds += std::stod(field) / double(sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.wakeups = std::stol(line.substr(24));
  return s;
}

void report(benchmark::State& state, Sample a, Sample b, double seconds) {
  state.counters["cpu_percent"] = 100.0 * (b.cpuSeconds - a.cpuSeconds) / seconds;
  state.counters["wakeups_per_s"] = double(b.wakeups - a.wakeups) / seconds;
}

std::optional<platform::process::Child> startPemma(const tw_test::PrivateX& x, const tw_test::TempHome& home) {
  platform::process::Command command{.argv = {PEMMA_EXE},
                                     .env_set = {{"DISPLAY", x.display()},
                                                 {"XDG_CONFIG_HOME", (home.path() / "c").string()},
                                                 {"XDG_DATA_HOME", (home.path() / "d").string()},
                                                 {"XDG_STATE_HOME", (home.path() / "s").string()},
                                                 {"XDG_RUNTIME_DIR", home.path().string()}},
                                     .env_unset = {"DBUS_SESSION_BUS_ADDRESS"}};
  auto child = platform::process::spawn_piped(command, false, false, false);
  if (!child) return std::nullopt;
  return std::move(*child);
}

void BM_PemmaIdle(benchmark::State& state) {
  const int scene = int(state.range(0));
  for (auto _ : state) {
    pemma_test::PemmaOnX pemma;
    if (!pemma.x.ok()) {
      state.SkipWithError("Xvfb did not start");
      return;
    }
    // At rest the running version was seen already (no notes are due); an
    // upgrade from an earlier version brings the what's-new notes.
    const std::string lastSeen = scene == 0 ? std::string(tarnwick_core::version::VERSION) : "0.0.1";
    pemma.writeDefaults(R"({"tuffetFeelsTheMac": false, "whatsNewLastVersion": ")" + lastSeen + "\"}");
    pemma.x.move(1500, 900);
    const auto began = std::chrono::steady_clock::now();
    if (!pemma.start()) {
      state.SkipWithError("pemma did not start");
      return;
    }
    // The greeting ends and the island rests by 7 s; the notes, due at 4 s
    // during the greeting, wait until 19 s, and are open by 24 s; their
    // island's line runs down from 28 s to 34 s.
    std::this_thread::sleep_until(began + (scene == 3 ? 36s : scene == 2 ? 24s : 7s));
    pemma_test::DrawnFrames frames(pemma.x.display(), pemma.island);
    Sample before = sample(pemma.pid, pemma.pid);
    const long shown = frames.over(10s);
    Sample after = sample(pemma.pid, pemma.pid);
    report(state, before, after, 10);
    state.counters["frames_per_s"] = double(shown) / 10;
  }
}
BENCHMARK(BM_PemmaIdle)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PemmaIdleDictation(benchmark::State& state) {
  tw_test::PrivateX x("1600x1000x24");
  tw_test::TempHome home;
  if (!x.ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  std::filesystem::create_directories(home.path() / "c" / "Pemma");
  std::ofstream(home.path() / "c" / "Pemma" / "defaults.json")
      << (state.range(0) ? R"({"flowDictationEnabled": true})" : R"({"flowDictationEnabled": false})");
  for (auto _ : state) {
    auto child = startPemma(x, home);
    if (!child) {
      state.SkipWithError("pemma did not start");
      return;
    }
    std::this_thread::sleep_for(7s);
    Sample before = sample(child->pid, child->pid);
    // The pointer wanders over the middle of the screen, away from the pill and the island.
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (int step = 0; std::chrono::steady_clock::now() < until; ++step) {
      x.move(300 + (step % 40) * 20, 400 + (step % 7) * 15);
      std::this_thread::sleep_for(50ms);
    }
    Sample after = sample(child->pid, child->pid);
    ::kill(child->pid, SIGTERM);
    ::waitpid(child->pid, nullptr, 0);
    report(state, before, after, 30);
  }
}
BENCHMARK(BM_PemmaIdleDictation)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

/// CPU seconds of this whole process so far (GL's worker threads too).
double processCpuSeconds() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void BM_BareWindow(benchmark::State& state) {
  tw_test::PrivateX x("1600x1000x24");
  if (!x.ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  ::setenv("DISPLAY", x.display().c_str(), 1);
  if (!glfwInit()) {
    state.SkipWithError("no GLFW");
    return;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  GLFWwindow* window = glfwCreateWindow(640, 200, "bare", nullptr, nullptr);
  if (window == nullptr) {
    glfwTerminate();
    state.SkipWithError("no window");
    return;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);
  ImGui::CreateContext();
  platform::window::gl_render::init();
  const int fps = int(state.range(0));
  long frames = 0;
  auto drawFrame = [&] {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {640, 200};
    io.DeltaTime = fps > 0 ? 1.0f / float(fps) : 0.1f;
    platform::window::gl_render::new_frame();
    ImGui::NewFrame();
    ImGui::Begin("bare");
    ImGui::Text("frame %ld", frames);
    ImGui::End();
    ImGui::Render();
    glClear(GL_COLOR_BUFFER_BIT);
    platform::window::gl_render::render(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    ++frames;
  };
  for (auto _ : state) {
    drawFrame();
    frames = 0;
    const double before = processCpuSeconds();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (fps > 0) {
        glfwWaitEventsTimeout(1.0 / fps);
        drawFrame();
      } else {
        glfwWaitEventsTimeout(1.0);  // a frame only for an event
      }
    }
    state.counters["cpu_percent"] = 100.0 * (processCpuSeconds() - before) / 10;
    state.counters["frames_per_s"] = double(frames) / 10;
  }
  platform::window::gl_render::shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
}
BENCHMARK(BM_BareWindow)->Arg(30)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PointerQueryAnchor(benchmark::State& state) {
  tw_test::PrivateX x("1600x1000x24");
  if (!x.ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  for (auto _ : state) {
    Display* d = XOpenDisplay(x.display().c_str());
    const pid_t self = ::getpid();
    const pid_t tid = pid_t(::gettid());
    Sample before = sample(self, tid);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      Window root = 0, child = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
      std::this_thread::sleep_for(125ms);
    }
    Sample after = sample(self, tid);
    XCloseDisplay(d);
    report(state, before, after, 10);
  }
}
BENCHMARK(BM_PointerQueryAnchor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
