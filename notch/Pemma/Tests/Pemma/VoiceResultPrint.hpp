#pragma once
// How a voice answer reads in a failed expectation.

#include <OlvaneKit/Voice/VoiceActions.hpp>

#include <ostream>

namespace pemma {

inline void PrintTo(const VoiceActionResult& r, std::ostream* os) {
  const char* outcome[] = {"question", "success", "failure"};
  *os << outcome[static_cast<int>(r.outcome)] << " \"" << r.message << '"';
}

}  // namespace pemma
