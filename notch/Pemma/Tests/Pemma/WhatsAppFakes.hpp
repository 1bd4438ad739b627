#pragma once
// A fake WhatsApp gateway for tests: Python's http.server on 127.0.0.1
// answering each "METHOD /path" (query left out) from a table the test
// sets, in turn (the last answer repeats), and recording every request
// (method, path with query, headers in lower case, body) before it
// answers. An answer can also hang (no answer for 60 s), come slowly (after
// 5 s) or close the connection unanswered; a route nobody set answers 404. Bodies starting
// "b64:" are sent as the bytes they spell.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/process.hpp>
#include <platform/sha256.hpp>

#include "temp_home.hpp"

namespace pemma_test {

struct GatewayAnswer {
  int status = 200;
  std::string body = "{}";
  std::string fault;  ///< "", "hang", "slow" or "close"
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
        if a["fault"] == "slow":
            time.sleep(5)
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

// A zip made by Python: entries (name, text), "link:" names a symlink entry.
inline std::string makeZip(const std::filesystem::path& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, text] : entries) list.push_back({name, text});
  std::ofstream(dir / "entries.json") << list.dump();
  std::ofstream(dir / "zip.py") << R"PY(
import json, stat, sys, zipfile
entries = json.load(open(sys.argv[1]))
with zipfile.ZipFile(sys.argv[2], "w") as z:
    for name, text in entries:
        if name.startswith("link:"):
            info = zipfile.ZipInfo(name[5:])
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(info, text)
        else:
            info = zipfile.ZipInfo(name)
            info.external_attr = (stat.S_IFREG | 0o755) << 16
            z.writestr(info, text)
)PY";
  platform::process::Command zip;
  zip.argv = {"python3", (dir / "zip.py").string(), (dir / "entries.json").string(), (dir / "out.zip").string()};
  zip.timeout = std::chrono::seconds(60);
  auto done = platform::process::run(zip);
  if (!done || !done->ok()) return {};
  std::ifstream in(dir / "out.zip", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

/// A GitHub release on `server`: "/repos/o/r/releases/latest" lists the
/// archive (served through a redirect to `redirectTo`, by default
/// "/objects/archive") and checksums.txt (with `sum`, by default the zip's).
inline std::string bytesBody(const std::string& bytes);

inline void publishRelease(FakeGateway& server, const std::string& archiveName, const std::string& zip,
                           std::optional<std::string> sum = std::nullopt, std::string redirectTo = "") {
  using nlohmann::json;
  if (redirectTo.empty()) redirectTo = server.url() + "/objects/archive";
  const json release{{"tag_name", "v7.1.0"},
                     {"assets",
                      {{{"name", archiveName},
                        {"browser_download_url", server.url() + "/download/" + archiveName},
                        {"size", zip.size()}},
                       {{"name", "checksums.txt"}, {"browser_download_url", server.url() + "/download/checksums.txt"}}}}};
  server.route("GET", "/repos/o/r/releases/latest", 200, release.dump());
  server.route("GET", "/download/checksums.txt", 200,
               sum.value_or(platform::sha256::hex(zip)) + "  " + archiveName + "\n");
  server.route("GET", "/download/" + archiveName, {GatewayAnswer{302, "", "", {{"Location", redirectTo}}}});
  server.route("GET", "/objects/archive", 200, bytesBody(zip));
}

/// A temporary home whose settings start with no pill active, and the
/// program's state over them.
struct NoPillsState {
  tw_test::TempHome home;
  pemma::MainQueue queue;
  pemma::Defaults defaults{home.path() / "defaults.json", queue};
  bool noPills = [this] {
    defaults.setData("activeIntegrations", "[]");
    return true;
  }();
  pemma::AppState state{defaults};
};

/// A port on 127.0.0.1 that nobody listens on now.
inline std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

/// A body of the given bytes, for `GatewayAnswer::body`.
inline std::string bytesBody(const std::string& bytes) { return "b64:" + pemma::base64Encode(bytes); }

}  // namespace pemma_test
