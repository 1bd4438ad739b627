#pragma once
// The program's own release, as the About window and the incident records tell it.

namespace tarnwick::app {

inline constexpr const char* RELEASE_VERSION = "0.1.46";

}  // namespace tarnwick::app
