/*
 * Shows desktop notifications through libnotify, keeping one per session, on a single background
 * thread with its own GLib main loop. Other threads hand over work with post(), which queues a
 * closure on that loop's context, so the maps of notifications and picture files need no lock.
 * Clicks come back through a channel, and the waker callback tells the other side to collect them
 * with take_clicks(). install() has to come first, because a request made before the context is
 * published is dropped; one made before connect() waits in the queue.
 */
#include "notify.hpp"

#include <fcntl.h>
#include <libnotify/notify.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app_log.hpp"
#include "channel.hpp"
#include "paths.hpp"
#include "text_rule.hpp"

namespace tarnwick::notify {

namespace fs = std::filesystem;

namespace {

// Shared between the notification thread and the rest; the maps below are
// touched only on the notification thread.
struct Shared {
  std::mutex lock;
  GMainContext* context = nullptr;  // set once the thread runs
  std::function<void()> waker;
  std::function<std::optional<std::string>()> renderer;
  platform::channel::Channel<std::string> clicks;
  std::condition_variable connect_wanted;
  bool may_connect = false;  // guarded by lock
};
Shared& shared() {
  static Shared s;
  return s;
}

struct Thread {
  std::map<std::string, NotifyNotification*> shown;  // by session id
  std::map<std::string, fs::path> pictures;          // the picture each shown one carries
  unsigned counter = 0;
  bool actions = false;  // the service offers clickable notifications
};
Thread& thread_state() {
  static Thread t;
  return t;
}

// A null context means the thread has not started, and the job is then dropped without a log
// entry. Called from the notification thread while its loop runs, GLib runs the job at once
// instead of queueing it.
void post(std::function<void()> job) {
  GMainContext* context;
  {
    std::lock_guard guard(shared().lock);
    context = shared().context;
  }
  if (!context) return;
  // GLib carries only a plain pointer, so the closure moves to the heap, and the destroy callback
  // deletes it when the source is done with it.
  auto* heap = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The data is the session id that show() copied. The click enters the channel before the waker
// runs, so the woken side finds it there. The waker runs with the lock held and must not call
// anything here that takes the lock, such as send() or set_waker().
void on_click(NotifyNotification*, char*, gpointer data) {
  Shared& s = shared();
  s.clicks.send(static_cast<const char*>(data));
  std::lock_guard guard(s.lock);
  if (s.waker) s.waker();
}

void drop_picture(Thread& t, const std::string& session_id) {
  if (auto it = t.pictures.find(session_id); it != t.pictures.end()) {
    ::unlink(it->second.c_str());
    t.pictures.erase(it);
  }
}

std::optional<fs::path> make_picture(Thread& t) {
  std::function<std::optional<std::string>()> renderer;
  {
    // Copying the renderer out lets it run without the lock, so a slow render does not hold up
    // send() or set_waker().
    std::lock_guard guard(shared().lock);
    renderer = shared().renderer;
  }
  unsigned n = t.counter++;
  if (!renderer) return std::nullopt;
  auto png = renderer();
  if (!png) return std::nullopt;
  auto dir = platform::paths::private_temp();
  if (!dir) {
    app_log::error(fmt::format("Could not write tarnwick-mark-{}-{}.png: {}", getpid(), n, dir.error()));
    return std::nullopt;
  }
  auto path = write_picture(*png, *dir, getpid(), n);
  if (!path) {
    app_log::error(path.error());
    return std::nullopt;
  }
  return *path;
}

void show(const std::string& session_id, const std::string& title, const std::string& body, bool sound) {
  Thread& t = thread_state();
  NotifyNotification*& n = t.shown[session_id];
  // Reusing the session's object keeps its id, so the service replaces it.
  if (n) notify_notification_update(n, title.c_str(), body.c_str(), nullptr);
  else n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  // A reused object still carries the hints and action of its last showing, so an old picture path
  // or sound setting would linger if they were not cleared first.
  notify_notification_clear_hints(n);
  notify_notification_clear_actions(n);
  auto picture = make_picture(t);
  if (picture)
    notify_notification_set_hint(n, "image-path", g_variant_new_string(("file://" + picture->string()).c_str()));
  if (sound) notify_notification_set_hint(n, "sound-name", g_variant_new_string("message-new-instant"));
  else notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
  if (t.actions)
    notify_notification_add_action(n, "default", std::string(text_rule::tr("Show", "Mostrar")).c_str(), on_click,
                                   g_strdup(session_id.c_str()), g_free);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) {
    app_log::error(fmt::format("Could not show the notification: {}", error ? error->message : "unknown error"));
    g_clear_error(&error);
    // The new file is not in the map yet, so it is deleted here. The earlier picture stays
    // recorded, because its notification may still be on screen.
    if (picture) ::unlink(picture->c_str());
    return;
  }
  // The old file goes only after the new showing succeeded, and before its map entry is
  // overwritten, or its path would be lost and the file left behind.
  drop_picture(t, session_id);
  if (picture) t.pictures[session_id] = *picture;
}

// A session with nothing shown is ignored. A failed close is tolerated, and the object and its
// picture are released either way.
void close_shown(const std::string& session_id) {
  Thread& t = thread_state();
  auto it = t.shown.find(session_id);
  if (it == t.shown.end()) return;
  GError* error = nullptr;
  if (!notify_notification_close(it->second, &error)) g_clear_error(&error);
  g_object_unref(it->second);
  t.shown.erase(it);
  drop_picture(t, session_id);
}

void connect_service() {
  if (!notify_init("tarnwick")) {
    app_log::error("Notifications are off: the notification library did not start");
    return;
  }
  char *name = nullptr, *vendor = nullptr, *version = nullptr, *spec_version = nullptr;
  if (!notify_get_server_info(&name, &vendor, &version, &spec_version)) {
    app_log::info("Notifications are off: no notification service answered");
  }
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(spec_version);
  GList* caps = notify_get_server_caps();
  for (GList* c = caps; c; c = c->next)
    if (std::strcmp(static_cast<const char*>(c->data), "actions") == 0) thread_state().actions = true;
  g_list_free_full(caps, g_free);
}

// The promise lives on the stack of install(), which returns once it is fulfilled, so nothing here
// may touch started after set_value().
void run_loop(GMainContext* context, std::promise<void>* started) {
  pthread_setname_np(pthread_self(), "tarnwick-notify");
  // This has to precede the first libnotify call, so that D-Bus signals such as clicks are
  // delivered by this thread's loop and not by the global default one.
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  {
    std::lock_guard guard(shared().lock);
    shared().context = context;
  }
  started->set_value();  // start-up never waits for the service itself
  {
    // Requests posted until then queue on the context.
    std::unique_lock guard(shared().lock);
    shared().connect_wanted.wait(guard, [] { return shared().may_connect; });
  }
  connect_service();
  g_main_loop_run(loop);  // runs for the life of the process
}

}  // namespace

void install(Connection connection) {
  static std::once_flag once;
  std::call_once(once, [connection] {
    // Without a session bus (and no display to start one from) there is no
    // service to reach; the library would only warn on standard error.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* display = std::getenv("DISPLAY");
    if ((!bus || !*bus) && (!display || !*display)) {
      app_log::info("Notifications are off: there is no session bus");
      return;
    }
    if (connection == Connection::Now) connect();
    std::promise<void> started;
    auto ready = started.get_future();
    try {
      std::thread(run_loop, g_main_context_new(), &started).detach();
    } catch (const std::system_error& e) {
      app_log::error(fmt::format("Notifications are off: could not start their thread: {}", e.what()));
      return;
    }
    ready.wait();
  });
}

void connect() {
  {
    std::lock_guard guard(shared().lock);
    shared().may_connect = true;
  }
  shared().connect_wanted.notify_all();
}

void send(const std::string& session_id, const std::string& title, const std::string& body, bool sound) {
  post([=] { show(session_id, title, body, sound); });
}

void withdraw(const std::vector<std::string>& session_ids) {
  post([=] {
    for (const auto& id : session_ids) close_shown(id);
  });
}

std::vector<std::string> take_clicks() {
  std::vector<std::string> ids;
  while (auto id = shared().clicks.try_recv()) ids.push_back(std::move(*id));
  return ids;
}

void set_waker(std::function<void()> waker) {
  std::lock_guard guard(shared().lock);
  shared().waker = std::move(waker);
}

void set_mark_renderer(std::function<std::optional<std::string>()> renderer) {
  std::lock_guard guard(shared().lock);
  shared().renderer = std::move(renderer);
}

std::expected<fs::path, std::string> write_picture(std::string_view png, const fs::path& dir, long pid, unsigned n) {
  fs::path path = dir / fmt::format("tarnwick-mark-{}-{}.png", pid, n);
  // O_EXCL and O_NOFOLLOW refuse a name that already exists, symbolic links included, and mode
  // 0600 limits access to the user. A failed open deletes nothing, since a file found under that
  // name may not be ours.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("Could not write {}: {}", path.string(), std::strerror(errno)));
  size_t done = 0;
  // One write() may take only part of the data: if 4096 of 5000 bytes go first, done becomes 4096
  // and the next call asks for 904.
  while (done < png.size()) {
    ssize_t w = ::write(fd, png.data() + done, png.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      std::string reason = w < 0 ? std::strerror(errno) : "nothing was written";
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(fmt::format("Could not write {}: {}", path.string(), reason));
    }
    done += static_cast<size_t>(w);
  }
  if (::close(fd) != 0) {
    std::string reason = std::strerror(errno);
    ::unlink(path.c_str());
    return std::unexpected(fmt::format("Could not write {}: {}", path.string(), reason));
  }
  return path;
}

// Waits for the jobs posted so far: they share one priority and run in order, so the marker job
// comes after them. The wait gives up after ten seconds, and it uses all of them if connect() has
// not been called, since nothing drains the queue until then.
void flush() {
  bool running;
  {
    std::lock_guard guard(shared().lock);
    running = shared().context != nullptr;
  }
  if (!running) return;
  // Shared ownership lets the job fulfil the promise even after the wait has timed out and this
  // function has returned.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post([done] { done->set_value(); });
  finished.wait_for(std::chrono::seconds(10));
}

}  // namespace tarnwick::notify
