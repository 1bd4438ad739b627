/*
 * Copies secrets from a caller's reader into a map, so that later lookups do not wait for the
 * reader. startLoading runs load once on the store's own worker; load reads the accounts one by
 * one, then merges the results and marks the store loaded. The cache and both flags are guarded by
 * one lock.
 */
#include "KeychainStore.hpp"

#include <platform/worker.hpp>

#include "AppLog.hpp"
#include "../Island/IslandModel.hpp"

namespace pemma {

// Never destroyed: a store's loading thread reads it up to its end.
const std::vector<std::string>& KeychainStore::accounts() {
  static const std::vector<std::string>& list = *[] {
    auto* names_ptr = new std::vector<std::string>;
    std::vector<std::string>& names = *names_ptr;
    // Providers come first, in table order; one with an empty keychainKey adds no account.
    for (const ChatProviderInfo& row : CHAT_PROVIDERS)
      if (!row.keychainKey.empty()) names.emplace_back(row.keychainKey);
    for (const char* other :
         {"resend-api-key", "resend-from", "n8n-url", "n8n-api-key", "vercel-token", "github-token", "stripe-api-key",
          "calcom-api-key", "notion-api-key", "elevenlabs-api-key", "whatsapp-url", "whatsapp-api-key",
          "whatsapp-webhook-secret", "portfolio-binance-key", "portfolio-binance-secret", "portfolio-okx-key",
          "portfolio-okx-secret", "portfolio-okx-passphrase", "portfolio-bybit-key", "portfolio-bybit-secret",
          "portfolio-kraken-key", "portfolio-kraken-secret", "portfolio-coinbase-key", "portfolio-coinbase-secret",
          "portfolio-coinbase-passphrase"})
      names.emplace_back(other);
    return names_ptr;
  }();
  return list;
}

KeychainStore& KeychainStore::shared() {
  // Never deleted, so its destructor does not join the loading thread at exit; stopLoading has to
  // be called for that.
  static KeychainStore& store = *new KeychainStore;
  return store;
}

void KeychainStore::load(const Reader& reader) {
  // Filled without the lock, since the reader may block and value() must not wait for it.
  std::map<std::string, std::string> values;
  for (const std::string& account : accounts()) {
    // Leaves before the merge, so a stopped load drops what it has read and loaded_ stays false.
    if (loader_.stopping()) return;  // quitting: the rest is not read
    if (auto v = reader(account)) values[account] = std::move(*v);
  }
  std::lock_guard guard(lock_);
  // A value saved while the load ran is newer than the one read.
  for (auto& [account, v] : values) cache_.try_emplace(account, std::move(v));
  loaded_ = true;
}

void KeychainStore::startLoading(Reader reader, std::function<void()> done) {
  {
    std::lock_guard guard(lock_);
    // Tested and set under one lock, so two callers cannot both start a load.
    if (started_) return;
    started_ = true;
  }
  auto started = loader_.run("pemma-keychain", [this, reader = std::move(reader), done = std::move(done)] {
    load(reader);
    // The lock is free again and loaded_ is set, so done may call value().
    if (done && !loader_.stopping()) done();
  });
  if (!started) appendAppLog("lk.log", "Keychain: the keys could not be loaded: " + started.error().error.text());
}

std::optional<std::string> KeychainStore::value(const std::string& account) const {
  std::lock_guard guard(lock_);
  if (auto it = cache_.find(account); it != cache_.end()) return it->second;
  return std::nullopt;
}

void KeychainStore::setValue(const std::string& account, std::optional<std::string> value) {
  std::lock_guard guard(lock_);
  if (value) cache_[account] = std::move(*value);
  else cache_.erase(account);
}

bool KeychainStore::loaded() const {
  std::lock_guard guard(lock_);
  return loaded_;
}

}  // namespace pemma
