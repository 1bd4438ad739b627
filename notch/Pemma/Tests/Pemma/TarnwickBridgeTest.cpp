// Pemma's side of the link with a stand-in parent process: request files in
// the inbox exactly as the golden files have them, nothing written once the
// parent is gone, the parent watch's quit, and the feed read strictly.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <Pemma/Tarnwick/TarnwickBridge.hpp>

#include "LinkTestSupport.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace link = tarnwick_core::notch_link;
using namespace std::chrono_literals;

using link_test::GOLDEN;
using link_test::slurp;
using link_test::KEY;
using link_test::putGolden;
using link_test::putSigned;
using link_test::StandInParent;

TEST(TarnwickBridge, WritesEachKindAsTheGoldenFileWithItsName) {
  tw_test::TempHome dir;
  StandInParent parent;
  pemma::ParentHandle handle(parent.pid);
  // `nameKind` is the word expected in the file name, which can differ from the golden file's:
  // request_hooks_status.json is written as "hooks".
  struct Case {
    std::string golden, nameKind;
    link::PemmaRequest request;
  };
  std::vector<Case> cases = {
      {"request_open.json", "open", link::Open{"s-1", "", true}},
      {"request_send.json", "send", link::Send{"s-1", "  run the tests\nplease ", "5D0E6C1A-4B7E-4C55-9A0B-2F1C3D4E5F60"}},
      {"request_hooks_status.json", "hooks", link::HooksStatus{false, "could not write ~/.claude/settings.json"}},
      {"request_open_settings.json", "settings", link::OpenSettings{"notch"}},
      {"request_open_project.json", "open-project", link::OpenProject{"p-api"}},
      {"request_new_session.json", "new-session", link::NewSession{"p-api"}},
  };
  for (const auto& c : cases) {
    // Each kind gets an inbox of its own that does not exist yet, so writeTo() has to create it
    // and the count below sees one request only.
    fs::path inbox = dir.path() / c.nameKind;
    ASSERT_TRUE(pemma::TarnwickBridge::writeTo(inbox, handle, KEY, c.request)) << c.golden;
    std::vector<fs::path> files(fs::directory_iterator(inbox), fs::directory_iterator{});
    ASSERT_EQ(files.size(), 1u) << c.golden;  // no temporary file left behind
    // The name is two zero-padded numbers of 16 and 6 digits, the kind, and an upper-case UUID.
    // The fixed widths make sorting by text the same as sorting by number.
    std::regex name("[0-9]{16}-[0-9]{6}-" + c.nameKind + "-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json");
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), name)) << files[0];
    // verified() takes the file's name along with its content and returns the request inside,
    // which must equal the golden text byte for byte.
    EXPECT_EQ(link::verified(KEY, files[0].filename().string(), slurp(files[0])), slurp(GOLDEN / c.golden)) << c.golden;
  }
}

TEST(TarnwickBridge, NamesFollowWritingOrder) {
  tw_test::TempHome dir;
  StandInParent parent;
  pemma::ParentHandle handle(parent.pid);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pemma::TarnwickBridge::writeTo(dir.path(), handle, KEY, link::OpenProject{std::to_string(i)}));
  std::vector<fs::path> files(fs::directory_iterator(dir.path()), fs::directory_iterator{});
  // The directory lists files in no set order, so they are sorted by name. All are of one kind, so
  // the leading numbers must put them in writing order; the UUIDs cannot.
  std::sort(files.begin(), files.end());
  // The quotes around the number keep "1" from matching "10" to "19".
  for (int i = 0; i < 20; ++i) EXPECT_NE(slurp(files[i]).find("\"" + std::to_string(i) + "\""), std::string::npos);
}

TEST(TarnwickBridge, NothingIsWrittenOnceTheParentIsGone) {
  tw_test::TempHome dir;
  StandInParent parent;
  pemma::ParentHandle handle(parent.pid);
  parent.kill();
  EXPECT_FALSE(handle.alive());
  EXPECT_FALSE(pemma::TarnwickBridge::writeTo(dir.path() / "inbox", handle, KEY, link::OpenSettings{"notch"}));
  // The parent is checked before the directory is made, so a refused request leaves no trace.
  EXPECT_FALSE(fs::exists(dir.path() / "inbox"));
  // Outside Tarnwick there is no inbox at all.
  ::unsetenv("TARNWICK_PEMMA_INBOX");
  // write() takes its inbox from the environment, so with the variable unset it has nowhere to
  // write and returns false.
  EXPECT_FALSE(pemma::TarnwickBridge::write("open_settings", "notch"));
}

