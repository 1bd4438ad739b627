#include <platform/desktop/reveal.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "temp_home.hpp"
#include "test_bus.hpp"
#include <platform/lang.hpp>

namespace fs = std::filesystem;

namespace {

const char* FILE_MANAGER_XML =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup' direction='in'/></method>"
    "</interface></node>";

// A stand-in file manager on its own connection and thread; keeps the URIs
// it was asked to show.
class FakeFileManager {
 public:
  FakeFileManager() {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    started.wait();
  }
  ~FakeFileManager() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  std::vector<std::string> uris;

 private:
  void run(std::promise<void>& ready) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(FILE_MANAGER_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* call, gpointer self) {
          GVariantIter* iter = nullptr;
          const gchar* startup = nullptr;
          g_variant_get(params, "(as&s)", &iter, &startup);
          const gchar* uri;
          while (g_variant_iter_next(iter, "&s", &uri)) static_cast<FakeFileManager*>(self)->uris.push_back(uri);
          g_variant_iter_free(iter);
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    ready.set_value();
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

void report(const char* what, const std::expected<void, std::string>& got) {
  std::printf("RESULT %s %s\n", what, got ? "ok" : got.error().c_str());
  std::fflush(stdout);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(RevealChild, Run) {
  const std::string role = tw_test::bus_child_role();
  if (role.empty()) GTEST_SKIP() << "runs only inside its private bus";
  fs::path home = std::getenv("HOME");
  fs::path item = home / "docs" / "plan.md";
  fs::create_directories(item.parent_path());
  std::ofstream(item) << "x";
  if (role == "file-manager") {
    FakeFileManager manager;
    report("shown", platform::desktop::reveal::reveal(item));
    for (const auto& uri : manager.uris) std::printf("RESULT uri %s\n", uri.c_str());
    return;
  }
  // No file manager on this bus: xdg-open (a recording stand-in) opens the folder.
  fs::path bin = home / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$*\" > \"$HOME/opened\"\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  report("opened", platform::desktop::reveal::reveal(item));
  std::printf("RESULT args %s\n", read_file(home / "opened").c_str());
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho '  no handler  ' >&2\nexit 4\n";
  report("failing", platform::desktop::reveal::reveal(item));
  setenv("PATH", "/nonexistent", 1);
  report("missing", platform::desktop::reveal::reveal(item));
}

TEST(Reveal, ThroughTheFileManagerService) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("RevealChild.Run", "file-manager", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{"shown ok", "uri file://" + (home.path() / "docs/plan.md").string()}));
}

TEST(Reveal, FallsBackToXdgOpenOnTheFolder) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("RevealChild.Run", "fallback", home.path());
  const std::string folder = (home.path() / "docs").string();
  EXPECT_EQ(results, (std::vector<std::string>{
                         "opened ok",
                         "args " + folder,
                         "failing xdg-open " + folder + " failed (exit status: 4): no handler",
                         "missing Could not run xdg-open: No such file or directory",
                     }));
}

TEST(Reveal, AMissingPathRunsNothing) {
  EXPECT_EQ(platform::desktop::reveal::reveal("/nonexistent/tarnwick/x").error(), "Does not exist: /nonexistent/tarnwick/x");
  platform::lang::set_spanish(true);
  EXPECT_EQ(platform::desktop::reveal::reveal("/nonexistent/tarnwick/x").error(), "No existe /nonexistent/tarnwick/x");
  platform::lang::set_spanish(false);
  EXPECT_EQ(platform::desktop::reveal::containing_folder("/a/b/c.txt"), fs::path("/a/b"));
  EXPECT_EQ(platform::desktop::reveal::containing_folder("/a/b/"), fs::path("/a"));
}
