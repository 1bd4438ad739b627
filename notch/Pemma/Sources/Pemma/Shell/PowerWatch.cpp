/*
 * Turns D-Bus signals about sleep, screen locking and the power profile into callbacks on the main
 * queue. A thread of its own connects and subscribes in setup, then its loop hands each signal to
 * a static handler. The handlers post and never call a listener directly, so no listener runs on
 * the bus thread. An atomic flag lets other threads ask whether setup is done.
 */
#include "PowerWatch.hpp"

#include <gio/gio.h>

#include <atomic>
#include <optional>
#include <string>

#include <OlvaneKit/Shared/MainQueue.hpp>

#include "GlibLoopThread.hpp"
#include "Tray.hpp"

namespace pemma {

struct PowerWatch::Impl {
  Impl(MainQueue& q, std::function<void()> p, std::function<void()> r, std::function<void()> w,
       std::function<void(bool)> s, std::function<void(bool)> l)
      : queue(q), pause(std::move(p)), resume(std::move(r)), woke(std::move(w)), sleeping(std::move(s)),
        lowPower(std::move(l)) {}
  MainQueue& queue;
  std::function<void()> pause;
  std::function<void()> resume;
  std::function<void()> woke;
  std::function<void(bool)> sleeping;
  std::function<void(bool)> lowPower;
  std::optional<bool> lastLowPower;  ///< the thread's own
  std::atomic<bool> subscribed{false};
  GDBusConnection* system = nullptr;
  GDBusConnection* session = nullptr;
  std::optional<GlibLoopThread> thread;

  /// Both signals carry one boolean: true going to sleep or locking.
  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                       GVariant* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // A signal of another shape is dropped here, because g_variant_get needs a format that matches
    // the value.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
    gboolean on = FALSE;
    g_variant_get(params, "(b)", &on);
    // A wake posts `resume`, `sleeping(false)` and `woke`, in that order; an unlock posts `resume`
    // alone, and a lock `pause` alone.
    self->queue.post(on ? self->pause : self->resume);
    const bool sleep = g_strcmp0(member, "PrepareForSleep") == 0;
    if (sleep && self->sleeping) self->queue.post([fn = self->sleeping, on] { fn(on); });
    if (!on && self->woke && sleep) self->queue.post(self->woke);
  }

  /// The daemon's two names (the older one is what Debian 12 ships).
  static constexpr const char* PROFILE_NAMES[][2] = {
      {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
      {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"}};

  void profileIs(const char* profile) {
    const bool low = g_strcmp0(profile, "power-saver") == 0;
    // An empty optional equals neither value, so the first reading is reported even when it is
    // false. After that only a change counts: "balanced" to "performance" stays false and posts
    // nothing, and a change heard under both daemon names posts once.
    if (lastLowPower == low) return;
    lastLowPower = low;
    if (lowPower) queue.post([fn = lowPower, low] { fn(low); });
  }

  /// PropertiesChanged of the daemon: (s a{sv} as).
  static void onProfile(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer data) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = g_variant_get_child_value(params, 1);
    const gchar* profile = nullptr;
    // "&s" borrows the string from `changed`, so it must be used before the unref. When the signal
    // is about other properties the lookup fails and nothing is reported.
    if (g_variant_lookup(changed, "ActiveProfile", "&s", &profile)) static_cast<Impl*>(data)->profileIs(profile);
    g_variant_unref(changed);
  }

  void watchProfile() {
    if (system == nullptr) return;
    // Subscribed before the first read, so a change that falls between the two is still heard: its
    // signal waits for the loop, which starts after setup.
    for (const auto& [name, path] : PROFILE_NAMES)
      g_dbus_connection_signal_subscribe(system, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", path,
                                         name, G_DBUS_SIGNAL_FLAGS_NONE, onProfile, this, nullptr);
    for (const auto& [name, path] : PROFILE_NAMES) {
      // Asks without starting the daemon. Each name may take up to 2000 ms, so two silent ones can
      // hold setup for about 4 seconds.
      GVariant* reply = g_dbus_connection_call_sync(system, name, path, "org.freedesktop.DBus.Properties", "Get",
                                                    g_variant_new("(ss)", name, "ActiveProfile"), G_VARIANT_TYPE("(v)"),
                                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
      if (reply == nullptr) continue;
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) profileIs(g_variant_get_string(value, nullptr));
      g_variant_unref(value);
      g_variant_unref(reply);
      break;
    }
  }

  GDBusConnection* subscribe(GBusType type, const char* iface, const char* member) {
    GDBusConnection* bus = g_bus_get_sync(type, nullptr, nullptr);
    // GDBus delivers a signal to the context that was the thread's default when it subscribed, so
    // this has to run on the watch's thread.
    if (bus != nullptr)
      g_dbus_connection_signal_subscribe(bus, nullptr, iface, member, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         onSignal, this, nullptr);
    return bus;
  }

  bool setup() {
    system = subscribe(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1.Manager", "PrepareForSleep");
    if (lowPower) watchProfile();
    session = sessionBusExpected() ? subscribe(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", "ActiveChanged")
                                   : nullptr;
    subscribed = true;
    return true;
  }

  void teardown() {
    if (system) g_object_unref(system);
    if (session) g_object_unref(session);
  }
};

PowerWatch::PowerWatch(MainQueue& queue, std::function<void()> pause, std::function<void()> resume,
                       std::function<void()> woke, std::function<void(bool)> sleeping,
                       std::function<void(bool)> lowPower)
    : impl_(std::make_unique<Impl>(queue, std::move(pause), std::move(resume), std::move(woke), std::move(sleeping),
                                   std::move(lowPower))) {
  Impl* impl = impl_.get();
  impl_->thread.emplace("power", [impl] { return impl->setup(); }, [impl] { impl->teardown(); });
}

// Joins the thread while Impl is still whole, since setup, the handlers and teardown all work
// through a raw pointer to it.
PowerWatch::~PowerWatch() { impl_->thread.reset(); }

bool PowerWatch::ready() const { return impl_->subscribed; }

}  // namespace pemma
