// The recap store's file ("recap.json", written by an earlier run, perhaps
// another version, perhaps cut short): read as the program reads it at
// start, then the week's figures and the totals. No crash, no hang; a record
// that was read, written out and read again writes out the same.

#include <OlvaneKit/Recap/RecapStore.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

using namespace pemma;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Instant now = instantFromUnix(1'797'000'000);
  fuzz_support::clear("recap");
  const auto file = fuzz_support::write("recap/recap.json", text);
  RecapStore recap;
  recap.load(file, now);
  (void)recap.weeklySummary(std::nullopt, now);
  (void)recap.weeklySummary(now - std::chrono::hours(24 * 7), now);
  (void)recap.keptTotals();
  const std::string once = recap.encoded();
  fuzz_support::clear("recap");
  const auto again = fuzz_support::write("recap/recap.json", once);
  RecapStore reread;
  reread.load(again, now);
  if (reread.encoded() != once) fuzz_support::fault("pemma_recap", "the record does not read back as written", text);
  return 0;
}
