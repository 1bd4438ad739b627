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
// - BM_AccessibilityTree: one `accessibility_tree` call over the same
//   connection on a GTK 3 window of about 400 accessible nodes, walked
//   whole, through at-spi2-core's bus on the program's own session bus.
//   Its "nodes" counter is the count of node lines in the answer.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include <platform/desktop/control_grants.hpp>
#include <platform/process.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <platform/x11_names.hpp>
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

// A child ended with its process group when the benchmark ends.
struct Started {
  platform::process::Child child;
  explicit Started(platform::process::Child c) : child(c) {}
  Started(Started&& o) noexcept : child(std::exchange(o.child, {})) {}
  Started& operator=(Started&&) = delete;
  ~Started() {
    if (child.pid > 0) {
      ::kill(-child.pid, SIGTERM);
      ::waitpid(child.pid, nullptr, 0);
    }
  }
};

// A session bus of the program's own that starts no services by itself,
// set as the session bus of every child started after it.
std::optional<Started> private_bus(const fs::path& dir) {
  const fs::path config = dir / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  platform::process::Command c{.argv = {"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config.string()}};
  auto started = platform::process::spawn_piped(c, false, true, false);
  if (!started) return std::nullopt;
  Started bus{*started};
  std::string address;
  char ch = 0;
  while (::read(bus.child.out, &ch, 1) == 1 && ch != '\n') address += ch;
  if (address.empty()) return std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return bus;
}

struct World {
  tw_test::PrivateX x{"1600x1000x24"};
  fs::path dir = fs::temp_directory_path() / ("tw-control-bench-" + std::to_string(::getpid()));
  std::optional<Started> bus;
  std::optional<Started> atspi;
  platform::process::Child server;
  std::string pending;
  int next_id = 1;

  World() {
    fs::create_directories(dir);
    if (!x.ok()) return;
    paint_photo(x.x());
    // The accessibility bus runs from the start, as on a desktop, so the
    // server's connection to it is made once.
    if (auto made = private_bus(dir)) bus.emplace(std::move(*made));
    if (bus) {
      platform::process::Command launcher{.argv = {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}};
      if (auto started = platform::process::spawn_piped(launcher, false, false, false)) atspi.emplace(*started);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!platform::desktop::control_grants::atspi_bus() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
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
    atspi.reset();
    bus.reset();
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

// The node lines of a tree answer: every line after the first that is not
// the truncation line.
std::size_t node_lines(const std::string& tree) {
  std::size_t lines = 0;
  for (std::size_t at = tree.find('\n'); at != std::string::npos && at + 1 < tree.size(); at = tree.find('\n', at + 1))
    if (tree.compare(at + 1, std::string("… truncated").size(), "… truncated") != 0) ++lines;
  return lines;
}

void BM_AccessibilityTree(benchmark::State& state) {
  World& w = world();
  if (!w.x.ok() || w.server.pid <= 0) return state.SkipWithError("no X server or no control server");
  if (!w.atspi) return state.SkipWithError("the AT-SPI bus did not start (scripts/deps: at-spi2-core)");
  platform::process::Command gtk{
      .argv = {"/usr/bin/python3", std::string(TW_SOURCE_DIR) + "/crates/tarnwick-app/bench/control_tree_window.py"}};
  auto started = platform::process::spawn_piped(gtk, false, true, false);
  if (!started) return state.SkipWithError("the GTK program did not start (scripts/deps: python3-gi)");
  Started window{*started};
  std::string said;
  char ch = 0;
  while (said.find("ready") == std::string::npos && ::read(window.child.out, &ch, 1) == 1) said += ch;
  if (said.find("ready") == std::string::npos) return state.SkipWithError("the GTK window did not show");
  const std::string request =
      R"("method":"tools/call","params":{"name":"accessibility_tree","arguments":{"max_depth":20,"max_nodes":2000}})";
  // The window's accessible is registered a moment after it shows.
  std::string tree;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    const nlohmann::json answer = nlohmann::json::parse(w.call(request));
    tree = answer["result"]["content"][0]["text"].get<std::string>();
    if (tree.find("Button 98") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (tree.find("Button 98") == std::string::npos) return state.SkipWithError(("no tree of the window: " + tree).c_str());
  for (auto _ : state) {
    const nlohmann::json answer = nlohmann::json::parse(w.call(request));
    tree = answer["result"]["content"][0]["text"].get<std::string>();
    benchmark::DoNotOptimize(tree);
  }
  state.counters["nodes"] = double(node_lines(tree));
}
BENCHMARK(BM_AccessibilityTree)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
