// The app log in a temporary folder: escaping, order across threads, the
// 1 MiB restart, a deleted file, an unusable folder.

#include <OlvaneKit/Shared/AppLog.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty list and no error, so the tests check the count
// before they index into the result.
std::vector<std::string> lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// DEL (0x7F) is escaped along with the characters below 0x20, while the bytes of UTF-8 text pass
// unchanged.
TEST(AppLog, EscapesControlCharactersOnly) {
  EXPECT_EQ(escapedForLog("a\nb\tc\x7f"), "a\\u000Ab\\u0009c\\u007F");
  EXPECT_EQ(escapedForLog("café 🎉"), "café 🎉");
}

TEST(AppLog, PatternBecomesStrftime) {
  EXPECT_EQ(strftimePattern("yyyy-MM-dd HH:mm:ss"), "%Y-%m-%d %H:%M:%S");
  // A percent sign in the pattern must be doubled, or strftime would take it for the start of a
  // conversion.
  EXPECT_EQ(strftimePattern("100%"), "100%%");
}

TEST(AppLog, OneLinePerCallStampedAndPrivate) {
  tw_test::TempHome home;
  // Neither folder exists yet; the writer has to make both levels itself.
  const fs::path folder = home.path() / "Logs" / "Lumkin";
  AppLogWriter writer(folder);
  writer.append("lk.log", "[Hotkey] first\nsecond");
  // Each read of the log comes after a flush, so the checks do not depend on when append writes
  // its line.
  writer.flush();
  auto got = lines(folder / "lk.log");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[Hotkey\] first\\u000Asecond)")))
      << got[0];
  struct stat st {};
  ASSERT_EQ(::stat((folder / "lk.log").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AppLog, LinesFromManyThreadsAllArriveEachThreadInOrder) {
  tw_test::TempHome home;
  AppLogWriter writer(home.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&writer, t] {
      for (int i = 0; i < 200; ++i) writer.append("lk.log", std::to_string(t) + ":" + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  writer.flush();
  auto got = lines(home.path() / "lk.log");
  ASSERT_EQ(got.size(), 1600u);
  std::vector<int> next(8, 0);
  for (const auto& line : got) {
    // The stamp "yyyy-MM-dd HH:mm:ss" has 19 characters and a space follows it, so the text starts
    // at 20.
    auto text = line.substr(20);
    int t = std::stoi(text.substr(0, text.find(':')));
    int i = std::stoi(text.substr(text.find(':') + 1));
    // Threads may interleave freely, but within one thread the numbers must run from 0 without a
    // gap or a swap. next holds the number each thread is due to show.
    EXPECT_EQ(i, next[std::size_t(t)]++);
  }
}

TEST(AppLog, AFileAtTheLimitStartsAfresh) {
  struct Case {
    std::uintmax_t size;
    bool restarted;
  };
  // The size is checked before the write: a file one byte short of the limit still takes the line,
  // although that carries it past the limit.
  for (auto c : {Case{LOG_LIMIT_BYTES, true}, Case{LOG_LIMIT_BYTES - 1, false}}) {
    tw_test::TempHome home;
    fs::path file = home.path() / "lk.log";
    {
      // The inner scope closes the stream, so all the bytes are on disk before the writer looks at
      // the size.
      std::ofstream out(file);
      out << std::string(c.size, 'x');
    }
    AppLogWriter writer(home.path());
    writer.append("lk.log", "next");
    writer.flush();
    // A new file holds only the stamped "next", 20 + 4 characters and a line feed, so anything
    // under 100 bytes means the old content is gone.
    EXPECT_EQ(fs::file_size(file) < 100, c.restarted) << c.size;
    if (!c.restarted) {
      writer.append("lk.log", "after");
      writer.flush();
      EXPECT_EQ(lines(file).size(), 1u) << "the line after crossing the limit starts a new file";
    }
  }
}

TEST(AppLog, ADeletedFileIsMadeAgainAndAnUnusableFolderLosesLines) {
  tw_test::TempHome home;
  AppLogWriter writer(home.path() / "logs");
  writer.append("lk.log", "one");
  writer.flush();
  fs::remove(home.path() / "logs" / "lk.log");
  writer.append("lk.log", "two");
  writer.flush();
  auto got = lines(home.path() / "logs" / "lk.log");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ends_with(" two"));

  // A plain file stands where the folder should be. The line is lost without an exception, and the
  // file must not be replaced by a folder.
  std::ofstream(home.path() / "plain") << "a file";
  AppLogWriter blocked(home.path() / "plain");
  blocked.append("lk.log", "lost");
  blocked.flush();
  EXPECT_TRUE(fs::is_regular_file(home.path() / "plain"));
}

}  // namespace
}  // namespace pemma
