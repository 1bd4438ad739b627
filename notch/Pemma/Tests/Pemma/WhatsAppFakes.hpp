#pragma once
// A fake WhatsApp gateway for tests: Python's http.server on 127.0.0.1
// answering each "METHOD /path" (query left out) from a table the test
// sets, in turn (the last answer repeats), and recording every request
// (method, path with query, headers in lower case, body) before it
// answers. An answer can also hang (no answer for 60 s) or close the
// connection unanswered; a route nobody set answers 404. Bodies starting
// "b64:" are sent as the bytes they spell.

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Defaults.hpp>
#include <platform/process.hpp>

#include "temp_home.hpp"

namespace pemma_test {

struct GatewayAnswer {
  int status = 200;
  std::string body = "{}";
  std::string fault;  ///< "", "hang" or "close"
  std::map<std::string, std::string> headers;
};

class FakeGateway {
 public:
  FakeGateway() {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    std::ofstream(dir_.path() / "gateway.py") << SCRIPT;
    writeRoutes();
    platform::process::Command serve;
    serve.argv = {"python3", (dir_.path() / "gateway.py").string(), dir_.path().string()};
    serve.cwd = dir_.path();
    auto pid = platform::process::spawn_detached(serve);
    if (!pid) return;
    pid_ = *pid;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until && !fs::exists(dir_.path() / "port"))
      std::this_thread::sleep_for(20ms);
    std::ifstream in(dir_.path() / "port");
    in >> port_;
  }
  ~FakeGateway() {
    if (pid_ > 1) {
      platform::process::kill_group(pid_);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  bool running() const { return pid_ > 1 && port_ > 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  /// The answers to "METHOD /path", in turn.
  void route(const std::string& method, const std::string& path, std::vector<GatewayAnswer> answers) {
    routes_[method + " " + path] = std::move(answers);
    writeRoutes();
  }
  void route(const std::string& method, const std::string& path, int status, const std::string& body) {
    route(method, path, {GatewayAnswer{status, body, "", {}}});
  }
  /// Every request answered (or being answered) so far, in order.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_.path() / "requests.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
  }
  /// The requests to one path (query left out), in order.
  std::vector<nlohmann::json> requestsTo(const std::string& method, const std::string& path) const {
    std::vector<nlohmann::json> out;
    for (auto& r : requests()) {
      const std::string full = r.value("path", "");
      if (r.value("method", "") == method && full.substr(0, full.find('?')) == path) out.push_back(r);
    }
    return out;
  }

 private:
  void writeRoutes() {
    nlohmann::json table = nlohmann::json::object();
    for (const auto& [key, answers] : routes_) {
      auto& list = table[key] = nlohmann::json::array();
      for (const auto& a : answers)
        list.push_back({{"status", a.status}, {"body", a.body}, {"fault", a.fault}, {"headers", a.headers}});
    }
    std::ofstream(dir_.path() / "routes.tmp") << table.dump();
    std::filesystem::rename(dir_.path() / "routes.tmp", dir_.path() / "routes.json");
  }

  static constexpr const char* SCRIPT = R"PY(
import base64, http.server, json, os, sys, threading, time
folder = sys.argv[1]
turns = {}
lock = threading.Lock()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def answer(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        record = {"method": self.command, "path": self.path,
                  "headers": {k.lower(): v for k, v in self.headers.items()},
                  "body": body.decode("utf-8", "replace")}
        with lock:
            with open(os.path.join(folder, "requests.jsonl"), "a") as f:
                f.write(json.dumps(record) + "\n")
            with open(os.path.join(folder, "routes.json")) as f:
                routes = json.load(f)
            key = self.command + " " + self.path.split("?")[0]
            answers = routes.get(key)
            if answers:
                n = turns.get(key, 0)
                turns[key] = n + 1
                a = answers[min(n, len(answers) - 1)]
            else:
                a = {"status": 404, "body": '{"code":"NOT_FOUND","message":"no route"}', "fault": "", "headers": {}}
        if a["fault"] == "hang":
            time.sleep(60)
            return
        if a["fault"] == "close":
            self.close_connection = True
            return
        text = a["body"]
        out = base64.b64decode(text[4:]) if text.startswith("b64:") else text.encode()
        self.send_response(int(a["status"]))
        if "Content-Type" not in a["headers"]:
            self.send_header("Content-Type", "application/json")
        for k, v in a["headers"].items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)
    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = answer
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
)PY";

  tw_test::TempHome dir_;
  std::map<std::string, std::vector<GatewayAnswer>> routes_;
  int port_ = 0;
  pid_t pid_ = -1;
};

/// A body of the given bytes, for `GatewayAnswer::body`.
inline std::string bytesBody(const std::string& bytes) { return "b64:" + pemma::base64Encode(bytes); }

}  // namespace pemma_test
