#pragma once
// The WhatsApp gateway clients: one small HTTP client (no redirects, no
// proxy, no cookies, a time-out per call, plain http only to this machine)
// and the two gateway kinds behind one interface. Every operation blocks
// until the gateway answers or its time-out passes: call them from a
// background job, never from the frame.

#include <OlvaneKit/WhatsApp/WhatsAppGateway.hpp>
#include <OlvaneKit/WhatsApp/WhatsAppModels.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pemma {

struct WAError {
  enum class Kind { refused, unreachable, unauthorized, notLoggedIn };
  Kind kind = Kind::unreachable;
  std::string text;  ///< the gateway's reason, for `refused`

  static WAError refused(std::string why) { return {Kind::refused, std::move(why)}; }
  static WAError unreachable() { return {Kind::unreachable, {}}; }
  static WAError unauthorized() { return {Kind::unauthorized, {}}; }
  static WAError notLoggedIn() { return {Kind::notLoggedIn, {}}; }
  bool operator==(const WAError&) const = default;
};

template <class T>
using WAResult = std::expected<T, WAError>;

/// Why a call to a gateway on another computer over plain http is not made.
inline constexpr const char* WA_INSECURE_URL = "Use https for a gateway on another computer";
/// Why a call whose path holds characters a URL cannot carry is not made.
inline constexpr const char* WA_INVALID_CHAT_ID = "invalid chat id";

class WAHTTP {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  using Query = std::vector<std::pair<std::string, std::string>>;
  struct Answer {
    std::string body;
    long status = 0;
  };

  WAHTTP(std::string base, Headers headers) : base_(std::move(base)), headers_(std::move(headers)) {}

  /// `path` is already encoded and starts with "/"; it goes after the
  /// base's own path. A non-empty `query` replaces the base's query. Every
  /// answer that arrives is returned, whatever its status; no answer is
  /// `unreachable`.
  WAResult<Answer> call(std::string_view method, std::string_view path, const Query& query = {},
                        const std::optional<nlohmann::json>& body = std::nullopt, double timeout = 10) const;

  /// One path segment: letters, marks and digits of any script and "-._~@"
  /// stay, everything else becomes "%XX" of its UTF-8 bytes.
  static std::string pathComponent(std::string_view segment);

  const std::string& base() const { return base_; }

  /// Stops every call under way within 50 ms (each fails as `unreachable`)
  /// and every later one at once: for the program's end.
  void cancel() const { *cancelled_ = true; }

 private:
  std::string base_;
  Headers headers_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

struct WAQRCode {
  std::string png;
  int seconds = 0;  ///< how long it may be shown before a new one is fetched
  bool operator==(const WAQRCode&) const = default;
};

class WhatsAppProvider {
 public:
  virtual ~WhatsAppProvider() = default;
  virtual WAGatewayKind kind() const = 0;
  /// The link state; picks (and creates or starts) the gateway-side account
  /// the later calls use.
  virtual WAResult<WAStatus> status() = 0;
  /// The login QR code; none when there is nothing to scan.
  virtual WAResult<std::optional<WAQRCode>> qrCode() = 0;
  virtual WAResult<void> registerWebhook(const std::string& url, const std::string& secret) = 0;
  /// Messages of recently active chats newer than `since`, oldest first.
  virtual WAResult<std::vector<WAMessage>> recentMessages(Instant since, const std::optional<std::string>& me) = 0;
  /// The last `limit` messages of one chat, oldest first.
  virtual WAResult<std::vector<WAMessage>> messages(const std::string& chat, int limit,
                                                    const std::optional<std::string>& me) = 0;
  /// The sent message's id when the gateway gave one.
  virtual WAResult<std::optional<std::string>> send(const std::string& text, const std::string& to) = 0;
  virtual WAResult<void> markRead(const std::string& chat, const std::optional<std::string>& lastIncoming) = 0;
  /// A group's name; none for another chat and on every failure.
  virtual std::optional<std::string> groupName(const std::string& chat) = 0;
  /// Stops the calls under way and refuses later ones (any thread).
  virtual void cancel() {}
};

class GOWAProvider : public WhatsAppProvider {
 public:
  static constexpr const char* DEVICE_NAME = "olvane";
  explicit GOWAProvider(WAHTTP http) : http_(std::move(http)) {}

  WAGatewayKind kind() const override { return WAGatewayKind::gowa; }
  WAResult<WAStatus> status() override;
  WAResult<std::optional<WAQRCode>> qrCode() override;
  WAResult<void> registerWebhook(const std::string& url, const std::string& secret) override;
  WAResult<std::vector<WAMessage>> recentMessages(Instant since, const std::optional<std::string>& me) override;
  WAResult<std::vector<WAMessage>> messages(const std::string& chat, int limit,
                                            const std::optional<std::string>& me) override;
  WAResult<std::optional<std::string>> send(const std::string& text, const std::string& to) override;
  WAResult<void> markRead(const std::string& chat, const std::optional<std::string>& lastIncoming) override;
  std::optional<std::string> groupName(const std::string& chat) override;
  void cancel() override { http_.cancel(); }

  /// The status check of a GOWA answer.
  static WAResult<void> check(const WAHTTP::Answer& answer);
  std::optional<std::string> deviceId() const;

 private:
  WAResult<WAGOWA::Device> device();
  WAResult<std::string> currentDevice();
  WAHTTP http_;
  mutable std::mutex lock_;
  std::optional<std::string> deviceId_;
};

class OpenWAProvider : public WhatsAppProvider {
 public:
  static constexpr const char* SESSION_NAME = "olvane";
  explicit OpenWAProvider(WAHTTP http) : http_(std::move(http)) {}

  WAGatewayKind kind() const override { return WAGatewayKind::openwa; }
  WAResult<WAStatus> status() override;
  WAResult<std::optional<WAQRCode>> qrCode() override;
  WAResult<void> registerWebhook(const std::string& url, const std::string& secret) override;
  WAResult<std::vector<WAMessage>> recentMessages(Instant since, const std::optional<std::string>& me) override;
  WAResult<std::vector<WAMessage>> messages(const std::string& chat, int limit,
                                            const std::optional<std::string>& me) override;
  WAResult<std::optional<std::string>> send(const std::string& text, const std::string& to) override;
  WAResult<void> markRead(const std::string& chat, const std::optional<std::string>& lastIncoming) override;
  std::optional<std::string> groupName(const std::string& chat) override;
  void cancel() override { http_.cancel(); }

  /// The status check of an OpenWA answer.
  static WAResult<void> check(const WAHTTP::Answer& answer);
  /// "@s.whatsapp.net" becomes "@c.us" wherever it stands.
  static std::string gatewayChat(std::string_view chat);
  std::optional<std::string> sessionId() const;

 private:
  WAResult<WAOpenWA::Session> session();
  WAResult<std::string> currentSession();
  WAResult<std::vector<WAMessage>> listMessages(const WAHTTP::Query& query, const std::optional<std::string>& me);
  WAHTTP http_;
  mutable std::mutex lock_;
  std::optional<std::string> sessionId_;
};

}  // namespace pemma
