// The phone link's two costs a phone feels, each beside its anchor in the
// same run:
// - a phone connecting (TLS handshake, hello, welcome and a snapshot of 16
//   sessions with details) beside a bare handshake and one line each way
//   against `openssl s_server` holding the link's own certificate and key:
//   at most 1.5x;
// - a phone's Allow to the waiting relay's answer beside the same approval
//   allowed through the island's own screen event, plus one TLS line round
//   trip (ping, pong) to the link: at most 1.5x the sum.
// The phone is a small OpenSSL client on 127.0.0.1; the relay is the one the
// hook server writes, run as Claude Code runs it.

#include <Pemma/AndroidLink/AndroidLinkServer.hpp>
#include <Pemma/AndroidLink/AndroidLinkService.hpp>
#include <Pemma/Island/HookIsland.hpp>

#include <OlvaneKit/AndroidLink/AndroidLinkHub.hpp>
#include <OlvaneKit/AndroidLink/AndroidLinkIdentity.hpp>
#include <OlvaneKit/HookServer/AgentFiles.hpp>
#include <OlvaneKit/HookServer/HookServer.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <platform/process.hpp>

#include "OlvaneKit/HookTestSupport.hpp"

namespace {

// A phone whose link closed must not end the run.
const bool noSigpipe = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

using namespace pemma;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* TOKEN = "tok-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
// Used both to build the snapshot and to check the size of the one a phone receives.
constexpr int SESSIONS = 16;

// In fractional seconds, the unit benchmark's SetIterationTime() takes.
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Wall-clock time since the epoch, for the published snapshot. The measurements use the steady
// Clock instead, which does not jump when the system time is set.
std::uint64_t nowMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

/// A secret store in memory.
AndroidLinkSecretStore memoryStore() {
  // The map and its mutex are shared by the two functions below, so a value put by one is found by
  // the other, and both live as long as any copy of the store does.
  auto items = std::make_shared<std::map<std::string, std::string>>();
  auto lock = std::make_shared<std::mutex>();
  return {[items, lock](const std::string& a) -> std::expected<std::optional<std::string>, std::string> {
            std::lock_guard g(*lock);
            auto it = items->find(a);
            // A missing item is a success holding nothing, not an error.
            return it == items->end() ? std::nullopt : std::optional(it->second);
          },
          [items, lock](const std::string& a, const std::string& v) -> std::expected<void, std::string> {
            std::lock_guard g(*lock);
            (*items)[a] = v;
            return {};
          }};
}

// Made once, at first use, and shared by the Listener, the openssl server and the phone's default
// fingerprint. The two connection benchmarks therefore use the same certificate and key.
// DecisionRig does not use it: its service gets a memory store of its own.
const AndroidLinkIdentity& identity() {
  static const AndroidLinkIdentity made = *AndroidLinkIdentity::loadOrCreate(memoryStore());
  return made;
}

/// A phone: TLS over a non-blocking socket, reading whole lines.
class Phone {
 public:
  // One client context for the whole run, so setting it up is not paid for at each connection. No
  // earlier session is ever handed to a new connection, so each one makes a full handshake.
  static SSL_CTX* context() {
    static SSL_CTX* ctx = [] {
      SSL_CTX* c = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
      // OpenSSL's own chain check is off; connect() compares the certificate's fingerprint
      // instead.
      SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
      return c;
    }();
    return ctx;
  }
  ~Phone() { close(); }

