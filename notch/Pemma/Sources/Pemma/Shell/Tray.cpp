/*
 * Publishes a StatusNotifierItem icon and its dbusmenu menu on the session bus, and turns clicks
 * into actions on the main queue. A bus thread exports both objects, asks for the item's name,
 * then registers with the tray host whenever a watcher appears; the same thread answers method
 * calls and property reads. The setters change what the menu shows under a mutex that the bus
 * thread also takes, then signal hosts to read it again. Without a bus they only store the values.
 */
#include "Tray.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "GlibLoopThread.hpp"
#include "../Updater/MacUpdater.hpp"

namespace pemma {

namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
// Must equal the id of "Open tarnwick" in MENU: Activate finds the entry by it, and without a
// match a click on the icon would do nothing.
constexpr int OPEN_ISLAND_ID = 1;

// The order of the interfaces counts: setup exports the first at ITEM_PATH and the second at
// MENU_PATH. GDBus also checks incoming calls against this text, so a method or property not
// declared here never reaches onCall or onProperty, and argument types there are already the
// declared ones.
constexpr const char* INTROSPECTION = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/><arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
 </interface>
</node>)xml";

// Shown in this order; the ids need not rise but must differ, since hosts name a clicked entry by
// its id, and 0 is the root's. A null label without an action is a separator. Entry 6 has a null
// label because its text comes from UpdateShown, and the trailing `true` ties 6 and 7 to an update
// being offered.
const std::vector<TrayEntry> MENU{
    {10, "Record call", [](const TrayActions& a) { if (a.toggleCallRecording) a.toggleCallRecording(); }},
    {11, nullptr, nullptr},
    {6, nullptr, [](const TrayActions& a) { a.openUpdate(); }, true},
    {7, nullptr, nullptr, true},
    {8, "Demo mode", [](const TrayActions& a) { a.toggleDemo(); }},
    {9, nullptr, nullptr},
    {1, "Open tarnwick", [](const TrayActions& a) { a.openIsland(); }},
    {2, nullptr, nullptr},
    {3, "Settings\u2026", [](const TrayActions& a) { a.openSettings(); }},
    {4, nullptr, nullptr},
    {5, "Quit", [](const TrayActions& a) { a.quit(); }},
};

/// What the menu shows of the updater, as the main thread last set it.
struct UpdateShown {
  std::optional<std::string> title;  ///< none: the update entry and its separator hidden
  bool hint = false;
  bool demoActive = false;  ///< the demo entry reads "Stop demo"
  bool recording = false;   ///< the record entry reads "Stop recording"
  bool recordShown = true;  ///< the record entry and its separator are shown
};

constexpr int DEMO_ID = 8;
// These ids and DEMO_ID must match MENU, since entryProperties picks the changing labels and the
// hidden entries by them.
constexpr int RECORD_ID = 10, RECORD_SEPARATOR_ID = 11;

// Builds one entry's property map. The hidden cases are tested first, so the later branches deal
// only with entries on show. The result is a floating variant, which the g_variant_new call in
// `layout` takes over.
GVariant* entryProperties(const TrayEntry& e, const UpdateShown& update) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // Tells entry 6 from its separator 7: both are `updateOnly` with a null label, but only 6 has an
  // action.
  const bool update_entry = e.updateOnly && e.run != nullptr;
  if ((e.id == RECORD_ID || e.id == RECORD_SEPARATOR_ID) && !update.recordShown) {
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(FALSE));
  } else if (e.updateOnly && !update.title) {
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(FALSE));
    if (!update_entry) g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
  } else if (update_entry) {
    // This case has to come before the null-label one, or entry 6 would turn into a separator. The
    // title is certain to be set here, because the branch above took the case without one.
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(update.title->c_str()));
    g_variant_builder_add(&props, "{sv}", "icon-name", g_variant_new_string("software-update-available"));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  } else if (e.label == nullptr) {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    const char* label = e.id == DEMO_ID && update.demoActive      ? "Stop demo"
                        : e.id == RECORD_ID && update.recording ? "Stop recording"
                                                                : e.label;
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(label));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

GVariant* layout(const UpdateShown& update, guint32 revision) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (const auto& e : MENU) {
    // No entry has children, so each carries an empty list. g_variant_new uses the builder up,
    // which is why every round starts a new one.
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&children, "v", g_variant_new("(i@a{sv}av)", e.id, entryProperties(e, update), &none));
  }
  GVariantBuilder root;
  g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
  // Tells the host that the root has children to show.
  g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_new("(u(ia{sv}av))", revision, 0, &root, &children);
}

