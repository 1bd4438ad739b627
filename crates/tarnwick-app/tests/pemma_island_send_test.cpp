// The whole road of a text typed on the island: the real `pemma`, started by
// the workspace's notch on a private X server, opened with the pointer; its
// prompt typed into with real key events; the send request carried out by
// the workspace's frame into session A's real tmux pane. And the office
// tile: the opened island asks for the workspace's office, whose pictures it
// shows and follows when the office changes.

#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <fstream>
#include <map>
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
  if (!on.x.ok()) GTEST_FAIL() << "no private X server";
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

// The colours of the office tile's picture, 0xRRGGBB, by how many pixels
// have each.
using Colours = std::map<unsigned, std::size_t>;

/// The colours that cover at least two pixels in a hundred of `c`.
std::vector<unsigned> broad(const Colours& c) {
  std::size_t all = 0;
  for (const auto& [colour, n] : c) all += n;
  std::vector<unsigned> out;
  for (const auto& [colour, n] : c)
    if (n * 50 >= all) out.push_back(colour);
  return out;
}

TEST_F(PemmaIslandSend, TheOfficeTileShowsTheWorkspacesOfficeAndFollowsIt) {
  const fs::path app = fs::path(TW_BINARY_DIR) / "notch" / "Pemma" / "pemma";
  if (!fs::exists(app)) GTEST_SKIP() << app << " is not built";
  pemma_test::PemmaOnX on;
  if (!on.x.ok()) GTEST_FAIL() << "no private X server";
  give_pemma(on);

  auto* notch = new pemma::PemmaNotch(app);
  ws_->notch.reset(notch);
  std::optional<pid_t> pid;
  ASSERT_TRUE(frames_until([&] { return (pid = notch->pemma().child()).has_value(); }));
  ASSERT_TRUE(frames_until([&] { return (on.island = on.findByPid(*pid)) != 0; })) << on.log();
  ASSERT_TRUE(frames_until([&] {
    pemma_test::Box b = on.shapeExtents(ShapeBounding);
    return b.w > 0 && b.h > 0 && b.h < 60;
  })) << on.log();
  const fs::path picture = state_dir() / "pemma-office" / "office.png";

  // Opened, the overview's right card is the office tile: the island asks
  // for pictures, and the workspace draws one a second.
  pemma_test::Box rest = settled(on);
  click(on, rest.x + rest.w / 2, rest.y + rest.h / 2);
  ASSERT_TRUE(frames_until([&] { return on.shapeExtents(ShapeBounding).h > 100; })) << on.log();
  const pemma_test::Box open = settled(on);
  const pemma_test::Box card{open.x + open.w / 2, open.y, open.w / 2, open.h};
  const auto drawn = [&] {
    Colours out;
    for (unsigned long p : pixels(on, card)) ++out[unsigned(p & 0xFFFFFF)];
    return out;
  };
  // The newest picture, or its middle: the tile fills its box with the
  // picture, cutting a little off two of its edges when their shapes differ.
  const auto written = [&](bool middle = true) -> Colours {
    std::ifstream in(picture, std::ios::binary);
    auto image = platform::window::png_io::decode(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {}));
    Colours out;
    if (!image) return out;
    const std::uint32_t w = image->width, h = image->height, cut = middle ? 10 : 0;
    for (std::uint32_t y = h * cut / 100; y < h * (100 - cut) / 100; ++y)
      for (std::uint32_t x = w * cut / 100; x < w * (100 - cut) / 100; ++x) {
        const std::uint8_t* p = image->at(x, y);
        ++out[unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2]];
      }
    return out;
  };
  // Every broad colour of the last picture is on the tile.
  const auto showing = [&](const Colours& picture) {
    const Colours tile = drawn();
    const auto wanted = broad(picture);
    return !wanted.empty() && std::ranges::all_of(wanted, [&](unsigned c) { return tile.contains(c); });
  };
  Colours first;
  const bool shown = frames_until([&] { return !(first = written()).empty() && showing(first); }, 120s);
  on.screenshot("pemma_office_tile.png", open.x - 20, 0, open.w + 40, open.h + 20);
  std::string missing;
  for (unsigned c : broad(first))
    if (!drawn().contains(c)) missing += fmt::format(" {:06x}", c);
  ASSERT_TRUE(shown) << "the tile shows the workspace's picture; not on it:" << missing << "\n" << on.log();

  // Session A starts: its desk's screen lights up and its agent sits at it,
  // so the next pictures have colours the last one had nowhere; the tile
  // follows. When the session ends they go, from the pictures and the tile.
  const Colours before = written(false);
  const std::string name = tarnwick_core::model::tmux_name_for(A);
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", name, "-x", "120", "-y", "20", "exec cat"}));
  std::vector<unsigned> came;
  ASSERT_TRUE(frames_until([&] {
    came.clear();
    for (const auto& [c, n] : written())
      if (n >= 40 && !before.contains(c)) came.push_back(c);
    return !came.empty();
  }, 60s)) << "the workspace draws the session at work";
  const auto onTile = [&](const std::vector<unsigned>& colours) {
    const Colours tile = drawn();
    return std::ranges::count_if(colours, [&](unsigned c) { return tile.contains(c); });
  };
  EXPECT_TRUE(frames_until([&] { return onTile(came) == std::ptrdiff_t(came.size()); }, 120s))
      << onTile(came) << " of the picture's " << came.size() << " new colours on the tile";
  on.screenshot("pemma_office_tile_working.png", open.x - 20, 0, open.w + 40, open.h + 20);
  ASSERT_TRUE(tmux({"kill-session", "-t", name}));
  EXPECT_TRUE(frames_until([&] {
    const Colours now = written(false);
    return std::ranges::none_of(came, [&](unsigned c) { return now.contains(c); }) && onTile(came) == 0;
  }, 120s)) << onTile(came) << " of the session's colours still on the tile";

  ws_->store.state.settings.notch = false;
  frame();
  EXPECT_TRUE(frames_until([&] { return ::kill(*pid, 0) != 0; }, 20s));
}

}  // namespace
}  // namespace tarnwick::app::frame_test
