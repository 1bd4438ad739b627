/*
 * Reads the outline of the app in front as text. `tree` checks the accessibility bus, loads and
 * starts libatspi, gets the front window's pid through X11 and looks for the application with that
 * pid among the children of the AT-SPI desktop. It then hands `info` and `children` to
 * `logic::Walker`, which builds the text from that application down. The function table and the
 * start result are kept for the whole process, and `Element` holds the references to nodes.
 * `lib()` may be used only once `atspi_lib()` has succeeded.
 */
#include <tarnwick_app/control/ax.hpp>

#include <X11/Xlib.h>
#include <platform/x11_names.hpp>
#include <atspi/atspi.h>

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include <platform/desktop/active_window.hpp>
#include <platform/desktop/control_grants.hpp>
#include <platform/desktop/glib_libs.hpp>
#include <platform/desktop/shared_lib.hpp>
#include <tarnwick_app/control/own_windows.hpp>

namespace tarnwick::control::ax {
namespace {

// libatspi is loaded by the first tree read, not linked: with D-Bus and the
// GLib it runs on it is a handful of libraries and some 1.7 MB the window
// would map at every start for a step only an agent's control asks for. The
// functions a read uses, looked up once, beside GLib's table.
constexpr const char* ATSPI_SONAME = "libatspi.so.0";

// decltype only takes each function's type from the header, so no libatspi symbol has to be
// linked. The pointers stay null until `load_atspi` fills them, and `g` supplies the reference and
// free calls that go with them.
struct Atspi {
  platform::desktop::glib_libs::Glib g;
  decltype(&atspi_accessible_clear_cache) accessible_clear_cache = nullptr;
  decltype(&atspi_accessible_get_child_at_index) accessible_get_child_at_index = nullptr;
  decltype(&atspi_accessible_get_child_count) accessible_get_child_count = nullptr;
  decltype(&atspi_accessible_get_component_iface) accessible_get_component_iface = nullptr;
  decltype(&atspi_accessible_get_description) accessible_get_description = nullptr;
  decltype(&atspi_accessible_get_name) accessible_get_name = nullptr;
  decltype(&atspi_accessible_get_process_id) accessible_get_process_id = nullptr;
  decltype(&atspi_accessible_get_role) accessible_get_role = nullptr;
  decltype(&atspi_accessible_get_role_name) accessible_get_role_name = nullptr;
  decltype(&atspi_accessible_get_text_iface) accessible_get_text_iface = nullptr;
  decltype(&atspi_component_get_extents) component_get_extents = nullptr;
  decltype(&atspi_get_desktop) get_desktop = nullptr;
  decltype(&atspi_init) init = nullptr;
  decltype(&atspi_role_get_name) role_get_name = nullptr;
  decltype(&atspi_set_timeout) set_timeout = nullptr;
  decltype(&atspi_text_get_character_count) text_get_character_count = nullptr;
  decltype(&atspi_text_get_text) text_get_text = nullptr;
};

std::expected<Atspi, std::string> load_atspi() {
  const auto& g = platform::desktop::glib_libs::glib();
  if (!g) return std::unexpected(g.error());
  platform::desktop::shared_lib::Loader l;
  Atspi a;
  a.g = *g;
  if (l.open(ATSPI_SONAME)) {
    l.resolve("atspi_accessible_clear_cache", a.accessible_clear_cache);
    l.resolve("atspi_accessible_get_child_at_index", a.accessible_get_child_at_index);
    l.resolve("atspi_accessible_get_child_count", a.accessible_get_child_count);
    l.resolve("atspi_accessible_get_component_iface", a.accessible_get_component_iface);
    l.resolve("atspi_accessible_get_description", a.accessible_get_description);
    l.resolve("atspi_accessible_get_name", a.accessible_get_name);
    l.resolve("atspi_accessible_get_process_id", a.accessible_get_process_id);
    l.resolve("atspi_accessible_get_role", a.accessible_get_role);
    l.resolve("atspi_accessible_get_role_name", a.accessible_get_role_name);
    l.resolve("atspi_accessible_get_text_iface", a.accessible_get_text_iface);
    l.resolve("atspi_component_get_extents", a.component_get_extents);
    l.resolve("atspi_get_desktop", a.get_desktop);
    l.resolve("atspi_init", a.init);
    l.resolve("atspi_role_get_name", a.role_get_name);
    l.resolve("atspi_set_timeout", a.set_timeout);
    l.resolve("atspi_text_get_character_count", a.text_get_character_count);
    l.resolve("atspi_text_get_text", a.text_get_text);
  }
  // Opening the library and looking up its functions both report through `l.error`, so this one
  // check stands for a missing library and a missing function alike.
  if (!l.error.empty()) return std::unexpected(l.error);
  return a;
}

// `load_atspi()`, done once per process; a failure is kept for every read.
const std::expected<Atspi, std::string>& atspi_lib() {
  static const std::expected<Atspi, std::string> loaded = load_atspi();
  return loaded;
}

// The table of a read that loaded it: only reached after `tree` checked.
const Atspi& lib() { return *atspi_lib(); }

// Enough characters for the outline's quoting to see that a text is longer than it shows.
constexpr int TEXT_READ = 121;

// A reference that libatspi handed out, let go with the last copy.
struct Element {
  AtspiAccessible* p = nullptr;
  Element() = default;
  // Takes over a reference the caller already owns, without adding one.
  explicit Element(AtspiAccessible* owned) : p(owned) {}
  // A copy takes a reference of its own. Declaring it also leaves Element without a move, so a
  // growing vector refs the new copies and unrefs the old ones.
  Element(const Element& o) : p(o.p ? static_cast<AtspiAccessible*>(lib().g.object_ref(o.p)) : nullptr) {}
  Element& operator=(const Element& o) {
    if (this != &o) {
      // The copy takes its reference first; after the swap its destructor lets go of the one held
      // before.
      Element copy(o);
      std::swap(p, copy.p);
    }
    return *this;
  }
  ~Element() {
    if (p) lib().g.object_unref(p);
  }
};

// Frees the error once its text is built, so the caller must not use the pointer afterwards.
std::string error_text(GError* e) {
  std::string out = fmt::format("AT-SPI error {}: {}", e->code, e->message ? e->message : "");
  lib().g.error_free(e);
  return out;
}

// Copies a string that libatspi allocated and frees it; null becomes nullopt, while an empty
// string stays an empty value.
std::optional<std::string> taken(gchar* s) {
  if (s == nullptr) return std::nullopt;
  std::string out(s);
  lib().g.free(s);
  return out;
}

bool shows_value(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_EDITBAR:
    case ATSPI_ROLE_SPIN_BUTTON: return true;
    default: return false;  // a password's text included: it is never shown
  }
}

// Reads one node field by field. A failed call costs only its own field: the error is cleared and
// the next call runs, so a node comes back even when the app answers only in part.
logic::AxNode info(const Element& e) {
  logic::AxNode node;
  GError* err = nullptr;
  // A known role's name is the library's own, which saves a round trip to
  // the app per node; only an app's own role asks the app for its name.
  const AtspiRole role = lib().accessible_get_role(e.p, &err);
  // clear_error also sets `err` back to null, which GLib requires before it is passed to another
  // call.
  if (err) lib().g.clear_error(&err);
  std::optional<std::string> role_name;
  if (role != ATSPI_ROLE_INVALID && role != ATSPI_ROLE_EXTENDED && role < ATSPI_ROLE_LAST_DEFINED)
    role_name = taken(lib().role_get_name(role));
  else
    role_name = taken(lib().accessible_get_role_name(e.p, &err));
  if (err) lib().g.clear_error(&err);
  if (role_name && !role_name->empty()) node.role = *role_name;
  node.title = taken(lib().accessible_get_name(e.p, &err));
  if (err) lib().g.clear_error(&err);
  node.description = taken(lib().accessible_get_description(e.p, &err));
  if (err) lib().g.clear_error(&err);
  if (shows_value(role))
    if (AtspiText* text = lib().accessible_get_text_iface(e.p)) {
      // At most TEXT_READ characters are read: a count of 5000 asks for 0 to 121, a count of 40
      // for 0 to 40. When the count itself fails, no text is asked for.
      const gint count = lib().text_get_character_count(text, &err);
      if (err) lib().g.clear_error(&err);
      else node.value = taken(lib().text_get_text(text, 0, std::min(count, TEXT_READ), &err));
      if (err) lib().g.clear_error(&err);
      // The interface came with its own reference, apart from the one `e` holds.
      lib().g.object_unref(text);
    }
  if (AtspiComponent* comp = lib().accessible_get_component_iface(e.p)) {
    if (AtspiRect* r = lib().component_get_extents(comp, ATSPI_COORD_TYPE_SCREEN, &err)) {
      node.frame = logic::Rect{double(r->x), double(r->y), double(r->width), double(r->height)};
      lib().g.free(r);
    }
    if (err) lib().g.clear_error(&err);
    lib().g.object_unref(comp);
  }
  return node;
}

// Lists the direct children in index order. One failed call gives up the whole list, and the
// elements gathered so far release their references; a child that comes back null is left out.
std::expected<std::vector<Element>, std::string> children(const Element& e) {
  GError* err = nullptr;
  const gint n = lib().accessible_get_child_count(e.p, &err);
  if (err) return std::unexpected(error_text(err));
  std::vector<Element> out;
  for (gint i = 0; i < n; ++i) {
    AtspiAccessible* child = lib().accessible_get_child_at_index(e.p, i, &err);
    if (err) return std::unexpected(error_text(err));
    if (child) out.emplace_back(child);
  }
  return out;
}

// The process of the app in front: the active window's, else the focused one's.
std::optional<long> front_pid() {
  // A connection just for this lookup; it must stay open until `focused_pid` has used it.
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  std::optional<long> pid;
  if (auto active = platform::desktop::active_window::active(d); active && active->pid) pid = *active->pid;
  if (!pid) pid = own_windows::focused_pid(d);
  XCloseDisplay(d);
  return pid;
}

}  // namespace

