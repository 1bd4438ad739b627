// Opens the real window (under xvfb-run in CI), drives it through the intro,
// the workspace in each theme and the outro, and saves screenshots into
// <build>/screenshots/ to be looked at.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <tarnwick_core/store/store.hpp>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include <tarnwick_app/share/share_feature.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/png_io.hpp>
#include <platform/process.hpp>
#include <platform/window/raw_input.hpp>
#include <tarnwick_app/shell/splash.hpp>
#include "drawn_text.hpp"
#include "temp_home.hpp"
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/window/wake.hpp>

// Last: the X headers define names (None) that the headers above use.
#include "private_x.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

fs::path screenshots() {
  fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  return dir;
}

platform::window::png_io::Image load_png(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = platform::window::png_io::decode(bytes);
  EXPECT_TRUE(image) << path;
  return image ? *image : platform::window::png_io::Image{};
}

class UiSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home_.path() / "state").c_str(), 1);
    setenv("TARNWICK_HOME", (home_.path() / "tarnwick").c_str(), 1);
    // The first frame starts an update check: a closed port on loopback
    // answers it at once, and no test reaches the real update host.
    setenv("TARNWICK_UPDATE_HOST", UNREACHABLE_UPDATE_HOST, 1);
    // A user who has chosen a mode: the first-run mode chooser stays shut.
    tarnwick_core::store::Store store;
    store.path = home_.path() / "tarnwick" / "state.json";
    std::filesystem::create_directories(store.path.parent_path());
    store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
    ASSERT_TRUE(store.write_state(false));
  }
  static constexpr const char* UNREACHABLE_UPDATE_HOST = "127.0.0.1:9";
  tw_test::TempHome home_;
};

// One scripted step: the clock for the frame and what to do after it.
struct Step {
  double clock;
  std::function<void(FrameContext&)> after;
};

TEST_F(UiSmoke, SplashWorkspaceThemesAndOutro) {
  fs::path dir = screenshots();
  double now = 0;
  std::size_t first_frame_vertices = 1;
  std::vector<Step> script = {
      {0.0, [&](FrameContext& f) {
         // The intro begins on its opaque backdrop alone: the frame is drawn
         // as a clear to the backdrop's colour, with no vertex at all.
         EXPECT_TRUE(f.covered);
         first_frame_vertices = std::size_t(ImGui::GetForegroundDrawList()->VtxBuffer.Size);
         ASSERT_TRUE(save_screenshot(dir / "splash-first.png"));
       }},
      {1.0, [&](FrameContext&) { ASSERT_TRUE(save_screenshot(dir / "splash.png")); }},
      {3.5, [&](FrameContext& f) { EXPECT_EQ(f.splash->phase, splash::Phase::Running); }},
      {3.6, [&](FrameContext& f) {
         ASSERT_NE(f.workspace, nullptr);
         ASSERT_TRUE(save_screenshot(dir / "workspace-solar.png"));
         f.workspace->set_theme(theme::UiTheme::Mono);
       }},
      {3.7, [&](FrameContext& f) {
         ASSERT_TRUE(save_screenshot(dir / "workspace-mono.png"));
         f.workspace->set_theme(theme::UiTheme::Glass);
       }},
      {3.8, [&](FrameContext&) {
         ASSERT_TRUE(save_screenshot(dir / "workspace-glass.png"));
         platform::window::raw_input::request_close();
       }},
      {4.0, nullptr},  // the outro starts here
      {4.6, [&](FrameContext& f) {
         EXPECT_EQ(f.splash->phase, splash::Phase::Outro);
         ASSERT_TRUE(save_screenshot(dir / "outro.png"));
       }},
      {5.3, [&](FrameContext& f) { EXPECT_EQ(f.splash->phase, splash::Phase::Closing); }},
  };
  std::size_t next = 0;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    if (next < script.size() && script[next].after) script[next].after(f);
    ++next;
    if (next < script.size()) now = script[next].clock;
    return next < 40;  // the close at the end of the outro ends the run long before
  };
  now = script[0].clock;
  EXPECT_EQ(run(Launch{}, hooks), 0);
  EXPECT_GE(next, script.size());

  // What the pictures must show, checked at a few telling pixels.
  platform::window::png_io::Image splash = load_png(dir / "splash.png");
  ASSERT_EQ(splash.width, 1280u);
  ASSERT_EQ(splash.height, 800u);
  const std::uint8_t* sun = splash.at(640, 400 - 37);  // the centre of the sun (S = 168)
  theme::Rgba warning = theme::colors_of(theme::UiTheme::Solar).warning;
  EXPECT_EQ(sun[0], warning.r);
  EXPECT_EQ(sun[1], warning.g);
  // Around the sun, and over the whole of the first frame, the backdrop's colour.
  EXPECT_EQ(first_frame_vertices, 0u);
  const theme::Rgba field = theme::colors_of(theme::UiTheme::Solar).field;
  platform::window::png_io::Image first = load_png(dir / "splash-first.png");
  ASSERT_EQ(first.width, 1280u);
  for (const auto& [image, x, y] : {std::tuple{&splash, 2u, 2u}, std::tuple{&splash, 1277u, 797u},
                                    std::tuple{&first, 2u, 797u}, std::tuple{&first, 640u, 363u},
                                    std::tuple{&first, 1277u, 2u}}) {
    const std::uint8_t* pixel = image->at(x, y);
    EXPECT_EQ((std::array{pixel[0], pixel[1], pixel[2]}), (std::array{field.r, field.g, field.b})) << x << "," << y;
  }
  struct Backdrop {
    const char* file;
    theme::Rgba panel;
  };
  for (Backdrop b : {Backdrop{"workspace-solar.png", theme::rgb(0x0A0A0B)},
                     Backdrop{"workspace-mono.png", theme::rgb(0xFFFFFF)}}) {
    platform::window::png_io::Image shot = load_png(dir / b.file);
    const std::uint8_t* corner = shot.at(700, 790);  // the central area, between the side panels
    EXPECT_EQ(corner[0], b.panel.r) << b.file;
    EXPECT_EQ(corner[2], b.panel.b) << b.file;
  }
  platform::window::png_io::Image glass = load_png(dir / "workspace-glass.png");
  EXPECT_GT(glass.at(1270, 790)[2], glass.at(1270, 790)[0]);  // the painted blue-violet backdrop
}

