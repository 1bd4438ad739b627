#pragma once
// A stand-in for the Android phone in the phone link's tests: Python's ssl
// module on 127.0.0.1 that pins the certificate fingerprint of the pairing
// link, sends the lines the test gives it and reports every line it reads.
// The test talks to it over its standard streams: commands in, events out
// ("connected TLSv1.3", "line {...}", "closed", "pin-mismatch <fp>",
// "handshake-failed <why>").

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include <platform/process.hpp>

namespace pemma::test {

inline constexpr const char* PHONE_SCRIPT = R"PY(
import hashlib, os, select, socket, ssl, sys
host, port, fp, version, paused = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5] == "paused"
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
if version == "1.2":
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
elif version == "1.3":
    ctx.minimum_version = ssl.TLSVersion.TLSv1_3
raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
if paused:
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
raw.settimeout(120)
try:
    raw.connect((host, port))
    s = ctx.wrap_socket(raw)
except Exception as e:
    print("handshake-failed", e, flush=True)
    sys.exit(0)
got = hashlib.sha256(s.getpeercert(binary_form=True)).hexdigest()
if got != fp:
    print("pin-mismatch", got, flush=True)
    sys.exit(0)
print("connected", s.version(), flush=True)
# One thread: an SSL socket must not be read and written at the same time.
s.setblocking(False)
reading, stdin_open, received, commands = not paused, True, b"", b""
def run(command):
    global reading
    word, _, rest = command.partition(" ")
    data = rest.encode() + b"\n" if word == "send" else bytes.fromhex(rest) if word == "raw" else None
    if word == "read":
        reading = True
    if data is None:
        return
    s.setblocking(True)
    try:
        s.sendall(data)
    except Exception as e:
        print("send-failed", e, flush=True)
    s.setblocking(False)
while reading or stdin_open:
    watched = ([s] if reading else []) + ([0] if stdin_open else [])
    ready = [s] if reading and s.pending() else select.select(watched, [], [], 600)[0]
    if 0 in ready:
        data = os.read(0, 65536)
        stdin_open = bool(data)
        commands += data
        while b"\n" in commands:
            line, commands = commands.split(b"\n", 1)
            run(line.decode())
    if reading and s in ready:
        try:
            data = s.recv(65536)
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
            continue
        except Exception:
            data = b""
        if not data:
            print("closed", flush=True)
            reading = False
            break
        received += data
        while b"\n" in received:
            line, received = received.split(b"\n", 1)
            print("line", line.decode(), flush=True)
select.select([], [], [], 600)
)PY";

/// The fields of a pairing link ("port", "fp", "token", ...).
inline std::map<std::string, std::string> pairingFields(const std::string& link) {
  std::map<std::string, std::string> fields;
  const std::regex field("[?&]([a-z]+)=([^&]*)");
  for (auto it = std::sregex_iterator(link.begin(), link.end(), field); it != std::sregex_iterator(); ++it)
    fields[(*it)[1]] = (*it)[2];
  return fields;
}

/// What the phone's camera reads from the QR codes of a picture: zbarimg's
/// texts, one per line (empty when it finds none).
inline std::string scannedQR(const std::filesystem::path& png) {
  platform::process::Command c;
  c.argv = {"zbarimg", "--raw", "-q", png.string()};
  c.timeout = std::chrono::seconds(60);
  const auto out = platform::process::run(c);
  if (!out) return "zbarimg: " + out.error().text();
  std::string text = out->out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

/// Claude Code's AskUserQuestion as its hook hands it over: one question,
/// "Which database?", to be answered "SQLite" or "Postgres".
inline nlohmann::json databaseQuestion(const std::string& session, const std::string& cwd) {
  using nlohmann::json;
  return {{"hook_event_name", "PreToolUse"},
          {"session_id", session},
          {"cwd", cwd},
          {"tool_name", "AskUserQuestion"},
          {"tool_input",
           {{"questions", json::array({{{"question", "Which database?"},
                                        {"header", "DB"},
                                        {"options", json::array({{{"label", "SQLite"}}, {{"label", "Postgres"}}})},
                                        {"multiSelect", false}}})}}}};
}

class AndroidPhone {
 public:
  AndroidPhone(int port, const std::string& fingerprint, const std::string& tls = "", bool paused = false) {
    // As Pemma's main does: the link's write to a phone that has just gone
    // is an error it handles, not a signal that ends the program.
    std::signal(SIGPIPE, SIG_IGN);
    platform::process::Command c;
    c.argv = {"python3", "-u", "-c", PHONE_SCRIPT, "127.0.0.1", std::to_string(port), fingerprint,
              tls.empty() ? "any" : tls, paused ? "paused" : "reading"};
    if (auto child = platform::process::spawn_piped(c, true, true, false)) child_ = *child;
  }
  ~AndroidPhone() {
    if (child_.pid > 1) {
      platform::process::kill_group(child_.pid);
      waitpid(child_.pid, nullptr, 0);
    }
    if (child_.in >= 0) ::close(child_.in);
    if (child_.out >= 0) ::close(child_.out);
  }
  AndroidPhone(const AndroidPhone&) = delete;
  AndroidPhone& operator=(const AndroidPhone&) = delete;

  /// The next event, or nothing when none came within `seconds`.
  std::optional<std::string> event(double seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string e = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (getenv("PHONE_DEBUG")) fprintf(stderr, "phone: %.200s\n", e.c_str());
        return e;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || child_.out < 0) return std::nullopt;
      pollfd p{child_.out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[1 << 16];
      const ssize_t n = ::read(child_.out, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  /// Waits for the handshake: "connected TLSv1.x", or what went wrong.
  std::string connect() { return event().value_or("no answer"); }
  /// The next line the phone read, parsed; nothing when the connection
  /// closed (then `closed()` is true) or nothing came.
  std::optional<nlohmann::json> line(double seconds = 60) {
    const auto e = event(seconds);
    if (!e) return std::nullopt;
    if (*e == "closed") {
      closed_ = true;
      return std::nullopt;
    }
    if (e->rfind("line ", 0) == 0) return nlohmann::json::parse(e->substr(5));
    return std::nullopt;
  }
  /// Skips lines until the connection closes; false when it stays open.
  bool waitClosed(double seconds = 60) {
    while (!closed_) {
      const auto e = event(seconds);
      if (!e) return false;
      if (*e == "closed") closed_ = true;
    }
    return true;
  }
  bool closed() const { return closed_; }

  void send(const std::string& text) { command("send " + text); }
  void sendRaw(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex += digits[c >> 4], hex += digits[c & 15];
    command("raw " + hex);
  }
  void startReading() { command("read"); }

 private:
  void command(const std::string& text) {
    const std::string line = text + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t n = platform::process::write_without_sigpipe(child_.in, line.data() + sent, line.size() - sent);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  platform::process::Child child_;
  std::string buffer_;
  bool closed_ = false;
};

}  // namespace pemma::test
