#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A pipe delivers in pieces; the reader must gather all of them and leave
// what the caller already had in place.
TEST(ReadToEnd, GathersEveryPieceAfterWhatWasThere) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::string big(20000, 'x');
  big[12345] = 'y';
  ASSERT_EQ(::write(p[1], big.data(), 10000), 10000);
  ASSERT_EQ(::write(p[1], big.data() + 10000, 10000), 10000);
  ::close(p[1]);
  std::string out = "head:";
  ASSERT_TRUE(platform::files::read_to_end(p[0], out));
  ::close(p[0]);
  EXPECT_EQ(out, "head:" + big);
}

TEST(ReadToEnd, ReportsTheSystemError) {
  int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string out;
  auto r = platform::files::read_to_end(fd, out);
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value(), EISDIR);
}

}  // namespace