TEST_F(UiSmoke, ReducedMotionShowsTheWorkspaceAtOnceAndClosesWithoutOutro) {
  setenv("GTK_ENABLE_ANIMATIONS", "0", 1);
  int frames = 0;
  Hooks hooks;
  hooks.after_frame = [&](FrameContext& f) {
    ++frames;
    EXPECT_EQ(f.splash->phase, splash::Phase::Running);
    if (frames == 1) platform::window::raw_input::request_close();
    return frames < 10;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  unsetenv("GTK_ENABLE_ANIMATIONS");
  // The frame that sees the close runs to its end before the window closes.
  EXPECT_EQ(frames, 2);
}

// Libraries only later work needs (pictures, dictation, documents) cost
// the loader milliseconds and hold its lock, which the frame thread waits
// for: none of them comes into the process by the first frame shown. (One
// an earlier test of this process loaded is not counted.)
TEST_F(UiSmoke, TheFirstFrameLoadsNoLibraryOnlyLaterWorkNeeds) {
  constexpr const char* LATER[] = {"librsvg-2.so", "libgdk_pixbuf-2.0.so", "libpulse", "libpocketsphinx.so",
                                   "libsphinxbase.so", "libpoppler"};
  auto mapped = [] {
    std::ifstream in("/proc/self/maps");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string before = mapped();
  std::string at_first_frame;
  Hooks hooks;
  hooks.after_frame = [&](FrameContext& f) {
    if (f.frame == 1) at_first_frame = mapped();
    return f.frame < 2;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  ASSERT_FALSE(at_first_frame.empty());
  for (const char* library : LATER) {
    if (before.find(library) != std::string::npos) continue;
    EXPECT_EQ(at_first_frame.find(library), std::string::npos) << library;
  }
}

// libarchive and libatspi (with libxml2, ICU, D-Bus and the rest they
// bring) are loaded by the first step that reads an archive or an
// accessibility tree: the idle window has neither. The user's File ▸ Import
// Session… then reads a package, which loads libarchive and shows what the
// package holds.
TEST_F(UiSmoke, AnIdleWindowLoadsTheArchiveLibraryOnlyWhenAnImportReadsAPackage) {
  const std::string session = "导入 ╭─╮ 会话 🚀";
  const fs::path package = home_.path() / "shared.tarnwick";
  {
    // A package as an export writes it: a gzip tar of the manifest and the
    // conversation it lists with its size and SHA-256.
    const fs::path py = home_.path() / "make_package.py";
    std::ofstream(py) << R"(import hashlib, io, json, sys, tarfile
context = ("# " + sys.argv[2] + "\n\nuser: ┌ 你好 ┐ 👋\n").encode()
manifest = json.dumps({"format_version": 1, "session_name": sys.argv[2], "agent": "ClaudeCode",
                       "created_at": "2026-12-31T10:00:00Z", "exported_at": "2026-12-31T11:00:00Z", "git": None,
                       "entries": [{"name": "context.md", "sha256": hashlib.sha256(context).hexdigest(),
                                    "size": len(context)}]}, ensure_ascii=False).encode()
with tarfile.open(sys.argv[1], "w:gz", format=tarfile.PAX_FORMAT) as t:
    for name, data in (("manifest.json", manifest), ("context.md", context)):
        info = tarfile.TarInfo(name); info.size = len(data); info.mode = 0o600
        t.addfile(info, io.BytesIO(data))
)";
    platform::process::Command c;
    c.argv = {"python3", py.string(), package.string(), session};
    c.timeout = std::chrono::seconds(60);
    auto made = platform::process::run(c);
    ASSERT_TRUE(made && made->ok()) << (made ? made->err : made.error().text());
  }
  // The file picker answers with the package.
  const fs::path bin = home_.path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\necho '" << package.string() << "'\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);

  auto mapped = [] {
    std::ifstream in("/proc/self/maps");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  constexpr const char* ON_USE[] = {"libarchive.so", "libatspi.so"};
  const std::string before = mapped();
  for (const char* library : ON_USE) ASSERT_EQ(before.find(library), std::string::npos) << library;
  std::string idle;
  std::string after_import;
  std::optional<std::string> failed;
  bool session_shown = false;
  int running = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  Hooks hooks;
  hooks.after_frame = [&](FrameContext& f) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!f.workspace || !f.splash || f.splash->phase != splash::Phase::Running) return true;
    ++running;
    if (running == 10) {
      idle = mapped();
      f.menu->forward("import_session");
      return true;
    }
    if (running < 10) return true;
    const auto& state = f.workspace->share_feature().import_window.state;
    if (const auto* no = std::get_if<import_dialog::Failed>(&state)) {
      failed = no->message;
      return false;
    }
    const auto* ready = std::get_if<import_dialog::Ready>(&state);
    if (!ready) return true;
    if (after_import.empty()) {
      after_import = mapped();
      EXPECT_EQ(ready->inspected->manifest.session_name, session);
    }
    for (const std::string& text : tw_test::drawn_texts()) session_shown = session_shown || text.find("╭─╮ 会话") != std::string::npos;
    return !session_shown;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_FALSE(idle.empty()) << "the workspace did not run 10 frames";
  for (const char* library : ON_USE) EXPECT_EQ(idle.find(library), std::string::npos) << library << " is mapped while idle";
  ASSERT_FALSE(failed) << *failed;
  ASSERT_FALSE(after_import.empty()) << "the import window never showed the package";
  EXPECT_NE(after_import.find("libarchive.so"), std::string::npos);
  EXPECT_EQ(after_import.find("libatspi.so"), std::string::npos);
  EXPECT_TRUE(session_shown) << "the import window does not show the session's name";
}

TEST_F(UiSmoke, WithoutADisplayTarnwickSaysWhyAndFails) {
  platform::process::Command command;
  command.argv = {TW_TARNWICK_EXE};
  command.env_unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  command.env_set = {{"HOME", home_.path().string()}, {"SHELL", "/bin/sh"},
                     {"XDG_RUNTIME_DIR", home_.path().string()}, {"TARNWICK_UPDATE_HOST", UNREACHABLE_UPDATE_HOST}};
  command.timeout = std::chrono::seconds(60);
  auto result = platform::process::run(command);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->signal, 0);
  EXPECT_EQ(result->exit_code, 1);
  EXPECT_NE(result->err.find("Error: "), std::string::npos) << result->err;
}

