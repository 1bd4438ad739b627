#pragma once
// GLib, GIO, libsecret and libnotify, loaded when a feature first needs them
// rather than linked: with their twenty-odd libraries they cost the dynamic
// loader several milliseconds before main, and none serves the first frame.
// Each table holds the functions its callers use, typed by their headers.

#include <gio/gio.h>
#include <libnotify/notify.h>
#include <libsecret/secret.h>

#include <expected>
#include <string>

namespace platform::desktop::glib_libs {

/// The libraries the tables are loaded from, by soname.
struct Sonames {
  const char* glib = "libglib-2.0.so.0";
  const char* gobject = "libgobject-2.0.so.0";
  const char* gio = "libgio-2.0.so.0";
  const char* secret = "libsecret-1.so.0";
  const char* notify = "libnotify.so.4";
  bool operator==(const Sonames&) const = default;
};

/// GLib, GObject and GIO: main contexts, errors, variants and the bus.
struct Glib {
  decltype(&g_free) free = nullptr;
  decltype(&g_strdup) strdup = nullptr;
  decltype(&g_clear_error) clear_error = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  decltype(&g_list_free_full) list_free_full = nullptr;
  decltype(&g_hash_table_unref) hash_table_unref = nullptr;
  decltype(&g_utf8_validate) utf8_validate = nullptr;
  decltype(&g_filename_to_uri) filename_to_uri = nullptr;
  decltype(&g_main_context_new) main_context_new = nullptr;
  decltype(&g_main_context_unref) main_context_unref = nullptr;
  decltype(&g_main_context_push_thread_default) main_context_push_thread_default = nullptr;
  decltype(&g_main_context_pop_thread_default) main_context_pop_thread_default = nullptr;
  decltype(&g_main_context_iteration) main_context_iteration = nullptr;
  decltype(&g_main_context_invoke_full) main_context_invoke_full = nullptr;
  decltype(&g_main_loop_new) main_loop_new = nullptr;
  decltype(&g_main_loop_run) main_loop_run = nullptr;
  decltype(&g_timeout_source_new_seconds) timeout_source_new_seconds = nullptr;
  decltype(&g_source_set_callback) source_set_callback = nullptr;
  decltype(&g_source_attach) source_attach = nullptr;
  decltype(&g_source_destroy) source_destroy = nullptr;
  decltype(&g_source_unref) source_unref = nullptr;
  decltype(&g_variant_new) variant_new = nullptr;
  decltype(&g_variant_new_string) variant_new_string = nullptr;
  decltype(&g_variant_new_boolean) variant_new_boolean = nullptr;
  decltype(&g_variant_unref) variant_unref = nullptr;
  decltype(&g_object_ref) object_ref = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_cancellable_new) cancellable_new = nullptr;
  decltype(&g_cancellable_cancel) cancellable_cancel = nullptr;
  decltype(&g_bus_get_sync) bus_get_sync = nullptr;
  decltype(&g_dbus_connection_call_sync) dbus_connection_call_sync = nullptr;
  bool operator==(const Glib&) const = default;
};

/// The Secret Service client, with the GLib it runs on.
struct Secret {
  Glib g;
  decltype(&secret_password_lookup) password_lookup = nullptr;
  decltype(&secret_password_lookup_binary_finish) password_lookup_binary_finish = nullptr;
  decltype(&secret_password_store) password_store = nullptr;
  decltype(&secret_password_store_finish) password_store_finish = nullptr;
  decltype(&secret_password_clear) password_clear = nullptr;
  decltype(&secret_password_clear_finish) password_clear_finish = nullptr;
  decltype(&secret_attributes_build) attributes_build = nullptr;
  decltype(&secret_service_search) service_search = nullptr;
  decltype(&secret_service_search_finish) service_search_finish = nullptr;
  decltype(&secret_value_get) value_get = nullptr;
  decltype(&secret_value_unref) value_unref = nullptr;
  bool operator==(const Secret&) const = default;
};

/// The notification client, with the GLib it runs on.
struct Notify {
  Glib g;
  decltype(&notify_init) init = nullptr;
  decltype(&notify_get_server_info) get_server_info = nullptr;
  decltype(&notify_get_server_caps) get_server_caps = nullptr;
  decltype(&notify_notification_new) notification_new = nullptr;
  decltype(&notify_notification_update) notification_update = nullptr;
  decltype(&notify_notification_clear_hints) notification_clear_hints = nullptr;
  decltype(&notify_notification_clear_actions) notification_clear_actions = nullptr;
  decltype(&notify_notification_set_hint) notification_set_hint = nullptr;
  decltype(&notify_notification_add_action) notification_add_action = nullptr;
  decltype(&notify_notification_show) notification_show = nullptr;
  decltype(&notify_notification_close) notification_close = nullptr;
  bool operator==(const Notify&) const = default;
};

/// Loads GLib, GObject and GIO from `names` and looks their functions up.
/// Fails with the loader's text ("<soname>: cannot open shared object file:
/// No such file or directory") or "<soname> has no <function>".
std::expected<Glib, std::string> load_glib(const Sonames& names = {});

/// Loads libsecret (and GLib) the same way; fails like `load_glib`.
std::expected<Secret, std::string> load_secret(const Sonames& names = {});

/// Loads libnotify (and GLib) the same way; fails like `load_glib`.
std::expected<Notify, std::string> load_notify(const Sonames& names = {});

/// `load_glib()`, done once per process (on the first caller's thread);
/// a failure is kept and given to every later caller.
const std::expected<Glib, std::string>& glib();

/// Calls `method` on the session bus and drops the reply; true when the
/// call was answered within `limit_ms`. `args` (may be null) is taken in
/// any case. False when GIO could not be loaded or there is no bus.
bool call_session(const char* name, const char* object, const char* interface, const char* method, GVariant* args,
                  int limit_ms);

/// `load_secret()`, done once per process.
const std::expected<Secret, std::string>& secret();

/// `load_notify()`, done once per process.
const std::expected<Notify, std::string>& notify();

}  // namespace platform::desktop::glib_libs