  /// Connects and finishes the handshake with a server whose certificate
  /// has `fingerprint` (the link's own by default); false when any fails.
  bool connect(int port, const std::string& fingerprint = identity().fingerprint) {
    // The TCP connect still blocks; the socket becomes non-blocking only afterwards, so the
    // handshake and later reads and writes wait in poll() with a limit. After a failure the
    // descriptor and the SSL object stay in place until close() or the destructor releases them.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ssl_ = SSL_new(context());
    SSL_set_fd(ssl_, fd_);
    // SSL_connect() is called again whenever the socket is ready for what it asked for. The 10 s
    // limit applies to each wait, not to the handshake as a whole.
    for (;;) {
      const int r = SSL_connect(ssl_);
      if (r == 1) break;
      if (!wait(SSL_get_error(ssl_, r), 10000)) return false;
    }
    return SSL_get0_peer_certificate(ssl_) != nullptr && pinned(fingerprint);
  }
  // Adds the newline that ends a message. After an unfinished write the loop repeats the call with
  // the same pointer and length, as OpenSSL requires of a retried write.
  bool send(const std::string& line) {
    const std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
      std::size_t wrote = 0;
      const int r = SSL_write_ex(ssl_, data.data() + done, data.size() - done, &wrote);
      if (r == 1) {
        done += wrote;
        continue;
      }
      if (!wait(SSL_get_error(ssl_, r), 10000)) return false;
    }
    return true;
  }
  /// The next line within `ms`, or nothing (also at the end of the stream).
  std::optional<std::string> line(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      // Served from the buffer first, because one read may bring several lines. The rest stays for
      // the next call, which may then need no socket at all.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string out = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return out;
      }
      // 16 KiB is the most plain data one TLS record carries.
      char chunk[16384];
      std::size_t got = 0;
      // Reads before waiting: OpenSSL may already hold decrypted data that poll() on the socket
      // would not report.
      const int r = SSL_read_ex(ssl_, chunk, sizeof chunk, &got);
      if (r == 1) {
        buffer_.append(chunk, got);
        continue;
      }
      // What is left of the limit, cut to whole milliseconds. With `ms` 0 it comes out as 0 just
      // after the start, so line(0) takes what has arrived and returns at once; the decision
      // benchmark relies on this.
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      // The end of the stream is neither a want-read nor a want-write, so wait() refuses it and
      // the caller gets nothing without sitting out the limit.
      if (left < 0 || !wait(SSL_get_error(ssl_, r), left)) return std::nullopt;
    }
  }
  /// Reads until a line of `type` (within `ms`).
  std::optional<json> until(const std::string& type, int ms = 20000) {
    // Lines of another type are dropped, so calls must follow the order in which the link sends:
    // asking for "sessions" first would swallow the welcome. The limit covers the whole search,
    // and each line() gets what remains of it.
    const auto limit = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < limit) {
      auto l = line(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count()));
      if (!l) return std::nullopt;
      // Parsing without exceptions: a line that is not JSON gives a discarded value, which is not
      // an object and is passed over.
      auto j = json::parse(*l, nullptr, false);
      if (j.is_object() && j.value("type", "") == type) return j;
    }
    return std::nullopt;
  }
  /// Waits for the other end to close (within `ms`).
  void drainToEnd(int ms) {
    // The limit starts anew with each line received, so this ends when the stream closes or stays
    // silent for `ms`.
    while (line(ms)) {
    }
  }
  // May be called more than once, as it is when a benchmark closes the phone and the destructor
  // follows. SSL_free() leaves the descriptor open, since SSL_set_fd() does not hand over its
  // ownership, so it is closed separately.
  void close() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

 private:
  /// The certificate is the link's own (the pairing link's fingerprint).
  bool pinned(const std::string& fingerprint) {
    // Borrowed from the connection, so it is not freed here.
    X509* cert = SSL_get0_peer_certificate(ssl_);
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509() allocates the buffer itself, hence the OPENSSL_free()
    // below. The fingerprint is taken over these DER bytes.
    const int n = i2d_X509(cert, &der);
    if (n <= 0) return false;
    const std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return AndroidLinkIdentity::fingerprintOf(bytes) == fingerprint;
  }
  // True means the TLS call is worth repeating. A hang-up also wakes poll(); the repeated call
  // then reports it as an error that is refused here.
  bool wait(int error, int ms) {
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    else if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    else return false;
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

std::vector<AndroidSessionIn> sixteenSessions() {
  std::vector<AndroidSessionIn> out;
  for (int i = 0; i < SESSIONS; ++i) {
    AndroidSessionIn s;
    s.pillId = "pill-" + std::to_string(i);
    s.agent = i % 2 ? "Codex" : "Claude Code";
    s.state = "working";
    s.statusText = "Editing src/module_" + std::to_string(i) + ".cpp";
    s.steps = {"Reading the issue", "Planning the change", "Editing src/module_" + std::to_string(i) + ".cpp",
               "Running the tests"};
    // Counted from zero: step 2 of the 4 above is "Editing src/module_N.cpp", the same text as the
    // status.
    s.stepIndex = 2;
    s.stepCount = 4;
    s.project = "project-" + std::to_string(i);
    s.color = "#E07950";
    s.finalLine = "Wrote 3 files";
    out.push_back(std::move(s));
  }
  return out;
}

/// The link's listener on 127.0.0.1 with 16 sessions published.
struct Listener {
  std::shared_ptr<AndroidLinkHub> hub =
      std::make_shared<AndroidLinkHub>(AndroidLinkHost{[](const std::string&, bool) {},
                                                       [](const std::string&, const AndroidLinkPicks&) {}});
  std::unique_ptr<AndroidLinkServer> server;
  // -1 until the first report, 0 when the link reported that it is not ready, otherwise the port
  // it listens on. Callers therefore test for `<= 0`. Atomic, because the report may come from
  // another thread while the constructor polls.
  std::atomic<int> port{-1};

  // The order matters: the state callback is in place before start(), so the first report is not
  // missed, and the sessions are published before a phone can connect, so its first snapshot
  // already holds 16.
  Listener() {
    AndroidLinkServerOptions options;
    options.firstPort = 0;
    options.bindAddress = "127.0.0.1";
    server = std::make_unique<AndroidLinkServer>(
        hub, AndroidLinkFeatures{[] { return true; }, [] { return true; }, [] { return true; }}, "Bench Desk", TOKEN,
        options);
    server->onState = [this](const AndroidLinkServer::State& s) { port = s.ready ? s.port : 0; };
    hub->publish(sixteenSessions(), std::nullopt, nowMs());
    server->start(*androidLinkTLSContext(identity()), {});
    const auto limit = Clock::now() + 20s;
    while (port < 0 && Clock::now() < limit) std::this_thread::sleep_for(1ms);
  }
};

std::string hello() {
  return R"({"type":"hello","v":1,"token":")" + std::string(TOKEN) +
         R"(","device":"Pixel","caps":["details","answers","usage"]})";
}

