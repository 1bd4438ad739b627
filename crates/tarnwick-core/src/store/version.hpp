#pragma once
// The program's version, as the updater and the about texts give it.

namespace tarnwick_core::version {

/// The version of this build, "major.minor.patch".
inline constexpr const char* VERSION = "0.1.46";

}  // namespace tarnwick_core::version
