#pragma once
// The network side of the phone link: a TLS listener on the local network
// (IPv4, port 47821 or one the system picks when that is taken), one
// connection per admitted phone that authenticates it by the pairing token,
// subscribes it to the hub, hands its decisions and answers to the hub and
// writes the hub's lines back with a bounded backlog.
//
// Everything runs on one thread, "pemma-androidlink", with epoll and a
// timerfd; `deliver` (called by the hub from any thread) only queues. Every
// end of a connection goes through one `finish`, which gives its admission
// place back once.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include <OlvaneKit/AndroidLink/AndroidLinkAdmission.hpp>

struct ssl_ctx_st;

namespace pemma {

class AndroidLinkHub;
struct AndroidLinkIdentity;

/// The TLS side of the identity: the certificate and its key in a server
/// context (TLS 1.2 at least, no client certificate asked for).
using AndroidLinkTLS = std::shared_ptr<ssl_ctx_st>;
/// Nothing but "the certificate could not be loaded" when libssl refuses
/// the certificate or the key.
std::expected<AndroidLinkTLS, std::string> androidLinkTLSContext(const AndroidLinkIdentity& identity);

/// What the user allows phones to be granted, asked at each "hello".
struct AndroidLinkFeatures {
  std::function<bool()> details, answers, usage;
};

/// A Bonjour announcement while it lives.
struct AndroidLinkAnnouncement {
  virtual ~AndroidLinkAnnouncement() = default;
};
/// Announces `instance` of "_olvane._tcp" on `port` with the TXT entries.
using AndroidLinkAnnounce = std::function<std::unique_ptr<AndroidLinkAnnouncement>(
    const std::string& instance, int port, const std::vector<std::pair<std::string, std::string>>& txt)>;

/// Numbers a test may shorten; the program keeps these.
struct AndroidLinkServerOptions {
  int firstPort = 47821;
  std::string bindAddress = "0.0.0.0";
  double refusalDelay = 0.4;   ///< seconds before a bad "hello" is answered
  double idleSeconds = 1200;   ///< without a line after authentication
  int backlog = 64;            ///< unconfirmed hub lines per connection
};


class AndroidLinkServer {
 public:
  static constexpr int FIRST_PORT = 47821;

  struct State {
    bool ready = false;
    int port = 0;         ///< when ready
    std::string message;  ///< when failed
  };
  using Options = AndroidLinkServerOptions;

  AndroidLinkServer(std::shared_ptr<AndroidLinkHub> hub, AndroidLinkFeatures features, std::string name,
                    std::string token, Options options = {});
  /// Stops and waits for the link's thread.
  ~AndroidLinkServer();
  AndroidLinkServer(const AndroidLinkServer&) = delete;
  AndroidLinkServer& operator=(const AndroidLinkServer&) = delete;

  /// Called on the link's thread with `ready` and the port, or `failed`.
  /// Set before `start`.
  std::function<void(const State&)> onState;
  /// Announces the listener once it is ready (absent: no announcement).
  AndroidLinkAnnounce announce;

  /// Listens with `tls` (asynchronously; nothing while a listener exists).
  void start(AndroidLinkTLS tls, std::vector<std::pair<std::string, std::string>> txt);
  /// Ends the listener and every connection; phones are told "the phone
  /// link was turned off" (asynchronously).
  void stop();

  std::string token() const;
  void setToken(std::string token);

  /// The address key of a peer (dotted IPv4, mapped IPv4 as IPv4, other
  /// IPv6 as 32 hex digits), or nothing when it is not a local address.
  static std::optional<std::string> localAddress(const sockaddr_storage& peer);

  /// For the settings box and tests.
  const AndroidLinkAdmission& admission() const;
  std::size_t connectionCount() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace pemma