// Times from before the TCP connect until the snapshot has been read and parsed. Building the
// listener and making the identity happen before the loop, and the goodbye comes after the clock
// has stopped.
void PhoneConnects(benchmark::State& state) {
  Listener link;
  if (link.port <= 0) {
    state.SkipWithError("the link did not listen");
    return;
  }
  for (auto _ : state) {
    Phone phone;
    const auto start = Clock::now();
    // The welcome is awaited before the sessions below, in the order the link sends them.
    if (!phone.connect(link.port) || !phone.send(hello()) || !phone.until("welcome")) {
      state.SkipWithError("the phone was not welcomed");
      return;
    }
    auto sessions = phone.until("sessions");
    const auto end = Clock::now();
    // Checked after the end time is taken, so the check itself is not measured.
    if (!sessions || (*sessions)["sessions"].size() != SESSIONS) {
      state.SkipWithError("no snapshot of 16 sessions");
      return;
    }
    state.SetIterationTime(seconds(start, end));
    // Say goodbye and let the link finish the connection before the next.
    phone.send(R"({"type":"bye"})");
    phone.drainToEnd(5000);
    phone.close();
    const auto limit = Clock::now() + 10s;
    while (link.server->connectionCount() > 0 && Clock::now() < limit) std::this_thread::sleep_for(200us);
  }
}
// Manual time, so that only what SetIterationTime() is given counts and the closing of each
// connection does not.
BENCHMARK(PhoneConnects)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(3);

