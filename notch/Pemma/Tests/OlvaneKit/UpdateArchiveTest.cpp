// The release archive's reader, on zips made byte by byte: what it takes,
// what it refuses, and that an entry's stated size does not decide how much
// memory a few bytes of archive take.

#include <OlvaneKit/Updater/UpdateArchive.hpp>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pemma {
namespace {

// Builds small zips in memory from a list of entries, gives them to unpackProgram and checks
// either the program's bytes or the key of the failure. A header may state a size that differs
// from the data behind it, which is how the misleading archives are made. One test walks a table
// of accepted and refused archives; the other unpacks an archive with a huge claim in a forked
// child, which reports its memory growth through its exit status. Integers are written lowest byte
// first, so le(20, 2) gives 0x14 0x00.
std::string le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xff);
  return out;
}

struct Entry {
  std::string name;
  std::string data;
  // Goes into both the compressed and the uncompressed size field, while the data and its CRC stay
  // those of the real content.
  std::optional<std::uint32_t> statedSize;  ///< what the headers say, when not the data's size
};

/// A zip of stored (uncompressed) regular files.
std::string storedZip(const std::vector<Entry>& entries) {
  std::string zip, central;
  for (const Entry& e : entries) {
    const auto crc = std::uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
    const std::uint32_t size = e.statedSize.value_or(std::uint32_t(e.data.size()));
    // The run of fields that the local and the central header share, in zip order: version needed,
    // flags, method 0 for stored, time, date, CRC, the two sizes, name length, extra length.
    const std::string common = le(20, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0x5a21, 2) + le(crc, 4) + le(size, 4) +
                               le(size, 4) + le(e.name.size(), 2) + le(0, 2);
    // zip.size() is the offset of this entry's local header, so this has to run before the entry
    // is appended to zip below. The Unix mode sits in the upper 16 bits of the external
    // attributes; 0100644 marks a regular file.
    central += "PK\x01\x02" + le(0x0314, 2) + common + le(0, 2) + le(0, 2) + le(0, 2) + le(0100644u << 16, 4) +
               le(zip.size(), 4) + e.name;
    zip += "PK\x03\x04" + common + e.name + e.data;
  }
  const std::size_t at = zip.size();
  return zip + central + "PK\x05\x06" + le(0, 2) + le(0, 2) + le(entries.size(), 2) + le(entries.size(), 2) +
         le(central.size(), 4) + le(at, 4) + le(0, 2);
}

// The literal is split because a hex escape takes every hex digit that follows: unsplit, the E of
// ELF would become part of it.
const std::string PROGRAM = "\x7f" "ELF pemma 1.4.2 é";

TEST(UpdateArchive, TakesTheProgramOfItsVersionAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::optional<std::string> refusedWith;  ///< the failure's key
  } cases[] = {
      {"the version and the program", {{"pemma/VERSION", "1.4.2\n"}, {"pemma/pemma", PROGRAM}}, std::nullopt},
      {"another version", {{"pemma/VERSION", "1.4.1"}, {"pemma/pemma", PROGRAM}}, "update.error.not-olvane"},
      {"no program", {{"pemma/VERSION", "1.4.2"}}, "update.error.unzip"},
      {"an entry beside them", {{"pemma/VERSION", "1.4.2"}, {"pemma/pemma", PROGRAM}, {"../pemma", "x"}}, "update.error.unzip"},
      {"the program twice", {{"pemma/VERSION", "1.4.2"}, {"pemma/pemma", PROGRAM}, {"pemma/pemma", PROGRAM}}, "update.error.unzip"},
      {"a program that claims 200 MB", {{"pemma/VERSION", "1.4.2"}, {"pemma/pemma", PROGRAM, 200u << 20}}, "update.error.unzip"},
      {"a version that claims 300 bytes", {{"pemma/VERSION", "1.4.2", 300}, {"pemma/pemma", PROGRAM}}, "update.error.unzip"},
      {"a program shorter than its data", {{"pemma/VERSION", "1.4.2"}, {"pemma/pemma", PROGRAM, 3}}, "update.error.unzip"},
  };
  for (const Case& c : cases) {
    const auto program = unpackProgram(storedZip(c.entries), "1.4.2");
    if (!c.refusedWith) {
      ASSERT_TRUE(program) << c.what << ": " << program.error().detail;
      EXPECT_EQ(*program, PROGRAM) << c.what;
    } else {
      ASSERT_FALSE(program) << c.what;
      EXPECT_EQ(program.error().key, *c.refusedWith) << c.what << ": " << program.error().detail;
    }
  }
}

// In a child of its own, so the peak size says what this one archive took.
TEST(UpdateArchive, AFewBytesThatClaimHundredsOfMegabytesTakeNoMoreMemoryThanThey) {
  const std::string archive = storedZip({{"pemma/VERSION", "1.4.2"}, {"pemma/pemma", PROGRAM, 240u << 20}});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const bool refused = !unpackProgram(archive, "1.4.2").has_value();
    ::getrusage(RUSAGE_SELF, &after);
    // Linux gives ru_maxrss in kilobytes. An exit status keeps 8 bits, so the growth is capped at
    // 250 and 255 is left to mean that the archive was accepted.
    const long grewMegabytes = (after.ru_maxrss - before.ru_maxrss) / 1024;
    ::_exit(refused ? int(std::min(grewMegabytes, 250L)) : 255);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 255) << "the archive was taken";
  EXPECT_LT(WEXITSTATUS(status), 32) << "megabytes the reader's peak grew by";
}

}  // namespace
}  // namespace pemma
