#include <Pemma/WhatsApp/WhatsAppSettings.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/WebAddress.hpp>
#include <Pemma/Settings/SecretService.hpp>

#include <platform/desktop/http.hpp>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <vector>

namespace pemma {

namespace K = WhatsAppKeys;

WhatsAppSettings::WhatsAppSettings(Defaults& defaults, KeychainStore& keys, SaveSecret save, Random random)
    : defaults_(defaults), keys_(keys), save_(std::move(save)), random_(std::move(random)) {
  if (!random_)
    random_ = [] {
      std::string bytes(32, '\0');
      randombytes_buf(bytes.data(), bytes.size());
      return bytes;
    };
}

WhatsAppSettings& WhatsAppSettings::program() {
  static WhatsAppSettings settings(Defaults::shared(), KeychainStore::shared(), [](const std::string& account, const std::string& value) {
    programKeyKeeper().saveKey(account, value);
  });
  return settings;
}

bool WhatsAppSettings::enabled() const { return defaults_.boolValue(K::ENABLED).value_or(false); }

WAGatewayKind WhatsAppSettings::gateway() const {
  return defaults_.stringValue(K::GATEWAY) == "openwa" ? WAGatewayKind::openwa : WAGatewayKind::gowa;
}

std::string WhatsAppSettings::url() const {
  if (auto stored = keys_.value(K::URL_ACCOUNT)) return *stored;
  return std::string(WAGateway::defaultURL(gateway()));
}

std::optional<std::string> WhatsAppSettings::credential() const { return keys_.value(K::API_KEY_ACCOUNT); }

std::uint16_t WhatsAppSettings::port() const {
  const auto stored = defaults_.integerValue(K::PORT);
  if (stored && *stored >= 1024 && *stored <= 65535) return std::uint16_t(*stored);
  return K::DEFAULT_PORT;
}

namespace {
bool flagOr(const Defaults& d, const char* key, bool fallback) {
  const auto v = d.value(key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}
}  // namespace

bool WhatsAppSettings::respectFocus() const { return flagOr(defaults_, K::RESPECT_FOCUS, true); }
bool WhatsAppSettings::markReadOnOpen() const { return flagOr(defaults_, K::MARK_READ_ON_OPEN, true); }
bool WhatsAppSettings::autoStartGOWA() const { return flagOr(defaults_, K::AUTO_START_GOWA, false); }
std::string WhatsAppSettings::gowaPath() const { return defaults_.stringValue(K::GOWA_PATH).value_or(""); }

WAFilters WhatsAppSettings::filters() const {
  WAFilters out;
  out.muteGroups = flagOr(defaults_, K::MUTE_GROUPS, true);
  const auto list = defaults_.value(K::IGNORED);
  if (list && list->is_array() && std::all_of(list->begin(), list->end(), [](const nlohmann::json& v) { return v.is_string(); }))
    for (const auto& id : *list) out.ignored.insert(id.get<std::string>());
  return out;
}

void WhatsAppSettings::setFilters(const WAFilters& filters) {
  defaults_.setBool(K::MUTE_GROUPS, filters.muteGroups);
  // A std::set is already in ascending order.
  defaults_.setValue(K::IGNORED, nlohmann::json(std::vector<std::string>(filters.ignored.begin(), filters.ignored.end())));
}

std::string WhatsAppSettings::webhookSecret() {
  if (auto stored = keys_.value(K::SECRET_ACCOUNT); stored && stored->size() > 15) return *stored;
  const std::string secret = waHex(random_());
  keys_.setValue(K::SECRET_ACCOUNT, secret);
  if (save_) save_(K::SECRET_ACCOUNT, secret);
  return secret;
}

void WhatsAppSettings::setKey(const std::string& account, const std::string& value) {
  if (!value.empty()) {
    keys_.setValue(account, value);
    if (save_) save_(account, value);
    return;
  }
  if (!keys_.value(account)) return;
  // The keeper removes an item only while the cache still holds it.
  if (save_) save_(account, "");
  keys_.setValue(account, std::nullopt);
}

void WhatsAppSettings::forgetURL() { setKey(K::URL_ACCOUNT, ""); }

std::expected<std::unique_ptr<WhatsAppProvider>, std::string> WhatsAppSettings::makeProvider() const {
  std::string base = url();
  const auto first = base.find_first_not_of(" \t");
  base = first == std::string::npos ? "" : base.substr(first, base.find_last_not_of(" \t") - first + 1);
  const auto address = base.find_first_of(" \r\n") == std::string::npos ? webAddress(base) : std::nullopt;
  if (!address || (address->scheme != "https" && address->scheme != "http")) return std::unexpected("whatsapp.status.bad-url");
  if (address->scheme != "https" && !platform::desktop::http::is_loopback_url(base))
    return std::unexpected("whatsapp.status.insecure-url");
  const auto key = credential();
  if (gateway() == WAGatewayKind::openwa) {
    WAHTTP::Headers headers;
    if (key && !key->empty()) headers.emplace_back("X-API-Key", *key);
    return std::make_unique<OpenWAProvider>(WAHTTP(base, std::move(headers)));
  }
  WAHTTP::Headers headers;
  if (key && key->find(':') != std::string::npos) headers.emplace_back("Authorization", "Basic " + base64Encode(*key));
  return std::make_unique<GOWAProvider>(WAHTTP(base, std::move(headers)));
}

}  // namespace pemma
