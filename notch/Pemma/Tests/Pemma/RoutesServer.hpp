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

class RoutesServer : public LocalHttpsServer {
 public:
  nlohmann::json config = nlohmann::json::object();

  RoutesServer(const std::vector<std::string>& hosts, const std::string& authority)
      : LocalHttpsServer(hosts, authority, "routes_server.py",
                         [](const std::filesystem::path& d) { std::ofstream(d / "config.json") << "{}"; }) {}

  void write() {
    std::ofstream(folder() / "config.tmp") << config.dump();
    std::filesystem::rename(folder() / "config.tmp", folder() / "config.json");
  }
  /// "host path" of each request so far.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::ifstream in(folder() / "requests.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(j["host"].get<std::string>() + " " + j["path"].get<std::string>());
    }
    return out;
  }
  void forget() { std::filesystem::remove(folder() / "requests.jsonl"); }
};

}  // namespace pemma_test
