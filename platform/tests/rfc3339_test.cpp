// The one reader of RFC 3339 times both programs use: every spelling the
// internet's texts use reads as its instant, and nothing else reads at all.

#include <platform/rfc3339.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono;
namespace r = platform::rfc3339;

std::int64_t nanos(std::string_view text) {
  auto t = r::parse(text);
  EXPECT_TRUE(t) << text;
  return t ? duration_cast<nanoseconds>(t->time_since_epoch()).count() : 0;
}

}  // namespace

TEST(Rfc3339, EverySpellingOfOneInstantReadsTheSame) {
  // 2025-01-02 03:04:05 UTC.
  const std::int64_t at = 1735787045LL * 1'000'000'000;
  const struct {
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {"2025-01-02T03:04:05Z", at},
      {"2025-01-02t03:04:05z", at},
      {"2025-01-02 03:04:05Z", at},
      {"2025-01-02T03:04:05+00:00", at},
      {"2025-01-02T03:04:05-00:00", at},
      {"2025-01-02T04:34:05+01:30", at},
      {"2025-01-01T22:04:05-05:00", at},
      {"2025-01-02T03:04:05.5Z", at + 500'000'000},
      {"2025-01-02T03:04:05.123456789Z", at + 123'456'789},
      {"2025-01-02T03:04:05.1234567891234Z", at + 123'456'789},
      {"2025-01-02T03:04:05.000001+00:00", at + 1'000},
      // A leap second is the last second of its minute, before the next one.
      {"2016-12-31T23:59:60Z", 1483228799LL * 1'000'000'000},
      {"2016-12-31T23:59:60.5Z", 1483228799LL * 1'000'000'000 + 500'000'000},
      {"1969-12-31T23:59:59Z", -1'000'000'000},
      {"2000-02-29T00:00:00Z", 951782400LL * 1'000'000'000},
  };
  for (const auto& c : cases) EXPECT_EQ(nanos(c.text), c.expected) << c.text;
}

TEST(Rfc3339, TextThatIsNotATimeReadsAsNothing) {
  for (const char* text : {
           "", "2025-01-02", "2025-01-02T03:04:05", "2025-01-02T03:04Z", "2025-01-02T03:04:05.Z",
           "2025-01-02T03:04:05ZZ", "2025-01-02T03:04:05+0100", "2025-01-02T03:04:05+01", "2025-01-02T03:04:05+24:00",
           "2025-01-02T03:04:05+01:60", "2025-01-02T24:00:00Z", "2025-01-02T03:60:00Z", "2025-01-02T03:04:61Z",
           "2025-13-02T03:04:05Z", "2025-00-02T03:04:05Z", "2025-02-29T03:04:05Z", "2025-04-31T03:04:05Z",
           "2025-01-02X03:04:05Z", "2025-01-02  03:04:05Z", "20250102T030405Z", "2025-1-02T03:04:05Z",
           "+025-01-02T03:04:05Z", "2025-01-02T03:04:05 Z", " 2025-01-02T03:04:05Z",
           // Beyond what a nanosecond clock holds: refused, not wrapped.
           "1600-01-01T00:00:00Z", "2300-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    EXPECT_FALSE(r::parse(text)) << text;
  }
}
