/*
 * The constructor writes an embedded Python script and its input files into a private folder,
 * starts python3 on it and waits for the port file the script leaves there. From then on the two
 * processes share no memory and the class never calls the server over the network: the test side
 * writes faults and reads back requests and state through files in that folder, while the code
 * under test connects to host(). A constructor that fails throws nothing for a missing
 * certificate, process or port, so a test has to ask running() first. The destructor stops the
 * server.
 */
#pragma once
// A local stand-in for the Fly.io Machines API over HTTPS on 127.0.0.1: the
// calls the cloud machines make, with the answers' statuses and members
// (extra ones too), apps, volumes, addresses and machines kept between
// calls, and 404 for what is already gone. Every request is recorded with
// its Authorization header. A test can pin a fault on a route: a status
// and body, a dropped connection, or an answer that never comes. The
// secret TARNWICK_AUTHORIZED_KEY goes into `authorized_keys()` and the exec
// call prints `host_key_file()`, so a real sshd can stand behind it.

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <platform/process.hpp>
#include "https_recorder.hpp"
#include "temp_home.hpp"

namespace tw_test {

class FlyServer {
 public:
  // `token` is the text the server expects after "Bearer ", and `ip` is what each address
  // assignment answers. The early returns leave port_ at 0, so running() is false afterwards.
  explicit FlyServer(std::string token, std::string ip = "127.0.0.1") {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    // Each of these streams is a temporary, closed at the end of its own statement, so the files
    // are complete before the server starts.
    std::ofstream(dir_.path() / "server.py") << SCRIPT;
    // Written without a newline: the script compares "Bearer " plus the whole file with the
    // Authorization header, and a trailing newline would turn every token into a 401.
    std::ofstream(dir_.path() / "token") << token;
    std::ofstream(dir_.path() / "ip") << ip;
    // The handler reads this file on each request, before it looks at the token or the route, so
    // it has to exist before the first one arrives.
    std::ofstream(dir_.path() / "faults.json") << "{}";
    // The exec call opens this file anew each time and returns its text as stdout, so a key
    // written over it later shows in the next answer.
    std::ofstream(dir_.path() / "host_key.pub") << "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFakeHostKeyForTests root@machine\n";
    // The script loads cert.pem and key.pem before it announces its port, so they must be in the
    // folder before it is spawned.
    if (!makeLoopbackCertificate(dir_.path())) return;
    platform::process::Command serve;
    // The folder is the script's one argument, and it builds each of its file paths from it.
    serve.argv = {"python3", (dir_.path() / "server.py").string(), dir_.path().string()};
    serve.cwd = dir_.path();
    auto pid = platform::process::spawn_detached(serve);
    if (!pid) return;
    pid_ = *pid;
    // Polls every 20 ms for at most 30 seconds. The script renames port.tmp to "port" after its
    // socket is listening, so once the file exists the number in it is whole and a connection is
    // accepted or queued.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until && !fs::exists(dir_.path() / "port")) std::this_thread::sleep_for(20ms);
    // After a timeout there is no file to open and port_ stays 0, but pid_ is set, so the
    // destructor still stops the process.
    std::ifstream in(dir_.path() / "port");
    in >> port_;
  }
  ~FlyServer() {
    // Skips the -1 of a server that was never spawned. The bound also keeps out 0 and 1, since
    // kill() takes 0 for the caller's own group and -1 for every process it may signal.
    if (pid_ > 1) {
      // The kill comes before the wait because serve_forever() does not return by itself, and
      // waitpid() could block for good. The wait then reaps the child, so no zombie stays behind
      // in the test process.
      platform::process::kill_group(pid_);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // One object owns the process: a copy would kill and wait for the same pid a second time.
  FlyServer(const FlyServer&) = delete;
  FlyServer& operator=(const FlyServer&) = delete;

  // Tells how the start went, from values set in the constructor; a server that dies later still
  // counts as running here.
  bool running() const { return pid_ > 1 && port_ > 0; }
  std::filesystem::path cert() const { return dir_.path() / "cert.pem"; }
  // Host and port without a scheme. The script binds port 0, so the system picks a free port and
  // several servers can run side by side.
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Missing until a secrets call carries the key. Each such call rewrites the whole file, so it
  // holds the latest key alone, and deleting the app leaves it in place.
  std::filesystem::path authorized_keys() const { return dir_.path() / "authorized_keys"; }
  std::filesystem::path host_key_file() const { return dir_.path() / "host_key.pub"; }
  /// The answer of "METHOD /v1/path-prefix" from now on: a status and body,
  /// or {"hang": true} (never answers) or {"close": true} (drops the connection).
  void fault(const std::string& route, nlohmann::json answer) {
    // Faults add up, and the same route replaces its earlier answer. The script takes the first
    // match, and the JSON object is dumped with sorted keys, so "GET /v1/apps" wins over "GET
    // /v1/apps/x" for a path that fits both. A fault comes before the token check, and a hanging
    // one holds no lock, so other requests go on.
    faults_[route] = std::move(answer);
    std::ofstream(dir_.path() / "faults.tmp") << faults_.dump();
    // The rename swaps the file in one step, so a handler reading it at that moment gets the old
    // faults or the new ones, never half of them.
    std::filesystem::rename(dir_.path() / "faults.tmp", dir_.path() / "faults.json");
  }
  void clear_faults() {
    // Dropped here first, because fault() writes out whatever faults_ holds.
    faults_ = nlohmann::json::object();
    // Called for its write: the file becomes {"NONE": null}, and the script skips a null fault.
    fault("NONE", nullptr);
  }
  /// The requests so far: method, path, authorization ("" when none), body.
  std::vector<nlohmann::json> requests() const {
    // Requests are logged before faults and the token are looked at, so hung, dropped and refused
    // ones are here too. The path keeps its query string, and the body is text that a test must
    // parse itself.
    std::vector<nlohmann::json> out;
    // The server creates the log at its first request; before that the stream does not open and
    // the result is empty.
    std::ifstream in(dir_.path() / "requests.jsonl");
    // One JSON object per line: the script's json.dumps escapes newlines, so a body with line
    // breaks still takes one line.
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  /// The apps, volumes, addresses and machines that exist now.
  nlohmann::json world() const {
    // The server saves each change before it answers, so a client that has its answer finds the
    // effect here. A new machine is "started" here although the create call answers "created".
    std::ifstream in(dir_.path() / "world.json");
    // The script saves {"apps": {}} before it announces its port, so the file is missing only when
    // the server did not get that far.
    if (!in) return nlohmann::json::object();
    return nlohmann::json::parse(std::string((std::istreambuf_iterator<char>(in)), {}));
  }

 private:
  // The PY delimiter is needed because the script contains )" itself, as in "(US)". A request is
  // recorded, then matched against the faults, then answered if it asks for the regions, which
  // need no token; after that a wrong token gets 401 and the rest is routed under the lock.
  // "/v1/apps/x/volumes" splits into app "x" and rest "/volumes". The state lives in the script's
  // memory and world.json is written but never read back, so editing that file changes nothing in
  // the server.
  static constexpr const char* SCRIPT = R"PY(
import http.server, json, os, re, ssl, sys, threading, time, uuid
folder = sys.argv[1]
lock = threading.Lock()
world = {"apps": {}}
def read(name):
    with open(os.path.join(folder, name)) as f:
        return f.read()
def save():
    with open(os.path.join(folder, "world.tmp"), "w") as f:
        json.dump(world, f)
    os.rename(os.path.join(folder, "world.tmp"), os.path.join(folder, "world.json"))
REGIONS = {"Regions": [
  {"code": "iad", "name": "Ashburn, Virginia (US)", "latitude": 39.0, "longitude": -77.4, "gateway_available": True, "requires_paid_plan": False, "deprecated": False, "capacity": 100},
  {"code": "ams", "name": "Amsterdam, Netherlands", "latitude": 52.3, "longitude": 4.9, "gateway_available": True, "requires_paid_plan": False},
  {"code": "cdg", "name": "Paris, France", "latitude": 48.8, "longitude": 2.3, "gateway_available": True, "requires_paid_plan": False, "deprecated": False},
  {"code": "bos", "name": "Boston, Massachusetts (US)", "gateway_available": False, "requires_paid_plan": True, "deprecated": False},
  {"code": "old", "name": "Old region", "gateway_available": False, "requires_paid_plan": False, "deprecated": True}],
  "Nearest": "iad"}
def new_id(prefix=""):
    return prefix + uuid.uuid4().hex[:14]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def reply(self, status, body=None):
        out = b"" if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
        self.send_response(status)
        if body is not None:
            self.send_header("Content-Type", "application/json; charset=utf-8" if not isinstance(body, bytes) else "text/html")
        self.send_header("Fly-Request-Id", new_id())
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)
    def answer(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length) if length else b""
        auth = self.headers.get("Authorization", "")
        with lock:
            with open(os.path.join(folder, "requests.jsonl"), "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path, "authorization": auth,
                                    "content_type": self.headers.get("Content-Type", ""),
                                    "body": raw.decode("utf-8", "replace")}) + "\n")
        faults = json.loads(read("faults.json"))
        for route, fault in faults.items():
            method, _, prefix = route.partition(" ")
            if fault is not None and method == self.command and self.path.startswith(prefix):
                if fault.get("hang"):
                    time.sleep(600)
                    return
                if fault.get("close"):
                    self.close_connection = True
                    self.connection.shutdown(2)
                    return
                body = fault.get("body")
                self.reply(fault["status"], body.encode() if isinstance(body, str) else body)
                return
        path = self.path
        if self.command == "GET" and path == "/v1/platform/regions":
            return self.reply(200, REGIONS)
        if auth != "Bearer " + read("token"):
            return self.reply(401, {"error": "You must be authenticated to view this."})
        body = json.loads(raw) if raw else {}
        with lock:
            return self.route(path, body)
    def route(self, path, body):
        apps = world["apps"]
        if self.command == "GET" and path == "/v1/tokens/current":
            return self.reply(200, {"tokens": [{"organization": "Test Org", "org_slug": "test-org", "token_id": "tok_1",
                                                "kind": "org", "expires_at": "2027-12-28T00:00:00Z"}]})
        if self.command == "POST" and path == "/v1/apps":
            if body["name"] in apps:
                return self.reply(422, {"error": "Name has already been taken", "status": "name_taken"})
            apps[body["name"]] = {"org": body["org_slug"], "volumes": {}, "ips": [], "machines": {}, "secrets": {}}
            save()
            return self.reply(201)
        m = re.match(r"^/v1/apps/([a-z0-9-]+)(.*)$", path)
        if not m or m.group(1) not in apps:
            return self.reply(404, {"error": "Could not find App"})
        name, rest = m.group(1), m.group(2)
        app = apps[name]
        if self.command == "DELETE" and rest == "":
            del apps[name]
            save()
            return self.reply(202)
        if self.command == "POST" and rest == "/secrets":
            app["secrets"].update(body["values"])
            key = body["values"].get("TARNWICK_AUTHORIZED_KEY")
            if key is not None:
                with open(os.path.join(folder, "authorized_keys"), "w") as f:
                    f.write(key + "\n")
            save()
            return self.reply(200, {"version": len(app["secrets"]) + 2, "secrets": [{"name": k} for k in app["secrets"]]})
        if self.command == "POST" and rest == "/volumes":
            vid = new_id("vol_")
            app["volumes"][vid] = body
            save()
            return self.reply(200, {"id": vid, "name": body["name"], "state": "created", "size_gb": body["size_gb"],
                                    "region": body["region"], "encrypted": True, "attached_machine_id": None})
        m2 = re.match(r"^/volumes/([A-Za-z0-9_]+)$", rest)
        if self.command == "DELETE" and m2:
            if m2.group(1) not in app["volumes"]:
                return self.reply(404, {"error": "volume not found"})
            del app["volumes"][m2.group(1)]
            save()
            return self.reply(200, {"id": m2.group(1), "state": "pending_destroy"})
        if self.command == "POST" and rest == "/ip_assignments":
            ip = read("ip")
            app["ips"].append(ip)
            save()
            return self.reply(200, {"ip": ip, "region": "global", "service_name": "", "shared": False,
                                    "created_at": "2026-12-28T08:00:00Z"})
        m2 = re.match(r"^/ip_assignments/(.+)$", rest)
        if self.command == "DELETE" and m2:
            if m2.group(1) not in app["ips"]:
                return self.reply(404, {"error": "ip not found"})
            app["ips"].remove(m2.group(1))
            save()
            return self.reply(204)
        if self.command == "POST" and rest == "/machines":
            mid = new_id()
            app["machines"][mid] = {"state": "started", "config": body["config"]}
            save()
            return self.reply(200, {"id": mid, "name": "machine-" + mid, "state": "created", "region": body["region"],
                                    "instance_id": new_id(), "private_ip": "fdaa::3", "config": body["config"]})
        m2 = re.match(r"^/machines/([A-Za-z0-9_]+)(.*)$", rest)
        if not m2 or m2.group(1) not in app["machines"]:
            return self.reply(404, {"error": "machine not found"})
        mid, tail = m2.group(1), m2.group(2)
        machine = app["machines"][mid]
        if self.command == "GET" and tail.startswith("/wait?state=started"):
            return self.reply(200, {"ok": machine["state"] == "started"})
        if self.command == "POST" and tail == "/exec":
            with open(os.path.join(folder, "host_key.pub")) as f:
                return self.reply(200, {"stdout": f.read(), "stderr": "", "exit_code": 0, "exit_signal": 0})
        if self.command == "POST" and tail == "/start":
            previous = machine["state"]
            machine["state"] = "started"
            save()
            return self.reply(200, {"previous_state": previous, "migrated": False, "new_host": ""})
        if self.command == "POST" and tail == "/stop":
            machine["state"] = "stopped"
            save()
            return self.reply(200, {"ok": True})
        if self.command == "DELETE" and tail == "?force=true":
            del app["machines"][mid]
            save()
            return self.reply(200, {"ok": True})
        return self.reply(404, {"error": "not found"})
    do_GET = answer
    do_POST = answer
    do_DELETE = answer
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
save()
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
)PY";

  // Declared first and so destroyed last, after the destructor's body has stopped the process that
  // works in it.
  tw_test::TempHome dir_;
  // The full set behind faults.json, kept here because each fault() call rewrites the whole file.
  nlohmann::json faults_ = nlohmann::json::object();
  int port_ = 0;
  // Stays -1 when the certificate or the spawn fails, which tells the destructor there is nothing
  // to stop.
  pid_t pid_ = -1;
};

}  // namespace tw_test
