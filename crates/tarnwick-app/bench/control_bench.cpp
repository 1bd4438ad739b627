// Speed of the computer-control screenshot, beside its anchor in the same
// program, on a private 1600x1000 X server showing a photo-like picture
// (smooth colour fields with grain, which PNG cannot squeeze much).
//
// - BM_Screenshot: one `screenshot` call over an open connection to
//   `tarnwick control mcp`, from the request written to the answer read
//   and parsed (the picture scaled to 1568x980, its PNG, base64 and the
//   JSON item included).
// - BM_ImportRoot: ImageMagick's `import -window root` writing a PNG of the
//   same screen, the tool people use for the same picture.
// Goal: BM_Screenshot at most 0.5 x BM_ImportRoot. The PNG's zlib level
// (capture::PNG_LEVEL) is the knob.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <platform/process.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <private_x.hpp>

namespace {

namespace fs = std::filesystem;

// A picture with gradients and grain as the root window's background.
void paint_photo(Display* d) {
  const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
  XImage* img = XCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, 0, nullptr, unsigned(w), unsigned(h), 32, 0);
  img->data = static_cast<char*>(std::malloc(std::size_t(img->bytes_per_line) * h));
  std::mt19937 grain(7);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double fx = x / double(w), fy = y / double(h);
      auto c = [&](double v) { return std::clamp(int(v * 255) + noise(grain), 0, 255); };
      const int r = c(0.5 + 0.5 * std::sin(fx * 7 + fy * 3)), g = c(0.5 + 0.4 * std::cos(fy * 9 - fx * 2)),
                b = c(fx * fy);
      XPutPixel(img, x, y, (unsigned long)(r << 16 | g << 8 | b));
    }
  Pixmap pm = XCreatePixmap(d, DefaultRootWindow(d), unsigned(w), unsigned(h), 24);
  GC gc = XCreateGC(d, pm, 0, nullptr);
  XPutImage(d, pm, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
  XSetWindowBackgroundPixmap(d, DefaultRootWindow(d), pm);
  XClearWindow(d, DefaultRootWindow(d));
  XFreeGC(d, gc);
  XDestroyImage(img);
  XSync(d, False);
}

struct World {
  tw_test::PrivateX x{"1600x1000x24"};
  fs::path dir = fs::temp_directory_path() / ("tw-control-bench-" + std::to_string(::getpid()));
  platform::process::Child server;
  std::string pending;
  int next_id = 1;

  World() {
    fs::create_directories(dir);
    if (!x.ok()) return;
    paint_photo(x.x());
    platform::process::Command c{.argv = {std::string(TW_BINARY_DIR) + "/crates/tarnwick-app/tarnwick", "control", "mcp",
                                          "--state-dir", (dir / "state").string()}};
    auto started = platform::process::spawn_piped(c, true, true, false);
    if (!started) return;
    server = *started;
    call(R"("method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}})");
  }
  ~World() {
    if (server.in >= 0) ::close(server.in);
    if (server.pid > 0) ::waitpid(server.pid, nullptr, 0);
    fs::remove_all(dir);
  }
  // Sends one request and reads its answer line.
  std::string call(const std::string& rest) {
    const std::string line = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(next_id++) + "," + rest + "}\n";
    platform::process::write_without_sigpipe(server.in, line.data(), line.size());
    char buf[1 << 16];
    for (;;) {
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        std::string answer = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return answer;
      }
      const ssize_t n = ::read(server.out, buf, sizeof buf);
      if (n <= 0) return {};
      pending.append(buf, std::size_t(n));
    }
  }
};

World& world() {
  static World w;
  return w;
}

void BM_Screenshot(benchmark::State& state) {
  World& w = world();
  if (!w.x.ok() || w.server.pid <= 0) return state.SkipWithError("no X server or no control server");
  std::size_t bytes = 0;
  for (auto _ : state) {
    const nlohmann::json answer = nlohmann::json::parse(w.call(R"("method":"tools/call","params":{"name":"screenshot"})"));
    const auto& data = answer["result"]["content"][0]["data"].get_ref<const std::string&>();
    bytes = data.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["base64_bytes"] = double(bytes);
}
BENCHMARK(BM_Screenshot)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_ImportRoot(benchmark::State& state) {
  World& w = world();
  if (!w.x.ok()) return state.SkipWithError("no X server");
  const std::string out = (w.dir / "root.png").string();
  for (auto _ : state) {
    platform::process::Command c{.argv = {"import", "-window", "root", out}};
    auto done = platform::process::run(c);
    if (!done || !done->ok()) return state.SkipWithError("import failed");
  }
}
BENCHMARK(BM_ImportRoot)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
