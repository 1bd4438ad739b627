#pragma once
// The stored WhatsApp settings, read afresh on every call (so a change in
// the settings window or by the installer is seen by the next one): the
// gateway kind, its address and credential, the webhook port and secret,
// the switches and the chat filters, and the gateway client they make.

#include <OlvaneKit/WhatsApp/WhatsAppGateway.hpp>
#include <Pemma/WhatsApp/WhatsAppProvider.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace pemma {

class Defaults;
class KeychainStore;

namespace WhatsAppKeys {
inline constexpr const char* ENABLED = "whatsappEnabled";
inline constexpr const char* GATEWAY = "whatsappGateway";
inline constexpr const char* PORT = "whatsappPort";
inline constexpr const char* RESPECT_FOCUS = "whatsappRespectFocus";
inline constexpr const char* MARK_READ_ON_OPEN = "whatsappMarkReadOnOpen";
inline constexpr const char* MUTE_GROUPS = "whatsappMuteGroups";
inline constexpr const char* IGNORED = "whatsappIgnored";
inline constexpr const char* AUTO_START_GOWA = "whatsappAutoStartGOWA";
inline constexpr const char* GOWA_PATH = "whatsappGOWAPath";
inline constexpr const char* GOWA_VERSION = "whatsappGOWAVersion";
inline constexpr const char* URL_ACCOUNT = "whatsapp-url";
inline constexpr const char* API_KEY_ACCOUNT = "whatsapp-api-key";
inline constexpr const char* SECRET_ACCOUNT = "whatsapp-webhook-secret";
inline constexpr std::uint16_t DEFAULT_PORT = 47823;
}  // namespace WhatsAppKeys

class WhatsAppSettings {
 public:
  /// Keeps a secret in the Secret Service (off the frame thread).
  using SaveSecret = std::function<void(const std::string& account, const std::string& value)>;
  /// 32 random bytes.
  using Random = std::function<std::string()>;

  WhatsAppSettings(Defaults& defaults, KeychainStore& keys, SaveSecret save, Random random = {});
  /// The program's: its defaults, keychain store and Secret Service keeper.
  static WhatsAppSettings& program();

  Defaults& defaults() const { return defaults_; }
  KeychainStore& keys() const { return keys_; }
  bool enabled() const;
  /// "openwa" exactly is OpenWA; anything else GOWA.
  WAGatewayKind gateway() const;
  /// The stored address as it is, else the kind's default.
  std::string url() const;
  std::optional<std::string> credential() const;
  /// 1024...65535, else 47823.
  std::uint16_t port() const;
  bool respectFocus() const;
  bool markReadOnOpen() const;
  WAFilters filters() const;
  /// Stores the switch and the ignored chats, sorted.
  void setFilters(const WAFilters& filters);
  bool autoStartGOWA() const;
  std::string gowaPath() const;
  /// The stored secret when it has 16 characters or more; else a new one
  /// (64 hex digits of 32 random bytes), cached at once and saved.
  std::string webhookSecret();
  /// Keeps a secret (empty: removes it): the cache at once, the Secret
  /// Service after; an absent item is not removed again.
  void setKey(const std::string& account, const std::string& value);
  /// Removes the stored address (the kind's default applies at once) from
  /// the cache and the Secret Service.
  void forgetURL();
  /// The client the settings name, or the interface text key of why not:
  /// "whatsapp.status.bad-url" (no http or https address) or
  /// "whatsapp.status.insecure-url" (plain http to another computer).
  std::expected<std::unique_ptr<WhatsAppProvider>, std::string> makeProvider() const;

 private:
  Defaults& defaults_;
  KeychainStore& keys_;
  SaveSecret save_;
  Random random_;
};

}  // namespace pemma
