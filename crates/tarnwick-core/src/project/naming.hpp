#pragma once
// Names fit for branches and files, and the group kill that stops a child
// process together with everything it started.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick_core::naming {

/// Turns a human name into a lower-case ASCII slug: Unicode lower-casing,
/// common accented Latin letters folded to their base letter, every other
/// run of characters one "-", no leading or trailing "-". May be empty.
std::string slug(std::string_view text);

/// Sends SIGKILL to every process of the group `pgid`. Refuses (false) ids of
/// 1 or less and ids that do not name a live group leader, so a stale or zero
/// id can never reach our own group or every process. False also when the
/// group is already gone.
bool kill_group(std::uint32_t pgid);

}  // namespace tarnwick_core::naming
