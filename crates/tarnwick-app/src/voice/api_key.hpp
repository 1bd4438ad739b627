#pragma once
// The ElevenLabs API key, kept in the desktop's Secret Service under the
// account "elevenlabs-api-key", never in the settings file. Every call
// blocks: run them on background jobs.

#include <expected>
#include <optional>
#include <string>

namespace tarnwick::voice {

/// The keyring account of the key.
inline constexpr const char* API_KEY_ACCOUNT = "elevenlabs-api-key";

/// The stored key, none when there is none, or the keyring's failure text.
std::expected<std::optional<std::string>, std::string> get_api_key();
/// Stores `key` (replacing a stored one): "Could not save the API key in the Keychain: …".
std::expected<void, std::string> set_api_key(const std::string& key);
/// Deletes the key; no key is no error: "Could not delete the API key from the Keychain: …".
std::expected<void, std::string> delete_api_key();

}  // namespace tarnwick::voice
