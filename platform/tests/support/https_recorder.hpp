#pragma once
// A local HTTPS server for tests that records what it is sent: Python's
// http.server on 127.0.0.1 behind a certificate made for the test (give
// `cert()` to the client as its trusted CA). Each request becomes
// request-<n>.json (method, path, headers in lower case, body) before the
// answer goes out; the answer is the status and body last set with `reply`.

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <platform/process.hpp>
#include "temp_home.hpp"

namespace tw_test {

/// A self-signed certificate for 127.0.0.1 (cert.pem, key.pem in `dir`),
/// valid for a day; false when openssl could not make it.
inline bool makeLoopbackCertificate(const std::filesystem::path& dir) {
  using namespace std::chrono_literals;
  platform::process::Command req;
  req.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "1", "-subj",
              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
  req.timeout = 60s;
  auto made = platform::process::run(req);
  return made && made->ok();
}

class HttpsRecorder {
 public:
  HttpsRecorder() {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    std::ofstream(dir_.path() / "server.py") << SCRIPT;
    reply(200, "{}");
    if (!makeLoopbackCertificate(dir_.path())) return;
    platform::process::Command serve;
    serve.argv = {"python3", (dir_.path() / "server.py").string(), dir_.path().string()};
    serve.cwd = dir_.path();
    auto pid = platform::process::spawn_detached(serve);
    if (!pid) return;
    pid_ = *pid;
    // The server writes its port once it listens (no wait gives up sooner
    // than 30 s: a loaded machine starts Python slowly).
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until && !fs::exists(dir_.path() / "port"))
      std::this_thread::sleep_for(20ms);
    std::ifstream in(dir_.path() / "port");
    in >> port_;
  }
  ~HttpsRecorder() {
    if (pid_ > 1) {
      platform::process::kill_group(pid_);
      ::waitpid(pid_, nullptr, 0);  // no zombie is left behind
    }
  }
  HttpsRecorder(const HttpsRecorder&) = delete;
  HttpsRecorder& operator=(const HttpsRecorder&) = delete;

  bool running() const { return pid_ > 1 && port_ > 0; }
  std::filesystem::path cert() const { return dir_.path() / "cert.pem"; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  /// What the following requests are answered with.
  void reply(int status, const std::string& body) {
    std::ofstream(dir_.path() / "reply.tmp") << status << "\n" << body;
    std::filesystem::rename(dir_.path() / "reply.tmp", dir_.path() / "reply");
  }
  /// Request `n` (from 0) as its JSON text, once answered; none when it
  /// never came.
  std::optional<std::string> request(int n) const {
    std::ifstream in(dir_.path() / ("request-" + std::to_string(n) + ".json"));
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

 private:
  static constexpr const char* SCRIPT = R"PY(
import http.server, json, os, ssl, sys
folder = sys.argv[1]
count = [0]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def answer(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        record = {"method": self.command, "path": self.path,
                  "headers": {k.lower(): v for k, v in self.headers.items()},
                  "body": body.decode("utf-8", "replace")}
        name = os.path.join(folder, "request-%d.json" % count[0])
        count[0] += 1
        with open(name + ".tmp", "w") as f:
            json.dump(record, f)
        os.rename(name + ".tmp", name)
        with open(os.path.join(folder, "reply")) as f:
            status, _, text = f.read().partition("\n")
        out = text.encode()
        self.send_response(int(status))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)
    do_GET = answer
    do_POST = answer
    do_PATCH = answer
    do_PUT = answer
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
)PY";

  tw_test::TempHome dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tw_test
