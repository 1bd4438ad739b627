// The X11 drop target against our own drag source on a private X server:
// a plain window is stood in for, and the test reads what the receiver
// reports while files are dragged over it, away and dropped.

#include <platform/desktop/xdnd_source.hpp>
#include <platform/desktop/xdnd_target.hpp>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <platform/x11_names.hpp>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "private_x.hpp"
#include "temp_home.hpp"

namespace platform::desktop::xdnd_target {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(XdndUriList, LocalFileUrisBecomePaths) {
  struct Case {
    std::string list;
    std::vector<fs::path> paths;
  };
  const Case cases[] = {
      {"file:///tmp/a.txt\r\nfile:///tmp/b%20c.txt\r\n", {"/tmp/a.txt", "/tmp/b c.txt"}},
      {"file:///home/ana/%C3%B1and%C3%BA.csv\n", {"/home/ana/ñandú.csv"}},
      {"file://localhost/etc/hosts", {"/etc/hosts"}},
      {"# a comment\r\n\r\nfile:///x\r\n", {"/x"}},
      {"file:///d/100%25%20%231%3F.md", {"/d/100% #1?.md"}},
      {"https://example.com/a\r\nfile://other-host/a\r\nfile:relative\r\n", {}},
      {"file:///bad%2\r\nfile:///bad%zz\r\nfile:///nul%00x\r\nfile:///ok\r\n", {"/ok"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.list;
}

TEST(XdndUriList, SourceUrisComeBackUnchanged) {
  // The last path is not valid UTF-8, so this also shows that raw bytes survive both directions.
  const std::vector<fs::path> paths = {"/tmp/final report.txt", "/d/数据", std::string("/raw/\xff\x01")};
  EXPECT_EQ(paths_from_uri_list(xdnd_source::uri_list(paths)), paths);
}

TEST(XdndReceiver, UnreachableDisplayFails) {
  auto receiver = Receiver::open("/nonexistent/tarnwick-socket:0", 1, [](const Event&) {});
  ASSERT_FALSE(receiver);
  EXPECT_EQ(receiver.error(), "could not connect to the X display /nonexistent/tarnwick-socket:0");
}

// The test never pumps events for the receiver: `wait_for` blocks the test's thread while the
// callback fills `events_` from another one. That is why the list is guarded by `mutex_` and
// `changed_` signals each addition.
class XdndTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_FAIL() << "Xvfb did not start";
    Display* x = server_.x();
    window_ = XCreateSimpleWindow(x, DefaultRootWindow(x), 300, 0, 200, 200, 0, 0, 0);
    XMapWindow(x, window_);
    XSync(x, False);
    auto receiver = Receiver::open(server_.display(), std::uint32_t(window_), [this](const Event& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      changed_.notify_all();
    });
    ASSERT_TRUE(receiver) << receiver.error();
    receiver_ = std::move(*receiver);
    auto link = xdnd_source::Link::open(server_.display());
    ASSERT_TRUE(link) << link.error();
    link_ = std::move(*link);
    for (const char* name : {"final report.txt", "ñandú.csv"}) {
      fs::path path = home_.path() / name;
      std::ofstream(path) << "x";
      paths_.push_back(path);
    }
  }
  // The receiver goes before the window, because it has a property on that window to take back.
  // The window id is still zero if `SetUp` failed before creating it.
  void TearDown() override {
    drag_.reset();
    link_.reset();
    receiver_.reset();
    if (window_ != 0) XDestroyWindow(server_.x(), window_);
  }

  void start_drag() {
    // The window covers x 300 to 499 and y 0 to 199, so the drag starts outside it and the first
    // move in must be reported as an entry.
    server_.move(50, 50);
    server_.button(true);
    auto drag = xdnd_source::Drag::start(*link_, {.paths = paths_, .show_icons = false});
    ASSERT_TRUE(drag) << drag.error();
    drag_ = std::move(*drag);
  }

  // Waits (10 s at most) until an event of `kind` has come; the events so far.
  std::vector<Event> wait_for(Event::Kind kind) {
    // Events are never cleared, so a kind that came earlier satisfies the wait at once. On a
    // timeout the list is returned without that kind, so callers have to check what they got.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] {
      return std::any_of(events_.begin(), events_.end(), [&](const Event& e) { return e.kind == kind; });
    });
    return events_;
  }

  tw_test::PrivateX server_;
  tw_test::TempHome home_;
  Window window_ = 0;
  std::unique_ptr<Receiver> receiver_;
  std::unique_ptr<xdnd_source::Link> link_;
  std::unique_ptr<xdnd_source::Drag> drag_;
  std::vector<fs::path> paths_;
  // The callback uses this member and the two below it. They are declared after `receiver_` and so
  // would be destroyed before it, which is why `TearDown` resets the receiver while they still
  // exist.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

TEST_F(XdndTargetTest, TheWindowNamesTheReceiverAsItsProxy) {
  Atom proxy = XInternAtom(server_.x(), "XdndProxy", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(server_.x(), window_, proxy, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
  ASSERT_EQ(count, 1u);
  XFree(data);
  // Destroying the receiver must remove the property, after which the same read finds no items.
  receiver_.reset();
  XGetWindowProperty(server_.x(), window_, proxy, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
  EXPECT_EQ(count, 0u) << "the window goes back to its toolkit";
  if (data) XFree(data);
}

TEST_F(XdndTargetTest, FilesDroppedOnTheWindowArriveWithTheirPlace) {
  start_drag();
  server_.move(350, 40);
  auto events = wait_for(Event::Kind::Entered);
  ASSERT_FALSE(events.empty());
  // Positions are in screen coordinates: with the window at 300,0 a position relative to it would
  // be 50,40.
  EXPECT_EQ(events.front(), (Event{Event::Kind::Entered, 350, 40, {}}));
  server_.move(380, 60);
  events = wait_for(Event::Kind::Moved);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back(), (Event{Event::Kind::Moved, 380, 60, {}}));
  server_.button(false);
  events = wait_for(Event::Kind::Dropped);
  ASSERT_EQ(events.back().kind, Event::Kind::Dropped);
  EXPECT_EQ(events.back().paths, paths_);
  // The receiver reports the drop before the source has necessarily heard the finish, so the
  // outcome is read only once the drag has ended.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!drag_->finished() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(drag_->outcome(), xdnd_source::Outcome::Dropped) << "the source hears the drop was taken";
}

TEST_F(XdndTargetTest, ADragThatMovesAwayLeaves) {
  start_drag();
  server_.move(350, 40);
  wait_for(Event::Kind::Entered);
  server_.move(700, 400);
  auto events = wait_for(Event::Kind::Left);
  ASSERT_EQ(events.back().kind, Event::Kind::Left);
  server_.button(false);
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!drag_->finished() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // The receiver is still running and could add an event during the count.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(std::count_if(events_.begin(), events_.end(), [](const Event& e) { return e.kind == Event::Kind::Dropped; }),
            0);
}

}  // namespace
}  // namespace platform::desktop::xdnd_target
