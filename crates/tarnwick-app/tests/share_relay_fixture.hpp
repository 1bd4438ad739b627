/*
 * Runs a small HTTPS server as a child process and steers it through files in a temporary folder.
 * The constructor writes the script, an empty fault and the certificate, starts Python and waits
 * for the file in which the server reports its port. A test then checks running() and calls use(),
 * which hands the address and the certificate to the program through environment variables. The
 * server reads the fault file again for each request, and the tests read its log and blobs
 * straight from the folder. The destructor stops the process before the folder's own object is
 * destroyed.
 */
#pragma once
// A local share relay for tests: Python's http.server on 127.0.0.1 behind a
// certificate made for the test, speaking the relay's wire format (the
// envelope, the seven error codes, reserved sizes, numbered parts, the blob
// by its size, owner tokens). A fault set with `fault` changes its answers;
// every request is logged to requests.log as one JSON line.

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <platform/process.hpp>
#include "https_recorder.hpp"
#include "temp_home.hpp"

namespace share_test {

class ShareRelay {
 public:
  // The part size, 5 MiB by default, is what the server tells a client that creates a share. A
  // small one makes a short blob travel in several parts: with 10, a blob of 25 bytes goes as 10,
  // 10 and 5.
  explicit ShareRelay(std::uint64_t part_size = 5242880) {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    std::ofstream(dir_.path() / "relay.py") << SCRIPT;
    // The fault file has to exist before the first request, because the script opens it each time
    // with no fallback.
    fault("");
    // A failed step returns early and throws nothing. The port then stays 0, so running() is
    // false, and a test has to ask it before it goes on.
    if (!tw_test::makeLoopbackCertificate(dir_.path())) return;
    platform::process::Command serve;
    // The order is fixed by the script, which reads the folder as its first argument and the part
    // size as its second.
    serve.argv = {"/usr/bin/python3", (dir_.path() / "relay.py").string(), dir_.path().string(), std::to_string(part_size)};
    serve.cwd = dir_.path();
    auto pid = platform::process::spawn_detached(serve);
    if (!pid) return;
    pid_ = *pid;
    // The port file doubles as the sign that the server is ready: the script writes it after the
    // socket is bound and wrapped in TLS. If it does not appear within 30 seconds, the read below
    // fails and the port stays 0.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until && !fs::exists(dir_.path() / "port")) std::this_thread::sleep_for(20ms);
    std::ifstream in(dir_.path() / "port");
    in >> port_;
  }
  ~ShareRelay() {
    // The id is -1 when nothing was started, and group signals give 0 and 1 special meanings, so
    // only a greater id is killed. The wait afterwards collects the child, which would otherwise
    // stay as a zombie.
    if (pid_ > 1) {
      platform::process::kill_group(pid_);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would kill and wait for the same process a second time.
  ShareRelay(const ShareRelay&) = delete;
  ShareRelay& operator=(const ShareRelay&) = delete;

  bool running() const { return pid_ > 1 && port_ > 0; }
  // The same certificate is loaded by the server and named by use() as the authority to check it
  // against, so no outside authority is needed.
  std::filesystem::path cert() const { return dir_.path() / "cert.pem"; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  /// Points the program at this relay.
  void use() const {
    // The variables hold for the whole process, and the last argument overwrites older values, so
    // the relay that called use() last is the one in force.
    setenv("TARNWICK_SHARE_HOST", host().c_str(), 1);
    setenv("TARNWICK_SHARE_CA_FILE", cert().c_str(), 1);
  }
  /// "" (none), "html502", "rate429", "stall_part", "redirect_meta", "lie_size", "fail_complete".
  void fault(const std::string& name) {
    // Written aside and then renamed, so that a request served at that moment reads the old name
    // or the new one, not half of one. The stream is a temporary, closed at the end of its
    // statement and so before the rename.
    std::ofstream(dir_.path() / "fault.tmp") << name;
    std::filesystem::rename(dir_.path() / "fault.tmp", dir_.path() / "fault");
  }
  /// "METHOD path auth" per request, in order ("auth" is "token", "none" or "wrong").
  std::vector<std::string> requests() const {
    // A line is logged once the request's body is read and before the answer or a fault, so a
    // stalled part is listed too. A token sent for an unknown share counts as "wrong". Before the
    // first request there is no log, and the list is empty.
    std::ifstream in(dir_.path() / "requests.log");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
  /// Stored blobs, by id.
  std::filesystem::path blob(const std::string& id) const { return dir_.path() / "blobs" / id; }

 private:
  // Creating a share returns an id of 22 characters: 16 random bytes in base64 make 24, less two
  // of padding. Parts are kept in memory by number and joined in numeric order on completion, so
  // they may arrive in any order, but their total must equal the size reserved at the start. Until
  // then the size and the blob answer 404. Uploading, completing and deleting need the owner's
  // token; reading does not. The html502 fault is tested before the path, so it strikes every
  // request, while the others wait for their own step.
  static constexpr const char* SCRIPT = R"PY(
import base64, http.server, json, os, re, ssl, sys, threading, time
folder, part_size = sys.argv[1], int(sys.argv[2])
lock = threading.Lock()
shares = {}
os.makedirs(os.path.join(folder, "blobs"), exist_ok=True)

def fault():
    with open(os.path.join(folder, "fault")) as f:
        return f.read().strip()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def send(self, status, body, kind="application/json", extra=()):
        out = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(out)))
        for k, v in extra: self.send_header(k, v)
        self.end_headers()
        self.wfile.write(out)
    def ok(self, data=None): self.send(200, {"success": True, "data": data})
    def err(self, status, code): self.send(status, {"success": False, "error": {"code": code}})
    def body(self):
        n = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(n) if n else b""
    def auth(self, share):
        h = self.headers.get("Authorization")
        if h is None: return "none"
        return "token" if share and h == "Bearer " + share["token"] else "wrong"
    def record(self, share):
        with lock:
            with open(os.path.join(folder, "requests.log"), "a") as f:
                f.write("%s %s %s\n" % (self.command, self.path, self.auth(share)))
    def route(self):
        m = re.match(r"^/v1/shares(?:/([A-Za-z0-9_-]{22})(?:/(parts)/(\d+)|/(complete)|/(blob))?)?$", self.path)
        share = shares.get(m.group(1)) if m and m.group(1) else None
        return m, share
    def handle_any(self):
        m, share = self.route()
        data = self.body()
        self.record(share)
        f = fault()
        if f == "html502":
            return self.send(502, b"<html><body>Bad Gateway</body></html>", "text/html")
        if not m:
            return self.err(404, "not_found")
        sid = m.group(1)
        if self.command == "POST" and sid is None:
            if f == "rate429": return self.err(429, "rate_limited")
            size = json.loads(data)["size"]
            if size > 2147483648: return self.err(413, "too_large")
            new = base64.urlsafe_b64encode(os.urandom(16)).decode().rstrip("=")
            token = base64.urlsafe_b64encode(os.urandom(24)).decode().rstrip("=")
            shares[new] = {"size": size, "token": token, "parts": {}, "done": False, "expires": int(time.time()) + 7 * 86400}
            return self.ok({"id": new, "owner_token": token, "part_size": part_size, "expires_at": shares[new]["expires"]})
        if share is None: return self.err(404, "not_found")
        if self.command in ("PUT", "DELETE") or m.group(4):
            if self.auth(share) != "token": return self.err(401, "bad_token")
        if self.command == "PUT" and m.group(2):
            if f == "stall_part": time.sleep(120)
            share["parts"][int(m.group(3))] = data
            return self.ok()
        if self.command == "POST" and m.group(4):
            if f == "fail_complete": return self.err(500, "internal")
            blob = b"".join(share["parts"][k] for k in sorted(share["parts"]))
            if len(blob) != share["size"]: return self.err(400, "size_mismatch")
            with open(os.path.join(folder, "blobs", sid), "wb") as out: out.write(blob)
            share["done"] = True
            return self.ok()
        if self.command == "DELETE":
            del shares[sid]
            return self.ok()
        if not share["done"]: return self.err(404, "not_found")
        if m.group(5):
            with open(os.path.join(folder, "blobs", sid), "rb") as b: blob = b.read()
            return self.send(200, blob, "application/octet-stream")
        if f == "redirect_meta":
            return self.send(302, b"", extra=(("Location", "https://127.0.0.1/elsewhere"),))
        size = share["size"] - 10 if f == "lie_size" else share["size"]
        return self.ok({"size": size, "expires_at": share["expires"]})
    do_GET = do_POST = do_PUT = do_DELETE = handle_any

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, "port.tmp"), "w") as f: f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
)PY";

  tw_test::TempHome dir_;
  // Chosen by the system, as the script binds to port 0; 0 here means that the server has not
  // reported one.
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace share_test
