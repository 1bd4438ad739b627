// What reaches the knowledge-base engine from outside: a stored map.json
// (read by the store's schema test and decoder) and the source files of a
// project, which agents write (parsed by each grammar and searched by its
// tags query). The first byte picks the reader; the rest is its input. No
// crash, no hang; a map that reads writes back and reads again equal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <tarnwick_kb/extract/extract.hpp>
#include <tarnwick_kb/store.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  unsigned pick = data[0] % 6;
  if (pick == 5) {
    (void)tarnwick_kb::store::schema_of(text);
    auto map = tarnwick_kb::store::read_map(text);
    if (map) {
      auto again = tarnwick_kb::store::write_map(*map);
      if (again) {
        auto back = tarnwick_kb::store::read_map(*again);
        if (!back || !(*back == *map)) std::abort();
      }
    }
    return 0;
  }
  (void)tarnwick_kb::extract::extract(tarnwick_kb::model::Lang(pick), text);
  return 0;
}
