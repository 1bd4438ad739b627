#include "AndroidLinkKeychain.hpp"

#include <platform/desktop/keychain.hpp>

namespace pemma {

namespace keychain = platform::desktop::keychain;

AndroidLinkSecretStore androidLinkKeychain() {
  return {[](const std::string& account) { return keychain::get(account, keychain::SERVICE); },
          [](const std::string& account, const std::string& value) {
            return keychain::set(account, ANDROID_LINK_LABEL, value, keychain::SERVICE);
          }};
}

}  // namespace pemma
