#pragma once
// A named thread with a GLib main loop of its own, for D-Bus work kept off
// the main thread: its context is the thread's default while `setup` runs,
// while the loop serves and while `teardown` runs.

#include <functional>
#include <thread>

struct _GMainContext;
struct _GMainLoop;

namespace pemma {

/// Registers the bus's object types on the calling thread, before any other
/// thread touches GIO. GLib registers a type on its first use; when two
/// threads first use the bus at once (the keyring's lookup and a watch's
/// connection), one can hold the type lock while it waits for the other's
/// registration of the bus connection, which waits for that lock: both
/// hang, and the program with them at its end. Call it at start-up.
void registerBusTypes();

class GlibLoopThread {
 public:
  /// Starts "tarnwick-<job>": `setup`, then the loop when it answers true
  /// (until this object goes), then `teardown`.
  GlibLoopThread(const char* job, std::function<bool()> setup, std::function<void()> teardown);
  ~GlibLoopThread();  ///< stops the loop and joins
  GlibLoopThread(const GlibLoopThread&) = delete;
  GlibLoopThread& operator=(const GlibLoopThread&) = delete;
  /// The loop's context, for work handed to the thread (`g_main_context_invoke`).
  _GMainContext* context() const { return context_; }

 private:
  _GMainContext* context_ = nullptr;
  _GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace pemma
