/*
 * Connects the key keeper to the desktop keychain; storing, removing and reading all use the same
 * service name, so an item written by one is found by the others.
 */
#include "SecretService.hpp"

#include <platform/desktop/keychain.hpp>

#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

namespace pemma {

namespace keychain = platform::desktop::keychain;

SecretStore pemmaSecretStore() {
  return {.store = [](const std::string& account, const std::string& value) {
            return keychain::set(account, "Pemma: " + account, value, keychain::PEMMA_SERVICE);
          },
          .remove = [](const std::string& account) { return keychain::remove(account, keychain::PEMMA_SERVICE); }};
}

std::optional<std::string> readPemmaSecret(const std::string& account) {
  auto value = keychain::get(account, keychain::PEMMA_SERVICE);
  return value ? *value : std::nullopt;
}

KeyKeeper& programKeyKeeper() {
  // Allocated once and never deleted, so no destructor runs on it while the program exits.
  static KeyKeeper& keeper = *new KeyKeeper(KeychainStore::shared(), pemmaSecretStore(), MainQueue::main());
  return keeper;
}

}  // namespace pemma
