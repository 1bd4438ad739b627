#pragma once
// fixtures/routes_server.py behind a test authority for the real host
// names a service uses: the test sets the answer of each address
// (`config["routes"]`, then `write`) and reads back every request as
// "host path". Clients reach it through a connect-to of `connectTo()` and
// trust `caFile()`.

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <platform/process.hpp>

#include "TestAuthority.hpp"
#include "temp_home.hpp"

namespace pemma_test {

class RoutesServer {
 public:
  nlohmann::json config = nlohmann::json::object();

  RoutesServer(const std::vector<std::string>& hosts, const std::string& authority) {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    const fs::path& d = dir_.path();
    if (!makeTestAuthority(d, hosts, authority)) return;
    write();
    platform::process::Command serve;
    serve.argv = {"/usr/bin/python3", (fs::path(TW_SOURCE_DIR) / "notch/Pemma/Tests/Pemma/fixtures/routes_server.py").string(),
                  d.string()};
    serve.cwd = d;
    auto pid = platform::process::spawn_detached(serve);
    if (!pid) return;
    pid_ = *pid;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until && !fs::exists(d / "port")) std::this_thread::sleep_for(20ms);
    std::ifstream(d / "port") >> port_;
  }
  ~RoutesServer() {
    if (pid_ > 1) {
      platform::process::kill_group(pid_);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RoutesServer(const RoutesServer&) = delete;
  RoutesServer& operator=(const RoutesServer&) = delete;

  bool running() const { return pid_ > 1 && port_ > 0; }
  int port() const { return port_; }
  std::string connectTo() const { return "127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path caFile() const { return dir_.path() / "ca.pem"; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  void write() {
    std::ofstream(dir_.path() / "config.tmp") << config.dump();
    std::filesystem::rename(dir_.path() / "config.tmp", dir_.path() / "config.json");
  }
  /// "host path" of each request so far.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::ifstream in(dir_.path() / "requests.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(j["host"].get<std::string>() + " " + j["path"].get<std::string>());
    }
    return out;
  }
  void forget() { std::filesystem::remove(dir_.path() / "requests.jsonl"); }

 private:
  tw_test::TempHome dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace pemma_test