/// A 22 x 22 filled disc, ARGB in network order: the program's orange, or
/// blue while an update is available.
GVariant* iconPixmap(bool hint) {
  const guchar r = hint ? 0x3B : 0xE0, g = hint ? 0x82 : 0x79, b = hint ? 0xF6 : 0x50;
  constexpr int side = 22;
  GVariantBuilder bytes;
  g_variant_builder_init(&bytes, G_VARIANT_TYPE("ay"));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      // The columns and rows run from 0 to 21, so their middle is 10.5, and the radius is 10.
      // Pixel (0, 10) gives 110.25 + 0.25 = 110.5, outside; pixel (1, 10) gives 90.25 + 0.25 =
      // 90.5, inside. One clear pixel is left at each edge.
      const double dx = x - 10.5, dy = y - 10.5;
      const bool in = dx * dx + dy * dy <= 100;
      // Alpha goes first, then red, green and blue, as single bytes, so the machine's byte order
      // plays no part. The whole picture is 22 * 22 * 4 = 1936 bytes.
      for (guchar c : {guchar(in ? 255 : 0), r, g, b}) g_variant_builder_add(&bytes, "y", c);
    }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&list, "(ii@ay)", side, side, g_variant_builder_end(&bytes));
  return g_variant_builder_end(&list);
}

}  // namespace

// True when the address variable is set and not empty, or when the runtime directory has an entry
// named "bus". It does not connect, so a true answer can still end in a failed connection, which
// the callers handle. The error_code overload makes a failed file check answer false instead of
// throwing.
bool sessionBusExpected() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

const std::vector<TrayEntry>& trayMenu() { return MENU; }

struct Tray::Impl {
  Impl(MainQueue& q, TrayActions a) : queue(q), actions(std::move(a)) {}
  MainQueue& queue;
  TrayActions actions;
  // The process id keeps the names of two running copies apart on the same bus.
  std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // Set and cleared by the bus thread and read by the setters on another, hence atomic.
  std::atomic<GDBusConnection*> bus{nullptr};
  GDBusNodeInfo* info = nullptr;
  guint watch = 0;
  GCancellable* cancel = nullptr;  ///< ends a registration still asked when the item goes
  bool saidNoWatcher = false;
  std::optional<GlibLoopThread> thread;
  mutable std::mutex updateLock;  ///< guards `update` and `revision` (main thread writes, bus thread reads)
  UpdateShown update;
  guint32 revision = 1;

  /// Tells hosts the menu changed (any thread).
  void layoutUpdated(guint32 rev) {
    // There is no thread when no session bus was expected, and the pointer is null until setup has
    // connected. A change made before that is not lost: a host gets it with its first GetLayout.
    GDBusConnection* connection = thread ? bus.load() : nullptr;
    if (connection != nullptr)
      g_dbus_connection_emit_signal(connection, nullptr, MENU_PATH, "com.canonical.dbusmenu", "LayoutUpdated",
                                    g_variant_new("(ui)", rev, 0), nullptr);
  }

  // Copies the state and its revision under one lock, so a layout never goes out with the number
  // of another one.
  UpdateShown updateNow(guint32* rev = nullptr) const {
    std::lock_guard lock(updateLock);
    if (rev) *rev = revision;
    return update;
  }

  // Separators have no action and post nothing. The job carries the function pointer itself and
  // runs on the main queue, so the D-Bus reply does not wait for the action.
  void post(const TrayEntry& entry) {
    if (entry.run == nullptr) return;
    auto* run = entry.run;
    queue.post([this, run] { run(actions); });
  }

