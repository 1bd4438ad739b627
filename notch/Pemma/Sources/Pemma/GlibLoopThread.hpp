#pragma once
// A named thread with a GLib main loop of its own, for D-Bus work kept off
// the main thread: its context is the thread's default while `setup` runs,
// while the loop serves and while `teardown` runs.

#include <functional>
#include <thread>

struct _GMainContext;
struct _GMainLoop;

namespace pemma {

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
