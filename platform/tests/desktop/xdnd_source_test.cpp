// The X11 drag source against real windows on a private X server: GLFW
// windows (which take drops themselves) and plain windows this test speaks
// the target side of the protocol for.

#include <platform/desktop/xdnd_source.hpp>

#include <gtest/gtest.h>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <platform/x11_names.hpp>

#include <fstream>
#include <map>

#include "private_x.hpp"
#include "temp_home.hpp"

namespace platform::desktop::xdnd_source {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- payloads ------------------------------------------------------------

TEST(XdndPayload, FileUrisEscapeEverythingButPlainCharacters) {
  struct Case {
    std::string path, uri;
  };
  // Slashes, letters, digits and "-._~" stay as they are; each other byte becomes a percent sign
  // and two hex digits. So "ñ", two bytes in UTF-8, turns into "%C3%B1", and bytes that are not
  // valid UTF-8 are kept the same way instead of being replaced.
  const Case cases[] = {
      {"/tmp/report.txt", "file:///tmp/report.txt"},
      {"/tmp/final report.txt", "file:///tmp/final%20report.txt"},
      {"/home/ana/ñandú.csv", "file:///home/ana/%C3%B1and%C3%BA.csv"},
      {"/d/数据", "file:///d/%E6%95%B0%E6%8D%AE"},
      {"/d/100% #1?&=+.md", "file:///d/100%25%20%231%3F%26%3D%2B.md"},
      {"/a/-._~", "file:///a/-._~"},
      {std::string("/raw/\xff\x01"), "file:///raw/%FF%01"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_uri(c.path), c.uri) << c.path;
}

TEST(XdndPayload, UriListEndsEveryLineWithCrLf) {
  // The last line gets its CRLF too, while an empty list gives an empty string and not a lone line
  // ending.
  EXPECT_EQ(uri_list({"/a b", "/c"}), "file:///a%20b\r\nfile:///c\r\n");
  EXPECT_EQ(uri_list({}), "");
}

TEST(XdndPayload, PlainTextIsThePathsOnePerLine) {
  // Here the newline only separates paths, so none follows the last one. The text must be valid
  // UTF-8: the byte 0xFF becomes U+FFFD (EF BF BD), whereas the URI form would keep it as "%FF".
  EXPECT_EQ(plain_text({"/a b", "/ñ"}), "/a b\n/ñ");
  EXPECT_EQ(plain_text({std::string("/x\xff")}), "/x\xEF\xBF\xBD");
}

TEST(XdndPayload, OutcomesHaveNames) {
  EXPECT_EQ(outcome_name(Outcome::Dropped), "dropped");
  EXPECT_EQ(outcome_name(Outcome::NoTarget), "no target");
}

TEST(XdndLink, UnreachableDisplayFails) {
  auto link = Link::open("/nonexistent/tarnwick-socket:0");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "could not connect to the X display /nonexistent/tarnwick-socket:0");
}

// ---- real drags ----------------------------------------------------------

struct Drops {
  std::vector<std::vector<std::string>> drops;
};

// GLFW owns `paths` only for the length of the callback, so the strings are copied. One entry is
// added per drop, which lets a test check that a drop came exactly once. The window's user pointer
// must be a `Drops`, as `make_window` sets it.
void on_drop(GLFWwindow* window, int count, const char** paths) {
  auto* drops = static_cast<Drops*>(glfwGetWindowUserPointer(window));
  drops->drops.emplace_back(paths, paths + count);
}

// A plain window of the test's own connection that takes drops only as far
// as the test tells it to: it records what it hears and answers as set.
struct FakeTarget {
  // `Answer` picks the reply to XdndPosition and `Finish` the reply after XdndDrop. Silent and
  // Never send nothing at all, which leaves the source to its own time limits.
  enum class Answer { Silent, Accept, Refuse };
  enum class Finish { Succeeds, Fails, Never };
  Display* x = nullptr;
  Window window = 0;
  Answer answer = Answer::Accept;
  Finish finish = Finish::Succeeds;
  std::vector<std::string> heard;            // message names in order
  std::map<std::string, std::string> read;   // type -> bytes received ("<none>" when refused)
  std::vector<std::string> to_read;          // types read after the drop
  std::uint32_t enter_flags = 0;
  // Taken from the first data field of the latest message heard; replies go to this window, so
  // none can be sent before a message has come.
  Window source = 0;

