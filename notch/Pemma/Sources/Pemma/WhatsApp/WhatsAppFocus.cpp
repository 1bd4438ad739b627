/*
 * Do-not-disturb is held as one atomic flag that on() reads without waiting, while the blocking
 * questions to the desktop stay off the caller's thread. setup opens the sources and hooks up
 * their change signals and a timer. Each of these leads to look(), which asks the sources in turn
 * and stores the answer. ask() sends one more look to the thread's context and posts whether a
 * source answered to the main queue. The callbacks hold a raw pointer to Impl, so the thread has
 * to end before Impl is freed.
 */
#include <Pemma/WhatsApp/WhatsAppFocus.hpp>

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/Shell/GlibLoopThread.hpp>
#include <Pemma/Shell/Tray.hpp>

#include <gio/gio.h>

#include <atomic>
#include <optional>

namespace pemma {

namespace {
constexpr const char* SERVER = "org.freedesktop.Notifications";
constexpr const char* SERVER_PATH = "/org/freedesktop/Notifications";
constexpr const char* GNOME_SCHEMA = "org.gnome.desktop.notifications";
constexpr guint RELOOK_SECONDS = 3;
}  // namespace

struct WhatsAppFocus::Impl {
  explicit Impl(MainQueue& q) : queue(q) {}
  MainQueue& queue;
  std::atomic<bool> isOn{false};
  GDBusConnection* bus = nullptr;
  GSettings* banners = nullptr;
  guint subscription = 0;
  guint timer = 0;
  std::optional<GlibLoopThread> thread;

  // A boolean property of the notification server, when it answers.
  std::optional<bool> property(const char* iface, const char* name) {
    if (bus == nullptr) return std::nullopt;
    GError* error = nullptr;
    // NO_AUTO_START keeps the question from launching a notification server that is not running.
    // The call can block for up to 2000 ms, and a reply not shaped "(v)" counts as an error.
    GVariant* reply = g_dbus_connection_call_sync(bus, SERVER, SERVER_PATH, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", iface, name), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    if (reply == nullptr) {
      g_clear_error(&error);
      return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> out;
    // A value of another type leaves `out` empty, so look() goes on to its next source.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
  }

  /// Reads the first source that answers (on the thread); whether one did.
  bool look() {
    std::optional<bool> value = property(SERVER, "Inhibited");
    if (!value) value = property("org.dunstproject.cmd0", "paused");
    // A false from an earlier source is still an answer and stops the search. The setting has the
    // opposite sense: show-banners false gives value true.
    if (!value && banners != nullptr) value = g_settings_get_boolean(banners, "show-banners") == FALSE;
    // With no source the flag falls back to false. Only the return value tells "off" from "cannot
    // be read".
    isOn = value.value_or(false);
    return value.has_value();
  }

  // Succeeds even with no bus and no schema: look() then finds no source and ask() answers false.
  bool setup() {
    if (sessionBusExpected()) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus != nullptr)
      subscription = g_dbus_connection_signal_subscribe(
          bus, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", SERVER_PATH, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
            // The signal's contents are ignored and the sources are read afresh, so their order of
            // preference still holds.
            static_cast<Impl*>(self)->look();
          },
          this, nullptr);
    // GLib aborts the program when settings are made for a schema that is not installed or an
    // absent key is read, so both are checked first.
    if (GSettingsSchemaSource* source = g_settings_schema_source_get_default())
      if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, GNOME_SCHEMA, TRUE)) {
        if (g_settings_schema_has_key(schema, "show-banners")) {
          banners = g_settings_new_full(schema, nullptr, nullptr);
          g_signal_connect(banners, "changed::show-banners",
                           G_CALLBACK(+[](GSettings*, gchar*, gpointer self) { static_cast<Impl*>(self)->look(); }), this);
        }
        g_settings_schema_unref(schema);
      }
    // A server that does not signal its change is looked at again now and then.
    timer = g_timeout_add_seconds(RELOOK_SECONDS, +[](gpointer self) -> gboolean {
      static_cast<Impl*>(self)->look();
      return G_SOURCE_CONTINUE;
    }, this);
    // Gives on() a real value before the first signal or timer tick.
    look();
    return true;
  }

  void teardown() {
    if (timer != 0) g_source_remove(timer);
    if (banners != nullptr) g_object_unref(banners);
    if (bus != nullptr) {
      // Unsubscribing needs the connection, so it comes before our reference is dropped.
      if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus, subscription);
      g_object_unref(bus);
    }
  }
};

WhatsAppFocus::WhatsAppFocus(MainQueue& queue) : impl_(std::make_unique<Impl>(queue)) {
  Impl* impl = impl_.get();
  impl_->thread.emplace("dnd", [impl] { return impl->setup(); }, [impl] { impl->teardown(); });
}

// Ends the thread while Impl is still whole, since teardown uses its fields.
WhatsAppFocus::~WhatsAppFocus() { impl_->thread.reset(); }

bool WhatsAppFocus::on() const { return impl_->isOn; }

void WhatsAppFocus::ask(std::function<void(bool)> answer) {
  struct Job {
    Impl* impl;
    std::function<void(bool)> answer;
  };
  g_main_context_invoke_full(
      impl_->thread->context(), G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        const bool readable = job->impl->look();
        // The answer is copied because GLib deletes the job once this callback has returned.
        job->impl->queue.post([answer = job->answer, readable] { answer(readable); });
        return G_SOURCE_REMOVE;
      },
      new Job{impl_.get(), std::move(answer)}, +[](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace pemma
