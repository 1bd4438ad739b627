/*
 * Exercises the log writer, from formatting a line to creating the folder, rotating the file and
 * setting permissions, and the process-wide logger set by init and used by log. The direct tests
 * build a Logger on a path in a temporary folder and look at what a write leaves on disk. Since
 * init takes effect once per process, the tests of init and log run in a child process, which
 * reports its verdict through its exit code.
 */
#include <tarnwick_core/store/applog.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tarnwick_core::applog;

namespace {

// A death test runs the whole test body again in a child process, which
// would make a second folder and leave it behind: the child ends with
// std::exit, past every destructor. So the parent names its folder in the
// environment the child inherits, the child works in that one, and only the
// process that made the folder removes it, with whatever the child put there.
constexpr const char* SHARED_DIR_ENV = "TW_APPLOG_TEST_DIR";

// A test's folder, removed by the instance that created it. While one is alive, the environment
// variable is set, so a second instance in the same process would borrow the same folder instead
// of making its own; keep to one per test.
struct TempDir {
  fs::path path;
  bool owned = true;
  TempDir() {
    if (const char* shared = std::getenv(SHARED_DIR_ENV); shared && *shared) {
      path = shared;
      owned = false;
      return;
    }
    // mkdtemp overwrites the X's in place, so it needs a writable buffer, not a string literal.
    std::string tmpl = (fs::temp_directory_path() / "applog-test-XXXXXX").string();
    path = mkdtemp(tmpl.data());
    ::setenv(SHARED_DIR_ENV, path.c_str(), 1);
  }
  ~TempDir() {
    if (!owned) return;
    ::unsetenv(SHARED_DIR_ENV);
    // With an error code, a failed removal cannot throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the file's whole content; the stream closes on return, so the bytes can be read
// straight afterwards.
void put(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

}  // namespace

TEST(AppLog, LineHasStampLevelAndOneLineMessage) {
  TempDir tmp;
  Logger logger{tmp.path / "logs" / "tarnwick.log", 1000};
  ASSERT_TRUE(logger.write(Level::Warn, "a\nb\r\nc").has_value());
  std::string text = slurp(logger.path);
  // Each line-break character becomes one space, so "\r\n" leaves two between b and c.
  std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z WARN a b  c\n)");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(AppLog, LevelWords) {
  EXPECT_EQ(format_line("S", Level::Info, "m"), "S INFO m");
  EXPECT_EQ(format_line("S", Level::Warn, "m"), "S WARN m");
  EXPECT_EQ(format_line("S", Level::Error, "m"), "S ERROR m");
}

TEST(AppLog, StampIsTwentyFourCharacters) {
  std::string stamp = utc_stamp_millis();
  // Ten characters of date, the T, twelve of time with milliseconds, and the Z make 24; the sizes
  // in the rotation tests rely on this.
  EXPECT_EQ(stamp.size(), 24u);
  EXPECT_EQ(stamp.back(), 'Z');
}

TEST(AppLog, RotatedPathAppendsSuffix) {
  // The suffix is added to the whole name and does not replace the extension.
  EXPECT_EQ(rotated_path("/x/y/tarnwick.log"), fs::path("/x/y/tarnwick.log.1"));
  EXPECT_EQ(rotated_path("plain"), fs::path("plain.1"));
}

// Every line is 24 (stamp) + 1 + 4 ("INFO") + 1 + message + 1 bytes long.
struct RotationCase {
  size_t existing;
  // Length of the whole line including its newline, so it is at least 31, the length with an empty
  // message.
  size_t line;
  bool rotates;
};

class AppLogRotation : public ::testing::TestWithParam<RotationCase> {};

TEST_P(AppLogRotation, RotatesOnlyWhenTheLineWouldPassTheLimit) {
  const RotationCase& c = GetParam();
  TempDir tmp;
  Logger logger{tmp.path / "tarnwick.log", 100};
  std::string old(c.existing, 'o');
  put(logger.path, old);
  // An earlier copy is in place so that both outcomes show: a rotation has to overwrite it, and a
  // plain append has to leave it alone.
  put(rotated_path(logger.path), "older copy");
  // Both sides are unsigned: a smaller value would wrap in the subtraction below and ask for a
  // gigantic string.
  ASSERT_GE(c.line, 31u);
  ASSERT_TRUE(logger.write(Level::Info, std::string(c.line - 31, 'm')).has_value());
  std::string now = slurp(logger.path);
  if (c.rotates) {
    EXPECT_EQ(slurp(rotated_path(logger.path)), old);
    EXPECT_EQ(now.size(), c.line);
  } else {
    EXPECT_EQ(slurp(rotated_path(logger.path)), "older copy");
    EXPECT_EQ(now.size(), c.existing + c.line);
    EXPECT_EQ(now.substr(0, c.existing), old);
  }
  if (c.existing == 0) {
    EXPECT_FALSE(now.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, AppLogRotation,
                         ::testing::Values(RotationCase{69, 32, true},      // 69 + 32 > 100
                                           RotationCase{69, 31, false},     // 69 + 31 == 100
                                           RotationCase{0, 150, false}));   // empty file never rotates

TEST(AppLog, EmptyFileIsNeverRotatedEvenForAHugeLine) {
  TempDir tmp;
  Logger logger{tmp.path / "tarnwick.log", 10};
  // The line of 232 bytes is far over the limit of 10, but rotating an empty file would free
  // nothing and would only replace the older copy.
  put(logger.path, "");
  ASSERT_TRUE(logger.write(Level::Error, std::string(200, 'x')).has_value());
  EXPECT_FALSE(fs::exists(rotated_path(logger.path)));
  EXPECT_EQ(slurp(logger.path).size(), 24u + 1 + 5 + 1 + 200 + 1);
}

TEST(AppLog, RemovedFolderIsCreatedAgain) {
  TempDir tmp;
  Logger logger{tmp.path / "a" / "b" / "tarnwick.log", 1000};
  ASSERT_TRUE(logger.write(Level::Info, "one").has_value());
  // The same Logger is used again after its folder is gone, so a write cannot rely on a folder
  // made earlier.
  fs::remove_all(tmp.path / "a");
  ASSERT_TRUE(logger.write(Level::Info, "two").has_value());
  EXPECT_NE(slurp(logger.path).find(" INFO two\n"), std::string::npos);
}

TEST(AppLog, TheLogAndItsFolderAreTheOwnersOnly) {
  TempDir tmp;
  // A fixed umask of 022 keeps a stricter one in the environment from producing the expected modes
  // by itself. It applies to the whole process, so it is put back at the end.
  const mode_t umask_before = ::umask(022);
  // A fresh log, and one that an older version left readable by others.
  for (bool left_open : {false, true}) {
    const fs::path dir = tmp.path / (left_open ? "old" : "new") / "tarnwick";
    Logger logger{dir / "tarnwick.log", 1u << 20};
    if (left_open) {
      fs::create_directories(dir);
      fs::permissions(dir, fs::perms(0755));
      put(logger.path, "");
      fs::permissions(logger.path, fs::perms(0644));
    }
    ASSERT_TRUE(logger.write(Level::Info, "private").has_value());
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0700)) << left_open;
    EXPECT_EQ(fs::status(logger.path).permissions() & fs::perms::all, fs::perms(0600)) << left_open;
  }
  ::umask(umask_before);
}

// A log written straight into a shared folder (the temporary folder: others
// may write there, with the sticky bit) leaves that folder as it is.
TEST(AppLog, ASharedFolderIsNotClosedUp) {
  TempDir tmp;
  for (mode_t shared : {mode_t(01777), mode_t(0777)}) {
    const fs::path dir = tmp.path / fmt::format("shared-{:o}", shared);
    fs::create_directory(dir);
    // The mode given at creation is cut down by the umask; chmod sets it exactly.
    ASSERT_EQ(::chmod(dir.c_str(), shared), 0);
    Logger logger{dir / "tarnwick.log", 1u << 20};
    ASSERT_TRUE(logger.write(Level::Info, "x").has_value());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask 07777 keeps the sticky bit in the comparison, which 0777 would drop.
    EXPECT_EQ(st.st_mode & 07777, shared);
    EXPECT_EQ(fs::status(logger.path).permissions() & fs::perms::all, fs::perms(0600));
  }
}

TEST(AppLog, FolderThatIsAFileFails) {
  TempDir tmp;
  // A regular file stands where the folder should be, so the failure does not depend on the user's
  // permissions.
  put(tmp.path / "blocker", "x");
  Logger logger{tmp.path / "blocker" / "tarnwick.log", 1000};
  auto result = logger.write(Level::Info, "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().text().find("blocker"), std::string::npos);
}

TEST(AppLog, OpenFailureIsReportedAndNothingWritten) {
  TempDir tmp;
  fs::create_directory(tmp.path / "tarnwick.log");  // a folder where the file should be
  Logger logger{tmp.path / "tarnwick.log", 1u << 20};
  auto result = logger.write(Level::Info, "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(fs::is_directory(logger.path));
}

// The process-wide cell is tested in forked children so each starts empty.
TEST(AppLogDeathTest, LogBeforeInitFailsAndCreatesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir tmp;
  // The child exits with 0 only if the call failed with this very message and the folder is still
  // empty.
  EXPECT_EXIT(
      {
        auto result = log(Level::Info, "early");
        bool right = !result && result.error().text() == "applog::init was not called";
        std::exit(right && fs::is_empty(tmp.path) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AppLogDeathTest, SecondInitKeepsTheFirstLogger) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir tmp;
  // The second init has to return false and leave the first logger in use, so "hello" goes to
  // first.log and second.log never appears.
  EXPECT_EXIT(
      {
        bool first = init(Logger{tmp.path / "first.log", 1000});
        bool second = init(Logger{tmp.path / "second.log", 1000});
        bool logged = log(Level::Info, "hello").has_value();
        bool right = first && !second && logged && fs::exists(tmp.path / "first.log") &&
                     !fs::exists(tmp.path / "second.log");
        std::exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AppLogDeathTest, LinesFromManyThreadsNeverInterleave) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir tmp;
  fs::path file = tmp.path / "t.log";
  // Eight threads write 50 lines each, 400 in all. At 131 bytes a line that is 52400 bytes, well
  // below the limit, so no rotation moves lines out of the file that is counted.
  EXPECT_EXIT(
      {
        init(Logger{file, 1u << 20});
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
          threads.emplace_back([t] {
            // Each thread repeats a letter of its own, so a line mixed from two threads shows as
            // unequal characters or a wrong length.
            for (int i = 0; i < 50; ++i) (void)log(Level::Info, std::string(100, char('a' + t)));
          });
        for (auto& th : threads) th.join();
        std::ifstream in(file);
        std::string line;
        int count = 0;
        bool whole = true;
        while (std::getline(in, line)) {
          ++count;
          // The stamp, "INFO" and two spaces take 24 + 4 + 2 = 30 characters; the message starts
          // after them.
          std::string msg = line.substr(30);
          whole = whole && msg == std::string(100, msg[0]);
        }
        std::exit(whole && count == 400 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