  // Serves both exported objects, so the interface is looked at before the method. Each path has
  // to answer `call` exactly once: answering gives up the invocation, and a caller without an
  // answer waits until its timeout.
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view m = method;
    if (std::string_view(iface) == "org.kde.StatusNotifierItem") {
      // A click on the item opens the island, as "Open tarnwick" does.
      if (m == "Activate")
        for (const auto& e : MENU)
          if (e.id == OPEN_ISLAND_ID) self->post(e);
      // SecondaryActivate, ContextMenu and Scroll also end here: they get an empty reply and do
      // nothing.
      g_dbus_method_invocation_return_value(call, nullptr);
    } else if (m == "GetLayout") {
      // Posted and not waited for, so this reply shows the state as it stands now. What the
      // handler changes through the setters reaches the host with a later LayoutUpdated.
      if (self->actions.menuOpened) self->queue.post([self] { self->actions.menuOpened(); });
      guint32 rev = 0;
      const UpdateShown update = self->updateNow(&rev);
      g_dbus_method_invocation_return_value(call, layout(update, rev));
    } else if (m == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      // "&s" borrows the event name from `params`, and the two nulls skip the data and the
      // timestamp.
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      // A hidden update entry cannot be chosen.
      const bool updateShown = self->updateNow().title.has_value();
      // Other events, such as a hover, are answered and ignored. An id that is not in MENU matches
      // nothing, and a separator's is dropped by `post`.
      if (std::string_view(event) == "clicked")
        for (const auto& e : MENU)
          if (e.id == id && (!e.updateOnly || updateShown)) self->post(e);
      g_dbus_method_invocation_return_value(call, nullptr);
    } else if (m == "AboutToShow") {
      // No refresh is needed before showing, because each change to the menu is announced when it
      // happens.
      g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
    } else if (m == "EventGroup" || m == "AboutToShowGroup" || m == "GetGroupProperties") {
      g_dbus_method_invocation_return_value(
          call, m == "EventGroup"        ? g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0))
                : m == "AboutToShowGroup" ? g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0))
                                          : g_variant_new("(@a(ia{sv}))", g_variant_new_array(G_VARIANT_TYPE("(ia{sv})"), nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  // Each interface ends in a return without a test, which serves its one remaining property:
  // IconThemePath as an empty list, Menu as the menu's path. A property added to the XML needs a
  // line of its own above that return, or it would be answered with the wrong value and type.
  static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* prop,
                              GError**, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view p = prop;
    if (std::string_view(iface) == "com.canonical.dbusmenu") {
      if (p == "Version") return g_variant_new_uint32(3);
      if (p == "TextDirection") return g_variant_new_string("ltr");
      if (p == "Status") return g_variant_new_string("normal");
      return g_variant_new_strv(nullptr, 0);
    }
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("pemma");
    if (p == "Title") return g_variant_new_string("tarnwick");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return iconPixmap(self->updateNow().hint);
    if (p == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    return g_variant_new_object_path(MENU_PATH);
  }

  // Asked without waiting: a host may read the item's properties before it
  // answers, and this thread is the one that serves them.
  static void onWatcher(GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Runs again each time the watcher's name gains an owner, so a restarted host learns of the
    // item anew. The reply handler is given null instead of `self`, so an answer that comes after
    // the item has gone touches nothing of it.
    g_dbus_connection_call(connection, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           self->cancel, onRegistered, nullptr);
  }

  static void onRegistered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    if (error) {
      // A cancelled call is the normal end when the item goes, so it is not logged.
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        appendAppLog("lk.log", std::string("[Tray] the tray host refused the item: ") + error->message);
      g_error_free(error);
    }
  }

  static void onNoWatcher(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // GLib calls this at once if the name has no owner, and again whenever the watcher leaves; the
    // flag keeps that to one log line. The watch goes on, so a host that starts later still gets
    // the item.
    if (self->saidNoWatcher) return;
    self->saidNoWatcher = true;
    appendAppLog("lk.log", "[Tray] no StatusNotifierWatcher on the session bus; Pemma runs without a tray item");
  }

  // Export the item and watch for a host; false without a session bus.
  bool setup() {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      appendAppLog("lk.log", std::string("[Tray] no session bus (") + (error ? error->message : "?") +
                                 "); Pemma runs without a tray item");
      if (error) g_error_free(error);
      // False skips both the loop and teardown, so teardown can count on `bus`, `info` and
      // `cancel` having been set.
      return false;
    }
    info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    static const GDBusInterfaceVTable vtable{onCall, onProperty, nullptr, {}};
    for (int i = 0; i < 2; ++i)
      g_dbus_connection_register_object(bus, i == 0 ? ITEM_PATH : MENU_PATH, info->interfaces[i], &vtable, this,
                                        nullptr, nullptr);
    // The item's name first, then the host: a host that hears of the item
    // reads its properties under that name at once. Asked without waiting,
    // however slow the bus, so the thread stays free to end.
    cancel = g_cancellable_new();
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel, onNamed, this);
    return true;
  }

  static void onNamed(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    if (error) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      if (!cancelled) appendAppLog("lk.log", std::string("[Tray] the item's bus name was refused: ") + error->message);
      g_error_free(error);
      if (cancelled) return;  // the item is going: `data` may be gone
    }
    auto* self = static_cast<Impl*>(data);
    // Started here and not in setup, because this is what keeps the order of name first, host
    // second. After an error other than a cancellation the watch still starts.
    self->watch = g_bus_watch_name_on_connection(G_DBUS_CONNECTION(source), "org.kde.StatusNotifierWatcher",
                                                 G_BUS_NAME_WATCHER_FLAGS_NONE, onWatcher, onNoWatcher, self, nullptr);
  }

  void teardown() {
    // Zero when the name request never came back. Unwatching comes before the cancel, so no new
    // registration starts after it.
    if (watch != 0) g_bus_unwatch_name(watch);
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    // Emptied before the reference is dropped, so `layoutUpdated` and `setUpdate` find null
    // instead of a connection already given back.
    GDBusConnection* connection = bus.exchange(nullptr);
    // Sends what is still queued on the connection before the thread lets go of it.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_dbus_node_info_unref(info);
  }
};

