/*
 * Names the program in front: it asks for the active window and, when there is none, climbs from
 * the keyboard focus to a top-level window and describes that. The name comes from the desktop
 * entry, or else from the window itself.
 */
#include "FrontProgram.hpp"

#include <X11/Xlib.h>
#include <platform/x11_names.hpp>
#include <gio/gdesktopappinfo.h>

#include <platform/desktop/active_window.hpp>

namespace pemma {
namespace {

/// The child of the root that holds `w` (the focus is often an inner window).
Window topLevel(Display* d, Window w) {
  const Window root = DefaultRootWindow(d);
  // With focus in C, inside B, inside the root, C's parent is B and B's parent is the root, so B
  // is returned. No focus (0) and PointerRoot are no real windows and give 0.
  while (w != 0 && w != root && w != PointerRoot) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &r, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

std::string desktopName(const std::string& id) {
  if (id.empty()) return {};
  // The id "firefox" looks up "firefox.desktop"; without such an entry the empty name makes
  // frontProgram use app_name.
  GDesktopAppInfo* info = g_desktop_app_info_new((id + ".desktop").c_str());
  if (info == nullptr) return {};
  std::string name = g_app_info_get_name(G_APP_INFO(info)) ? g_app_info_get_name(G_APP_INFO(info)) : "";
  g_object_unref(info);
  return name;
}

}  // namespace

std::optional<FrontProgram> frontProgram(Display* d) {
  namespace aw = platform::desktop::active_window;
  if (d == nullptr) return std::nullopt;
  std::optional<aw::Window> found = aw::active(d);
  unsigned long id = 0;
  if (!found) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    id = topLevel(d, focus);
    // Without a window manager the top level holds WM_CLASS itself.
    if (id != 0) found = aw::describe(d, id);
  }
  if (!found) return std::nullopt;
  FrontProgram p;
  p.bundleID = found->app_id;
  p.name = desktopName(found->app_id);
  if (p.name.empty()) p.name = found->app_name;
  p.pid = found->pid;
  p.window = id;
  return p;
}

}  // namespace pemma
