// Dictation's files, written by an earlier run: the history, the statistics,
// the dictionary, the snippets and the per-app styles. The first byte picks
// the file. No crash, no hang; what was read writes out a file that reads
// back the same.

#include <OlvaneKit/Flow/FlowRecords.hpp>
#include <platform/rfc3339.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

using namespace pemma;

namespace {

template <typename Decode>
void roundTrip(std::string_view text, Decode decode) {
  const auto read = decode(text);
  if (!read) return;
  const std::string written = FlowFiles::encode(*read);
  const auto back = decode(written);
  if (!back) fuzz_support::fault("pemma_dictation", "a written file does not read", text);
  if (FlowFiles::encode(*back) != written) fuzz_support::fault("pemma_dictation", "a file does not read back as written", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: roundTrip(text, FlowFiles::decodeHistory); break;
    case 1: roundTrip(text, FlowFiles::decodeStats); break;
    case 2: roundTrip(text, FlowFiles::decodeWords); break;
    case 3: roundTrip(text, FlowFiles::decodeSnippets); break;
    case 4: roundTrip(text, FlowFiles::decodeStyles); break;
    case 5: (void)platform::rfc3339::parse(text); break;
  }
  return 0;
}