  // With `aware` false the window gets no XdndAware property, which is how a window shows that it
  // takes no drops. The final XSync makes sure the server has the window before a drag on another
  // connection looks for it.
  FakeTarget(Display* display, int left, int top, bool aware) : x(display) {
    window = XCreateSimpleWindow(x, DefaultRootWindow(x), left, top, 200, 200, 0, 0, 0);
    if (aware) {
      // Xlib takes format 32 property data as an array of longs, so the address of an `Atom` can
      // be passed directly with a count of 1.
      Atom version = 5;
      XChangeProperty(x, window, atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&version), 1);
    }
    XMapWindow(x, window);
    XSync(x, False);
  }
  ~FakeTarget() {
    XDestroyWindow(x, window);
    XSync(x, False);
  }
  Atom atom(const char* name) const { return XInternAtom(x, name, False); }
  std::string name(Atom a) const {
    char* text = XGetAtomName(x, a);
    std::string out = text ? text : "";
    if (text) XFree(text);
    return out;
  }

  // An event sent with an empty mask goes to the client that created the destination window, here
  // the drag source. The flush sends it now rather than leaving it in this connection's buffer.
  void reply(const char* type, std::array<long, 5> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = source;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[std::size_t(i)];
    XSendEvent(x, source, False, NoEventMask, &e);
    XFlush(x);
  }

  // Handles what has already arrived and returns without blocking, so it has to be called again
  // and again while a drag runs; `pump_until` does that. Events for other windows on the same
  // connection are taken off the queue and dropped.
  void pump() {
    while (XPending(x) > 0) {
      XEvent e{};
      XNextEvent(x, &e);
      if (e.type == ClientMessage && e.xclient.window == window) on_message(e.xclient);
      if (e.type == SelectionNotify && e.xselection.requestor == window) on_selection(e.xselection);
    }
  }

  void on_message(const XClientMessageEvent& m) {
    std::string type = name(m.message_type);
    heard.push_back(type);
    source = Window(m.data.l[0]);
    if (type == "XdndEnter") enter_flags = std::uint32_t(m.data.l[1]);
    if (type == "XdndPosition" && answer != Answer::Silent) {
      // The fields are the target window, the accept bit, an empty rectangle in two fields, and
      // the action. A refusal clears the accept bit and names no action.
      reply("XdndStatus", {long(window), answer == Answer::Accept ? 1 : 0, 0, 0,
                           answer == Answer::Accept ? long(atom("XdndActionCopy")) : 0});
    }
    if (type == "XdndDrop") {
      // The conversions are all requested at once, so each gets a property of its own, such as
      // FAKE_text/plain; with a shared one, a later answer could overwrite an earlier one. The
      // time passed on is the one the drop message carries.
      for (const auto& t : to_read) {
        XConvertSelection(x, atom("XdndSelection"), atom(t.c_str()), atom(("FAKE_" + t).c_str()), window,
                          m.data.l[2]);
      }
      XFlush(x);
      // With types to read, `on_selection` sends the finish once the last answer is in.
      if (to_read.empty()) finish_now();
    }
  }

