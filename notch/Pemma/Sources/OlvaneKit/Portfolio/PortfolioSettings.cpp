/*
 * Exchange credentials and the rest of the portfolio's settings live in two places: keys, secrets
 * and passphrases go to the keychain store under one name per exchange and role, while the wallet
 * list and the marks for trading keys are JSON in the defaults. Each credential write goes through
 * put(), which also tells the persist callback. Wallet changes read the whole list, alter it and
 * write it back through setWallets(), which first rescues a list it cannot read.
 * configuredAccounts() joins both places into the accounts to fetch.
 */
#include "PortfolioSettings.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../Shared/Defaults.hpp"
#include "../Shared/KeychainStore.hpp"

namespace pemma {

// The ordered JSON type keeps kind, address, label in that order; the plain one would sort the
// keys. The texts must be valid UTF-8, or dump() throws.
std::string encodeWallets(const std::vector<PortfolioWallet>& wallets) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& w : wallets)
    array.push_back({{"kind", rawValue(w.kind)}, {"address", w.address}, {"label", w.label}});
  return array.dump();
}

// All or nothing: one item with a missing field, a wrong type or an unknown chain refuses the
// whole list, so no wallet is dropped silently. "[]" is a readable, empty list and differs from
// none.
std::optional<std::vector<PortfolioWallet>> decodeWallets(std::string_view stored) {
  const auto json = nlohmann::json::parse(stored, nullptr, false);
  if (json.is_discarded() || !json.is_array()) return std::nullopt;
  std::vector<PortfolioWallet> out;
  for (const auto& item : json) {
    if (!item.is_object()) return std::nullopt;
    const auto kind = item.find("kind");
    const auto address = item.find("address");
    const auto label = item.find("label");
    if (kind == item.end() || address == item.end() || label == item.end()) return std::nullopt;
    if (!kind->is_string() || !address->is_string() || !label->is_string()) return std::nullopt;
    const auto walletKind = walletKindFrom(kind->get<std::string>());
    if (!walletKind) return std::nullopt;
    out.push_back({*walletKind, address->get<std::string>(), label->get<std::string>()});
  }
  return out;
}

// For example "portfolio-okx-passphrase". Values are found again only by this name, so changing
// the pattern would orphan those already stored.
std::string portfolioAccountName(ExchangeKind kind, std::string_view role) {
  return fmt::format("portfolio-{}-{}", rawValue(kind), role);
}

// Both callbacks may be empty; they are tested before each call.
PortfolioSettings::PortfolioSettings(KeychainStore& store, Defaults& defaults, Persist persist, Log log)
    : store_(store), defaults_(defaults), persist_(std::move(persist)), log_(std::move(log)) {}

std::optional<std::string> PortfolioSettings::key(ExchangeKind kind) const {
  return store_.value(portfolioAccountName(kind, "key"));
}
std::optional<std::string> PortfolioSettings::secret(ExchangeKind kind) const {
  return store_.value(portfolioAccountName(kind, "secret"));
}
std::optional<std::string> PortfolioSettings::passphrase(ExchangeKind kind) const {
  return store_.value(portfolioAccountName(kind, "passphrase"));
}

// The store is updated before the callback runs, and the value is moved only in the second call
// because the first still needs it.
void PortfolioSettings::put(const std::string& account, std::optional<std::string> value) {
  store_.setValue(account, value);
  if (persist_) persist_(account, std::move(value));
}

// A passphrase given for an exchange that needs none is ignored. The trading mark is not touched
// here; setCanTrade() has to be called for the new key.
void PortfolioSettings::save(ExchangeKind kind, const std::string& key, const std::string& secret,
                             const std::string& passphrase) {
  put(portfolioAccountName(kind, "key"), key);
  put(portfolioAccountName(kind, "secret"), secret);
  if (needsPassphrase(kind)) put(portfolioAccountName(kind, "passphrase"), passphrase);
}

// A snapshot for restore(), to be taken before save() overwrites the values.
PortfolioSettings::Stored PortfolioSettings::stored(ExchangeKind kind) const {
  return {key(kind), secret(kind), passphrase(kind)};
}

// Roles that were absent in the snapshot are put back as absent, so a first-time key does not
// linger after a restore.
void PortfolioSettings::restore(ExchangeKind kind, const Stored& before) {
  put(portfolioAccountName(kind, "key"), before.key);
  put(portfolioAccountName(kind, "secret"), before.secret);
  if (needsPassphrase(kind)) put(portfolioAccountName(kind, "passphrase"), before.passphrase);
}

