#pragma once
// The voice as the window keeps it: the controller, the Space hold and the
// start-up clean-up of old speech files.

#include <expected>
#include <optional>
#include <string>

#include <platform/window/task.hpp>
#include <tarnwick_app/voice/control.hpp>
#include <tarnwick_app/voice/space_hold.hpp>

namespace tarnwick::voice {

struct Desk {
  control::VoiceControl control{control::Services::real()};
  space_hold::SpaceHold hold;
  /// "tarnwick-voice-tmp": files earlier runs left in the speech folder.
  std::optional<platform::window::task::Task<std::expected<void, std::string>>> cleanup;
  bool dictating = false;  ///< as of the last tick, to count a new dictation once
};

}  // namespace tarnwick::voice
