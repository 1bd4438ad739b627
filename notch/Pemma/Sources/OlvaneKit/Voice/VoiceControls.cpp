/*
 * Builds the program's one holder on the first call, thread-safely.
 */
#include "VoiceControls.hpp"

namespace pemma {

VoiceControls& VoiceControls::shared() {
  static VoiceControls controls;
  return controls;
}

}  // namespace pemma
