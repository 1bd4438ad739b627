/*
 * Finds out whether a process shows a stop button by walking its windows over AT-SPI, and wraps
 * this in the callbacks of a ClaudeDesktopAccess. access starts a worker that checks the bus once
 * and leaves the result in a shared flag; each later check runs in another worker, whose answer
 * comes back through the MainQueue. Walks take turns on one lock, so a slow one delays the next
 * walk.
 */
#include "ClaudeDesktopAx.hpp"

#include <atspi/atspi.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/desktop/control_grants.hpp>

namespace pemma::ClaudeDesktopAx {

namespace {

constexpr int BUDGET = 6000;

// libatspi keeps one connection for the process: one caller at a time.
std::mutex ATSPI_LOCK;

// libatspi hands these objects over with a reference the caller owns. Element drops it on every
// way out, including an early return with elements still queued.
struct Unref {
  void operator()(AtspiAccessible* a) const { g_object_unref(a); }
};
using Element = std::unique_ptr<AtspiAccessible, Unref>;

// Takes over the string: copies it, then frees it with g_free. A null, as after a failed call,
// becomes nullopt.
std::optional<std::string> text(gchar* value) {
  if (value == nullptr) return std::nullopt;
  std::string out(value);
  g_free(value);
  return out;
}

// A failed count comes back as -1, so the loop does not run and the result is empty. The error is
// cleared after each call because GLib expects it to be null before the next one.
std::vector<Element> children(AtspiAccessible* element) {
  std::vector<Element> out;
  GError* error = nullptr;
  const gint n = atspi_accessible_get_child_count(element, &error);
  g_clear_error(&error);
  for (gint i = 0; i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(element, i, &error);
    g_clear_error(&error);
    if (child != nullptr) out.emplace_back(child);
  }
  return out;
}

}  // namespace

bool isWriting(int pid) {
  std::lock_guard g(ATSPI_LOCK);
  // Initialised once, under the lock, and the outcome is kept: after a failure every later call
  // returns false without another try.
  static const bool ready = atspi_init() >= 0;
  if (!ready) return false;
  Element desktop(atspi_get_desktop(0));
  if (!desktop) return false;
  std::deque<Element> queue;
  for (Element& app : children(desktop.get())) {
    GError* error = nullptr;
    const guint owner = atspi_accessible_get_process_id(app.get(), &error);
    g_clear_error(&error);
    if (int(owner) != pid) continue;
    for (Element& window : children(app.get())) queue.push_back(std::move(window));
    break;
  }
  // The budget counts elements taken off the queue, not those waiting in it. Running out gives
  // false, the same answer as finding no button.
  for (int seen = 0; !queue.empty() && seen < BUDGET; ++seen) {
    Element element = std::move(queue.front());
    queue.pop_front();
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(element.get(), &error);
    g_clear_error(&error);
    if (role == ATSPI_ROLE_PUSH_BUTTON) {
      auto name = text(atspi_accessible_get_name(element.get(), &error));
      g_clear_error(&error);
      auto description = text(atspi_accessible_get_description(element.get(), &error));
      g_clear_error(&error);
      if (ClaudeDesktopChat::isStopLabel({name, std::nullopt, description})) return true;
    }
    for (Element& child : children(element.get())) queue.push_back(std::move(child));
  }
  return false;
}

ClaudeDesktopAccess access(MainQueue& queue) {
  // Shared with the worker because it must outlive this function. It reads false until the worker
  // has stored its result.
  auto trusted = std::make_shared<std::atomic<bool>>(false);
  (void)queue.offMain("pemma-a11y-bus", [trusted] {
    trusted->store(platform::desktop::control_grants::atspi_bus());
    return std::function<void()>();
  });
  // Signal 0 delivers nothing and only tests that the process exists; EPERM means it exists but
  // may not be signalled, so it counts as running. The isWriting callback holds `queue` by
  // reference, so the queue must outlive the returned access.
  return {
      .trusted = [trusted] { return trusted->load(); },
      .isWriting =
          [&queue](int pid, std::function<void(bool)> answer) {
            auto started = queue.offMain("pemma-claude-ax", [pid, answer]() -> std::function<void()> {
              const bool writing = isWriting(pid);
              return [answer, writing] { answer(writing); };
            });
            // With no worker to answer later, the callback gets false at once, on the caller's
            // thread.
            if (!started) answer(false);
          },
      .running = [](int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; },
  };
}

}  // namespace pemma::ClaudeDesktopAx
