// A new Spotify item reaching the island: from the client's Next (its
// PropertiesChanged) to the controller's track and cover published, the
// cover never seen before (no cache) and fetched from a local HTTPS server
// that stands in for Spotify's image host. Beside it, the same news read by
// `playerctl --player=spotify --follow metadata title` printing the title,
// then `curl --cacert` of the cover. The client is the scripted stand-in on
// a private session bus. The goal: the controller within 1.3x of the pair.

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/Music/SpotifyController.hpp>
#include <platform/process.hpp>

#include "RoutesServer.hpp"
#include "StandInPlayer.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Fresh items the run may ask for (the routes the server knows).
constexpr int ITEMS = 500;

/// The stand-in's id of its n-th fresh item: n in base 62, 22 digits.
std::string freshId(int n) {
  static constexpr char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string id(22, '0');
  for (int i = 21; i >= 0 && n > 0; --i, n /= 62) id[std::size_t(i)] = DIGITS[n % 62];
  return id;
}
std::string coverPath(int n) { return fmt::format("/image/ab67616d0000b273{:024x}", n); }

/// The private bus, the stand-in client in its "fresh" mode, the image host.
struct Rig {
  tw_test::TempHome home;
  pemma_test::RoutesServer server{{"i.scdn.co", "open.spotify.com"}, "Spotify Test CA"};
  pid_t daemon = -1;
  std::unique_ptr<pemma_test::StandInClient> client;
  GDBusConnection* caller = nullptr;  ///< the test's own line to the client
  int next = 0;                       ///< the last fresh item asked for
  std::string error;

  Rig() {
    if (!server.running()) {
      error = "the image server did not start";
      return;
    }
    platform::process::Command cover{.argv = {"/usr/bin/convert", "-size", "640x640", "gradient:#1DB954-#0E0F11",
                                              (server.folder() / "cover.jpg").string()},
                                     .timeout = 60s};
    if (auto r = platform::process::run(cover); !r || !r->ok()) {
      error = "no cover picture";
      return;
    }
    for (int n = 1; n <= ITEMS; ++n) server.config["routes"][coverPath(n)] = {{"file", "cover.jpg"}, {"type", "image/jpeg"}};
    server.write();
    if (!startBus()) return;
    client = std::make_unique<pemma_test::StandInClient>(home.path() / "client.log", "fresh");
    for (int i = 0; i < 2000 && !client->saw("owned"); ++i) std::this_thread::sleep_for(5ms);
    if (!client->saw("owned")) error = "the stand-in client did not take its name";
    GError* e = nullptr;
    caller = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (e) {
      error = e->message;
      g_error_free(e);
    }
  }
  ~Rig() {
    if (caller) g_object_unref(caller);
    client.reset();
    if (daemon > 0) ::kill(daemon, SIGTERM);
  }

  /// A bus of this run's own that starts no services; its address becomes
  /// the session bus of everything after it.
  bool startBus() {
    const fs::path config = home.path() / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    auto r = platform::process::run({.argv = {"dbus-daemon", "--config-file=" + config.string(), "--fork",
                                              "--print-address=1", "--print-pid=1"},
                                     .timeout = 20s});
    if (!r || !r->ok()) {
      error = "dbus-daemon did not start";
      return false;
    }
    const std::string& out = r->out;
    const auto line = out.find('\n');
    ::setenv("DBUS_SESSION_BUS_ADDRESS", out.substr(0, line).c_str(), 1);
    daemon = pid_t(std::atoi(out.c_str() + line + 1));
    return true;
  }

