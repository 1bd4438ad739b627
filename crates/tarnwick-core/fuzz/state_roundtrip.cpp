// The exact writer: whatever the state reader accepts, written and read
// again, is the same state, and writing that again gives the same bytes.

#include <tarnwick_core/store/state.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_support.hpp"

namespace store = tarnwick_core::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto state = store::parse(input);
  if (!state) return 0;
  auto written = store::serialise(*state);
  if (!written) return 0;  // a path that is not UTF-8 cannot be written; the writer says so
  auto again = store::parse(*written);
  if (!again) fuzz_support::fault("state_roundtrip", ("the written state does not read back: " + again.error().text()).c_str(), *written);
  if (!(*again == *state)) fuzz_support::fault("state_roundtrip", "the written state reads back as another state", *written);
  auto rewritten = store::serialise(*again);
  if (!rewritten || *rewritten != *written) fuzz_support::fault("state_roundtrip", "writing the state again gives other bytes", *written);
  return 0;
}
