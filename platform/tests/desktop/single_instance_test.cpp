/*
 * Checks that one running copy owns a lock file and that later copies can read its pid, bring it
 * to the front or ask it to give way. The lock tests use acquire, hold and release, with a flock
 * process playing the other copy. The message tests call listen and then serve, after which
 * requests sent from the same process are answered. Each accepted request is collected once
 * through take_activation or take_yield and wakes the frame loop through a counter.
 */
#include <platform/desktop/single_instance.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <platform/process.hpp>
#include <platform/window/wake.hpp>
#include "temp_home.hpp"

using namespace platform::desktop::single_instance;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Counts the frame-loop wake-ups a test asked for.
std::atomic<int> woken{0};
void count_wake() { ++woken; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// flock keeps the lock while its sleep runs, so the file is held for 30 seconds unless the group
// is killed earlier.
platform::process::Command flock_command(const fs::path& lock) {
  platform::process::Command c;
  c.argv = {"flock", lock.string(), "sleep", "30"};
  return c;
}

// util-linux `flock` holding the lock file in another process.
class HeldByFlock {
 public:
  explicit HeldByFlock(const fs::path& lock) {
    auto pid = platform::process::spawn_detached(flock_command(lock));
    if (pid) pid_ = *pid;
    // Wait until the other process really holds it.
    for (int i = 0; i < 250; ++i) {
      // Each probe opens its own descriptor, because flock locks belong to the open file. If the
      // probe wins the lock, closing the descriptor gives it up again and the loop retries, up to
      // 250 times 20 ms, about five seconds.
      int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
      bool taken = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
      if (fd >= 0) ::close(fd);
      if (taken) return;
      std::this_thread::sleep_for(20ms);
    }
  }
  ~HeldByFlock() {
    // The sleep child inherits the locked descriptor, so ending flock alone would leave the file
    // locked; the whole group has to go. The check skips the -1 left by a failed spawn.
    if (pid_ > 1) platform::process::kill_group(pid_);
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace

TEST(SingleInstance, FirstStartCreatesTheFolderAndWritesThePid) {
  tw_test::TempHome dir;
  fs::path lock = dir.path() / "state" / "deeper" / "instance.lock";
  auto outcome = acquire(lock, 4711);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  ASSERT_TRUE(std::holds_alternative<Acquired>(*outcome));
  EXPECT_EQ(read_file(lock), "4711");
}

TEST(SingleInstance, AFreeLeftoverFileIsTakenAndRewritten) {
  tw_test::TempHome dir;
  fs::path lock = dir.path() / "instance.lock";
  // The old text is longer than the new pid, so acquire must cut the file. Overwriting only the
  // first two characters would leave "42999999" instead of "42".
  write_file(lock, "99999999\n");
  auto outcome = acquire(lock, 42);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<Acquired>(*outcome));
  EXPECT_EQ(read_file(lock), "42");
}

TEST(SingleInstance, PidTextsOfAnotherHolder) {
  struct Case {
    std::string text;
    std::optional<int32_t> pid;
  };
  // Surrounding whitespace and one leading plus are accepted. Zero, negatives, inner spaces and
  // values beyond int32_t give no pid: 2147483647 is the largest that fits, and 99999999999 does
  // not.
  const Case cases[] = {
      {" 4711\n", 4711}, {"+4711", 4711},       {"4711", 4711},       {"-4711", std::nullopt},
      {"0", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},  {"99999999999", std::nullopt},
      {"+", std::nullopt}, {"++1", std::nullopt}, {"12 34", std::nullopt}, {"2147483647", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pid(c.text), c.pid) << "'" << c.text << "'";
}

TEST(SingleInstance, ALockHeldByAnotherProcessIsBusy) {
  tw_test::TempHome dir;
  fs::path lock = dir.path() / "instance.lock";
  write_file(lock, " 4711\n");
  HeldByFlock other(lock);
  struct Case {
    std::string text;
    std::optional<int32_t> pid;
  };
  const Case cases[] = {{" 4711\n", 4711}, {"", std::nullopt}, {"abc", std::nullopt}, {"99999999999", std::nullopt}};
  for (const auto& c : cases) {
    // flock is advisory, so this write succeeds while the other process holds the lock. It
    // rewrites the same file in place, so the lock stays in force.
    write_file(lock, c.text);
    auto outcome = acquire(lock, getpid());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    ASSERT_TRUE(std::holds_alternative<Busy>(*outcome));
    // Unreadable pid text still means Busy, only without a pid.
    EXPECT_EQ(std::get<Busy>(*outcome).pid, c.pid) << c.text;
  }
  // Reading what another copy wrote never changes it.
  EXPECT_EQ(read_file(lock), "99999999999");
}

TEST(SingleInstance, NonUtf8ContentIsAnError) {
  tw_test::TempHome dir;
  fs::path lock = dir.path() / "instance.lock";
  // These two bytes can't occur in UTF-8. Another process holds the lock, so acquire has to read
  // them to learn the holder, and reports an error instead of Busy.
  write_file(lock, "\xff\xfe");
  HeldByFlock other(lock);
  auto outcome = acquire(lock, getpid());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), std::make_error_code(std::errc::illegal_byte_sequence));
}

TEST(SingleInstance, AFolderWithoutWritePermissionFails) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  tw_test::TempHome dir;
  fs::create_directories(dir.path() / "ro");
  fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  auto outcome = acquire(dir.path() / "ro" / "instance.lock", 1);
  // Restored before the assertions, since a failing ASSERT leaves the test at once and the folder
  // would stay read-only.
  fs::permissions(dir.path() / "ro", fs::perms::owner_all);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), std::make_error_code(std::errc::permission_denied));
}

