/*
 * Passes the key's three operations on to the keychain under one account, putting a translated
 * sentence in front of its error when saving or deleting fails.
 */
#include <tarnwick_app/voice/api_key.hpp>

#include <fmt/format.h>

#include <platform/desktop/keychain.hpp>
#include <platform/lang.hpp>

namespace tarnwick::voice {

using platform::lang::tr;
namespace keychain = platform::desktop::keychain;

// Reading hands the keychain's result on unchanged, so a missing key is an empty optional and not
// an error.
std::expected<std::optional<std::string>, std::string> get_api_key() { return keychain::get(API_KEY_ACCOUNT); }

std::expected<void, std::string> set_api_key(const std::string& key) {
  auto stored = keychain::set(API_KEY_ACCOUNT, "ElevenLabs API key", key);
  // The format string is chosen by language at run time, hence fmt::runtime; both translations
  // must keep exactly one placeholder.
  if (!stored)
    return std::unexpected(fmt::format(fmt::runtime(tr("Could not save the API key in the Keychain: {}",
                                                       "No se pudo guardar la API key en el Llavero: {}")),
                                       stored.error()));
  return {};
}

std::expected<void, std::string> delete_api_key() {
  auto removed = keychain::remove(API_KEY_ACCOUNT);
  if (!removed)
    return std::unexpected(fmt::format(fmt::runtime(tr("Could not delete the API key from the Keychain: {}",
                                                       "No se pudo borrar la API key del Llavero: {}")),
                                       removed.error()));
  return {};
}

}  // namespace tarnwick::voice
