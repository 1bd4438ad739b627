#include <platform/files.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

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

// A pipe that fills up takes the rest once the reader drains it; all of it
// must arrive, in order.
TEST(WriteAll, HandsOverEveryByteThroughShortWrites) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::string big(300000, 'a');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  std::string got;
  std::thread reader([&] { ASSERT_TRUE(platform::files::read_to_end(p[0], got)); });
  ASSERT_TRUE(platform::files::write_all(p[1], big));
  ::close(p[1]);
  reader.join();
  ::close(p[0]);
  EXPECT_EQ(got, big);
}

TEST(WriteAll, ReportsTheSystemError) {
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  auto r = platform::files::write_all(fd, "x");
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value(), ENOSPC);
}

}  // namespace
