/*
 * Turns a desktop id into either a request to the window manager or a launched program. activate
 * opens an X connection of its own, lets find_window compare the class of each top-level window
 * through class_matches, and sends the request with raise before it closes the connection. Without
 * a display or a matching window it goes on to desktop_entry, which looks the id up in the data
 * folders, and hands the path found to gio.
 */
#include <platform/environment.hpp>
#include <platform/desktop/activate.hpp>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <platform/x11_names.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include <platform/process.hpp>

namespace platform::desktop::activate {

namespace {

namespace fs = std::filesystem;

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::vector<Window> windows_of(Display* display, Atom property, Window root) {
  std::vector<Window> out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, property, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    // Xlib returns format 32 items as C longs, 8 bytes each on 64-bit Linux, so they must not be
    // read as 32-bit integers.
    if (type == XA_WINDOW && format == 32) {
      auto* ids = reinterpret_cast<unsigned long*>(data);
      out.assign(ids, ids + count);
    }
    XFree(data);
  }
  return out;
}

}  // namespace

bool class_matches(std::string_view desktop_id, std::string_view instance, std::string_view window_class) {
  if (desktop_id.empty()) return false;
  // "org.gnome.Nautilus" leaves "Nautilus"; an id without a dot is taken whole. An id that ends in
  // a dot leaves an empty part, which no name matches because empty names are skipped below.
  const std::string_view last = desktop_id.substr(desktop_id.rfind('.') == std::string_view::npos ? 0 : desktop_id.rfind('.') + 1);
  for (std::string_view name : {instance, window_class})
    if (!name.empty() && (same_text(name, desktop_id) || same_text(name, last))) return true;
  return false;
}

Window find_window(Display* display, std::string_view desktop_id) {
  const Window root = DefaultRootWindow(display);
  std::vector<Window> candidates = windows_of(display, XInternAtom(display, "_NET_CLIENT_LIST", False), root);
  if (candidates.empty()) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(display, root, &r, &parent, &children, &n) && children != nullptr) {
      candidates.assign(children, children + n);
      XFree(children);
    }
  }
  // The first match in list order wins when the application has several windows.
  for (Window w : candidates) {
    XClassHint hint{};
    if (!XGetClassHint(display, w, &hint)) continue;
    const bool match = class_matches(desktop_id, hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
    // XGetClassHint allocates both strings for the caller, so they are freed after the comparison
    // and before the early return.
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (match) return w;
  }
  return 0;
}

void raise(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: the user asked for it
  event.xclient.data.l[1] = CurrentTime;
  // Window managers listen for such requests on the root window, through these two event masks,
  // and not on the window concerned.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XMapRaised(display, window);
  XFlush(display);
}

std::optional<std::string> desktop_entry(std::string_view desktop_id) {
  // The id becomes part of a file name, so a slash or a leading dot is refused: "../x" yields no
  // entry.
  if (desktop_id.empty() || desktop_id.front() == '.' ||
      !std::all_of(desktop_id.begin(), desktop_id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
      }))
    return std::nullopt;
  std::vector<fs::path> folders;
  // The user's folder is searched first, so a personal entry hides a system one with the same id.
  if (auto data = platform::environment::non_empty("XDG_DATA_HOME")) folders.emplace_back(*data);
  else if (auto home = platform::environment::non_empty("HOME")) folders.push_back(fs::path(*home) / ".local/share");
  std::stringstream list(platform::environment::non_empty("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share"));
  for (std::string folder; std::getline(list, folder, ':');)
    if (!folder.empty()) folders.emplace_back(folder);
  for (const fs::path& folder : folders) {
    fs::path entry = folder / "applications" / (std::string(desktop_id) + ".desktop");
    std::error_code ec;
    // With the error_code overload an unreadable folder counts as having no entry instead of
    // throwing.
    if (fs::is_regular_file(entry, ec)) return entry.string();
  }
  return std::nullopt;
}

Outcome activate(std::string_view desktop_id) {
  if (Display* display = XOpenDisplay(nullptr)) {
    const Window window = find_window(display, desktop_id);
    if (window != 0) raise(display, window);
    XCloseDisplay(display);
    if (window != 0) return Outcome::raised;
  }
  auto entry = desktop_entry(desktop_id);
  if (!entry) return Outcome::none;
  // The result tells only whether gio was spawned, not whether the application came up.
  if (!platform::process::spawn_detached({.argv = {"gio", "launch", *entry}})) return Outcome::none;
  return Outcome::launched;
}

}  // namespace platform::desktop::activate
