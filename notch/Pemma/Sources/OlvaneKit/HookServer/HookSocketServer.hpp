#pragma once
// The hook socket: a Unix stream socket (mode 0600, peers of the same user
// only) on which each relay sends one JSON line. One thread reads every
// connection side by side in a poll loop, each against a 5 s limit and a
// 1 MiB cap, so a relay whose line has come is answered at once however many
// clients stay silent, drip or reconnect around it. When the set of
// connections being read is full, the one that has waited longest makes way
// for the newcomer. The server acknowledges what needs no answer at once and
// passes everything on to the main queue; requests that wait for a card keep
// their connection, which passes along. After a burst of requests the memory
// the reading used goes back to the system.

#include <OlvaneKit/Questions/AskQuestion.hpp>
#include <OlvaneKit/HookServer/HookWire.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

/// Payloads the main thread is done with, freed off the main thread: by a
/// reader after its next reply, or by the server's sweeper when no reader
/// comes. A payload is made on a reader's thread, in that thread's memory
/// pool; freed on the main thread, it made the main thread merge and hand
/// back the reader's memory to the system, hundreds of microseconds at a time.
class ReleasedPayloads {
 public:
  /// One payload in a list node made with it on the reader's thread, so
  /// that handing it back allocates nothing on the main thread.
  using Held = std::list<std::shared_ptr<const nlohmann::json>>;

  /// Counts a payload lent to the main thread (the reader's thread).
  void lent() { ++out_; }
  /// Keeps the held payload until the next `drop`, leaving `held` empty (any
  /// thread), and wakes the sweeper.
  void add(Held& held);
  /// Frees every payload added so far, on the calling thread.
  void drop();
  /// Payloads lent and not dropped yet.
  std::size_t out() const { return out_.load(); }
  /// Waits until a payload is added or `wake` is called; false once `stop` was.
  bool wait();
  void wake();
  void stop();

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  bool woken_ = false, stopped_ = false;
  Held payloads_;
  std::atomic<std::size_t> out_{0};
};

/// Runs a closure on the main thread (the program's main queue).
using PostToMain = std::function<void(std::function<void()>)>;

struct HookServerLimits {
  /// Connections read at once. Each costs a descriptor and its bytes so far,
  /// not a thread: room for many slow clients beside the real relays.
  int maxReaders = 256;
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
  int readers() const { return readers_.load(); }
  /// Those of them that have sent nothing yet.
  int silentReaders() const { return silent_.load(); }
  /// Connections refused so far (another user, too many readers).
  std::uint64_t refused() const { return refused_.load(); }
  /// Unfinished connections dropped so far to make way for a newcomer.
  std::uint64_t dropped() const { return dropped_.load(); }

 private:
  /// A connection being read: its bytes so far and when its time is up.
  struct Reading {
    HookClientRef client;
    std::string request;
    std::chrono::steady_clock::time_point deadline;
    bool spoke = false;
  };

  /// The poll loop: reads every connection side by side, then accepts.
  void serve();
  /// Takes the connections waiting in the listen queue, a bounded number
  /// per turn so that those already accepted are read in between.
  void acceptWaiting(std::list<Reading>& reading);
  /// Reads what `r` has sent; true once its request is complete.
  bool readSome(Reading& r);
  /// Ends the read of `r`: dispatches what came (or nothing when `drop`).
  void finish(std::list<Reading>& reading, std::list<Reading>::iterator r, bool drop);
  void countReaders(const std::list<Reading>& reading);
  /// Frees what the main thread gave back and, once a burst is over (no
  /// reader, nothing lent), hands the reading's memory back to the system.
  void sweep();
  void dispatch(const HookClientRef& client, std::string request);

  std::filesystem::path path_;
  std::shared_ptr<const HookHandlers> handlers_;
  /// Shared with the posted requests, which may outlive the server.
  std::shared_ptr<ReleasedPayloads> released_ = std::make_shared<ReleasedPayloads>();
  PostToMain post_;
  HookServerLimits limits_;
  int listenFd_ = -1;
  int wakeFd_ = -1;  ///< an eventfd that ends the poll loop
  std::atomic<bool> stopping_{false};
  /// Out of descriptors: the listen queue is left alone until then.
  std::chrono::steady_clock::time_point acceptPausedUntil_{};
  std::thread loop_;
  std::thread sweeper_;
  std::atomic<int> readers_{0};
  std::atomic<int> silent_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::uint64_t> dropped_{0};
  /// Bytes read since the reading's memory last went back to the system.
  std::atomic<std::size_t> readSinceTrim_{0};
};

}  // namespace pemma
