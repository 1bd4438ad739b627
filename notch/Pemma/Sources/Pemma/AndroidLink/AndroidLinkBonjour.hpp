#pragma once
// The phone link's Bonjour announcement through the Avahi daemon:
// "_olvane._tcp" on the listener's port with its TXT record, another name
// on a collision. Without a daemon the link runs unannounced and the log
// says so once.

#include <functional>
#include <string>

#include "AndroidLinkServer.hpp"

namespace pemma {

/// Announcements that write their trouble to `log`.
AndroidLinkAnnounce androidLinkBonjour(std::function<void(const std::string&)> log);

}  // namespace pemma