// Once the workspace stands still, a frame that would draw what the window
// already shows is neither drawn nor shown; a resize draws again, and a
// screenshot taken in an undrawn frame still holds the picture.
TEST_F(UiSmoke, AFrameLikeTheOneShownIsNotDrawnAgain) {
  fs::path dir = screenshots();
  double now = 0;
  std::vector<bool> drawn;
  std::optional<std::size_t> still_from;  // the first frame not drawn
  int resized_at = 0;
  bool resized_drawn = false;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    if (f.splash->phase != splash::Phase::Running) {
      now += 0.25;  // through the intro
      return f.frame < 200;
    }
    // The intro's frames pass at once on this clock: the full fonts may
    // still be on their way, and the workspace is drawn again as they come
    // and while what it shows first settles.
    if (drawn.empty() && platform::window::fonts::current().body->FindGlyphNoFallback(U'Ŵ') == nullptr) return true;
    drawn.push_back(f.drawn);
    if (!f.drawn && !still_from) still_from = drawn.size() - 1;
    if (still_from && drawn.size() == *still_from + 10) {
      EXPECT_FALSE(f.drawn);
      EXPECT_TRUE(save_screenshot(dir / "still-undrawn.png"));
    }
    if (still_from && drawn.size() == *still_from + 11) {
      glfwSetWindowSize(window(), 1000, 700);
      resized_at = f.frame;
    }
    if (resized_at > 0 && f.frame > resized_at && !resized_drawn) {
      int w = 0, h = 0;
      glfwGetFramebufferSize(window(), &w, &h);
      if (w == 1000) {
        resized_drawn = f.drawn;
        EXPECT_TRUE(save_screenshot(dir / "still-resized.png"));
        return false;
      }
    }
    return drawn.size() < 240;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  ASSERT_FALSE(drawn.empty());
  EXPECT_TRUE(drawn.front()) << "the first frame with the full fonts is drawn";
  ASSERT_TRUE(still_from) << "the workspace never stood still";
  ASSERT_GE(drawn.size(), *still_from + 10);
  EXPECT_EQ(std::count(drawn.begin() + std::ptrdiff_t(*still_from), drawn.begin() + std::ptrdiff_t(*still_from + 10), true), 0)
      << "a still workspace draws nothing";
  EXPECT_TRUE(resized_drawn) << "a resized window is drawn again";
  // The undrawn frame's screenshot is the workspace, not an empty buffer.
  auto still = load_png(dir / "still-undrawn.png");
  std::size_t lit = 0;
  for (std::size_t i = 0; i + 3 < still.rgba.size(); i += 4) lit += still.rgba[i] + still.rgba[i + 1] + still.rgba[i + 2] > 0;
  EXPECT_GT(lit, still.rgba.size() / 4 / 2) << "most of the window is painted";
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

// The list of a combo, which ImGui opens when the button is let go and shows
// from the frame after, appears after one click with no more input: the
// window does not sleep on a picture that is still settling until the next
// timed repaint (the status poll's, a second at most). The pointer is warped
// onto the first item below the Settings dialog's top and rests there until
// the window sleeps; the click then goes in through the window's own button
// callback. The clock runs in real time once the intro is over, so that what
// animates comes to rest as it does for a user. A click is telling when no
// timed repaint is due within 200 ms of the list's opening; otherwise it is
// closed with another click and tried again. The window has an X server of
// its own: the pointer and the focus are its alone.
TEST_F(UiSmoke, AComboListOpenedByAClickIsShownWithoutMoreInput) {
  tw_test::PrivateX x("1600x1000x24");
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  using Clock = std::chrono::steady_clock;
  double now = 0;
  std::optional<Clock::time_point> real_from;
  enum class Stage { Opening, Looking, Resting, Clicked, Done } stage = Stage::Opening;
  int opened_at = 0, tries = 0;
  float look_y = 0;
  ImVec2 at;
  std::atomic<bool> click_due{false};
  std::optional<Clock::time_point> list_opened, timer_due;
  std::vector<Clock::time_point> deadlines;  // of the timed repaints asked for since the pointer rests
  bool telling = false, shown_before_the_timer = false;
  std::jthread helper;
  Hooks hooks;
  hooks.clock = [&] {
    return real_from ? now + std::chrono::duration<double>(Clock::now() - *real_from).count() : now;
  };
  auto list_shown = [] {
    for (ImGuiWindow* w : GImGui->Windows) {
      if (std::string_view(w->Name).starts_with("##Combo_") && w->Active && !w->Hidden) return true;
    }
    return false;
  };
  auto click = [] {
    // A press and its release in one batch, as a quick click comes.
    GLFWmousebuttonfun button = glfwSetMouseButtonCallback(window(), nullptr);
    glfwSetMouseButtonCallback(window(), button);
    button(window(), GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    button(window(), GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    platform::window::wake::request();
  };
  auto rest_then_click = [&] {
    stage = Stage::Resting;
    click_due = false;
    helper = std::jthread([&](std::stop_token stop) {
      for (int i = 0; i < 100 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (stop.stop_requested()) return;
      click_due = true;
      platform::window::wake::request();
    });
  };
  observe_repaints([&](std::chrono::milliseconds delay) {
    if (stage >= Stage::Resting) deadlines.push_back(Clock::now() + delay);
  });
  hooks.after_frame = [&](FrameContext& f) {
    if (f.splash->phase != splash::Phase::Running) {
      now += 0.25;  // through the intro
      return f.frame < 200;
    }
    if (!real_from) real_from = Clock::now();
    if (!f.workspace) return false;
    switch (stage) {
      case Stage::Opening:
        if (opened_at == 0) {
          ask_settings(*f.workspace);
          opened_at = f.frame;
        } else if (f.frame > opened_at + 10) {
          if (GImGui->OpenPopupStack.empty() || !GImGui->OpenPopupStack.back().Window) return false;
          const ImGuiWindow* dialog = GImGui->OpenPopupStack.back().Window;
          at = ImVec2(dialog->Pos.x + dialog->Size.x * 0.45f, dialog->Pos.y + 20);
          look_y = at.y;
          stage = Stage::Looking;
          glfwSetCursorPos(window(), at.x, look_y);
        }
        return f.frame < 400;
      case Stage::Looking:
        if (GImGui->HoveredId == 0) {
          look_y += 3;
          if (look_y > at.y + 200) return false;  // nothing to click
          glfwSetCursorPos(window(), at.x, look_y);
          return true;
        }
        // From here on the loop sleeps until input, as it does for a user.
        hooks.wake_after_frame = false;
        rest_then_click();
        return true;
      case Stage::Resting:
        if (click_due) {
          click();
          deadlines.clear();
          list_opened.reset();
          stage = Stage::Clicked;
        }
        return true;
      case Stage::Clicked: {
        const Clock::time_point end = Clock::now();
        if (!list_opened && GImGui->OpenPopupStack.Size > 1) {
          list_opened = end;
          timer_due.reset();
          for (Clock::time_point d : deadlines) {
            if (d > end && (!timer_due || d < *timer_due)) timer_due = d;
          }
        }
        if (!list_shown()) return list_opened || f.frame < opened_at + 2000;
        if (!list_opened) return false;  // shown in the frame it opened: nothing to tell
        telling = !timer_due || *timer_due - *list_opened > std::chrono::milliseconds(200);
        shown_before_the_timer = !timer_due || end < *timer_due;
        if (telling || ++tries == 3) {
          stage = Stage::Done;
          return false;
        }
        click();  // closes the list
        rest_then_click();
        return true;
      }
      case Stage::Done: return false;
    }
    return false;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  observe_repaints(nullptr);
  helper = {};
  ASSERT_NE(stage, Stage::Opening) << "the Settings dialog did not open";
  ASSERT_NE(stage, Stage::Looking) << "nothing to click below the dialog's top";
  ASSERT_TRUE(list_opened) << "the click opened no list";
  EXPECT_EQ(stage, Stage::Done) << "the list was not shown";
  EXPECT_TRUE(telling) << "a timed repaint fell due right after every click";
  EXPECT_TRUE(shown_before_the_timer) << "the list waited for the next timed repaint";
}

}  // namespace
}  // namespace tarnwick::app