  void on_selection(const XSelectionEvent& s) {
    std::string type = name(s.target);
    // A zero property is how the selection's owner says it will not convert to this type. The
    // event still names the type, so the refusal can be recorded under it.
    if (s.property == 0) {
      read[type] = "<none>";
    } else {
      Atom actual = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      // The length limit counts 32-bit units, so 1 << 20 allows 4 MiB. Passing True deletes the
      // property once it has been read to its end.
      XGetWindowProperty(x, window, s.property, 0, 1 << 20, True, AnyPropertyType, &actual, &format, &count, &after,
                         &data);
      // Xlib returns format 32 items as longs, whatever the size of a long, so the data is walked
      // as longs and not as 4-byte values. Each atom's name gets a ";" after it, as in
      // "TARGETS;text/uri-list;".
      if (format == 32) {
        std::string names;
        for (unsigned long i = 0; i < count; ++i) names += name(Atom(reinterpret_cast<long*>(data)[i])) + ";";
        read[type] = names;
      } else {
        read[type] = std::string(reinterpret_cast<char*>(data), count);
      }
      if (data) XFree(data);
    }
    // Refused types count as answered too. `to_read` must not name a type twice: `read` holds one
    // entry per type, so the sizes would never match and the source would never hear a finish.
    if (read.size() == to_read.size()) finish_now();
  }

  // Success sets the first bit of the second field and names the copy action; failure leaves both
  // zero. Never returns early, so the source's wait for the finish has to run out.
  void finish_now() {
    if (finish == Finish::Never) return;
    reply("XdndFinished", {long(window), finish == Finish::Succeeds ? 1 : 0,
                           finish == Finish::Succeeds ? long(atom("XdndActionCopy")) : 0, 0, 0});
  }
};

// Gives each test its own X server, a link, three files and two GLFW windows: the source covers x
// 0 to 299 and the target x 400 to 699, both y 0 to 299. Tests put a `FakeTarget` at 400,400, so
// 500,500 is its middle, as 550,150 is the target's.
class XdndSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_FAIL() << "Xvfb did not start";
    ASSERT_TRUE(glfwInit());
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    source_ = make_window(0, 0, &source_drops_);
    target_ = make_window(400, 0, &target_drops_);
    // The link opens a connection of its own to the server GLFW is using, so the drag source and
    // the GLFW windows talk only through X, as separate programs would.
    auto link = Link::open(DisplayString(glfwGetX11Display()));
    ASSERT_TRUE(link) << link.error();
    link_ = std::move(*link);
    for (const char* name : {"final report.txt", "ñandú – 数据.csv", "100% #1?.md"}) {
      fs::path path = home_.path() / name;
      std::ofstream(path) << "x";
      paths_.push_back(path);
    }
  }
  // Runs even when `SetUp` failed part way, hence the check before `glfwTerminate`. The drag goes
  // before the link it was started on, and both go before GLFW, whose function the drag's end
  // callback calls.
  void TearDown() override {
    drag_.reset();
    link_.reset();
    if (server_.ok()) glfwTerminate();
  }

  GLFWwindow* make_window(int left, int top, Drops* drops) {
    GLFWwindow* w = glfwCreateWindow(300, 300, "drag test", nullptr, nullptr);
    glfwSetWindowPos(w, left, top);
    glfwShowWindow(w);
    glfwSetWindowUserPointer(w, drops);
    glfwSetDropCallback(w, on_drop);
    return w;
  }

  // Runs GLFW's events and the fake target's until `done` holds (5 s at most).
  template <typename Pred>
  bool pump_until(Pred done, FakeTarget* fake = nullptr) {
    // `done` is tested before the clock, so a condition that already holds returns true at once,
    // without handling any events.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      // GLFW does not watch the fake target's connection, so a long wait here would leave that
      // target's messages lying unanswered. Two milliseconds keeps both sides moving.
      glfwWaitEventsTimeout(0.002);
      if (fake) fake->pump();
    }
    return true;
  }

  // Presses in the source window and starts a drag of `paths_`.
  void press_and_start(Limits limits = {}) {
    server_.move(100, 100);
    server_.button(true);
    // GLFW must have seen the press before the drag starts, so that the drag begins with the
    // button down in the source window.
    ASSERT_TRUE(pump_until([&] { return glfwGetMouseButton(source_, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS; }));
    // The empty event wakes GLFW's wait when the drag ends, so `pump_until` looks at its condition
    // again straight away. GLFW allows this call from any thread.
    auto started = Drag::start(*link_, {.paths = paths_, .limits = limits, .on_end = [] { glfwPostEmptyEvent(); }});
    ASSERT_TRUE(started) << started.error();
    drag_ = std::move(*started);
  }

  // Moves the pointer and waits until the drag has read it there.
  void move_to(int x, int y, FakeTarget* fake = nullptr) {
    // Without the wait, the next step could act while the drag still holds the old position, for
    // example releasing the button over the wrong window.
    server_.move(x, y);
    ASSERT_TRUE(pump_until([&] { auto p = drag_->progress(); return p.x == x && p.y == y; }, fake));
  }

  void release_and_wait(FakeTarget* fake = nullptr) {
    server_.button(false);
    ASSERT_TRUE(pump_until([&] { return drag_->finished(); }, fake));
  }

  // Every event sent so far has been handled by GLFW.
  void settle() {
    // The round trip brings in the events the server has already sent to GLFW's connection, and
    // the poll then runs their callbacks. Only after that does an empty drop list show that
    // nothing arrived.
    XSync(glfwGetX11Display(), False);
    glfwPollEvents();
  }

  // Xlib keeps window ids in an unsigned long, but X ids fit in 32 bits, which is the form
  // `progress().target` is compared in.
  std::uint32_t xid(GLFWwindow* w) { return std::uint32_t(glfwGetX11Window(w)); }

  std::vector<std::string> path_texts() {
    std::vector<std::string> out;
    for (const auto& p : paths_) out.push_back(p.string());
    return out;
  }

  // Declared first so that it is destroyed last, after the members that depend on the server.
  tw_test::PrivateX server_;
  tw_test::TempHome home_;
  GLFWwindow* source_ = nullptr;
  GLFWwindow* target_ = nullptr;
  Drops source_drops_, target_drops_;
  std::vector<fs::path> paths_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<Drag> drag_;
};