Tray::Tray(MainQueue& queue, TrayActions actions) : impl_(std::make_unique<Impl>(queue, std::move(actions))) {
  if (!sessionBusExpected()) {
    appendAppLog("lk.log", "[Tray] no session bus (DBUS_SESSION_BUS_ADDRESS is not set); Pemma runs without a tray item");
    return;
  }
  Impl* impl = impl_.get();
  impl_->thread.emplace("tray", [impl] { return impl->setup(); }, [impl] { impl->teardown(); });
}

// The thread works through a raw pointer to Impl, so it is stopped and joined before Impl goes.
Tray::~Tray() { impl_->thread.reset(); }

std::string Tray::busName() const { return impl_->name; }

// The title belongs to the menu and the hint to the icon, so each has its own signal and only the
// title raises the revision. Going from no title and no hint to both takes revision 1 to 2 and
// sends LayoutUpdated and NewIcon; the same call again sends neither.
void Tray::setUpdate(std::optional<std::string> entryTitle, bool hint) {
  bool layoutChanged = false, iconChanged = false;
  guint32 rev = 0;
  {
    std::lock_guard lock(impl_->updateLock);
    // Both comparisons must come before the assignments below, which overwrite the old values and
    // move `entryTitle` away.
    layoutChanged = impl_->update.title != entryTitle;
    iconChanged = impl_->update.hint != hint;
    // Only the updater's part: the demo and record entries keep what they show.
    impl_->update.title = std::move(entryTitle);
    impl_->update.hint = hint;
    if (layoutChanged) ++impl_->revision;
    rev = impl_->revision;
  }
  // The connection is thread-safe; a tray without a bus just keeps the values.
  GDBusConnection* bus = impl_->thread ? impl_->bus.load() : nullptr;
  if (bus == nullptr) return;
  if (layoutChanged)
    g_dbus_connection_emit_signal(bus, nullptr, MENU_PATH, "com.canonical.dbusmenu", "LayoutUpdated",
                                  g_variant_new("(ui)", rev, 0), nullptr);
  if (iconChanged)
    g_dbus_connection_emit_signal(bus, nullptr, ITEM_PATH, "org.kde.StatusNotifierItem", "NewIcon", nullptr, nullptr);
}

void Tray::setDemoActive(bool active) {
  guint32 rev = 0;
  {
    std::lock_guard lock(impl_->updateLock);
    // An unchanged value keeps the revision, so hosts are not made to read the same menu again.
    if (impl_->update.demoActive == active) return;
    impl_->update.demoActive = active;
    rev = ++impl_->revision;
  }
  impl_->layoutUpdated(rev);
}

void Tray::setRecording(bool recording, bool shown) {
  guint32 rev = 0;
  {
    std::lock_guard lock(impl_->updateLock);
    // Both values are compared and stored together, so a call that changes both costs one revision
    // and one signal.
    if (impl_->update.recording == recording && impl_->update.recordShown == shown) return;
    impl_->update.recording = recording;
    impl_->update.recordShown = shown;
    rev = ++impl_->revision;
  }
  impl_->layoutUpdated(rev);
}

void followUpdater(Tray& tray, MacUpdater& updater) {
  // Only a release check changes what the entry would show when the menu opens.
  auto push = [&tray, &updater] {
    tray.setUpdate(updateMenuTitle(updater.latest(), MacUpdater::currentVersion()), updater.hintActive());
  };
  // Shows what the updater already knows; the callback covers later changes. It holds references
  // to both objects, so the tray must live as long as the updater may call it.
  push();
  updater.onChange(push);
}


}  // namespace pemma
