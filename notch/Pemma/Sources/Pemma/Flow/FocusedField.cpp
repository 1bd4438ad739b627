/*
 * Finds the focused accessible of a program over AT-SPI and judges whether a paste into it would
 * land. focusedField walks the program's tree and returns the role with two flags; pasteLands
 * combines these with the program's id into yes, no or cannot tell. wakeAccessibility asks the
 * session for accessibility, which some toolkits need before they expose a tree to walk.
 */
#include "FocusedField.hpp"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <deque>
#include <mutex>

namespace pemma {
namespace {

// Held for a whole lookup, so workers that call focusedField at the same time take turns.
std::mutex& atspiLock() {
  static std::mutex m;
  return m;
}

// A web document counts as text here; pasteLands refuses it again when the program is a browser.
bool isTextRole(AtspiRole role) {
  return role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT ||
         role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_TERMINAL;
}

bool focused(AtspiAccessible* a) {
  AtspiStateSet* states = atspi_accessible_get_state_set(a);
  if (states == nullptr) return false;
  const bool yes = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  g_object_unref(states);
  return yes;
}

}  // namespace

std::optional<FocusedField> focusedField(int pid, std::chrono::milliseconds limit) {
  std::lock_guard guard(atspiLock());
  // Runs once, under the lock, and the result is kept. atspi_init returns 0 on success and 1 when
  // already initialised, so both pass.
  static const bool ready = atspi_init() >= 0;
  if (!ready) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + limit;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return std::nullopt;
  // Breadth first through the program's windows; every node is unref'd once looked at.
  std::deque<AtspiAccessible*> queue;
  GError* error = nullptr;
  const gint apps = atspi_accessible_get_child_count(desktop, &error);
  // GLib wants an empty error at the start of a call, so it is cleared before reuse. A failed
  // count is -1, and the loop then runs zero times.
  g_clear_error(&error);
  for (gint i = 0; i < apps; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    g_clear_error(&error);
    if (app == nullptr) continue;
    const guint owner = atspi_accessible_get_process_id(app, &error);
    g_clear_error(&error);
    // The queue takes over the reference of a matching application; the others are released at
    // once.
    if (int(owner) == pid) queue.push_back(app);
    else g_object_unref(app);
  }
  g_object_unref(desktop);
  std::optional<FocusedField> found;
  // Ends at the first focused node, when the tree is used up, or when the time is over; the last
  // two return none.
  while (!queue.empty() && !found && std::chrono::steady_clock::now() < until) {
    AtspiAccessible* a = queue.front();
    queue.pop_front();
    if (focused(a)) {
      const AtspiRole role = atspi_accessible_get_role(a, &error);
      g_clear_error(&error);
      FocusedField f;
      if (gchar* name = atspi_role_get_name(role)) {
        f.role = name;
        g_free(name);
      }
      f.takesText = isTextRole(role);
      // Only the presence of the interface matters, so the reference it comes with is given back
      // right away.
      if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(a)) {
        f.settable = true;
        g_object_unref(editable);
      }
      found = f;
    } else {
      const gint n = atspi_accessible_get_child_count(a, &error);
      g_clear_error(&error);
      for (gint i = 0; i < n; ++i)
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, &error)) queue.push_back(child);
      g_clear_error(&error);
    }
    g_object_unref(a);
  }
  // Nodes still waiting after a find or a timeout hold references too.
  for (AtspiAccessible* a : queue) g_object_unref(a);
  return found;
}

// Compares whole names, case included: "firefox" matches, "Firefox" does not.
bool isBrowser(std::string_view id) {
  static constexpr std::string_view BROWSERS[] = {
      "firefox",      "firefox-esr",    "navigator",     "chromium",    "chromium-browser", "google-chrome",
      "brave-browser", "microsoft-edge", "opera",        "vivaldi-stable", "zen",           "epiphany",
      "librewolf"};
  for (std::string_view b : BROWSERS)
    if (b == id) return true;
  return false;
}

std::optional<bool> pasteLands(const std::optional<FocusedField>& field, std::string_view bundleID, std::string* why) {
  if (!field) return std::nullopt;
  const bool browser = isBrowser(bundleID);
  // Fills in the reason, if the caller wants one, and gives the false that pasteLands returns.
  auto refuse = [&](std::string_view what) {
    if (why) *why = "[Zare] no text field in " + std::string(bundleID) + " (" + std::string(what) + "): the words are shown with Copy";
    return false;
  };
  // Must come before the takesText test, which is true for "document web": in firefox the page is
  // refused here, while in another program the same role is accepted below.
  if (browser && field->role == "document web") return refuse("the page");
  if (field->takesText || field->settable) return true;
  // Controls that never take typed text; any other role cannot be judged.
  static constexpr std::string_view CONTROLS[] = {
      "list",       "list item",  "tree",      "tree table",   "table",     "table cell", "image",
      "push button", "toggle button", "check box", "radio button", "slider", "spin button", "combo box",
      "menu",       "menu item",  "menu bar",  "page tab",     "icon",      "desktop icon"};
  // Reached only by roles that are neither text nor settable, so an editable combo box has already
  // been accepted.
  for (std::string_view c : CONTROLS)
    if (c == field->role) return refuse(field->role);
  // For an unlisted role such as "panel", a browser gets false, while another program gets none.
  if (browser) return refuse(field->role.empty() ? "no role" : field->role);
  return std::nullopt;
}

void wakeAccessibility() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (bus == nullptr) return;
  // Waits at most 1000 ms for the reply; a failure is dropped and the caller is not told.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  g_clear_error(&error);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
}

}  // namespace pemma
