#include <platform/desktop/notify.hpp>

#include <fcntl.h>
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

#include <fmt/format.h>

#include <platform/log.hpp>
#include <platform/window/task.hpp>
#include <platform/window/wake.hpp>
#include <platform/channel.hpp>
#include <platform/desktop/glib_libs.hpp>
#include <platform/paths.hpp>
#include <platform/lang.hpp>

namespace platform::desktop::notify {

namespace fs = std::filesystem;

namespace {

// Shared between the notification thread and the rest; the maps below are
// touched only on the notification thread.
struct Shared {
  std::mutex lock;
  bool installed = false;                      // the thread runs (and has not given up)
  GMainContext* context = nullptr;             // set once the thread connected
  std::vector<std::function<void()>> waiting;  // posted before that, in order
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
  const glib_libs::Notify* lib = nullptr;            // loaded before the first request runs
  std::map<std::string, NotifyNotification*> shown;  // by session id
  std::map<std::string, fs::path> pictures;          // the picture each shown one carries
  unsigned counter = 0;
  bool actions = false;  // the service offers clickable notifications
};
Thread& thread_state() {
  static Thread t;
  return t;
}

void post(std::function<void()> job) {
  GMainContext* context;
  {
    std::lock_guard guard(shared().lock);
    context = shared().context;
    if (!context) {
      if (!shared().installed) return;
      shared().waiting.push_back(std::move(job));
      // The first request is what connects a thread installed with `Later`.
      shared().may_connect = true;
    }
  }
  if (!context) {
    shared().connect_wanted.notify_all();
    return;
  }
  // A context exists only once the library loaded.
  auto* heap = new std::function<void()>(std::move(job));
  glib_libs::notify()->g.main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void on_click(NotifyNotification*, char*, gpointer data) {
  Shared& s = shared();
  s.clicks.send(static_cast<const char*>(data));
  window::wake::request();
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
    std::lock_guard guard(shared().lock);
    renderer = shared().renderer;
  }
  unsigned n = t.counter++;
  if (!renderer) return std::nullopt;
  auto png = renderer();
  if (!png) return std::nullopt;
  auto dir = platform::paths::private_temp();
  if (!dir) {
    platform::log::error(fmt::format("Could not write tarnwick-mark-{}-{}.png: {}", getpid(), n, dir.error()));
    return std::nullopt;
  }
  auto path = write_picture(*png, *dir, getpid(), n);
  if (!path) {
    platform::log::error(path.error());
    return std::nullopt;
  }
  return *path;
}

void show(const std::string& session_id, const std::string& title, const std::string& body, bool sound) {
  Thread& t = thread_state();
  const glib_libs::Notify& lib = *t.lib;
  NotifyNotification*& n = t.shown[session_id];
  // Reusing the session's object keeps its id, so the service replaces it.
  if (n) lib.notification_update(n, title.c_str(), body.c_str(), nullptr);
  else n = lib.notification_new(title.c_str(), body.c_str(), nullptr);
  lib.notification_clear_hints(n);
  lib.notification_clear_actions(n);
  auto picture = make_picture(t);
  if (picture)
    lib.notification_set_hint(n, "image-path", lib.g.variant_new_string(("file://" + picture->string()).c_str()));
  if (sound) lib.notification_set_hint(n, "sound-name", lib.g.variant_new_string("message-new-instant"));
  else lib.notification_set_hint(n, "suppress-sound", lib.g.variant_new_boolean(TRUE));
  if (t.actions)
    lib.notification_add_action(n, "default", std::string(platform::lang::tr("Show", "Mostrar")).c_str(), on_click,
                                lib.g.strdup(session_id.c_str()), lib.g.free);
  GError* error = nullptr;
  if (!lib.notification_show(n, &error)) {
    platform::log::error(fmt::format("Could not show the notification: {}", error ? error->message : "unknown error"));
    lib.g.clear_error(&error);
    if (picture) ::unlink(picture->c_str());
    return;
  }
  drop_picture(t, session_id);
  if (picture) t.pictures[session_id] = *picture;
}

void close_shown(const std::string& session_id) {
  Thread& t = thread_state();
  const glib_libs::Notify& lib = *t.lib;
  auto it = t.shown.find(session_id);
  if (it == t.shown.end()) return;
  GError* error = nullptr;
  if (!lib.notification_close(it->second, &error)) lib.g.clear_error(&error);
  lib.g.object_unref(it->second);
  t.shown.erase(it);
  drop_picture(t, session_id);
}

void connect_service(const glib_libs::Notify& lib) {
  if (!lib.init("tarnwick")) {
    platform::log::error("Notifications are off: the notification library did not start");
    return;
  }
  char *name = nullptr, *vendor = nullptr, *version = nullptr, *spec_version = nullptr;
  if (!lib.get_server_info(&name, &vendor, &version, &spec_version)) {
    platform::log::info("Notifications are off: no notification service answered");
  }
  lib.g.free(name);
  lib.g.free(vendor);
  lib.g.free(version);
  lib.g.free(spec_version);
  GList* caps = lib.get_server_caps();
  for (GList* c = caps; c; c = c->next)
    if (std::strcmp(static_cast<const char*>(c->data), "actions") == 0) thread_state().actions = true;
  lib.g.list_free_full(caps, lib.g.free);
}

// Gives up: requests posted so far and later are dropped.
void stop_accepting() {
  std::vector<std::function<void()>> dropped;
  std::lock_guard guard(shared().lock);
  shared().installed = false;
  dropped.swap(shared().waiting);
}

void run_loop() {
  {
    // Requests posted until then wait in order.
    std::unique_lock guard(shared().lock);
    shared().connect_wanted.wait(guard, [] { return shared().may_connect; });
  }
  // The library (and GLib under it) loads here, on this thread, not before
  // the window's first frame.
  const auto& loaded = glib_libs::notify();
  if (!loaded) {
    platform::log::error(loaded.error());
    platform::log::error("Notifications are off: the notification library did not start");
    stop_accepting();
    return;
  }
  const glib_libs::Notify& lib = *loaded;
  thread_state().lib = &lib;
  GMainContext* context = lib.g.main_context_new();
  lib.g.main_context_push_thread_default(context);
  GMainLoop* loop = lib.g.main_loop_new(context, FALSE);
  connect_service(lib);
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard guard(shared().lock);
    shared().context = context;
    waiting.swap(shared().waiting);
  }
  // Later requests queue on the context behind these.
  for (auto& job : waiting) job();
  lib.g.main_loop_run(loop);  // runs for the life of the process
}

// Starts the notification thread; without one, what was posted is dropped.
void start_thread() {
  auto worker = window::task::Worker::start("tarnwick-notify", [] { run_loop(); });
  if (!worker) {
    platform::log::error(fmt::format("Notifications are off: could not start their thread: {}", worker.error().text()));
    stop_accepting();
    return;
  }
  worker->detach();
}

std::atomic<bool> thread_deferred{false};  // installed with `Later`, thread not started yet

}  // namespace

