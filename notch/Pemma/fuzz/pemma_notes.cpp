// A recorded meeting's "note.json" (the note taker reads every note folder's
// at start) and Claude's answers about a call: the summary and the
// corrected transcript. The first byte picks the reader. No crash, no hang;
// a note that was read writes out a file that reads back the same note.

#include <OlvaneKit/Notes/NoteClaude.hpp>
#include <OlvaneKit/Notes/NoteModels.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

using namespace pemma;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto note = decodeNote(text)) {
        const std::string written = encodeNote(*note);
        auto back = decodeNote(written);
        if (!back) fuzz_support::fault("pemma_notes", ("a written note does not read: " + back.error()).c_str(), text);
        if (encodeNote(*back) != written) fuzz_support::fault("pemma_notes", "a note does not read back as written", text);
      }
      break;
    case 1: (void)NoteClaude::parseSummary(text); break;
    case 2: (void)NoteClaude::parseCorrection(text); break;
  }
  return 0;
}
