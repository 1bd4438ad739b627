#pragma once
// Pemma's secrets in the desktop's Secret Service: one item per account,
// under the service "dev.tarnwick.Pemma".

#include <optional>
#include <string>

#include <OlvaneKit/Settings/SecretKeys.hpp>

namespace pemma {

/// Stores, replaces (one store call) and removes Pemma's items.
SecretStore pemmaSecretStore();

/// Reads one account for the keychain store's first load (none: no item,
/// or the service cannot be read). Tarnwick's own items are never Pemma's.
std::optional<std::string> readPemmaSecret(const std::string& account);

/// The program's keeper: the shared keychain store, Pemma's items and the
/// main queue.
KeyKeeper& programKeyKeeper();

}  // namespace pemma