TEST_F(XdndSourceTest, NothingToDragFails) {
  auto drag = Drag::start(*link_, {.paths = {}});
  ASSERT_FALSE(drag);
  EXPECT_EQ(drag.error(), "no files to drag");
}

TEST_F(XdndSourceTest, OneDragAtATimePerLink) {
  press_and_start();
  auto second = Drag::start(*link_, {.paths = paths_});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "a drag is already in progress");
  drag_->cancel();
  ASSERT_TRUE(pump_until([&] { return drag_->finished(); }));
  // The link takes a new drag once the earlier one has ended and been destroyed; the second
  // `press_and_start` shows that it does.
  drag_.reset();
  server_.button(false);
  press_and_start();
  EXPECT_FALSE(drag_->finished());
}

TEST_F(XdndSourceTest, FilesArriveExactlyInAnotherProgramsWindow) {
  press_and_start();
  move_to(250, 150);
  move_to(550, 150);
  // Releasing only after the target has accepted keeps the result from depending on how fast its
  // first answer comes.
  ASSERT_TRUE(pump_until([&] { return drag_->progress().target == xid(target_) && drag_->progress().accepted; }));
  release_and_wait();
  ASSERT_TRUE(pump_until([&] { return !target_drops_.drops.empty(); }));
  EXPECT_EQ(drag_->outcome(), Outcome::Dropped);
  ASSERT_EQ(target_drops_.drops.size(), 1u);
  EXPECT_EQ(target_drops_.drops[0], path_texts());
  settle();
  EXPECT_TRUE(source_drops_.drops.empty());
}