TEST(ParentWatch, QuitsWhenTheParentDies) {
  StandInParent parent;
  // The watch calls back from a thread of its own while the test reads the count, hence the
  // atomic.
  std::atomic<int> quits{0};
  {
    pemma::ParentWatch watch(pemma::ParentHandle(parent.pid), [&] { ++quits; });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(quits, 0);
    parent.kill();
    // Waits at most 200 times 10 ms, two seconds, and stops as soon as the callback has run.
    for (int i = 0; i < 200 && quits == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(quits, 1);
  }  // the watch ends before its hard exit
  StandInParent other;
  // Locals are destroyed in reverse order, so this watch ends while its parent is still there: its
  // destructor must stop a watch that has nothing to report.
  pemma::ParentWatch idle(pemma::ParentHandle(other.pid), [&] { ++quits; });
}

// A handle opened while no descriptor is left: pidfd_open fails with EMFILE.
pemma::ParentHandle handleWithoutDescriptors(pid_t pid) {
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  // open() returns the lowest free number. With 0 to 6 in use it gives 7, and a limit of 7 then
  // allows only 0 to 6, so the next descriptor fails.
  const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(lowest);
  rlimit none = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. It holds for the
  // whole process, so any other thread opening a file meanwhile would fail too.
  none.rlim_cur = rlim_t(lowest);
  ::setrlimit(RLIMIT_NOFILE, &none);
  pemma::ParentHandle handle(pid);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  return handle;
}

TEST(ParentWatch, WithoutAPidfdTheParentIsFollowedByItsPid) {
  tw_test::TempHome dir;
  StandInParent parent;
  pemma::ParentHandle handle = handleWithoutDescriptors(parent.pid);
  // If a pidfd had been opened after all, the rest would test the ordinary way, so the test stops
  // here.
  ASSERT_LT(handle.fd(), 0);
  EXPECT_TRUE(handle.byPid());
  EXPECT_TRUE(handle.alive());
  EXPECT_TRUE(pemma::TarnwickBridge::writeTo(dir.path() / "inbox", handle, KEY, link::OpenSettings{"notch"}));
  std::atomic<int> quits{0};
  {
    pemma::ParentWatch watch(std::move(handle), [&] { ++quits; });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(quits, 0) << "a parent that runs keeps Pemma";
    parent.kill();
    for (int i = 0; i < 3000 && quits == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(quits, 1);
  }  // the watch ends before its hard exit
  // A parent already gone when the handle is opened ends Pemma at once.
  StandInParent gone;
  // The pid is copied while the process still runs; the handle below is opened on it after the
  // process has gone.
  const pid_t was = gone.pid;
  gone.kill();
  pemma::ParentHandle late(was);
  // Descriptors are available again here and the process is what is missing, so the handle must
  // not fall back to following the pid.
  EXPECT_FALSE(late.byPid());
  EXPECT_FALSE(late.alive());
  pemma::ParentWatch watch(std::move(late), [&] { ++quits; });
  // The count is already 1 from the first watch, so the loop waits for it to leave 1 and the check
  // expects 2.
  for (int i = 0; i < 3000 && quits == 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(quits, 2);
}

TEST(TarnwickFeedRead, StampSeesARenameInTheSameTick) {
  tw_test::TempHome dir;
  ASSERT_TRUE(link::write_atomic(dir.path(), "sessions.json", "a"));
  auto first = pemma::feedStamp(dir.path() / "sessions.json");
  // Both contents are one byte long and may be written within one clock tick, so size and time can
  // be equal; the stamp must also tell the new file from the one it replaced.
  ASSERT_TRUE(link::write_atomic(dir.path(), "sessions.json", "b"));
  auto second = pemma::feedStamp(dir.path() / "sessions.json");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(pemma::feedStamp(dir.path() / "missing.json"));
}

TEST(TarnwickFeedRead, ReadsTheGoldenFeedAndRejectsAFaceOutside) {
  tw_test::TempHome dir;
  ASSERT_TRUE(putGolden(dir.path(), "sessions.json"));
  auto sessions = pemma::readFeedSessions(dir.path(), KEY);
  ASSERT_TRUE(sessions) << sessions.error();
  EXPECT_EQ(sessions->projects[0].sessions[0].mark, link::Mark::NeedsYou);
  std::string text = slurp(GOLDEN / "sessions.json");
  // One path climbs out at once, one is absolute, and one begins inside faces/ and then leaves it,
  // which a check of the prefix alone would let through.
  for (std::string bad : {"../faces/x.png", "/etc/passwd", "faces/../../x.png"}) {
    std::string changed = text;
    // 19 is the length of "faces/s-1-2-5-1.png", so exactly the path is replaced and the JSON
    // around it stays valid.
    changed.replace(changed.find("faces/s-1-2-5-1.png"), 19, bad);
    // The changed feed is signed anew, so the refusal comes from the path and not from a broken
    // signature.
    ASSERT_TRUE(putSigned(dir.path(), "sessions.json", changed));
    EXPECT_FALSE(pemma::readFeedSessions(dir.path(), KEY)) << bad;
  }
  // Well formed and signed, so only its version number can be the reason it is refused.
  ASSERT_TRUE(putSigned(dir.path(), "sessions.json", R"({"version":2,"projects":[]})"));
  EXPECT_FALSE(pemma::readFeedSessions(dir.path(), KEY));
}

}  // namespace