/// `openssl s_server` with the link's certificate and key, reversing each
/// line it reads.
struct OpensslServer {
  tw_test::TempHome home;
  pid_t pid = -1;
  int port = 0;

  // Leaves `port` at 0 when the server could not be brought up; the benchmark reads that as
  // failure.
  OpensslServer() {
    const auto cert = home.path() / "cert.der";
    const auto key = home.path() / "key.pem";
    std::ofstream(cert, std::ios::binary) << identity().certificateDER;
    auto tls = androidLinkTLSContext(identity());
    if (!tls) return;
    FILE* f = std::fopen(key.c_str(), "w");
    // No cipher is given, so the key is written unencrypted and s_server has no passphrase to ask
    // for.
    PEM_write_PrivateKey(f, SSL_CTX_get0_privatekey(tls->get()), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    port = freePort();
    const std::string portText = std::to_string(port);
    pid = ::fork();
    // The child does nothing but redirect its streams and become openssl. If that fails it leaves
    // through _exit(), which skips the exit handlers and the stdio buffers copied from the parent.
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("openssl", "openssl", "s_server", "-accept", portText.c_str(), "-cert", cert.c_str(), "-certform",
               "DER", "-key", key.c_str(), "-rev", "-quiet", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once it accepts.
    const auto limit = Clock::now() + 20s;
    // The probe is a plain TCP connection closed at once, without a handshake. It is repeated
    // every 20 ms for at most 20 s.
    while (Clock::now() < limit) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(port));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(20ms);
    }
    // Marks the failure but keeps `pid`, so the destructor still ends the child.
    port = 0;
  }
  ~OpensslServer() {
    // `pid` stays -1 if the constructor returned early or fork() failed, and kill(-1) would signal
    // every process this user may signal. Waiting after the signal keeps the child from remaining
    // as a zombie.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Binding to port 0 lets the system choose, and getsockname() tells which port it chose. The
  // socket is closed again so that s_server can take the port.
  static int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
  }
};

// The anchor for PhoneConnects: the same client, certificate, key and hello line, but a server
// that only sends the line back reversed. What the link's own run costs beyond this is the link's
// work and its larger reply.
void BareHandshakeAndLineWithOpenssl(benchmark::State& state) {
  OpensslServer server;
  if (server.port == 0) {
    state.SkipWithError("openssl s_server did not start");
    return;
  }
  for (auto _ : state) {
    Phone phone;
    const auto start = Clock::now();
    if (!phone.connect(server.port) || !phone.send(hello())) {
      state.SkipWithError("no handshake with openssl s_server");
      return;
    }
    // Any line will do, as the reversed text is not compared.
    auto back = phone.line(10000);
    const auto end = Clock::now();
    if (!back) {
      state.SkipWithError("openssl s_server sent no line back");
      return;
    }
    state.SetIterationTime(seconds(start, end));
    phone.close();
  }
}
BENCHMARK(BareHandshakeAndLineWithOpenssl)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->Repetitions(3);

// ---- A decision reaching the waiting relay ----

const json permission = {{"hook_event_name", "PermissionRequest"}, {"session_id", "bench-s1"}, {"cwd", "/w/app"},
                         {"term_program", "tarnwick"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "make test"}}}};

/// The link's service over a real hook server, as the program wires them.
struct DecisionRig : test::StateRig {
  // Declared before the service, whose callbacks reach into it, and so destroyed after it.
  std::unique_ptr<HookServer> hooks;
  std::unique_ptr<AndroidLinkService> service;
  bool ok = false;