TEST(SingleInstance, HoldKeepsTheLockAndReleaseFreesIt) {
  tw_test::TempHome dir;
  fs::path lock = dir.path() / "instance.lock";
  // With nothing held, release reports no path. The second release further down checks the same
  // after a real one.
  EXPECT_EQ(release(), std::nullopt);
  auto first = acquire(lock, getpid());
  ASSERT_TRUE(first && std::holds_alternative<Acquired>(*first));
  // Moving the file into hold keeps the lock alive beyond the result it came from, until release
  // is called.
  hold(lock, std::move(std::get<Acquired>(*first).file));
  // A second acquire finds the lock busy even within the same process, and the pid it reads is the
  // one the first acquire wrote.
  auto second = acquire(lock, 1);
  ASSERT_TRUE(second && std::holds_alternative<Busy>(*second));
  EXPECT_EQ(std::get<Busy>(*second).pid, getpid());
  EXPECT_EQ(release(), lock);
  EXPECT_EQ(release(), std::nullopt);
  auto third = acquire(lock, 7);
  ASSERT_TRUE(third && std::holds_alternative<Acquired>(*third));
  EXPECT_EQ(read_file(lock), "7");
}

TEST(SingleInstance, ActivationReachesOnlyTheNamedHolder) {
  tw_test::TempHome dir;
  fs::path lock = dir.path() / "instance.lock";
  EXPECT_FALSE(bring_to_front(lock, getpid())) << "nobody listens yet";
  ASSERT_TRUE(listen(lock).has_value());
  serve();
  woken = 0;
  platform::window::wake::set(count_wake);
  EXPECT_FALSE(take_activation());
  // Without a known pid the answer can't be matched to a holder, so the request counts as failed.
  EXPECT_FALSE(bring_to_front(lock, std::nullopt));
  EXPECT_FALSE(bring_to_front(lock, getpid() + 1)) << "the answer must come from the named process";
  EXPECT_FALSE(take_activation());
  EXPECT_TRUE(bring_to_front(lock, getpid()));
  EXPECT_TRUE(take_activation());
  EXPECT_FALSE(take_activation());
  // Three requests were made after serve, but only the one naming this process woke the frame
  // loop.
  EXPECT_EQ(woken.load(), 1);
  platform::window::wake::set(nullptr);
}

TEST(SingleInstance, OnlyAHolderThatYieldsGivesWayAndOnlyWhenAsked) {
  struct Case {
    const char* name;
    bool yields;
  };
  for (const Case c : {Case{"refuses", false}, Case{"yields", true}}) {
    SCOPED_TRACE(c.name);
    tw_test::TempHome dir;
    fs::path lock = dir.path() / "instance.lock";
    EXPECT_FALSE(ask_to_yield(lock, getpid())) << "nobody listens yet";
    ASSERT_TRUE(listen(lock, c.yields).has_value());
    serve();
    woken = 0;
    platform::window::wake::set(count_wake);
    EXPECT_FALSE(ask_to_yield(lock, getpid() + 1)) << "the answer must come from the named process";
    EXPECT_FALSE(take_yield());
    // The holder's answer follows the flag given to listen: a refusing holder returns false,
    // records no yield and causes no wake-up.
    EXPECT_EQ(ask_to_yield(lock, getpid()), c.yields);
    EXPECT_EQ(take_yield(), c.yields);
    // take_yield clears the request, so a second call finds nothing.
    EXPECT_FALSE(take_yield());
    EXPECT_FALSE(take_activation()) << "giving way is not coming to the front";
    // Checked before the bring_to_front below, which is a request of its own.
    EXPECT_EQ(woken.load(), c.yields ? 1 : 0);
    // Coming to the front is still answered either way.
    EXPECT_TRUE(bring_to_front(lock, getpid()));
    EXPECT_TRUE(take_activation());
    platform::window::wake::set(nullptr);
  }
}

TEST(SingleInstance, ALongFolderPathStillWorks) {
  tw_test::TempHome dir;
  fs::path deep = dir.path();
  // Adds six folder names of 30 characters, "aaa…" to "fff…", so the path grows by 186 characters
  // including the slashes.
  for (int i = 0; i < 6; ++i) deep /= std::string(30, 'a' + i);
  fs::create_directories(deep);
  fs::path lock = deep / "instance.lock";
  ASSERT_TRUE(listen(lock).has_value());
  serve();
  EXPECT_TRUE(bring_to_front(lock, getpid()));
  EXPECT_TRUE(take_activation());
}