void install(Connection connection) {
  static std::once_flag once;
  std::call_once(once, [connection] {
    // Without a session bus (and no display to start one from) there is no
    // service to reach; the library would only warn on standard error.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* display = std::getenv("DISPLAY");
    if ((!bus || !*bus) && (!display || !*display)) {
      platform::log::info("Notifications are off: there is no session bus");
      return;
    }
    {
      // Requests posted from here on wait in order for the thread.
      std::lock_guard guard(shared().lock);
      shared().installed = true;
      if (connection == Connection::Now) shared().may_connect = true;
    }
    if (connection == Connection::Later) thread_deferred.store(true);
    else start_thread();
  });
}

void start() {
  if (thread_deferred.exchange(false)) start_thread();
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

void set_mark_renderer(std::function<std::optional<std::string>()> renderer) {
  std::lock_guard guard(shared().lock);
  shared().renderer = std::move(renderer);
}

std::expected<fs::path, std::string> write_picture(std::string_view png, const fs::path& dir, long pid, unsigned n) {
  fs::path path = dir / fmt::format("tarnwick-mark-{}-{}.png", pid, n);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("Could not write {}: {}", path.string(), std::strerror(errno)));
  size_t done = 0;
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

void flush() {
  bool running;
  {
    std::lock_guard guard(shared().lock);
    running = shared().installed;
  }
  if (!running) return;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post([done] { done->set_value(); });
  finished.wait_for(std::chrono::seconds(10));
}

}  // namespace platform::desktop::notify
