#pragma once
// Secrets (API keys, tokens) kept in the desktop's Secret Service, looked up
// as generic passwords by service (the application id) and account name.
// Secrets never go to logs, argument lists or plain files.

#include <expected>
#include <optional>
#include <string>

namespace platform::desktop::keychain {

/// The service attribute of every item Tarnwick keeps: its application id.
inline constexpr const char* SERVICE = "dev.tarnwick.Tarnwick";
/// The service attribute of Pemma's items (its provider and integration keys).
inline constexpr const char* PEMMA_SERVICE = "dev.tarnwick.Pemma";
/// The schema name of the items; lookups match on the attributes only.
inline constexpr const char* SCHEMA = "dev.tarnwick.GenericPassword";

/// Reads the secret stored for `account`. Nothing when no such item exists;
/// "No keyring is running, …" (what to start) when no Secret Service
/// answers; "Could not read the API key from the Keychain: <reason>" when it
/// is locked or refuses; "The API key in the Keychain is not
/// valid text" for bytes that are not UTF-8. Blocks the caller (the service
/// may ask the user to unlock); never longer than about a minute.
std::expected<std::optional<std::string>, std::string> get(const std::string& account, const char* service = SERVICE);

/// Stores `secret` for `account` in the default collection, under `label`;
/// the service's reason when it cannot. Blocks like `get`, never longer.
std::expected<void, std::string> set(const std::string& account, const std::string& label, const std::string& secret,
                                     const char* service = SERVICE);

/// Removes the item of `account`; an item that does not exist is no error.
/// The service's reason when it cannot. Blocks like `get`, never longer.
std::expected<void, std::string> remove(const std::string& account, const char* service = SERVICE);

}  // namespace platform::desktop::keychain
