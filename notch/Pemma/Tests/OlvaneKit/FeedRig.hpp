#pragma once
// A feed's surroundings for unit tests: the central state over a defaults
// file in a private home, a main queue on a clock the test moves, a
// transport that keeps each request until the test answers it, and the
// sounds and log lines the poller produced.

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Feeds/FeedTransport.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <map>
#include <string>
#include <vector>

#include "temp_home.hpp"

namespace pemma_test {

struct FeedRig {
  tw_test::TempHome home;
  double clock = 1000;  ///< the main queue's seconds
  pemma::Instant wall = pemma::instantFromUnix(1'800'000'000);
  pemma::MainQueue queue{[this] { return clock; }};
  pemma::Defaults defaults{home.path() / "defaults.json", queue};
  pemma::AppState state{defaults};
  std::map<std::string, std::string> secrets;
  bool paused = false;
  std::vector<std::string> sounds;
  std::vector<std::string> logs;  ///< "file: text"

  struct Sent {
    pemma::FeedRequest request;
    std::function<void(pemma::FeedAnswer)> done;
  };
  std::vector<Sent> sent;

  pemma::FeedContext context() {
    pemma::FeedContext c;
    c.queue = &queue;
    c.state = &state;
    c.transport = [this](pemma::FeedRequest r, std::function<void(pemma::FeedAnswer)> done) {
      sent.push_back({std::move(r), std::move(done)});
    };
    c.secret = [this](const std::string& account) -> std::optional<std::string> {
      const auto it = secrets.find(account);
      return it == secrets.end() ? std::nullopt : std::optional(it->second);
    };
    c.paused = [this] { return paused; };
    c.play = [this](std::string_view name) { sounds.emplace_back(name); };
    c.log = [this](std::string_view file, std::string_view text) { logs.push_back(std::string(file) + ": " + std::string(text)); };
    c.now = [this] { return wall; };
    return c;
  }

  /// Answers request `index` and runs what it posted.
  void answer(std::size_t index, long status, std::string body,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    pemma::FeedAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    auto done = std::move(sent.at(index).done);  // the callback may send another request
    sent[index].done = nullptr;
    done(std::move(a));
    queue.runReady();
  }
  /// Moves both clocks on and runs what came due.
  void pass(double seconds) {
    clock += seconds;
    wall += pemma::secondsOf(seconds);
    queue.runReady();
  }
};

}  // namespace pemma_test
