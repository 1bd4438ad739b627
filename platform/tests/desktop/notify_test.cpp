/*
 * Exercises desktop notifications against a fake org.freedesktop.Notifications service on a
 * private bus. NotifyChild.Run starts the fake server, sends, replaces and withdraws
 * notifications, then prints what the server received, which pictures remain and which click came
 * back. The parent test compares those RESULT lines in order. The server answers on its own thread
 * while the test thread drives the code, so the call log is shared under a mutex. A separate test
 * calls write_picture directly to check how picture files are created.
 */
#include <platform/desktop/notify.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <platform/window/wake.hpp>

#include "temp_home.hpp"
#include "test_bus.hpp"

using namespace platform::desktop;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts the frame-loop wake-ups a test asked for.
std::atomic<int> woken{0};
void count_wake() { ++woken; }

// GDBus checks incoming calls against these signatures before on_call sees them. The in arguments
// of Notify must therefore stay in step with the format string in notify().
const char* SERVER_XML =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

// A stand-in notification service on its own connection and thread. It
// writes one line per call it receives.
class FakeServer {
 public:
  // Blocks until run() has connected, registered the object and asked for the name, so code that
  // runs after construction can already reach the service.
  FakeServer() {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    started.wait();
  }
  // Quitting the loop lets run() fall through to its cleanup. The join must finish before the
  // members are destroyed, because that thread still uses them.
  ~FakeServer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  // Returns a copy taken under the lock, since the server thread may append while the caller goes
  // through the list.
  std::vector<std::string> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  // Sends the click on notification `id` the way a server does.
  void click(uint32_t id) {
    // The null destination makes this a broadcast, so the client receives it through its signal
    // subscription. The flush pushes the signal out to the bus before click returns.
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  // Runs on the server thread, with the FakeServer passed as user data. Every branch has to answer
  // the invocation once, or the caller would wait until its timeout. The interface declares four
  // methods, so the last branch is left with Notify.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<FakeServer*>(data);
    std::string m = method;
    if (m == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else if (m == "CloseNotification") {
      uint32_t id = 0;
      g_variant_get(params, "(u)", &id);
      self->record("close " + std::to_string(id));
      g_dbus_method_invocation_return_value(call, nullptr);
    } else {
      self->notify(params, call);
    }
  }
  void notify(GVariant* params, GDBusMethodInvocation* call) {
    const gchar *app, *icon, *summary, *body;
    uint32_t replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    int32_t timeout = 0;
    // The "&s" strings are borrowed from params and must not be freed. The "as" iterator and the
    // "@a{sv}" dictionary are owned here and are released below.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    std::string line = fmt_line(app, replaces, summary, body);
    const gchar* action;
    while (g_variant_iter_next(actions, "&s", &action)) line += std::string(" action=") + action;
    g_variant_iter_free(actions);
    const gchar* image = nullptr;
    // The image string points into hints, so picture() has to use it before hints is unreferenced.
    if (g_variant_lookup(hints, "image-path", "&s", &image)) line += picture(image);
    if (g_variant_lookup_value(hints, "sound-name", nullptr)) line += " sound";
    if (g_variant_lookup_value(hints, "suppress-sound", nullptr)) line += " silent";
    g_variant_unref(hints);
    record(line);
    // A replacement keeps its id and a new notification takes the next one, starting at 1 because
    // 0 means "replaces nothing". In NotifyChild the calls get 1, 1 and 2, which is why the click
    // later names id 2.
    uint32_t id = replaces ? replaces : ++next_id_;
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
  }
  static std::string fmt_line(const char* app, uint32_t replaces, const char* summary, const char* body) {
    return std::string("notify app=") + app + " replaces=" + std::to_string(replaces) + " title=" + summary +
           " body=" + body;
  }
  // The picture must exist, be ours alone and hold what the renderer drew.
  static std::string picture(std::string uri) {
    const std::string prefix = "file://";
    if (uri.rfind(prefix, 0) != 0) return " picture=not-a-file-uri";
    fs::path path = uri.substr(prefix.size());
    // The file is read during the call, because a later replacement or withdrawal removes it.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto perms = fs::status(path).permissions();
    std::string expected_dir = (fs::path(std::getenv("XDG_RUNTIME_DIR")) / "tarnwick").string();
    std::string name = path.filename().string();
    // The server lives in the same process as the code under test, so getpid() gives the number
    // expected in the file name.
    std::string want = "tarnwick-mark-" + std::to_string(getpid()) + "-";
    // Joins the checks into one comparable string. A good picture gives "
    // picture=private,named,0600,PNG-BYTES", and a failed check shows its own word in that place.
    return std::string(" picture=") + (path.parent_path() == expected_dir ? "private" : "elsewhere") + "," +
           (name.rfind(want, 0) == 0 ? "named" : "misnamed:" + name) + "," +
           (perms == (fs::perms::owner_read | fs::perms::owner_write) ? "0600" : "open") + "," + bytes.str();
  }
  void record(std::string line) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(line));
  }
  void run(std::promise<void>& ready) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread default at registration.
    // Without this push they would go to the global context, which no loop here runs.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // Opens a separate connection instead of the process's shared session bus, so the server and
    // the code under test are distinct peers on the bus although they share a process.
    bus_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(SERVER_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The name is requested after the object is registered, so a client that finds the name also
    // finds the object behind it.
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    // By now loop_ and bus_ are set, which the destructor and click() depend on.
    ready.set_value();
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(info);
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Guards calls_ alone. next_id_ is touched only on the server thread, while loop_ and bus_ are
  // written before the constructor returns.
  std::mutex lock_;
  std::vector<std::string> calls_;
  uint32_t next_id_ = 0;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

}  // namespace

