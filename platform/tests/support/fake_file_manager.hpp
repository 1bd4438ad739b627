/*
 * The constructor starts a worker thread and blocks until that thread has connected to the bus,
 * registered its object and had its name request answered. From then on the worker runs a GLib
 * main loop that handles incoming calls and appends their URIs to a list shared under a mutex. The
 * destructor quits the loop and joins the thread, which frees the GLib objects on its way out.
 */
#pragma once
// A stand-in file manager for tests inside a private session bus: it owns
// "org.freedesktop.FileManager1" on its own connection and thread and keeps
// the URIs it was asked to show (ShowItems).

#include <gio/gio.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw_test {

// The argument types here must agree with the "(as&s)" format the handler unpacks with.
inline const char* FILE_MANAGER_XML =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup' direction='in'/></method>"
    "</interface></node>";

// A stand-in file manager on its own connection and thread; keeps the URIs
// it was asked to show.
class FakeFileManager {
 public:
  FakeFileManager() {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    started.wait();
  }
  ~FakeFileManager() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  /// The URIs asked for so far (any thread).
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return uris_;
  }

 private:
  void run(std::promise<void>& ready) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers calls to the context that is the thread's default at registration, so this
    // push must come first for the handler to run on this thread's loop.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(FILE_MANAGER_XML, nullptr);
    // A lambda without captures converts to the C callback type, so the object arrives through the
    // user data pointer instead.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* call, gpointer self) {
          GVariantIter* iter = nullptr;
          const gchar* startup = nullptr;
          // The iterator is allocated and must be freed below, while the "&s" strings are borrowed
          // from params; push_back copies each URI.
          g_variant_get(params, "(as&s)", &iter, &startup);
          const gchar* uri;
          while (g_variant_iter_next(iter, "&s", &uri)) {
            auto* me = static_cast<FakeFileManager*>(self);
            std::lock_guard lock(me->mutex_);
            me->uris_.push_back(uri);
          }
          g_variant_iter_free(iter);
          // Replying after the loop means a caller that waited for the answer finds all its URIs
          // in shown().
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    // Fulfilled only after loop_ is set, since the destructor reads it from another thread.
    ready.set_value();
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  std::mutex mutex_;
  std::vector<std::string> uris_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace tw_test
