#pragma once
// Pemma's real settings window on a private X server, driven as a user
// drives it: the pointer and the wheel through XTest, the texts read back
// from the window's own last frame, the picture saved from the X server.

#include <gtest/gtest.h>
#include <imgui.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <Pemma/Settings/SettingsHost.hpp>
#include <platform/window/png_io.hpp>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <platform/x11_names.hpp>

#include "BareText.hpp"
#include "drawn_text.hpp"
#include "private_x.hpp"

namespace pemma_test {

struct SettingsWindowDriver {
  tw_test::PrivateX& x;
  pemma::SettingsHost& host;
  /// One turn of the program's queues, run before each frame.
  std::function<void()> turn;
  /// The pane's rows a click can reach (window y): above is the header.
  float viewTop = 50, viewBottom = 540;
  int wheelTurns = 0;

  void frames(int n = 1) {
    for (int i = 0; i < n; ++i) {
      glfwPollEvents();
      if (turn) turn();
      host.drawIfNeeded();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  template <typename F>
  bool until(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      frames();
    }
    return true;
  }
  /// `read` run with the window's context current (its last frame's draw data).
  template <typename F>
  auto inWindow(F read) {
    ImGuiContext* before = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(host.context());
    auto out = read();
    ImGui::SetCurrentContext(before);
    return out;
  }
  /// The first run holding `text` in the last frame, in view or not.
  std::optional<tw_test::DrawnRun> anywhere(std::string_view text) {
    return inWindow([&] { return drawnBare(text); });
  }
  /// The run, when it lies in the pane's visible part.
  std::optional<tw_test::DrawnRun> shown(std::string_view text) {
    auto run = anywhere(text);
    if (run && (run->box.Min.y < viewTop || run->box.Max.y > viewBottom)) return std::nullopt;
    return run;
  }
  bool drawn(std::string_view text) { return shown(text).has_value(); }
  std::size_t pictures() { return inWindow([] { return tw_test::drawn_pictures(); }); }
  std::string texts() { return inWindow([] { return tw_test::drawn_text(); }); }

  std::pair<int, int> origin() {
    int wx = 0, wy = 0;
    glfwGetWindowPos(host.glfw(), &wx, &wy);
    return {wx, wy};
  }
  void clickAt(float px, float py) {
    const auto [wx, wy] = origin();
    x.move(wx + int(px), wy + int(py));
    frames(4);
    x.button(true);
    frames(3);
    x.button(false);
    frames(4);
  }
  /// The pointer moved to (`px`, `py`) in the window, once the window sees
  /// it there. Input made through XTest reaches the window by the X server's
  /// own queue, some time after the request that made it has returned (long
  /// on a busy machine); input made before the move has come by then.
  void pointTo(int px, int py) {
    const auto [wx, wy] = origin();
    x.move(wx + px, wy + py);
    until([&] {
      double cx = 0, cy = 0;
      glfwGetCursorPos(host.glfw(), &cx, &cy);
      return int(cx) == px && int(cy) == py;
    });
  }
  /// One turn of the wheel over the pane, down or up, and the frames that
  /// follow it: a turn that came late would move the rows a click was aimed at.
  void wheel(bool down) {
    pointTo(500, 300);
    const unsigned button = down ? 5 : 4;
    XTestFakeButtonEvent(x.x(), button, True, CurrentTime);
    XTestFakeButtonEvent(x.x(), button, False, CurrentTime);
    XSync(x.x(), False);
    pointTo(501, 300);  // after the turn, so seen after it
    frames(3);
  }
  /// Whether `text` shows; when it lies out of view, one turn of the wheel
  /// towards it (not drawn at all: down for a while, then up).
  bool see(std::string_view text) {
    if (shown(text)) return true;
    const auto run = anywhere(text);
    wheel(run ? run->box.Max.y > viewBottom : (++wheelTurns / 60) % 2 == 0);
    return shown(text).has_value();
  }
  /// Scrolls the pane until `text` shows and stands still, then clicks its
  /// middle; false (the test failed) when it never does. Rows above it may
  /// still come or go for a moment (a status line, a picture, after the
  /// click before), and a press aimed at a row that moved meanwhile lands
  /// on another.
  bool click(std::string_view text) {
    std::optional<tw_test::DrawnRun> run;
    int stillFrames = 0;
    auto stillSince = std::chrono::steady_clock::now();
    const bool found = until([&] {
      const bool seen = see(text);
      const auto now = seen ? shown(text) : std::nullopt;
      if (!now || !run || now->box.Min.x != run->box.Min.x || now->box.Min.y != run->box.Min.y) {
        stillFrames = 0;
        stillSince = std::chrono::steady_clock::now();
      } else {
        ++stillFrames;
      }
      run = now;
      return stillFrames >= 5 && std::chrono::steady_clock::now() - stillSince >= std::chrono::milliseconds(250);
    });
    if (!found) {
      ADD_FAILURE() << text << " is not shown, or never stands still, in:\n" << texts();
      return false;
    }
    clickAt(run->centre().x, run->centre().y);
    return true;
  }
  /// The window's pixels as the X server shows them, row by row, 0xRRGGBB
  /// (none when the picture cannot be read).
  struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint32_t> rgb;
    std::uint32_t at(int px, int py) const { return rgb[std::size_t(py) * std::size_t(w) + std::size_t(px)]; }
  };
  Picture picture() {
    frames(3);
    Display* d = glfwGetX11Display();
    Picture out;
    glfwGetWindowSize(host.glfw(), &out.w, &out.h);
    XImage* image = XGetImage(d, glfwGetX11Window(host.glfw()), 0, 0, unsigned(out.w), unsigned(out.h), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    out.rgb.resize(std::size_t(out.w * out.h));
    for (int yy = 0; yy < out.h; ++yy)
      for (int xx = 0; xx < out.w; ++xx) out.rgb[std::size_t(yy * out.w + xx)] = XGetPixel(image, xx, yy) & 0xFFFFFF;
    XDestroyImage(image);
    return out;
  }
  /// The window as the X server shows it, saved as build/screenshots/<name>.png; its path.
  std::filesystem::path shot(const std::string& name) {
    const Picture now = picture();
    if (now.rgb.empty()) {
      ADD_FAILURE() << "the window's picture could not be read";
      return {};
    }
    platform::window::png_io::Image png{std::uint32_t(now.w), std::uint32_t(now.h),
                                        std::vector<std::uint8_t>(std::size_t(now.w * now.h) * 4)};
    for (std::size_t i = 0; i < now.rgb.size(); ++i) {
      auto* out = &png.rgba[i * 4];
      out[0] = (now.rgb[i] >> 16) & 255, out[1] = (now.rgb[i] >> 8) & 255, out[2] = now.rgb[i] & 255, out[3] = 255;
    }
    const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    const auto file = dir / (name + ".png");
    if (!platform::window::png_io::write_file(file, png)) ADD_FAILURE() << "could not write " << file;
    return file;
  }
};

}  // namespace pemma_test
