/*
 * Fills tables of function pointers from the GLib family, libsecret and libnotify at run time, and
 * makes one-shot session bus calls through them. Loading goes through a Loader that gathers
 * failures in its error text; a table is handed out only when that text is empty, so callers never
 * see one with gaps. The libsecret and libnotify tables carry their own copy of the GLib table.
 * The accessors at the end keep each result, good or bad, in a function-local static.
 */
#include <platform/desktop/glib_libs.hpp>

#include <platform/desktop/shared_lib.hpp>

namespace platform::desktop::glib_libs {

namespace {

using shared_lib::Loader;

// Looks each function up under the library that exports it. A library that does not open has its
// lookups skipped; nothing is reported here, so the caller must check l.error afterwards.
void resolve_glib(Loader& l, Glib& g, const Sonames& names) {
  if (l.open(names.glib)) {
    l.resolve("g_free", g.free);
    l.resolve("g_strdup", g.strdup);
    l.resolve("g_clear_error", g.clear_error);
    l.resolve("g_error_free", g.error_free);
    l.resolve("g_list_free_full", g.list_free_full);
    l.resolve("g_hash_table_unref", g.hash_table_unref);
    l.resolve("g_utf8_validate", g.utf8_validate);
    l.resolve("g_filename_to_uri", g.filename_to_uri);
    l.resolve("g_main_context_new", g.main_context_new);
    l.resolve("g_main_context_unref", g.main_context_unref);
    l.resolve("g_main_context_push_thread_default", g.main_context_push_thread_default);
    l.resolve("g_main_context_pop_thread_default", g.main_context_pop_thread_default);
    l.resolve("g_main_context_iteration", g.main_context_iteration);
    l.resolve("g_main_context_invoke_full", g.main_context_invoke_full);
    l.resolve("g_main_loop_new", g.main_loop_new);
    l.resolve("g_main_loop_run", g.main_loop_run);
    l.resolve("g_timeout_source_new_seconds", g.timeout_source_new_seconds);
    l.resolve("g_source_set_callback", g.source_set_callback);
    l.resolve("g_source_attach", g.source_attach);
    l.resolve("g_source_destroy", g.source_destroy);
    l.resolve("g_source_unref", g.source_unref);
    l.resolve("g_variant_new", g.variant_new);
    l.resolve("g_variant_new_string", g.variant_new_string);
    l.resolve("g_variant_new_boolean", g.variant_new_boolean);
    l.resolve("g_variant_unref", g.variant_unref);
  }
  if (l.open(names.gobject)) {
    l.resolve("g_object_ref", g.object_ref);
    l.resolve("g_object_unref", g.object_unref);
  }
  if (l.open(names.gio)) {
    l.resolve("g_cancellable_new", g.cancellable_new);
    l.resolve("g_cancellable_cancel", g.cancellable_cancel);
    l.resolve("g_bus_get_sync", g.bus_get_sync);
    l.resolve("g_dbus_connection_call_sync", g.dbus_connection_call_sync);
  }
}

}  // namespace

std::expected<Glib, std::string> load_glib(const Sonames& names) {
  Loader l;
  Glib g;
  resolve_glib(l, g, names);
  // One missing function fails the whole table, so callers need no null checks on single entries.
  if (!l.error.empty()) return std::unexpected(l.error);
  return g;
}

namespace {

// GLib first, then `soname`, whose functions `resolve` looks up into the table.
template <typename Table, typename Resolve>
std::expected<Table, std::string> load_with_glib(const Sonames& names, const char* soname, Resolve resolve) {
  // GLib is loaded first and its failure returned as it is, before the second library is tried.
  auto g = load_glib(names);
  if (!g) return std::unexpected(g.error());
  Loader l;
  Table table;
  // Copied in, so a caller holding this table can free errors, variants and objects without asking
  // glib() as well.
  table.g = *g;
  if (l.open(soname)) resolve(l, table);
  if (!l.error.empty()) return std::unexpected(l.error);
  return table;
}

}  // namespace

std::expected<Secret, std::string> load_secret(const Sonames& names) {
  // Runs only once libsecret is open. A function added to Secret needs a line here too, or its
  // pointer stays null without an error.
  return load_with_glib<Secret>(names, names.secret, [](Loader& l, Secret& s) {
    l.resolve("secret_password_lookup", s.password_lookup);
    l.resolve("secret_password_lookup_binary_finish", s.password_lookup_binary_finish);
    l.resolve("secret_password_store", s.password_store);
    l.resolve("secret_password_store_finish", s.password_store_finish);
    l.resolve("secret_password_clear", s.password_clear);
    l.resolve("secret_password_clear_finish", s.password_clear_finish);
    l.resolve("secret_attributes_build", s.attributes_build);
    l.resolve("secret_service_search", s.service_search);
    l.resolve("secret_service_search_finish", s.service_search_finish);
    l.resolve("secret_value_get", s.value_get);
    l.resolve("secret_value_unref", s.value_unref);
  });
}

std::expected<Notify, std::string> load_notify(const Sonames& names) {
  // The same rule holds for Notify: each pointer in the struct needs its lookup in this list.
  return load_with_glib<Notify>(names, names.notify, [](Loader& l, Notify& n) {
    l.resolve("notify_init", n.init);
    l.resolve("notify_get_server_info", n.get_server_info);
    l.resolve("notify_get_server_caps", n.get_server_caps);
    l.resolve("notify_notification_new", n.notification_new);
    l.resolve("notify_notification_update", n.notification_update);
    l.resolve("notify_notification_clear_hints", n.notification_clear_hints);
    l.resolve("notify_notification_clear_actions", n.notification_clear_actions);
    l.resolve("notify_notification_set_hint", n.notification_set_hint);
    l.resolve("notify_notification_add_action", n.notification_add_action);
    l.resolve("notify_notification_show", n.notification_show);
    l.resolve("notify_notification_close", n.notification_close);
  });
}

const std::expected<Glib, std::string>& glib() {
  // Initialising a local static is thread-safe: threads arriving during the first load wait for
  // it, then share the same result.
  static const std::expected<Glib, std::string> loaded = load_glib();
  return loaded;
}

bool call_session(const char* name, const char* object, const char* interface, const char* method, GVariant* args,
                  int limit_ms) {
  const auto& lib = glib();
  if (!lib) return false;
  const Glib& g = *lib;
  GError* error = nullptr;
  // Gives a reference to the shared session connection, which is released below. limit_ms does not
  // cover this step, only the method call.
  GDBusConnection* bus = g.bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g.clear_error(&error);
    // The call that would have consumed args is not reached on this path, so they are released
    // here.
    if (args) g.variant_unref(args);
    return false;
  }
  // Consumes args when they are a floating reference, as g_variant_new returns them, so they must
  // not be released again afterwards. The null reply type accepts a reply of any signature.
  GVariant* reply = g.dbus_connection_call_sync(bus, name, object, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr, &error);
  // Done before the reply is examined, so both outcomes drop the connection; the reply holds its
  // own reference.
  g.object_unref(bus);
  // A null reply covers a timeout as well as an error sent back by the called service; the error
  // is freed and the caller learns only false.
  if (!reply) {
    g.clear_error(&error);
    return false;
  }
  g.variant_unref(reply);
  return true;
}

const std::expected<Secret, std::string>& secret() {
  // load_secret runs load_glib again rather than reading glib(), so this result does not depend on
  // whether glib() was called before or how it ended.
  static const std::expected<Secret, std::string> loaded = load_secret();
  return loaded;
}

const std::expected<Notify, std::string>& notify() {
  // Kept apart from secret(): a missing libnotify leaves the libsecret table usable, and the other
  // way round.
  static const std::expected<Notify, std::string> loaded = load_notify();
  return loaded;
}

}  // namespace platform::desktop::glib_libs
