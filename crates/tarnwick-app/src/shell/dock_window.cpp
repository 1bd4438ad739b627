/*
 * Turns the row of each frame into a window icon and an urgency hint. Row and time give a phase,
 * the dock state answers with a picture when one has to be set, and the effects carry it to the
 * window. Pictures are rastered to PNG by the mark code and decoded here to RGBA.
 */
#include <tarnwick_app/shell/dock_window.hpp>

#include <GLFW/glfw3.h>

#include <platform/window/png_io.hpp>
#include <tarnwick_app/shell/sun_mark.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::dock_window {

namespace {

constexpr std::chrono::milliseconds PHASE_STEP{150};

std::optional<platform::desktop::dock::Image> decode(const std::vector<std::uint8_t>& png) {
  if (png.empty()) return std::nullopt;
  auto image = platform::window::png_io::decode(png);
  if (!image) return std::nullopt;
  return platform::desktop::dock::Image{image->width, image->height, std::move(image->rgba)};
}

}  // namespace

DockWindow::DockWindow(platform::desktop::dock::Image base, Effects effects)
    : dock_(std::move(base), [](platform::desktop::dock::Key key, double time) { return badge(key, time); }),
      effects_(std::move(effects)) {}

std::optional<std::chrono::milliseconds> DockWindow::apply(std::optional<std::uint8_t> row, double input_time) {
  const std::uint8_t phase = row ? platform::desktop::dock::phase_at(*row, input_time) : 0;
  if (auto icon = dock_.update(row, phase); icon && effects_.set_icon) effects_.set_icon(*icon);
  // The last row is stored on every call, so attention is asked for on the turn only: rows 1, 1,
  // none, 1 ask twice.
  if (row == NEEDS_YOU_ROW && last_row_ != NEEDS_YOU_ROW && effects_.attention) effects_.attention();
  last_row_ = row;
  if (row && platform::desktop::dock::row_animates(*row)) return PHASE_STEP;
  return std::nullopt;
}

platform::desktop::dock::Image base_icon() {
  constexpr std::uint32_t SIZE = 256;
  const theme::ThemeColors& c = theme::colors_of(theme::UiTheme::Solar);
  sun_mark::PrimList list;
  sun_mark::Prim field;
  field.kind = sun_mark::Prim::Kind::Disc;
  field.radius = SIZE / 2.0f;
  field.ax = field.ay = SIZE / 2.0f;
  list.emplace_back(field, c.field);
  sun_mark::Prim sun = field;
  sun.radius = SIZE * 0.22f;
  list.emplace_back(sun, c.warning);
  auto image = decode(sun_mark::raster(SIZE, list));
  // Without a decoded picture the icon is 256 × 256 × 4 = 262,144 zero bytes, fully transparent,
  // so callers still get a full-size image.
  return image ? *image : platform::desktop::dock::Image{SIZE, SIZE, std::vector<std::uint8_t>(std::size_t(SIZE) * SIZE * 4)};
}

std::optional<platform::desktop::dock::Image> badge(platform::desktop::dock::Key key, double time) { return decode(sun_mark::badge_png(key.row, 192, time)); }

// The lambdas keep the bare window pointer, so they must not run after the window is destroyed.
Effects glfw_effects(GLFWwindow* window) {
  Effects fx;
  fx.set_icon = [window](const platform::desktop::dock::Image& icon) {
    // GLFW's struct wants a non-const pixel pointer, but the pixels are copied before the call
    // returns, so the borrowed buffer need not outlive it.
    GLFWimage image{static_cast<int>(icon.width), static_cast<int>(icon.height),
                    const_cast<unsigned char*>(icon.rgba.data())};
    glfwSetWindowIcon(window, 1, &image);
  };
  fx.attention = [window] { glfwRequestWindowAttention(window); };
  return fx;
}

}  // namespace tarnwick::dock_window
