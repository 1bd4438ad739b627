#include "PowerWatch.hpp"

#include <gio/gio.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include <OlvaneKit/MainQueue.hpp>

#include "Tray.hpp"

namespace pemma {

struct PowerWatch::Impl {
  Impl(MainQueue& q, std::function<void()> p, std::function<void()> r)
      : queue(q), pause(std::move(p)), resume(std::move(r)) {}
  MainQueue& queue;
  std::function<void()> pause;
  std::function<void()> resume;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::atomic<bool> subscribed{false};
  std::thread thread;

  /// Both signals carry one boolean: true going to sleep or locking.
  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
    gboolean on = FALSE;
    g_variant_get(params, "(b)", &on);
    self->queue.post(on ? self->pause : self->resume);
  }

  GDBusConnection* subscribe(GBusType type, const char* iface, const char* member) {
    GDBusConnection* bus = g_bus_get_sync(type, nullptr, nullptr);
    if (bus != nullptr)
      g_dbus_connection_signal_subscribe(bus, nullptr, iface, member, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         onSignal, this, nullptr);
    return bus;
  }

  void run() {
    pthread_setname_np(pthread_self(), "tarnwick-power");
    g_main_context_push_thread_default(context);
    GDBusConnection* system = subscribe(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1.Manager", "PrepareForSleep");
    GDBusConnection* session = sessionBusExpected()
                                   ? subscribe(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", "ActiveChanged")
                                   : nullptr;
    subscribed = true;
    g_main_loop_run(loop);
    if (system) g_object_unref(system);
    if (session) g_object_unref(session);
    g_main_context_pop_thread_default(context);
  }
};

PowerWatch::PowerWatch(MainQueue& queue, std::function<void()> pause, std::function<void()> resume)
    : impl_(std::make_unique<Impl>(queue, std::move(pause), std::move(resume))) {
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

PowerWatch::~PowerWatch() {
  g_main_context_invoke(impl_->context, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

bool PowerWatch::ready() const { return impl_->subscribed; }

}  // namespace pemma
