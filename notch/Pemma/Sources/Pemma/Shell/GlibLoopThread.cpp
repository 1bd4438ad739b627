/*
 * Runs a job on its own thread around a private GLib context: setup, the loop, teardown; the
 * destructor then quits the loop and joins before it drops its references.
 */
#include "GlibLoopThread.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <pthread.h>

#include <string>

namespace pemma {

void registerBusTypes() {
  g_type_ensure(G_TYPE_DBUS_CONNECTION);
  g_type_ensure(G_TYPE_DBUS_PROXY);
  g_type_ensure(G_TYPE_SETTINGS);
}

GlibLoopThread::GlibLoopThread(const char* job, std::function<bool()> setup, std::function<void()> teardown)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::string name = std::string("tarnwick-") + job;
  thread_ = std::thread([this, name, setup = std::move(setup), teardown = std::move(teardown)] {
    // Linux refuses a name longer than 15 characters instead of shortening it.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    g_main_context_push_thread_default(context_);
    if (setup()) {
      g_main_loop_run(loop_);
      teardown();
    }
    g_main_context_pop_thread_default(context_);
  });
}

GlibLoopThread::~GlibLoopThread() {
  // Once the thread has pushed the context, the quit is queued there, so one sent during setup
  // still ends the loop.
  g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

}  // namespace pemma