  // `ok` becomes true only at the end, when the link is running; a hook server that does not start
  // leaves it false, and the benchmarks then skip.
  DecisionRig() {
    hooks = std::make_unique<HookServer>(state, bus, timer, queue.poster(), HookServices{},
                                         [] { return PermissionSettings{}; });
    if (!hooks->start(home.path() / "Pemma")) return;
    AndroidLinkParts parts;
    parts.state = &state;
    // The service posts to a different queue from the hook server's, which is why pump() has to
    // run both.
    parts.queue = &mainQueue;
    parts.defaults = &defaults;
    parts.demoActive = [] { return false; };
    parts.waitingQuestions = [this] { return hooks->questions().entries; };
    parts.sendDecision = [this](const std::string& word, const std::string& id) { hooks->sendApprovalDecision(word, id); };
    parts.sendAnswers = [this](const json& answers, const std::string& id) { hooks->sendQuestionAnswers(answers, id); };
    parts.store = memoryStore();
    parts.lanAddress = [] { return std::optional<std::string>("192.168.7.9"); };
    parts.computerName = [] { return std::string("Bench Desk"); };
    parts.log = [](const std::string&) {};
    parts.serverOptions.firstPort = 0;
    parts.serverOptions.bindAddress = "127.0.0.1";
    service = std::make_unique<AndroidLinkService>(std::move(parts));
    service->start();
    // An error ends the wait early, so the second test is needed to tell running from failed.
    ok = pump([&] { return service->running() || service->error(); }) && service->running();
  }
  ~DecisionRig() { service.reset(); }

  /// Runs both main queues until `done` (within a generous limit).
  bool pump(const std::function<bool()>& done, double limit = 60) {
    const auto until = Clock::now() + std::chrono::duration<double>(limit);
    // The condition is tested before the queues run and runs on the calling thread, so it may read
    // the state without a lock.
    while (!done()) {
      if (Clock::now() > until) return false;
      queue.drain();
      mainQueue.runReady();
      // This pause bounds how finely a result is noticed. Both Allow benchmarks wait through
      // pump(), so it weighs on both alike.
      std::this_thread::sleep_for(50us);
    }
    return true;
  }
  // Takes the text from after "name=" up to the next "&": in "port=4711&fp=ab", "port" gives
  // "4711". For the last field find() returns npos, and substr() then simply runs to the end. A
  // missing link or field gives an empty string.
  std::string pairingField(const std::string& name) {
    const auto link = service->pairingLink().value_or("");
    const auto at = link.find(name + "=");
    if (at == std::string::npos) return "";
    const auto from = at + name.size() + 1;
    return link.substr(from, link.find('&', from) - from);
  }
  /// The relay as Claude Code runs it, in the background.
  std::future<platform::process::Output> relay() {
    // std::launch::async is needed: the relay blocks until the decision, while this thread must go
    // on pumping the queues that deliver it. A deferred task would never become ready in
    // answered(), which polls with wait_for(0s).
    return std::async(std::launch::async, [this] {
      platform::process::Command command;
      command.argv = {"/bin/sh", "-c", quotedRelayPath(home.path() / "Pemma" / "lk-hook")};
      command.stdin_data = permission.dump();
      command.cwd = home.path();
      // Longer than pump()'s 60 s, so the benchmark gives up before the relay is stopped.
      command.timeout = 150s;
      command.env_set = {{"TERM_PROGRAM", "tarnwick"}, {"HOME", home.path().string()}};
      // Taken out so that the terminal or agent session from which the benchmark is started does
      // not show through to the relay.
      command.env_unset = {"OLVANE_SOCKET", "ITERM_SESSION_ID", "TERM_SESSION_ID", "CLAUDE_CODE_ENTRYPOINT"};
      auto out = platform::process::run(command);
      // A relay that could not be run becomes an output with -1 and the error's text, so no
      // exception is needed to report it.
      return out ? *out : platform::process::Output{-1, 0, "", out.error().text()};
    });
  }
  // Waits for the relay process to finish, not just for its answer, so the measured time includes
  // its exit. get() empties the future, so this is called once for each relay.
  bool answered(std::future<platform::process::Output>& relayed) {
    if (!pump([&] { return relayed.wait_for(0s) == std::future_status::ready; })) return false;
    return relayed.get().out.find("\"allow\"") != std::string::npos;
  }
};

// Shared by both decision benchmarks and built at first use. It is never deleted, so its
// destructor does not run at exit.
DecisionRig& decisionRig() {
  static DecisionRig* rig = new DecisionRig;
  return *rig;
}

