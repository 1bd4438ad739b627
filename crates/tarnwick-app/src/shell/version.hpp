#pragma once
// The program's own release, as the About window and the incident records
// tell it: the one version constant of the build.

#include <tarnwick_core/store/version.hpp>

namespace tarnwick::app {

inline constexpr const char* RELEASE_VERSION = tarnwick_core::version::VERSION;

}  // namespace tarnwick::app