// The drag's icons: mapped override-redirect windows of the icon's size,
// top-left corners in stacking order (bottom first).
std::vector<std::pair<int, int>> icon_corners(Display* x, std::vector<Window>* windows = nullptr) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // XQueryTree lists children from bottom to top, which gives the result its stacking order.
  XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
  std::vector<std::pair<int, int>> corners;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x, children[i], &a)) continue;
    if (a.override_redirect && a.map_state == IsViewable && a.width == 64 && a.height == 64) {
      corners.emplace_back(a.x, a.y);
      if (windows) windows->push_back(children[i]);
    }
  }
  if (children) XFree(children);
  return corners;
}

unsigned long pixel_at(Display* x, Window window, int px, int py) {
  XImage* image = XGetImage(x, window, px, py, 1, 1, AllPlanes, ZPixmap);
  // All bits set can never equal a colour, because real pixels are cut down to 24 bits below.
  if (image == nullptr) return ~0ul;
  unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return value;
}

TEST_F(XdndSourceTest, IconsFanOutFromThePointerAndNeverCatchTheDrop) {
  fs::create_directory(home_.path() / "folder");
  struct Case {
    fs::path first;
    unsigned long colour;  // at the middle of the first icon: the folder's blue or the page's paper
  };
  // The table copies `paths_[0]` here, before the loop overwrites `paths_`. The last path is
  // carried over in each round, so `paths_.back()` stays the same file.
  const Case cases[] = {{home_.path() / "folder", 0x5b9bd5}, {paths_[0], 0xffffff}};
  for (const Case& c : cases) {
    paths_ = {c.first, paths_.back()};
    target_drops_.drops.clear();
    press_and_start();
    move_to(550, 150);
    ASSERT_TRUE(pump_until([&] { return drag_->progress().target == xid(target_) && drag_->progress().accepted; }));
    // The first file's icon is centred on the pointer and lies on top; the
    // next one is 8 pixels right of and below it.
    std::vector<Window> icons;
    // The pointer is at 550,150 and an icon is 64 wide and high, so the first corner is 550 - 32,
    // 150 - 32 = 518,118, and the next is 526,126. The first file's icon is on top and therefore
    // comes last in the list.
    EXPECT_EQ(icon_corners(server_.x(), &icons), (std::vector<std::pair<int, int>>{{526, 126}, {518, 118}}));
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(pixel_at(server_.x(), icons[1], 32, 36), c.colour);
    // This point is 586,186 on the screen. The upper icon ends at 581,181, so it does not cover
    // the lower one here.
    EXPECT_EQ(pixel_at(server_.x(), icons[0], 60, 60), 0xf2f2f2u);  // the tile, below the first icon
    release_and_wait();
    ASSERT_TRUE(pump_until([&] { return !target_drops_.drops.empty(); }));
    EXPECT_EQ(target_drops_.drops[0], path_texts());
    EXPECT_TRUE(icon_corners(server_.x()).empty());
    drag_.reset();
  }
}

TEST_F(XdndSourceTest, ReleaseOverAWindowThatTakesNoDropsDropsNothing) {
  FakeTarget plain(server_.x(), 400, 400, false);
  press_and_start();
  // The drag first passes over a window that does take drops, so the test also shows that the old
  // target is forgotten on the way to the plain one.
  move_to(550, 150);
  move_to(500, 500);
  EXPECT_EQ(drag_->progress().target, 0u);
  release_and_wait();
  EXPECT_EQ(drag_->outcome(), Outcome::NoTarget);
  settle();
  EXPECT_TRUE(target_drops_.drops.empty());
  EXPECT_TRUE(source_drops_.drops.empty());
}

TEST_F(XdndSourceTest, ReleaseOverTheBareScreenDropsNothing) {
  press_and_start();
  move_to(900, 650);
  release_and_wait();
  EXPECT_EQ(drag_->outcome(), Outcome::NoTarget);
}

