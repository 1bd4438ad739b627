#pragma once
// The desktop's dictation engine: the one both programs share.

#include <platform/desktop/dictation.hpp>

namespace tarnwick::voice {
namespace macos = platform::desktop::dictation;
}  // namespace tarnwick::voice
