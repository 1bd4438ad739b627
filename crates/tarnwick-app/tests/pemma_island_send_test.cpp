// The whole road of a text typed on the island: the real `pemma`, started by
// the workspace's notch on a private X server, opened with the pointer; its
// prompt typed into with real key events; the send request carried out by
// the workspace's frame into session A's real tmux pane.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "workspace_fixture.hpp"
#include <tarnwick_app/pemma/link.hpp>
#include <tarnwick_app/pemma/notch.hpp>
#include <tarnwick_core/notch_link/notch_link.hpp>
#include <tarnwick_core/host/tmux.hpp>

// Last: Xlib's macros (Bool, None, Status) would clash with the headers above.
#define PEMMA_EXE "pemma"  // unused: the workspace starts the program here
#include "../../../notch/Pemma/Tests/Pemma/PemmaOnX.hpp"
#undef Bool
#undef None
#undef Status

namespace tarnwick::app::frame_test {
namespace {

namespace link = tarnwick_core::notch_link;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PemmaIslandSend : public WorkspaceFrame {
 protected:
  void TearDown() override {
    WorkspaceFrame::TearDown();
    for (const auto& [name, value] : pemma_env_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  // Pemma's defaults, single-instance lock and hook socket go to the
  // island's own temporary home, never the user's.
  void give_pemma(const pemma_test::PemmaOnX& on) {
    for (const auto& [name, value] : on.env()) {
      if (name == "HOME" || name == "DISPLAY") continue;
      const char* old = std::getenv(name.c_str());
      pemma_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  // Frames run while waiting: the feed is written and the inbox read there.
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The island's outline once it has stopped growing or shrinking: the same
  // over a few pointer-poll ticks. Clicks land where its final frame is, not
  // where the animation has got to.
  pemma_test::Box settled(pemma_test::PemmaOnX& on) {
    pemma_test::Box last = on.shapeExtents(ShapeBounding);
    int same = 0;
    for (int i = 0; i < 3000 && same < 20; ++i) {
      frame();
      std::this_thread::sleep_for(10ms);
      const pemma_test::Box now = on.shapeExtents(ShapeBounding);
      same = now.x == last.x && now.y == last.y && now.w == last.w && now.h == last.h ? same + 1 : 0;
      last = now;
    }
    return last;
  }
  // A click on the island, with frames running through the pointer's pause.
  void click(pemma_test::PemmaOnX& on, int x, int y) {
    on.x.move(x, y);
    auto end = std::chrono::steady_clock::now() + 300ms;  // two pointer-poll ticks at least
    while (std::chrono::steady_clock::now() < end) {
      frame();
      std::this_thread::sleep_for(10ms);
    }
    on.x.button(true);
    on.x.button(false);
  }
  bool xdotool(const pemma_test::PemmaOnX& on, std::vector<std::string> args) {
    platform::process::Command command{.argv = {"xdotool"}, .env_set = {{"DISPLAY", on.x.display()}}};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.timeout = 10s;
    auto out = platform::process::run(command);
    return out && out->ok();
  }

  // The pixels of a part of the screen.
  static std::vector<unsigned long> pixels(pemma_test::PemmaOnX& on, pemma_test::Box b) {
    std::vector<unsigned long> out;
    XImage* image = XGetImage(on.x.x(), DefaultRootWindow(on.x.x()), b.x, b.y, unsigned(b.w), unsigned(b.h), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    for (int y = 0; y < b.h; ++y)
      for (int x = 0; x < b.w; ++x) out.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return out;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> pemma_env_;
};

TEST_F(PemmaIslandSend, TextTypedOnTheIslandReachesTheSessionPane) {
  const fs::path app = fs::path(TW_BINARY_DIR) / "notch" / "Pemma" / "pemma";
  if (!fs::exists(app)) GTEST_SKIP() << app << " is not built";
  pemma_test::PemmaOnX on;
  if (!on.x.ok()) GTEST_SKIP() << "no private X server";
  give_pemma(on);
  const std::string name = tarnwick_core::model::tmux_name_for(A);
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", name, "-x", "120", "-y", "20", "exec cat"}));

  auto* notch = new pemma::PemmaNotch(app);
  ws_->notch.reset(notch);
  std::optional<pid_t> pid;
  ASSERT_TRUE(frames_until([&] { return (pid = notch->pemma().child()).has_value(); }));
  ASSERT_TRUE(frames_until([&] { return (on.island = on.findByPid(*pid)) != 0; })) << on.log();
  // Small at rest, at the top of the screen.
  ASSERT_TRUE(frames_until([&] {
    pemma_test::Box b = on.shapeExtents(ShapeBounding);
    return b.w > 0 && b.h > 0 && b.h < 60;
  })) << on.log();
  // The feed is written; session A is its first.
  const fs::path feed = state_dir() / "pemma-feed";
  ASSERT_TRUE(frames_until([&] { return link::read_sessions(link::unsigned_part(slurp(feed / "sessions.json"))).has_value(); }));

  // The start-up greeting shrinks back to the small island first.
  pemma_test::Box rest = settled(on);
  click(on, rest.x + rest.w / 2, rest.y + rest.h / 2);
  ASSERT_TRUE(frames_until([&] { return on.shapeExtents(ShapeBounding).h > 100; })) << on.log();
  pemma_test::Box open = settled(on);
  // The prompt tab, second in the header; its field takes the keyboard.
  click(on, open.x + 14 + 35 + 15, open.y + 10 + 11);
  ASSERT_TRUE(frames_until([&] { return on.shapeExtents(ShapeBounding).h >= 200; })) << on.log();
  pemma_test::Box prompt = settled(on);
  click(on, prompt.x + prompt.w / 3, prompt.y + prompt.h - 44);  // the input bar
  // The middle of the empty field (clear of the caret at its start).
  const pemma_test::Box field{prompt.x + 150, prompt.y + prompt.h - 54, 150, 20};
  frames_until([] { return false; }, 1s);  // the click's frame drawn
  const auto empty = pixels(on, field);

  ASSERT_TRUE(xdotool(on, {"type", "--delay", "20", "hello from the island"}));
  ASSERT_TRUE(frames_until([&] { return pixels(on, field) != empty; })) << "the typed text never showed";
  ASSERT_TRUE(xdotool(on, {"key", "Return"}));
  std::string pane;
  EXPECT_TRUE(frames_until([&] {
    auto captured = tarnwick_core::tmux::capture_pane(name);
    pane = captured ? *captured : "";
    return pane.find("hello from the island") != std::string::npos;
  })) << pane << "\n" << on.log();
  // Tarnwick's answer, written once the typing is done, and the island's
  // "Sent to" under the prompt.
  std::expected<link::FeedSends, std::string> sends;
  ASSERT_TRUE(frames_until([&] {
    sends = link::read_sends(link::unsigned_part(slurp(feed / "sends.json")));
    return sends && sends->results.size() == 1;
  }));
  EXPECT_TRUE(sends->results[0].ok);
  // The island took the answer: it empties the field (and says "Sent to"),
  // with no pointer moving to wake it.
  EXPECT_TRUE(frames_until([&] { return pixels(on, field) == empty; }, 20s));
  on.screenshot("pemma_island_sent.png");

  ws_->store.state.settings.notch = false;
  frame();
  EXPECT_TRUE(frames_until([&] { return ::kill(*pid, 0) != 0; }, 20s));
}

}  // namespace
}  // namespace tarnwick::app::frame_test
