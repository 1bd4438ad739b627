#pragma once
// What the phone link's service and settings tests share: a secret store in
// memory, and the link service over a real hook server (its relay written
// in a temporary folder) on 127.0.0.1, with a Python phone to pair.

#include <Pemma/AndroidLink/AndroidLinkService.hpp>

#include <OlvaneKit/AndroidLink/AndroidLinkProtocol.hpp>
#include <OlvaneKit/HookServer/AgentFiles.hpp>
#include <OlvaneKit/HookServer/HookServer.hpp>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <regex>

#include "../OlvaneKit/HookTestSupport.hpp"
#include "AndroidPhone.hpp"

namespace pemma::test {

using nlohmann::json;

/// A secret store in memory that can be told to refuse writes.
struct MemoryStore {
  std::shared_ptr<std::map<std::string, std::string>> items = std::make_shared<std::map<std::string, std::string>>();
  std::shared_ptr<std::atomic<bool>> refuse = std::make_shared<std::atomic<bool>>(false);
  AndroidLinkSecretStore store() const {
    auto items = this->items;
    auto refuse = this->refuse;
    static std::mutex lock;
    return {[items](const std::string& a) -> std::expected<std::optional<std::string>, std::string> {
              std::lock_guard g(lock);
              auto it = items->find(a);
              return it == items->end() ? std::nullopt : std::optional(it->second);
            },
            [items, refuse](const std::string& a, const std::string& v) -> std::expected<void, std::string> {
              if (*refuse) return std::unexpected("the collection is locked");
              std::lock_guard g(lock);
              (*items)[a] = v;
              return {};
            }};
  }
};

struct LinkRig : StateRig {
  std::unique_ptr<HookServer> hooks;
  MemoryStore memory;
  std::vector<std::string> log;
  std::unique_ptr<AndroidLinkService> service;
  bool demo = false;
  std::optional<std::string> lan = "192.168.7.9";

  LinkRig() {
    std::signal(SIGPIPE, SIG_IGN);  // as Pemma's main does (see AndroidPhone)
    hooks = std::make_unique<HookServer>(state, bus, timer, queue.poster(), HookServices{}, [] { return PermissionSettings{}; });
    auto started = hooks->start(home.path() / "Pemma");
    if (!started) throw std::runtime_error(started.error());
    AndroidLinkParts parts;
    parts.state = &state;
    parts.queue = &mainQueue;
    parts.defaults = &defaults;
    parts.demoActive = [this] { return demo; };
    parts.waitingQuestions = [this] { return hooks->questions().entries; };
    parts.sendDecision = [this](const std::string& word, const std::string& id) { hooks->sendApprovalDecision(word, id); };
    parts.sendAnswers = [this](const json& answers, const std::string& id) {
      for (const auto& q : hooks->questions().entries)
        if (q.id.text() == id) hooks->sendQuestionAnswers(answers, id);
    };
    parts.store = memory.store();
    parts.lanAddress = [this] { return lan; };
    parts.computerName = [] { return std::string("Ana's desk"); };
    parts.log = [this](const std::string& line) { log.push_back(line); };
    parts.serverOptions.firstPort = 0;
    parts.serverOptions.bindAddress = "127.0.0.1";
    service = std::make_unique<AndroidLinkService>(std::move(parts));
    hooks->onQuestionsChange([this] { service->questionsChanged(); });
  }
  ~LinkRig() { service.reset(); }

  /// Runs both main queues until `done`, within a generous limit.
  bool pump(const std::function<bool()>& done, double seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      queue.drain();
      mainQueue.runReady();
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  bool startLink() {
    service->start();
    return pump([&] { return service->running() || service->error(); });
  }
  /// The pairing link's fields.
  std::map<std::string, std::string> pairing() { return pairingFields(service->pairingLink().value_or("")); }
  /// A phone that paired with the link shown and said hello.
  std::unique_ptr<AndroidPhone> pairPhone(const std::string& caps = R"(["details","answers","usage"])") {
    auto f = pairing();
    auto phone = std::make_unique<AndroidPhone>(std::stoi(f["port"]), f["fp"]);
    EXPECT_EQ(phone->connect().rfind("connected", 0), 0u);
    phone->send(R"({"type":"hello","v":1,"device":"Pixel","token":")" + f["token"] + R"(","caps":)" + caps + "}");
    return phone;
  }
  /// The relay as Claude Code runs it, in the background.
  std::future<platform::process::Output> relay(const json& event, const std::string& mode = "") {
    return std::async(std::launch::async, [this, event, mode] {
      platform::process::Command command;
      command.argv = {"/bin/sh", "-c", quotedRelayPath(home.path() / "Pemma" / "lk-hook") + mode};
      command.stdin_data = event.dump();
      command.cwd = home.path();
      command.timeout = 150s;
      command.env_set = {{"TERM_PROGRAM", "tarnwick"}, {"HOME", home.path().string()}};
      command.env_unset = {"OLVANE_SOCKET", "ITERM_SESSION_ID", "TERM_SESSION_ID", "CLAUDE_CODE_ENTRYPOINT"};
      auto out = platform::process::run(command);
      return out ? *out : platform::process::Output{-1, 0, "", out.error().text()};
    });
  }
  /// The next line of `type` the phone reads, pumping the queues meanwhile.
  std::optional<json> next(AndroidPhone& phone, const std::string& type) {
    std::optional<json> found;
    pump([&] {
      while (auto e = phone.event(0.01)) {
        if (e->rfind("line ", 0) != 0) continue;
        auto line = json::parse(e->substr(5));
        if (line["type"] == type) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

}  // namespace pemma::test
