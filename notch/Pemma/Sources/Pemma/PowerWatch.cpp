/*
 * Listens for two D-Bus signals on a GLib loop thread and turns each into work posted to the main
 * queue. The constructor starts the thread with `setup`, which subscribes on both buses; after
 * that `onSignal` does the rest, reading the callbacks stored in `Impl`. Nothing but the
 * `subscribed` flag is reported back to the owner.
 */
#include "PowerWatch.hpp"

#include <gio/gio.h>

#include <atomic>
#include <optional>

#include <OlvaneKit/MainQueue.hpp>

#include "GlibLoopThread.hpp"
#include "Tray.hpp"

namespace pemma {

struct PowerWatch::Impl {
  Impl(MainQueue& q, std::function<void()> p, std::function<void()> r, std::function<void()> w)
      : queue(q), pause(std::move(p)), resume(std::move(r)), woke(std::move(w)) {}
  MainQueue& queue;
  std::function<void()> pause;
  std::function<void()> resume;
  std::function<void()> woke;
  // Atomic because the loop thread sets it while `ready` may be called from another thread.
  std::atomic<bool> subscribed{false};
  GDBusConnection* system = nullptr;
  GDBusConnection* session = nullptr;
  std::optional<GlibLoopThread> thread;

  /// Both signals carry one boolean: true going to sleep or locking.
  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                       GVariant* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // `g_variant_get` requires a matching format, so a signal of another shape is dropped before
    // it is unpacked.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
    // Has to be a `gboolean`, which is int-sized; GLib would write past a C++ `bool`.
    gboolean on = FALSE;
    g_variant_get(params, "(b)", &on);
    self->queue.post(on ? self->pause : self->resume);
    // Both signals share this handler, so the member name tells waking from unlocking. Posting
    // after `resume` gives the promised order.
    if (!on && self->woke && g_strcmp0(member, "PrepareForSleep") == 0) self->queue.post(self->woke);
  }

  GDBusConnection* subscribe(GBusType type, const char* iface, const char* member) {
    GDBusConnection* bus = g_bus_get_sync(type, nullptr, nullptr);
    if (bus != nullptr)
      g_dbus_connection_signal_subscribe(bus, nullptr, iface, member, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         onSignal, this, nullptr);
    return bus;
  }

  // Succeeds even when a bus is missing, so `ready` becomes true with one subscription or none.
  bool setup() {
    system = subscribe(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1.Manager", "PrepareForSleep");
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
                       std::function<void()> woke)
    : impl_(std::make_unique<Impl>(queue, std::move(pause), std::move(resume), std::move(woke))) {
  // The thread starts only once `Impl` is complete, as its functions use that address.
  Impl* impl = impl_.get();
  impl_->thread.emplace("power", [impl] { return impl->setup(); }, [impl] { impl->teardown(); });
}

// Ends the thread while the fields used by `onSignal` and `teardown` still exist.
PowerWatch::~PowerWatch() { impl_->thread.reset(); }

bool PowerWatch::ready() const { return impl_->subscribed; }

}  // namespace pemma
