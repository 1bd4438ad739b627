#pragma once
// A certificate authority made for one test and a server certificate it
// signed for the real host names a service uses (ca.pem, cert.pem and
// key.pem in the folder): the client trusts the authority through the
// service's CA-file setting, so addresses, Host and SNI stay the real ones.

#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <platform/process.hpp>

#include "temp_home.hpp"

namespace pemma_test {

inline bool runOpenssl(std::vector<std::string> args, const std::filesystem::path& cwd, std::string* out = nullptr) {
  platform::process::Command c;
  c.argv = {"openssl"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.cwd = cwd;
  c.timeout = std::chrono::seconds(60);
  auto r = platform::process::run(c);
  if (out && r) *out = r->out;
  return r && r->ok();
}

/// ca.pem (named `authority`) and cert.pem/key.pem for `hosts` in `dir`,
/// valid two days; false when openssl could not make them.
inline bool makeTestAuthority(const std::filesystem::path& dir, const std::vector<std::string>& hosts,
                              const std::string& authority) {
  if (hosts.empty()) return false;
  std::string names;
  // An address (127.0.0.1) is named as one; anything else as a host name.
  for (const auto& h : hosts)
    names += (names.empty() ? "" : ",") + std::string(!h.empty() && std::isdigit((unsigned char)h[0]) ? "IP:" : "DNS:") + h;
  std::ofstream(dir / "ext.cnf") << "subjectAltName=" << names << "\nbasicConstraints=CA:FALSE\n";
  return runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=" + authority},
                    dir) &&
         runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "key.pem",
                     "-out", "server.csr", "-subj", "/CN=" + hosts.front()},
                    dir) &&
         runOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                     "-out", "cert.pem", "-days", "2", "-extfile", "ext.cnf"},
                    dir);
}

/// A test's Python HTTPS server (`script` under the tests' fixtures, given
/// its folder) behind a test authority for `hosts`; `prepare` writes what
/// the server reads before it starts. Gone with the object.
class LocalHttpsServer {
 public:
  LocalHttpsServer(const std::vector<std::string>& hosts, const std::string& authority, const std::string& script,
                   const std::function<void(const std::filesystem::path&)>& prepare = {}) {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    const fs::path& d = dir_.path();
    if (!makeTestAuthority(d, hosts, authority)) return;
    if (prepare) prepare(d);
    platform::process::Command serve;
    serve.argv = {"/usr/bin/python3", (fs::path(TW_SOURCE_DIR) / "notch/Pemma/Tests/Pemma/fixtures" / script).string(),
                  d.string()};
    serve.cwd = d;
    auto pid = platform::process::spawn_detached(serve);
    if (!pid) return;
    pid_ = *pid;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until && !fs::exists(d / "port")) std::this_thread::sleep_for(20ms);
    std::ifstream(d / "port") >> port_;
  }
  ~LocalHttpsServer() {
    if (pid_ > 1) {
      platform::process::kill_group(pid_);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  bool running() const { return pid_ > 1 && port_ > 0; }
  int port() const { return port_; }
  std::string connectTo() const { return "127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path caFile() const { return dir_.path() / "ca.pem"; }
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  tw_test::TempHome dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace pemma_test
