#pragma once
// The one owner of Pemma's WhatsApp link: it runs while WhatsApp is switched
// on and its pill is active, builds the gateway client from the settings,
// starts the webhook listener, ticks every 5 s (a refresh every 60 s and a
// poll every 20 s while connected; a refresh every 5 s, then every 30 s
// after 13 failures, while not), takes messages into the inbox and names
// their senders on the pill. All state lives on the main thread; gateway
// calls run as background jobs whose answers come back through the main
// queue and are dropped when a stop or restart happened meanwhile.

#include <platform/worker.hpp>
#include <OlvaneKit/Shared/Instant.hpp>
#include <OlvaneKit/WhatsApp/WhatsAppModels.hpp>
#include <Pemma/WhatsApp/WhatsAppProvider.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pemma {

class AppState;
class DelayedStep;
class MainQueue;
class WhatsAppSettings;
class WhatsAppWebhook;

class WhatsAppController {
 public:
  static constexpr const char* PILL = "integration_whatsapp";
  static constexpr double TICK = 5;

  enum class LinkKind { failed, off, connecting, needsQR, connected, unreachable, unauthorized };
  struct Link {
    LinkKind kind = LinkKind::off;
    std::string text;  ///< failed
    bool operator==(const Link&) const = default;
  };
  enum class WebhookKind { refused, off, listening, registered, portBusy };
  struct Webhook {
    WebhookKind kind = WebhookKind::off;
    std::string text;  ///< refused
    bool operator==(const Webhook&) const = default;
  };

  struct Services {
    std::function<void(std::function<void()>)> background;  ///< runs a job off the main thread
    std::function<Instant()> now;
    std::function<bool()> syncGateway;   ///< the GOWA child's `sync`
    std::function<void()> stopGateway;   ///< its `stopNow`
    std::function<bool()> gatewayRunning;
    std::function<void(std::string_view)> log;
    std::function<void(std::string_view)> play;  ///< an interface sound
    /// Whether the keychain cache has loaded: nothing begins before, so a
    /// launch never uses the default address nor makes a new secret over
    /// the stored one.
    std::function<bool()> ready;
    /// Looks (off the frame) whether the desktop's do-not-disturb can be
    /// read; the answer comes back on the main queue.
    std::function<void(std::function<void(bool readable)>)> askFocus;
    /// Whether do-not-disturb is on now (a kept value, never a wait).
    std::function<bool()> focusOn;
  };

  /// The program's controller, once `makeProgram` made it; else none.
  static WhatsAppController* program();
  /// Pemma's controller on its settings, keychain, child process and
  /// sounds, following the pill from the start (checked again until the
  /// keychain has loaded).
  static std::unique_ptr<WhatsAppController> makeProgram(AppState& state, MainQueue& queue, WhatsAppWebhook& listener);

  WhatsAppController(WhatsAppSettings& settings, AppState& state, MainQueue& queue, WhatsAppWebhook& listener,
                     Services services);
  ~WhatsAppController();
  WhatsAppController(const WhatsAppController&) = delete;
  WhatsAppController& operator=(const WhatsAppController&) = delete;

  /// The display text of a link state.
  static std::string label(const Link& link);

  bool running() const { return provider_ != nullptr; }
  /// WhatsApp switched on and its pill active.
  bool shouldRun() const;
  /// The active pills changed: begin or stop to match.
  void integrationsChanged();
  /// The settings' switch: stores it, adds (room allowing, 4 at most) or
  /// removes the pill, restarts.
  void setEnabled(bool on);
  /// Restarts with the stored settings.
  void settingsChanged();
  void onTick();
  /// After the machine slept: register the webhook again.
  void wake();
  /// The machine woke: `wake` 3 s later, once the network is back.
  void wokeFromSleep();
  void refresh();
  void poll();
  /// An authentic webhook body (main thread).
  void received(const std::string& body, WAGatewayKind kind);
  void ingest(const std::vector<WAMessage>& messages, bool announce);
  /// "http://127.0.0.1:<port>/whatsapp".
  std::string webhookURL() const;
  /// The settings' Test button, taken on the main thread: work that blocks
  /// (run it in a job) on its own copies of the provider and the gateway's
  /// state, and changes nothing.
  std::function<std::string()> connectionTest();
  /// The same test run here and now.
  std::string testConnection();

  // The user's actions on one chat (main thread).
  /// Shows the chat: marks it read (when the setting asks) and fetches its last 10 messages.
  void open(const std::string& chat);
  /// The chat is no longer shown (another one may be).
  void close(const std::string& chat);
  /// Unread to 0 here, and the last incoming message read on the gateway.
  void markRead(const std::string& chat);
  /// Checks, limits and sends a reply; `done` gets whether it went out. A
  /// sent reply is echoed into the chat.
  void send(const std::string& text, const std::string& chat, std::function<void(bool)> done = {});
  void ignore(const std::string& chat);
  void unignore(const std::string& chat);
  /// Looks whether do-not-disturb can be read (`focusReadable` follows).
  void askFocus();
  /// Do-not-disturb is readable and on.
  bool focusIsOn() const;
  std::optional<bool> focusReadable;

  bool sending = false;
  std::optional<std::string> sendError;
  WARateLimit rateLimit;

  // Observable state, main thread only.
  WAInbox inbox;
  Link link;
  Webhook webhook;
  std::optional<std::string> qrPNG;
  std::optional<std::string> me;
  WAFilters filters;
  bool composing = false;
  std::optional<std::string> openChat;
  int tick = 0;
  int failures = 0;
  bool refreshing = false;
  bool refreshAgain = false;  ///< a refresh asked for while one was in flight: it runs when that one ends
  bool polling = false;
  bool backfilled = false;
  std::uint64_t generation = 0;
  std::optional<Instant> lastWebhook;
  Instant lastPoll{};
  Instant lastAnnounce = Instant::min();
  Instant qrExpiry = Instant::min();

 private:
  void begin();
  void stop(bool forget);
  void startListener(WAGatewayKind kind);
  void apply(const WAError& error);
  void failed();  ///< one more failure, the badge on the second
  void showDown(bool down);
  void resetTask();
  /// The pill's badge off once nothing shown is unread.
  void clearBadgeIfRead();
  void announce(const WAMessage& message);
  void nameGroupIfNeeded(const std::string& chat);
  /// Runs `work` in the background and `done` with its result on the main
  /// queue, unless the generation changed meanwhile.
  template <class T>
  void job(std::function<T(WhatsAppProvider&)> work, std::function<void(T&)> done);
  void scheduleTick();
  /// Every 200 ms until the keychain has loaded, then follows the pill.
  void waitForKeys();

  WhatsAppSettings& settings_;
  AppState& state_;
  MainQueue& queue_;
  WhatsAppWebhook& listener_;
  Services services_;
  std::shared_ptr<WhatsAppProvider> provider_;
  std::shared_ptr<DelayedStep> timer_;
  std::set<std::string> namingGroups_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<bool> lastShouldRun_;
  /// The gateway's requests, each on its own thread, joined before the
  /// controller goes: none posts its answer to a queue that has gone.
  platform::worker::WorkerGroup jobs_;
};

}  // namespace pemma
