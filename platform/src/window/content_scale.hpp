#pragma once
// The desktop's scale: how many pixels a point takes on the window's
// monitor (on X11, GLFW reads it from the `Xft.dpi` resource: 192 dpi is
// 2). Windows lay out in points and draw with this framebuffer scale; the
// fonts are rasterised for it (`fonts::build`, `fonts::set_scale`).

struct GLFWwindow;
struct ImGuiIO;

namespace platform::window::content_scale {

/// The primary monitor's scale, for what is sized before a window exists
/// (the fonts, the window's own size). 1 without a monitor. Needs GLFW.
float primary();
/// The scale of the monitor `window` is on.
float of(GLFWwindow* window);
/// Follows `window`'s scale: when it changes (the window moved to a monitor
/// of another density, the desktop's setting changed) the fonts are asked
/// for at the new scale and the window is woken to draw with them.
void follow(GLFWwindow* window);
/// `points` in pixels at the fonts' scale, rounded: a window's size or
/// place, laid out in points, for the window system (which counts pixels).
int to_pixels(float points);
/// Turns the frame's sizes and pointer, which the window's input code sets
/// in pixels, into points at the fonts' scale: the display size and the
/// pointer shrink by it and the framebuffer scale grows by it. Call once a
/// frame, after they were set and before `ImGui::NewFrame`.
void to_points(ImGuiIO& io);

}  // namespace platform::window::content_scale
