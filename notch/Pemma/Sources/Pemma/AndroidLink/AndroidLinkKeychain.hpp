#pragma once
// The phone link's secrets in the desktop's Secret Service: the key, the
// certificate and the pairing token as generic passwords of the service
// "dev.tarnwick.Tarnwick". A store replaces the item in one step and says why
// it could not. Every call blocks: run it off the main thread.

#include <OlvaneKit/AndroidLink/AndroidLinkIdentity.hpp>

namespace pemma {

inline constexpr const char* ANDROID_LINK_LABEL = "tarnwick Android link";

/// The Secret Service as the identity's store.
AndroidLinkSecretStore androidLinkKeychain();

}  // namespace pemma