  /// Asks the client for its next item and answers that item's number.
  int skip() {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(caller, pemma::SPOTIFY_BUS_NAME, "/org/mpris/MediaPlayer2",
                                              "org.mpris.MediaPlayer2.Player", "Next", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    if (r) g_variant_unref(r);
    if (e) {
      error = e->message;
      g_error_free(e);
      return -1;
    }
    return ++next;
  }
  bool exhausted() const { return next >= ITEMS - 1; }
};

Rig& rig() {
  static Rig r;
  return r;
}

void BM_PemmaNewTrackWithCover(benchmark::State& st) {
  Rig& r = rig();
  if (!r.error.empty()) return st.SkipWithError(r.error.c_str());
  ::setenv("PEMMA_SPOTIFY_CONNECT_TO", r.server.connectTo().c_str(), 1);
  ::setenv("PEMMA_SPOTIFY_CA_FILE", r.server.caFile().c_str(), 1);
  tw_test::TempHome home;
  pemma::MainQueue queue;
  pemma::Defaults defaults{home.path() / "defaults.json", queue};
  // The user has let Pemma talk to the client: its news bring a full read.
  defaults.setBool(pemma::SPOTIFY_GRANTED_KEY, true);
  pemma::AppState state{defaults};
  pemma::Bus bus;
  state.tasks.push_back(pemma::AgentTask{.id = std::string(pemma::SPOTIFY_PILL_ID), .name = "Spotify", .color = "#1DB954"});
  state.setActiveIntegrations({std::string(pemma::SPOTIFY_PILL_ID)});
  pemma::SpotifyController spotify(state, defaults, bus, queue);
  const auto serveUntil = [&](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      queue.runReady();
      if (done()) return true;
      std::this_thread::sleep_for(100us);
    }
    return false;
  };
  if (!serveUntil([&] { return spotify.ready() && spotify.isRunning(); }))
    return st.SkipWithError("the controller never saw the client");
  for (auto _ : st) {
    if (r.exhausted()) return st.SkipWithError("out of fresh items");
    const int n = r.skip();
    if (n < 0) return st.SkipWithError(r.error.c_str());
    const std::string id = "spotify:track:" + freshId(n);
    if (!serveUntil([&] { return spotify.track && spotify.track->id == id && spotify.artwork != nullptr; }))
      return st.SkipWithError("the item or its cover never came");
  }
  st.counters["coverWidth"] = spotify.artwork ? double(spotify.artwork->width) : 0;
  ::unsetenv("PEMMA_SPOTIFY_CONNECT_TO");
  ::unsetenv("PEMMA_SPOTIFY_CA_FILE");
}
BENCHMARK(BM_PemmaNewTrackWithCover)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40)->Repetitions(5);

/// playerctl following the titles, its output read line by line.
struct Follower {
  platform::process::Child child;
  std::string buffer;
  bool ok = false;
  Follower() {
    auto c = platform::process::spawn_piped(
        {.argv = {"playerctl", "--player=spotify", "--follow", "metadata", "title"}}, false, true, false);
    if (c) child = *c, ok = true;
  }
  ~Follower() {
    if (!ok) return;
    platform::process::kill_group(child.pid);
    ::waitpid(child.pid, nullptr, 0);
    ::close(child.out);
  }
  /// Reads until a line equal to `want`; false on end of output or after 30 s.
  bool until(const std::string& want) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      for (auto at = buffer.find('\n'); at != std::string::npos; at = buffer.find('\n')) {
        const std::string line = buffer.substr(0, at);
        buffer.erase(0, at + 1);
        if (line == want) return true;
      }
      if (std::chrono::steady_clock::now() > limit) return false;
      pollfd p{child.out, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(child.out, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer.append(chunk, std::size_t(got));
    }
  }
};

void BM_PlayerctlTitleThenCurlCover(benchmark::State& st) {
  Rig& r = rig();
  if (!r.error.empty()) return st.SkipWithError(r.error.c_str());
  Follower follower;
  if (!follower.ok) return st.SkipWithError("playerctl did not start");
  // playerctl prints the item playing when it starts: read past it.
  {
    const int n = r.skip();
    if (n < 0 || !follower.until(fmt::format("Fresh {}", n))) return st.SkipWithError("playerctl printed nothing");
  }
  const std::string connectTo = "i.scdn.co:443:" + r.server.connectTo();
  for (auto _ : st) {
    if (r.exhausted()) return st.SkipWithError("out of fresh items");
    const int n = r.skip();
    if (n < 0) return st.SkipWithError(r.error.c_str());
    if (!follower.until(fmt::format("Fresh {}", n))) return st.SkipWithError("playerctl missed the item");
    auto got = platform::process::run({.argv = {"curl", "-sf", "--cacert", r.server.caFile().string(), "--connect-to",
                                                connectTo, "-o", "/dev/null", "https://i.scdn.co" + coverPath(n)},
                                       .timeout = 30s});
    if (!got || !got->ok()) return st.SkipWithError("curl did not fetch the cover");
  }
}
BENCHMARK(BM_PlayerctlTitleThenCurlCover)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40)->Repetitions(5);

}  // namespace
