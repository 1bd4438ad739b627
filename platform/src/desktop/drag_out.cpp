#include <platform/desktop/drag_out.hpp>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <platform/x11_names.hpp>

#include <fmt/format.h>

#include <memory>
#include <system_error>

#include <platform/log.hpp>
#include <platform/window/wake.hpp>

namespace platform::desktop::drag_out {
namespace {

constexpr const char* NO_DRAG_EVENT = "no drag event of this window";

// What the window creation installs; lives on the main thread.
struct Native {
  GLFWwindow* window = nullptr;
  std::string display;
  DragState drag;
  std::unique_ptr<xdnd_source::Link> link;     // opened by the first drag, kept until uninstall
  std::unique_ptr<xdnd_source::Drag> session;  // declared after `link`: ends before it
  std::optional<xdnd_source::Outcome> last_outcome;
};

thread_local std::optional<Native> NATIVE;
thread_local DragState NOT_INSTALLED;

// A session that has ended becomes the `ended` mark for the hook.
void note_end(Native& native) {
  if (!native.session || !native.session->finished()) return;
  native.last_outcome = native.session->outcome();
  native.session.reset();
  native.drag.dragging = false;
  native.drag.ended = true;
}

}  // namespace

std::expected<void, std::string> install(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  if (window == nullptr || display == nullptr || glfwGetX11Window(window) == 0) {
    return std::unexpected(std::string("the window has no X11 handle"));
  }
  const char* name = DisplayString(display);
  NATIVE.emplace(Native{.window = window, .display = name ? name : ""});
  return {};
}

void uninstall() { NATIVE.reset(); }

DragState& state() {
  if (!NATIVE) return NOT_INSTALLED;
  note_end(*NATIVE);
  return NATIVE->drag;
}

std::expected<void, std::string> begin(const std::vector<std::filesystem::path>& paths) {
  if (!NATIVE) return std::unexpected(std::string(NO_DRAG_EVENT));
  Native& native = *NATIVE;
  note_end(native);
  if (native.session || glfwGetMouseButton(native.window, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS) {
    return std::unexpected(std::string(NO_DRAG_EVENT));
  }
  if (paths.empty()) return std::unexpected(std::string("no files to drag"));
  if (!native.link) {
    auto link = xdnd_source::Link::open(native.display);
    if (!link) return std::unexpected(link.error());
    native.link = std::move(*link);
  }
  // A URI names a file only by its full path; the state keeps the same
  // paths, which are what comes back if the files are dropped on the window.
  std::vector<std::filesystem::path> full;
  for (const auto& path : paths) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    full.push_back(ec ? path : absolute);
  }
  auto session = xdnd_source::Drag::start(*native.link, {.paths = full, .on_end = platform::window::wake::request});
  if (!session) {
    native.link.reset();  // the next drag connects afresh
    return std::unexpected(session.error());
  }
  native.session = std::move(*session);
  native.drag.paths = std::move(full);
  native.drag.dragging = true;
  return {};
}

bool begin_or_log(const std::vector<std::filesystem::path>& paths) {
  auto started = begin(paths);
  if (!started) platform::log::error(fmt::format("Could not start the drag to Finder: {}", started.error()));
  return started.has_value();
}

std::optional<xdnd_source::Outcome> last_outcome() {
  if (!NATIVE) return std::nullopt;
  return NATIVE->last_outcome;
}

std::optional<xdnd_source::Progress> progress() {
  if (!NATIVE || !NATIVE->session) return std::nullopt;
  return NATIVE->session->progress();
}

}  // namespace platform::desktop::drag_out
