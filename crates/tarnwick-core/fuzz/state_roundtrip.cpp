// The exact writer: whatever the state reader accepts, written and read
// again, is the same state, and writing that again gives the same bytes.

#include <tarnwick_core/store/state.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace store = tarnwick_core::store;

namespace {

[[noreturn]] void fault(const char* what, std::string_view detail) {
  std::fprintf(stderr, "state_roundtrip: %s\n%.*s\n", what, int(std::min<size_t>(detail.size(), 2000)), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto state = store::parse(input);
  if (!state) return 0;
  auto written = store::serialise(*state);
  if (!written) return 0;  // a path that is not UTF-8 cannot be written; the writer says so
  auto again = store::parse(*written);
  if (!again) fault(("the written state does not read back: " + again.error().text()).c_str(), *written);
  if (!(*again == *state)) fault("the written state reads back as another state", *written);
  auto rewritten = store::serialise(*again);
  if (!rewritten || *rewritten != *written) fault("writing the state again gives other bytes", *written);
  return 0;
}