TEST_F(XdndSourceTest, EscapeCancelsAndTheTargetHearsTheDragLeave) {
  FakeTarget fake(server_.x(), 400, 400, true);
  press_and_start();
  move_to(500, 500, &fake);
  ASSERT_TRUE(pump_until([&] { return drag_->progress().accepted; }, &fake));
  server_.escape(true);
  ASSERT_TRUE(pump_until([&] { return drag_->finished(); }, &fake));
  server_.escape(false);
  server_.button(false);
  EXPECT_EQ(drag_->outcome(), Outcome::Cancelled);
  // The drag can be finished before its last message has been read on the fake's connection, so
  // pumping goes on until XdndLeave turns up.
  ASSERT_TRUE(pump_until([&] { return !fake.heard.empty() && fake.heard.back() == "XdndLeave"; }, &fake));
  EXPECT_EQ(std::count(fake.heard.begin(), fake.heard.end(), "XdndDrop"), 0);
}

TEST_F(XdndSourceTest, CancelEndsTheDragAtOnce) {
  press_and_start();
  move_to(550, 150);
  // The button is still down here: the drag must end without waiting for a release, and the later
  // release must not drop anything.
  drag_->cancel();
  ASSERT_TRUE(pump_until([&] { return drag_->finished(); }));
  server_.button(false);
  EXPECT_EQ(drag_->outcome(), Outcome::Cancelled);
  settle();
  EXPECT_TRUE(target_drops_.drops.empty());
}

TEST_F(XdndSourceTest, EnterOffersEveryTypeAndTheTypeList) {
  FakeTarget fake(server_.x(), 400, 400, true);
  press_and_start();
  move_to(500, 500, &fake);
  ASSERT_TRUE(pump_until([&] { return drag_->progress().accepted; }, &fake));
  // The top byte of the flags holds the protocol version, the same 5 that the fake announces in
  // XdndAware.
  EXPECT_EQ(fake.enter_flags >> 24, 5u);
  EXPECT_EQ(fake.enter_flags & 1, 1u);  // more than three types: read the list
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The enter message has room for three types only, so the full list is a property on the source
  // window. It is read while the drag is still running, and passing False leaves it in place.
  XGetWindowProperty(server_.x(), fake.source, fake.atom("XdndTypeList"), 0, 16, False, XA_ATOM, &actual, &format,
                     &count, &after, &data);
  std::vector<std::string> types;
  for (unsigned long i = 0; i < count; ++i) types.push_back(fake.name(Atom(reinterpret_cast<long*>(data)[i])));
  if (data) XFree(data);
  EXPECT_EQ(types, (std::vector<std::string>{"text/uri-list", "text/plain;charset=utf-8", "UTF8_STRING", "text/plain"}));
  drag_->cancel();
}

TEST_F(XdndSourceTest, EveryOfferedTypeIsHandedOverAndOthersRefused) {
  FakeTarget fake(server_.x(), 400, 400, true);
  // "image/png" is not among the offered types and must be refused. The fake sends its finish only
  // after all six answers, so when the drag has ended `read` is complete.
  fake.to_read = {"TARGETS", "text/uri-list", "text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "image/png"};
  press_and_start();
  move_to(500, 500, &fake);
  ASSERT_TRUE(pump_until([&] { return drag_->progress().accepted; }, &fake));
  release_and_wait(&fake);
  EXPECT_EQ(drag_->outcome(), Outcome::Dropped);
  std::string text = paths_[0].string() + "\n" + paths_[1].string() + "\n" + paths_[2].string();
  std::map<std::string, std::string> expected = {
      {"TARGETS", "TARGETS;text/uri-list;text/plain;charset=utf-8;UTF8_STRING;text/plain;"},
      {"text/uri-list", uri_list(paths_)},
      {"text/plain;charset=utf-8", text},
      {"UTF8_STRING", text},
      {"text/plain", text},
      {"image/png", "<none>"},
  };
  EXPECT_EQ(fake.read, expected);
  EXPECT_EQ(fake.heard, (std::vector<std::string>{"XdndEnter", "XdndPosition", "XdndDrop"}));
}

TEST_F(XdndSourceTest, TheTargetsAnswerDecidesTheOutcome) {
  struct Case {
    FakeTarget::Answer answer;
    FakeTarget::Finish finish;
    Outcome outcome;
    const char* last_heard;
  };
  // Refused is reached in three ways: the target fails after the drop, declines the position, or
  // gives no status. In the last two the release sends XdndLeave and no XdndDrop, so the finish
  // setting plays no part.
  const Case cases[] = {
      {FakeTarget::Answer::Accept, FakeTarget::Finish::Succeeds, Outcome::Dropped, "XdndDrop"},
      {FakeTarget::Answer::Accept, FakeTarget::Finish::Fails, Outcome::Refused, "XdndDrop"},
      {FakeTarget::Answer::Accept, FakeTarget::Finish::Never, Outcome::NoAnswer, "XdndDrop"},
      {FakeTarget::Answer::Refuse, FakeTarget::Finish::Succeeds, Outcome::Refused, "XdndLeave"},
      {FakeTarget::Answer::Silent, FakeTarget::Finish::Succeeds, Outcome::Refused, "XdndLeave"},
  };
  for (const Case& c : cases) {
    FakeTarget fake(server_.x(), 400, 400, true);
    fake.answer = c.answer;
    fake.finish = c.finish;
    // Short limits let the Silent and Never cases run out in a tenth of a second.
    press_and_start({.status_wait = 100ms, .finish_wait = 100ms});
    move_to(500, 500, &fake);
    release_and_wait(&fake);
    EXPECT_EQ(drag_->outcome(), c.outcome) << outcome_name(c.outcome);
    ASSERT_TRUE(pump_until([&] { return !fake.heard.empty() && fake.heard.back() == c.last_heard; }, &fake))
        << outcome_name(c.outcome);
    // The drag must be gone before the next round starts one on the same link, and before `fake`
    // is destroyed at the end of this round.
    drag_.reset();
  }
}

TEST_F(XdndSourceTest, MessagesGoThroughAProxyThatNamesItself) {
  // The proxy belongs to another connection, so what it hears is what was
  // delivered to it rather than to the target.
  std::unique_ptr<Display, int (*)(Display*)> owner(XOpenDisplay(server_.display().c_str()), XCloseDisplay);
  Display* other = owner.get();
  ASSERT_NE(other, nullptr);
  // Declared after `owner`, so its destructor still has an open connection to destroy the window
  // on.
  FakeTarget proxy(other, 800, 0, false);
  // The proxy window carries the property too, pointing at itself. That is how the protocol tells
  // a live proxy from a leftover id.
  Window p = proxy.window;
  XChangeProperty(other, p, proxy.atom("XdndProxy"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&p), 1);
  XSync(other, False);
  FakeTarget fake(server_.x(), 400, 400, true);
  XChangeProperty(server_.x(), fake.window, fake.atom("XdndProxy"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&p), 1);
  XSync(server_.x(), False);
  press_and_start();
  move_to(500, 500);
  std::vector<std::string> seen;
  ASSERT_TRUE(pump_until([&] {
    // The queue is read directly because a message sent to a proxy still names the real target in
    // its window field, and `proxy.pump()` would throw such messages away.
    while (XPending(other) > 0) {
      XEvent e{};
      XNextEvent(other, &e);
      if (e.type == ClientMessage && e.xclient.window == fake.window) seen.push_back(proxy.name(e.xclient.message_type));
    }
    return seen.size() >= 2;
  }));
  EXPECT_EQ(seen[0], "XdndEnter");
  EXPECT_EQ(seen[1], "XdndPosition");
  fake.pump();
  EXPECT_TRUE(fake.heard.empty());
  drag_->cancel();
  drag_.reset();
}

}  // namespace
}  // namespace platform::desktop::xdnd_source