std::expected<std::string, std::string> tree(std::size_t max_depth, std::size_t max_nodes,
                                             const std::optional<logic::Geometry>& geometry) {
  if (!platform::desktop::control_grants::atspi_bus())
    return std::unexpected(logic::missing_text(logic::Permission::Accessibility));
  // Must come before the first `lib()`, which dereferences the loaded table without checking it.
  if (const auto& loaded = atspi_lib(); !loaded)
    return std::unexpected(fmt::format("could not load the accessibility library: {}", loaded.error()));
  // Static, so atspi_init runs once per process and a failed start is reported again by later
  // reads. 0 means started, 1 means it was already initialised.
  static const int started = lib().init();
  if (started != 0 && started != 1) return std::unexpected(fmt::format("could not reach the accessibility bus: AT-SPI error {}", started));
  lib().set_timeout(TIMEOUT_MS, TIMEOUT_MS);
  const auto pid = front_pid();
  if (!pid) return std::unexpected(std::string("this computer reports no app in front"));
  Element desktop(lib().get_desktop(0));
  if (!desktop.p) return std::unexpected(std::string("could not read the app in front: the accessibility bus has no desktop"));
  // Drops what libatspi remembers from an earlier read, so that this one asks the apps again.
  lib().accessible_clear_cache(desktop.p);
  auto apps = children(desktop);
  if (!apps) return std::unexpected("could not read the app in front: " + apps.error());
  std::optional<Element> app;
  for (const Element& candidate : *apps) {
    GError* err = nullptr;
    const guint app_pid = lib().accessible_get_process_id(candidate.p, &err);
    // An app that does not give its pid is passed over, so that it does not end the search for the
    // others.
    if (err) {
      lib().g.clear_error(&err);
      continue;
    }
    if (long(app_pid) == *pid) {
      app = candidate;
      break;
    }
  }
  if (!app) return std::unexpected(fmt::format("the app in front (pid {}) is not on the accessibility bus", *pid));
  GError* err = nullptr;
  const std::string name = [&] {
    auto n = taken(lib().accessible_get_name(app->p, &err));
    if (err) lib().g.clear_error(&err);
    return n && !n->empty() ? *n : std::string("(no name)");
  }();
  (void)taken(lib().accessible_get_role_name(app->p, &err));
  // The role name is asked for only to see whether the call fails. `info` clears its errors, so
  // this is where an app that does not answer becomes a failure text.
  if (err) return std::unexpected(fmt::format("could not read the app {} (pid {}): {}", name, *pid, error_text(err)));
  auto read_info = [](const Element& e) { return info(e); };
  auto read_children = [](const Element& e) { return children(e); };
  logic::Walker<Element, decltype(read_info), decltype(read_children)> walker{
      {}, max_depth, max_nodes, geometry, 0, false, read_info, read_children};
  walker.walk(*app, 0);
  std::string out = fmt::format("App in front: {} (pid {})\n", name, *pid);
  out += walker.out;
  if (walker.truncated) out += logic::truncated_line(max_nodes);
  return out;
}

}  // namespace tarnwick::control::ax
