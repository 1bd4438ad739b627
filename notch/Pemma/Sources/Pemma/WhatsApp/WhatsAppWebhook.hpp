#pragma once
// The WhatsApp webhook: a small HTTP/1.1 listener on 127.0.0.1 that the
// local gateway posts new messages to. One request per connection, its head
// read within 2 seconds and the whole within 10, answered with a body-less
// status from the request handler, then closed. Connections are served side
// by side, at most 16 at once: a new one takes the slot of the oldest still
// sending its head. Everything, both handlers included, runs on the
// listener's own thread "pemma-whatsapp-webhook".

#include <OlvaneKit/WhatsApp/WhatsAppModels.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pemma {

class WhatsAppWebhook {
 public:
  using RequestHandler = std::function<int(const WAHTTPRequest&)>;
  using ListeningHandler = std::function<void(bool ready)>;
  using Log = std::function<void(std::string_view line)>;

  static constexpr std::size_t MAX_CONNECTIONS = 16;
  static constexpr std::size_t READ_SIZE = 65536;
  static constexpr std::chrono::milliseconds DEADLINE{10000};
  static constexpr std::chrono::milliseconds HEAD_DEADLINE{2000};

  /// `log` takes each "[WhatsApp] …" line; by default Pemma's "lk.log".
  /// `deadline`: how long a connection may take to send its request.
  explicit WhatsAppWebhook(Log log = {}, std::chrono::milliseconds deadline = DEADLINE);
  ~WhatsAppWebhook();
  WhatsAppWebhook(const WhatsAppWebhook&) = delete;
  WhatsAppWebhook& operator=(const WhatsAppWebhook&) = delete;

  void setRequestHandler(RequestHandler handler);
  void setListeningHandler(ListeningHandler handler);

  /// Stops any running listener, then listens on 127.0.0.1:`port`. False
  /// for port 0 or no socket; a port already taken is reported as a
  /// failure to the listening handler (and logged) once the thread runs.
  bool start(std::uint16_t port);
  void stop();
  std::uint16_t port() const { return port_; }

 private:
  struct Loop;
  void run(std::shared_ptr<Loop> loop);

  Log log_;
  std::chrono::milliseconds deadline_;
  std::mutex lock_;  ///< guards the two handlers only
  RequestHandler onRequest_;
  ListeningHandler onListening_;
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

}  // namespace pemma