TEST(NotifyChild, Run) {
  if (tw_test::bus_child_role().empty()) GTEST_SKIP() << "runs only inside its private bus";
  FakeServer server;
  // Fixed bytes replace the real drawing, so the picture content can be compared literally.
  platform::desktop::notify::set_mark_renderer([] { return std::optional<std::string>("PNG-BYTES"); });
  platform::desktop::notify::install();
  platform::desktop::notify::send("s1", "api", "Needs you", true);
  // The flushes keep the steps apart, and the last one must have delivered everything before
  // calls() is read.
  platform::desktop::notify::flush();
  platform::desktop::notify::send("s1", "api", "Still needs you", false);
  platform::desktop::notify::flush();
  platform::desktop::notify::send("s2", "web", "Finished", false);
  platform::desktop::notify::withdraw({"s1"});
  platform::desktop::notify::flush();
  for (const auto& line : server.calls()) std::printf("RESULT %s\n", line.c_str());
  // The first picture was replaced, the second withdrawn: both are gone.
  fs::path dir = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "tarnwick";
  // Pictures are numbered by send: 0 and 1 belong to s1, and 2 belongs to s2, which is still
  // showing.
  for (unsigned n : {0u, 1u, 2u})
    std::printf("RESULT picture %u %s\n", n,
                fs::exists(dir / ("tarnwick-mark-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".png"))
                    ? "kept"
                    : "gone");
  // Reset only now, so the printed count covers the click and nothing from the sends before it.
  woken = 0;
  platform::window::wake::set(count_wake);
  server.click(2);
  std::vector<std::string> clicks;
  // The signal arrives asynchronously over another connection, so this polls up to 500 times 10
  // ms, about five seconds. If nothing comes, no "clicked" line is printed and the parent's
  // comparison fails.
  for (int i = 0; i < 500 && clicks.empty(); ++i) {
    clicks = platform::desktop::notify::take_clicks();
    std::this_thread::sleep_for(10ms);
  }
  for (const auto& id : clicks) std::printf("RESULT clicked %s woken %d\n", id.c_str(), woken.load());
  std::fflush(stdout);
  platform::window::wake::set(nullptr);
}

TEST(Notify, OneNotificationPerSessionWithItsPicture) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("NotifyChild.Run", "notify", home.path());
  const std::string pic = " picture=private,named,0600,PNG-BYTES";
  // The second line has replaces=1 because s1 already owns id 1, while s2 starts again from 0. The
  // last argument of send decides between " sound" and " silent".
  EXPECT_EQ(results, (std::vector<std::string>{
                         "notify app=tarnwick replaces=0 title=api body=Needs you action=default action=Show" + pic +
                             " sound",
                         "notify app=tarnwick replaces=1 title=api body=Still needs you action=default action=Show" +
                             pic + " silent",
                         "notify app=tarnwick replaces=0 title=web body=Finished action=default action=Show" + pic +
                             " silent",
                         "close 1",
                         "picture 0 gone",
                         "picture 1 gone",
                         "picture 2 kept",
                         "clicked s2 woken 1",
                     }));
}

TEST(Notify, PicturesAreCreatedExclusively) {
  tw_test::TempHome dir;
  auto made = platform::desktop::notify::write_picture("abc", dir.path(), 7, 0);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->filename(), "tarnwick-mark-7-0.png");
  EXPECT_EQ(fs::status(*made).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // A planted link or an existing file under the next name is never written through.
  fs::path target = dir.path() / "victim";
  std::ofstream(target) << "keep";
  // The next name, with counter 1, is already a link to the victim file. Creation must fail
  // instead of following it.
  fs::create_symlink(target, dir.path() / "tarnwick-mark-7-1.png");
  auto refused = platform::desktop::notify::write_picture("evil", dir.path(), 7, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Could not write " + (dir.path() / "tarnwick-mark-7-1.png").string() + ": File exists");
  // The same pid and counter as the first picture give the same name, so an ordinary existing file
  // is refused too.
  EXPECT_FALSE(platform::desktop::notify::write_picture("again", dir.path(), 7, 0).has_value());
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}
