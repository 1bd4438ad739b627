/*
 * Checks a usage log that holds one JSON object per line in usage.jsonl: append adds lines, and
 * counts reads them back as totals. The fixture gives each test its own temporary directory and
 * removes it afterwards, so no test sees another's log.
 */
#include <tarnwick_kb/usage.hpp>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

namespace u = tarnwick_kb::usage;
namespace fs = std::filesystem;

class Usage : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/kb-usage-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Opening the stream truncates the file, so each call replaces the earlier log.
  void write(std::string_view text) { std::ofstream(dir_ / "usage.jsonl", std::ios::binary) << text; }
  fs::path dir_;
};

TEST_F(Usage, AppendWritesCompactLines) {
  ASSERT_TRUE(u::append(dir_, {1700000000, u::UseCommand::Map, std::nullopt}));
  ASSERT_TRUE(u::append(dir_, {-1, u::UseCommand::Query, "s\"1"}));
  std::stringstream ss;
  ss << std::ifstream(dir_ / "usage.jsonl").rdbuf();
  EXPECT_EQ(ss.str(), "{\"at\":1700000000,\"command\":\"map\",\"session\":null}\n"
                      "{\"at\":-1,\"command\":\"query\",\"session\":\"s\\\"1\"}\n");
  auto missing = dir_ / "nope";
  EXPECT_FALSE(u::append(missing, {0, u::UseCommand::Docs, std::nullopt}));
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Usage, CountsSkipUnreadableLines) {
  // A log that does not exist yet gives zero counts, not an error.
  auto none = u::counts(dir_);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, u::UsageCounts{});
  write("{\"at\":1,\"command\":\"query\",\"session\":\"a\"}\r\n"
        "{\"at\":2,\"command\":\"map\",\"session\":\"a\",\"extra\":[1]}\n"
        "{\"at\":3,\"command\":\"docs\",\"session\":null}\n"
        "{\"at\":4,\"command\":\"summary\"}\n"
        "{\"at\":5,\"command\":\"nope\",\"session\":\"b\"}\n"
        "{\"command\":\"map\",\"session\":\"b\"}\n"
        "{\"at\":\"6\",\"command\":\"map\",\"session\":\"b\"}\n"
        "\n"
        "{\"at\":7,\"command\":\"map\",\"at\":8}\n"
        "[7,\"map\",\"b\"]\n"
        "{\"at\":9,\"command\":\"remember\",\"session\":\"c\"}");
  auto c = u::counts(dir_);
  ASSERT_TRUE(c) << c.error().text;
  // The lines with at 1, 2, 3, 4 and 9 count: a carriage return, extra fields, a missing session
  // or a missing final line end do no harm.
  EXPECT_EQ(c->total, 5u);
  EXPECT_EQ(c->by_session, (std::map<std::string, std::uint64_t>{{"a", 2}, {"c", 1}}));
  write("{\"at\":1,\"command\":\"query\",\"session\":\"\xff\"}\n");
  // The byte 0xff is not valid UTF-8 and fails the whole read instead of skipping one line.
  EXPECT_FALSE(u::counts(dir_));
}

}  // namespace