// The passphrase is cleared for each kind without asking needsPassphrase(), and the mark goes too,
// so that a later key does not inherit it.
void PortfolioSettings::remove(ExchangeKind kind) {
  for (std::string_view role : {"key", "secret", "passphrase"}) put(portfolioAccountName(kind, role), std::nullopt);
  setCanTrade(kind, false);
}

// False also covers a list that is absent or unreadable; a failed parse gives a value that is not
// an array.
bool PortfolioSettings::canTrade(ExchangeKind kind) const {
  const auto stored = defaults_.dataValue(TRADING_KEYS_KEY);
  if (!stored) return false;
  const auto list = nlohmann::json::parse(*stored, nullptr, false);
  if (!list.is_array()) return false;
  return std::any_of(list.begin(), list.end(), [&](const nlohmann::json& v) { return v == rawValue(kind); });
}

// The list is rebuilt in enum order, the other exchanges' marks being read from the stored list,
// which stays unchanged until the final write. With ["okx"] stored, marking Kraken writes
// ["okx","kraken"].
void PortfolioSettings::setCanTrade(ExchangeKind kind, bool canTrade) {
  nlohmann::json list = nlohmann::json::array();
  for (ExchangeKind k : allExchangeKinds())
    if (k == kind ? canTrade : this->canTrade(k)) list.push_back(rawValue(k));
  defaults_.setData(TRADING_KEYS_KEY, list.dump());
}

// An empty string counts as missing, just like an absent value.
bool PortfolioSettings::isConfigured(ExchangeKind kind) const {
  const auto filled = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (!filled(key(kind)) || !filled(secret(kind))) return false;
  return !needsPassphrase(kind) || filled(passphrase(kind));
}

// An unreadable list looks like no wallets here, which is why setWallets() must set it aside
// before writing.
std::vector<PortfolioWallet> PortfolioSettings::wallets() const {
  const auto stored = defaults_.dataValue(WALLETS_KEY);
  if (!stored) return {};
  return decodeWallets(*stored).value_or(std::vector<PortfolioWallet>{});
}

// A stored list that does not read would be replaced by the next write's
// list (read as empty): keep its bytes under the side key first, and say so
// once, when it is moved.
void PortfolioSettings::setAsideUnreadable() {
  const auto value = defaults_.value(WALLETS_KEY);
  if (!value) return;
  const auto data = defaults_.dataValue(WALLETS_KEY);
  if (data && decodeWallets(*data)) return;
  // A value of another type has no data bytes, so its JSON text is kept instead. A later
  // unreadable list replaces this copy.
  defaults_.setData(UNREADABLE_KEY, data ? *data : value->dump());
  if (log_) log_(fmt::format("Stored wallet list could not be read; kept as \"{}\"", UNREADABLE_KEY));
}

void PortfolioSettings::setWallets(const std::vector<PortfolioWallet>& wallets) {
  setAsideUnreadable();
  defaults_.setData(WALLETS_KEY, encodeWallets(wallets));
}

// Adding a known address replaces its entry and moves it to the end; the chain is not compared, so
// it may change that way too.
void PortfolioSettings::addWallet(const PortfolioWallet& wallet) {
  auto list = wallets();
  std::erase_if(list, [&](const PortfolioWallet& w) { return w.address == wallet.address; });
  list.push_back(wallet);
  setWallets(list);
}

void PortfolioSettings::removeWallet(const std::string& address) {
  auto list = wallets();
  std::erase_if(list, [&](const PortfolioWallet& w) { return w.address == address; });
  setWallets(list);
}

// Exchanges come first in enum order, then wallets in stored order. The accounts carry no holdings
// yet.
std::vector<PortfolioAccount> PortfolioSettings::configuredAccounts() const {
  std::vector<PortfolioAccount> out;
  for (ExchangeKind kind : allExchangeKinds())
    if (isConfigured(kind)) out.emplace_back().source.emplace<ExchangeKind>(kind);
  for (auto& w : wallets()) out.emplace_back().source.emplace<PortfolioWallet>(std::move(w));
  return out;
}

// Uses the same tests as configuredAccounts(), so the two must change together; it stops at the
// first exchange found.
bool PortfolioSettings::hasAnyAccount() const {
  for (ExchangeKind kind : allExchangeKinds())
    if (isConfigured(kind)) return true;
  return !wallets().empty();
}

}  // namespace pemma
