#pragma once
// The hook socket: a Unix stream socket (mode 0600, peers of the same user
// only) on which each relay sends one JSON line. Each connection is read on
// the thread that accepted it (at most 32 reading at once), against a 5 s
// limit and a 1 MiB cap; the server acknowledges
// what needs no answer at once and passes everything on to the main queue;
// requests that wait for a card keep their connection, which passes along.

#include <OlvaneKit/AskQuestion.hpp>
#include <OlvaneKit/HookServer/HookWire.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace pemma {

/// An Antigravity tool check that needs a card: the command and how long
/// the card may wait for the user.
struct AgyGate {
  std::string command;
  double waitSeconds = 110;
};

/// Where the server sends each kind of request. The gate runs on the
/// reader's thread; every other call is posted to the main queue. A handler
/// that is not set takes the request and does nothing (a held connection is
/// then closed unanswered, which the relay reads as Pemma being absent).
/// The status line and the plain events are lent to their handlers: the
/// payload goes back to the socket's threads to be freed (see
/// `ReleasedPayloads`).
struct HookHandlers {
  std::function<void(const nlohmann::json& payload)> statusLine;
  std::function<void(HookClientRef client, AskQuestion question, nlohmann::json payload)> question;
  std::function<std::optional<AgyGate>(const nlohmann::json& payload)> agyGate;
  std::function<void(HookClientRef client, nlohmann::json payload, AgyGate gate)> agyApproval;
  std::function<void(HookClientRef client, nlohmann::json payload)> permissionRequest;
  std::function<void(const std::string& name, const nlohmann::json& payload)> event;
};

/// Payloads the main thread is done with, freed by a reader after its next
/// reply. A payload is made on a reader's thread, in that thread's memory
/// pool; freed on the main thread, it made the main thread merge and hand
/// back the reader's memory to the system, hundreds of microseconds at a time.
class ReleasedPayloads {
 public:
  /// One payload in a list node made with it on the reader's thread, so
  /// that handing it back allocates nothing on the main thread.
  using Held = std::list<std::shared_ptr<const nlohmann::json>>;

  /// Keeps the held payload until the next `drop`, leaving `held` empty (any thread).
  void add(Held& held);
  /// Frees every payload added so far, on the calling thread.
  void drop();

 private:
  std::mutex lock_;
  Held payloads_;
};

/// Runs a closure on the main thread (the program's main queue).
using PostToMain = std::function<void(std::function<void()>)>;

struct HookServerLimits {
  int maxReaders = 32;
  std::chrono::milliseconds readLimit{5000};  ///< for the whole request line
  std::size_t maxRequest = 1u << 20;
  int backlog = 32;
};

class HookSocketServer {
 public:
  HookSocketServer(std::filesystem::path socketPath, HookHandlers handlers, PostToMain post,
                   HookServerLimits limits = {});
  /// Stops accepting, closes the listening socket and waits for the readers.
  ~HookSocketServer();
  HookSocketServer(const HookSocketServer&) = delete;
  HookSocketServer& operator=(const HookSocketServer&) = delete;

  /// Removes a stale socket file, binds (the socket made 0600 before it
  /// appears), listens and starts the accept thread. Fails with a text when
  /// the path is too long or a socket call fails; the relays then behave as
  /// when Pemma is closed.
  std::expected<void, std::string> start();

  /// Connections being read right now.
  int readers() const;
  /// Connections refused so far (another user, too many readers).
  std::uint64_t refused() const { return refused_.load(); }

 private:
  void serve();
  void handleClient(int fd);
  void dispatch(const HookClientRef& client, std::string request);

  std::filesystem::path path_;
  std::shared_ptr<const HookHandlers> handlers_;
  /// Shared with the posted requests, which may outlive the server.
  std::shared_ptr<ReleasedPayloads> released_ = std::make_shared<ReleasedPayloads>();
  PostToMain post_;
  HookServerLimits limits_;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  // One more thread than readers waits in accept: a connection is read on
  // the thread that accepted it (one wake-up, as in the plainest server),
  // and when every reader is busy the spare thread refuses the newcomer.
  std::vector<std::thread> threads_;
  mutable std::mutex lock_;
  int readers_ = 0;
  std::atomic<std::uint64_t> refused_{0};
};

}  // namespace pemma