void PhoneAllowToRelay(benchmark::State& state) {
  DecisionRig& rig = decisionRig();
  Phone phone;
  // `ok` comes first because without a running link the port field may be empty, and std::stoi()
  // throws on that. The fingerprint comes from the pairing link, since this service's certificate
  // is not the one identity() returns.
  if (!rig.ok || !phone.connect(std::stoi(rig.pairingField("port")), rig.pairingField("fp")) ||
      !phone.send(R"({"type":"hello","v":1,"device":"Pixel","token":")" + rig.pairingField("token") +
                  R"(","caps":["details","answers","usage"]})") ||
      !phone.until("welcome")) {
    state.SkipWithError("the phone did not pair");
    return;
  }
  for (auto _ : state) {
    auto relayed = rig.relay();
    std::optional<json> approval;
    rig.pump([&] {
      // line(0) does not wait, so the queues keep turning while the approval makes its way from
      // the relay to the phone. If several approvals have arrived, the last one read is kept.
      while (auto l = phone.line(0)) {
        auto j = json::parse(*l, nullptr, false);
        if (j.is_object() && j.value("type", "") == "approval") approval = j;
      }
      return approval.has_value();
    });
    if (!approval) {
      state.SkipWithError("the phone saw no approval");
      return;
    }
    // Starts once the phone holds the approval, which leaves the start of the relay process out of
    // the time.
    const auto start = Clock::now();
    // The decision carries back the fingerprint from the approval line, which ties it to that
    // approval.
    phone.send(R"({"type":"decision","decision":"allow","fingerprint":")" +
               (*approval)["fingerprint"].get<std::string>() + R"("})");
    const bool ok = rig.answered(relayed);
    const auto end = Clock::now();
    if (!ok) {
      state.SkipWithError("the relay did not allow");
      return;
    }
    state.SetIterationTime(seconds(start, end));
    // Untimed. The next round must not begin while this approval is still pending, or it could be
    // taken for the new one.
    rig.pump([&] { return !rig.state.pendingApproval; });
  }
}
BENCHMARK(PhoneAllowToRelay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3);

// The anchor for PhoneAllowToRelay: the same rig, relay and end point, but the decision enters by
// the island's own screen event, without the phone or TLS.
void IslandAllowToRelay(benchmark::State& state) {
  DecisionRig& rig = decisionRig();
  if (!rig.ok) {
    state.SkipWithError("the link did not start");
    return;
  }
  for (auto _ : state) {
    auto relayed = rig.relay();
    // The clock starts when the island holds the approval, as the phone's run starts when the
    // phone does.
    if (!rig.pump([&] { return rig.state.pendingApproval.has_value(); })) {
      state.SkipWithError("the island saw no approval");
      return;
    }
    const auto start = Clock::now();
    answerAgent(*rig.hooks, ScreenEvent{ScreenEvent::Kind::approvalDecision, "allow", rig.state.pendingApproval->id});
    const bool ok = rig.answered(relayed);
    const auto end = Clock::now();
    if (!ok) {
      state.SkipWithError("the relay did not allow");
      return;
    }
    state.SetIterationTime(seconds(start, end));
    rig.pump([&] { return !rig.state.pendingApproval; });
  }
}
BENCHMARK(IslandAllowToRelay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3);

void TLSLineRoundTrip(benchmark::State& state) {
  Listener link;
  Phone phone;
  // Waiting for the sessions also reads past the welcome, so the first ping does not have the
  // opening lines to wade through.
  if (link.port <= 0 || !phone.connect(link.port) || !phone.send(hello()) || !phone.until("sessions")) {
    state.SkipWithError("the phone did not pair");
    return;
  }
  for (auto _ : state) {
    if (!phone.send(R"({"type":"ping"})") || !phone.until("pong")) {
      state.SkipWithError("no pong");
      return;
    }
  }
}
// Without manual time: the loop holds nothing but the round trip, so the library's own clock
// serves, and it also picks the number of iterations.
BENCHMARK(TLSLineRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace
