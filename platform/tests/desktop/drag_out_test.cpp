// Starting a drag out of the window and the state the raw-input hook reads,
// with real windows on a private X server.

#include <platform/desktop/drag_out.hpp>

#include <gtest/gtest.h>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <platform/x11_names.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <platform/log.hpp>
#include <platform/window/wake.hpp>

#include "private_x.hpp"
#include "temp_home.hpp"

namespace platform::desktop::drag_out {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* NO_DRAG_EVENT = "no drag event of this window";

TEST(DragOut, BeginBeforeTheWindowInstalledItFails) {
  uninstall();
  auto started = platform::desktop::drag_out::begin({"/tmp/a"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), NO_DRAG_EVENT);
  EXPECT_FALSE(state().dragging);
}

// The lines the runtime logged while a test's sink was installed.
std::mutex logged_lock;
std::vector<std::pair<platform::log::Level, std::string>> logged;

void keep_line(platform::log::Level level, std::string_view text) {
  std::lock_guard guard(logged_lock);
  logged.emplace_back(level, std::string(text));
}

TEST(DragOut, AFailedStartIsLoggedWithItsReason) {
  logged.clear();
  platform::log::set_sink(keep_line);
  uninstall();
  EXPECT_FALSE(begin_or_log({"/tmp/a"}));
  platform::log::set_sink(nullptr);
  std::lock_guard guard(logged_lock);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].first, platform::log::Level::Error);
  EXPECT_EQ(logged[0].second, "Could not start the drag to Finder: no drag event of this window");
}

struct Drops {
  std::vector<std::vector<std::string>> drops;
};

void on_drop(GLFWwindow* window, int count, const char** paths) {
  static_cast<Drops*>(glfwGetWindowUserPointer(window))->drops.emplace_back(paths, paths + count);
}

class DragOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_FAIL() << "Xvfb did not start";
    ASSERT_TRUE(glfwInit());
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = make_window(0, 0, &own_drops_);
    other_ = make_window(400, 0, &other_drops_);
    platform::window::wake::set(glfwPostEmptyEvent);
    ASSERT_TRUE(install(window_));
  }
  void TearDown() override {
    uninstall();
    platform::window::wake::set(nullptr);
    if (server_.ok()) glfwTerminate();
  }

  GLFWwindow* make_window(int left, int top, Drops* drops) {
    GLFWwindow* w = glfwCreateWindow(300, 300, "drag out test", nullptr, nullptr);
    glfwSetWindowPos(w, left, top);
    glfwShowWindow(w);
    glfwSetWindowUserPointer(w, drops);
    glfwSetDropCallback(w, on_drop);
    return w;
  }

  template <typename Pred>
  bool pump_until(Pred done) {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      glfwWaitEventsTimeout(0.002);
    }
    return true;
  }

  void press_in_window() {
    server_.move(100, 100);
    server_.button(true);
    ASSERT_TRUE(pump_until([&] { return glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS; }));
  }

  // Moves the pointer and waits until the drag has read it there.
  void move_to(int x, int y) {
    server_.move(x, y);
    ASSERT_TRUE(pump_until([&] {
      auto seen = progress();
      return seen && seen->x == x && seen->y == y;
    }));
  }

  tw_test::PrivateX server_;
  GLFWwindow* window_ = nullptr;
  GLFWwindow* other_ = nullptr;
  Drops own_drops_, other_drops_;
};

TEST_F(DragOutTest, BeginWithoutAHeldButtonFails) {
  auto started = platform::desktop::drag_out::begin({"/tmp/a"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), NO_DRAG_EVENT);
}

TEST_F(DragOutTest, AnEmptyListIsNoDrag) {
  press_in_window();
  auto started = platform::desktop::drag_out::begin({});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no files to drag");
  EXPECT_FALSE(state().dragging);
  server_.button(false);
}

TEST_F(DragOutTest, ADragRunsToItsEndAndTheHookSeesIt) {
  std::vector<fs::path> paths = {"/srv/docs/plan final.md", "/srv/docs/résumé.pdf"};
  press_in_window();
  ASSERT_TRUE(platform::desktop::drag_out::begin(paths));
  EXPECT_TRUE(state().dragging);
  EXPECT_EQ(state().paths, paths);

  // One drag at a time.
  auto second = platform::desktop::drag_out::begin({"/tmp/other"});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), NO_DRAG_EVENT);

  move_to(550, 150);
  ASSERT_TRUE(pump_until([&] { return progress() && progress()->accepted; }));
  server_.button(false);
  ASSERT_TRUE(pump_until([&] { return state().ended; }));
  EXPECT_FALSE(state().dragging);
  EXPECT_EQ(state().paths, paths);
  EXPECT_EQ(last_outcome(), platform::desktop::xdnd_source::Outcome::Dropped);
  ASSERT_TRUE(pump_until([&] { return !other_drops_.drops.empty(); }));
  EXPECT_EQ(other_drops_.drops[0], (std::vector<std::string>{paths[0].string(), paths[1].string()}));

  // After the end a new drag may start; a relative path travels as a full one.
  press_in_window();
  EXPECT_TRUE(platform::desktop::drag_out::begin({"next.txt"}));
  EXPECT_EQ(state().paths, std::vector<fs::path>{fs::current_path() / "next.txt"});
  server_.button(false);
  ASSERT_TRUE(pump_until([&] { return !state().dragging; }));
}

TEST_F(DragOutTest, DroppingBackOnTheWindowItselfIsMarkedAsItsOwnDrag) {
  press_in_window();
  ASSERT_TRUE(platform::desktop::drag_out::begin({"/srv/a b.txt"}));
  move_to(150, 150);
  ASSERT_TRUE(pump_until([&] { return progress() && progress()->accepted; }));
  server_.button(false);
  // The window hears its own files as a drop; the state still names them, so
  // the raw-input hook can hide them from the frame.
  ASSERT_TRUE(pump_until([&] { return !own_drops_.drops.empty(); }));
  ASSERT_TRUE(pump_until([&] { return state().ended; }));
  EXPECT_EQ(own_drops_.drops[0], std::vector<std::string>{"/srv/a b.txt"});
  EXPECT_EQ(state().paths, std::vector<fs::path>{"/srv/a b.txt"});
}

TEST_F(DragOutTest, UninstallEndsADragInProgress) {
  press_in_window();
  ASSERT_TRUE(platform::desktop::drag_out::begin({"/tmp/a"}));
  move_to(900, 650);
  uninstall();
  EXPECT_FALSE(state().dragging);
  EXPECT_FALSE(progress());
  server_.button(false);
}

TEST_F(DragOutTest, LateAnswersOfATargetFindTheSourceStillThere) {
  // The drag ends while the window under the pointer (this program's own)
  // has not yet answered its last position; its answer comes after the end
  // and must reach a window that still exists.
  press_in_window();
  ASSERT_TRUE(platform::desktop::drag_out::begin({"/tmp/a"}));
  move_to(550, 150);
  server_.escape(true);
  ASSERT_TRUE(pump_until([&] { return state().ended; }));
  server_.escape(false);
  server_.button(false);
  for (int i = 0; i < 3; ++i) {
    XSync(glfwGetX11Display(), False);
    glfwPollEvents();
  }
  EXPECT_EQ(last_outcome(), platform::desktop::xdnd_source::Outcome::Cancelled);
  EXPECT_TRUE(other_drops_.drops.empty());
}

}  // namespace
}  // namespace platform::desktop::drag_out
