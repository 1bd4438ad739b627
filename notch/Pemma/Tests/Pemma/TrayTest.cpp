// The tray item over a private session bus: the test plays the tray host
// (it owns org.kde.StatusNotifierWatcher), receives the item's registration,
// reads its menu with GetLayout, and clicks "Open tarnwick" and "Quit". A
// second run without a watcher shows the item's no-host path.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Flow/FlowHub.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/Shell/GlibLoopThread.hpp>
#include <Pemma/Shell/Tray.hpp>

#include "LinkTestSupport.hpp"
#include "PemmaOnX.hpp"
#include "pulse_server.hpp"
#include "test_bus.hpp"

namespace {

using namespace pemma_test;

constexpr const char* WATCHER_XML = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
 </interface>
</node>)xml";

// The item's registration, written on the host's thread.
std::mutex registeredLock;
std::string registered;

std::string registeredItem() {
  std::lock_guard lock(registeredLock);
  return registered;
}

void onWatcherCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
                   GDBusMethodInvocation* call, gpointer) {
  const gchar* service = nullptr;
  g_variant_get(params, "(&s)", &service);
  {
    std::lock_guard lock(registeredLock);
    registered = service ? service : sender;
  }
  g_dbus_method_invocation_return_value(call, nullptr);
}

// Each call may wait as long as a loaded machine needs: an answer that came
// late is still the answer.
GVariant* callSync(GDBusConnection* bus, const std::string& dest, const char* path, const char* iface,
                   const char* method, GVariant* args) {
  return g_dbus_connection_call_sync(bus, dest.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                     120000, nullptr, nullptr);
}

/// The menu's entries by label, read from GetLayout.
std::map<std::string, int> menuIds(GDBusConnection* bus, const std::string& item, const char* menuPath) {
  std::map<std::string, int> ids;
  GVariant* reply = callSync(bus, item, menuPath, "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (reply == nullptr) return ids;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* entry = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get(entry, "(i@a{sv}av)", &id, &props, nullptr);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) ids[label] = id;
    g_variant_unref(props);
    g_variant_unref(entry);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return ids;
}

void click(GDBusConnection* bus, const std::string& item, int id) {
  GVariant* reply = callSync(bus, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (reply) g_variant_unref(reply);
}

/// The tray host's watcher, served on a thread of its own as a desktop's
/// is; `owned` once the bus says the name is taken, to anyone asking.
struct WatcherHost {
  GDBusConnection* bus;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
  std::atomic<bool> requested{false};
  std::optional<pemma::GlibLoopThread> thread;

  explicit WatcherHost(GDBusConnection* b) : bus(b) {
    thread.emplace("host", [this] {
      static const GDBusInterfaceVTable vtable{onWatcherCall, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr,
                                        nullptr);
      GVariant* reply = callSync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u));
      requested = reply != nullptr;
      if (reply) g_variant_unref(reply);
      return true;
    }, [] {});
  }
  ~WatcherHost() {
    thread.reset();
    g_dbus_node_info_unref(info);
  }
  bool owned() {
    GVariant* reply = callSync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"));
    gboolean has = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
    }
    return has == TRUE;
  }
};

// Runs only inside the private bus (role "host"). The watcher is served on a
// thread of its own from before Pemma starts, as a desktop's tray host is:
// the item may register while the test still waits for the island.
TEST(TrayBus, Host) {
  if (tw_test::bus_child_role() != "host") GTEST_SKIP() << "runs inside dbus-run-session";
  tw_test::PulseServer pulse;  // the calls "Record call" records
  PemmaOnX p;
  ASSERT_TRUE(p.x.ok());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  bool owned = false;
  {
    WatcherHost host(bus);
    // The name is owned once the bus says so to anyone asking.
    ASSERT_TRUE(p.waitFor([&] { return host.owned(); }, 60s));
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitFor([] { return !registeredItem().empty(); }, 90s)) << p.log() << "names on the bus: " << [&] {
      std::string names;
      if (GVariant* reply = callSync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "ListNames", nullptr)) {
        GVariantIter* it = nullptr;
        const gchar* name = nullptr;
        g_variant_get(reply, "(as)", &it);
        while (g_variant_iter_next(it, "&s", &name)) names += std::string(name) + " ";
        g_variant_iter_free(it);
        g_variant_unref(reply);
      }
      return names;
    }();
    const std::string item = registeredItem();
    std::printf("RESULT registered %s\n", item.rfind("org.kde.StatusNotifierItem-", 0) == 0 ? "yes" : item.c_str());
    GVariant* menu = callSync(bus, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    ASSERT_NE(menu, nullptr);
    GVariant* path = nullptr;
    g_variant_get(menu, "(v)", &path);
    std::string menuPath = g_variant_get_string(path, nullptr);
    g_variant_unref(path);
    g_variant_unref(menu);
    auto ids = menuIds(bus, item, menuPath.c_str());
    std::string labels;
    for (const auto& [label, id] : ids) labels += label + ";";
    std::printf("RESULT menu %s\n", labels.c_str());

    ASSERT_TRUE(p.waitFor([&] { return p.islandIs(240, 24); }, 60s));
    click(bus, item, ids["Open tarnwick"]);
    std::printf("RESULT open %s\n", p.waitFor([&] { return p.islandIs(640, 160); }, 60s) ? "expanded" : "stayed");
    // "Settings…" opens Pemma's own settings window.
    click(bus, item, ids["Settings\u2026"]);
    std::printf("RESULT settings %s\n",
                p.waitFor([&] { return p.findMapped("Pemma Settings") != 0; }, 60s) ? "shown" : "none");
    // "Record call" records until "Stop recording"; the entry says which.
    const auto recordEntry = [&] {
      for (const auto& [label, id] : menuIds(bus, item, menuPath.c_str()))
        if (id == ids["Record call"]) return label;
      return std::string("none");
    };
    click(bus, item, ids["Record call"]);
    p.waitFor([&] { return recordEntry() == "Stop recording"; }, 60s);
    std::printf("RESULT recording %s\n", recordEntry().c_str());
    const fs::path notes = p.home.path() / "data" / "Pemma" / "Notes";
    std::size_t folders = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(notes, ec); !ec && it != fs::directory_iterator(); ++it)
      folders += fs::exists(it->path() / "note.json") && fs::exists(it->path() / "mic.wav");
    std::printf("RESULT note folders %zu\n", folders);
    click(bus, item, ids["Record call"]);
    p.waitFor([&] { return recordEntry() == "Record call"; }, 60s);
    std::printf("RESULT stopped %s\n", recordEntry().c_str());
    // The stopped call is processed; then a second call is cut short by a quit.
    const auto statuses = [&] {
      std::vector<std::string> out;
      std::error_code ec;
      for (auto it = fs::directory_iterator(notes, ec); !ec && it != fs::directory_iterator(); ++it) {
        std::ifstream in(it->path() / "note.json");
        const auto note = nlohmann::json::parse(in, nullptr, false);
        if (note.is_object())
          out.push_back(note.value("status", "") + (note.contains("end") ? " ended" : "") +
                        (fs::exists(it->path() / "mic.wav") ? " with audio" : ""));
      }
      std::sort(out.begin(), out.end());
      return out;
    };
    // Ready is saved first, the audio deleted after it.
    p.waitFor([&] { auto s = statuses(); return s.size() == 1 && (s[0] == "ready ended" || s[0].starts_with("failed")); },
              120s);
    std::printf("RESULT first %s\n", statuses().empty() ? "none" : statuses()[0].c_str());
    click(bus, item, ids["Record call"]);
    p.waitFor([&] { return recordEntry() == "Stop recording"; }, 60s);
    ::kill(p.pid, SIGTERM);
    std::printf("RESULT quit %d\n", p.waitExit(60s));
    const auto after = statuses();
    std::printf("RESULT cut short %s\n",
                std::count(after.begin(), after.end(), "processing ended with audio") == 1 ? "processing ended with audio"
                                                                                           : ::testing::PrintToString(after).c_str());
    std::fflush(stdout);
    owned = host.requested;
  }
  EXPECT_TRUE(owned);
  g_object_unref(bus);
}

// Pemma started as Tarnwick starts it, without a Dock place: its menu offers
// to record a call only while dictation is off (no pill with its record
// button is on screen then).
void undockedMenu(const char* stored) {
  PemmaOnX p;
  ASSERT_TRUE(p.x.ok());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  {
    WatcherHost host(bus);
    ASSERT_TRUE(p.waitFor([&] { return host.owned(); }, 60s));
    p.writeDefaults(stored);
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitFor([] { return !registeredItem().empty(); }, 90s)) << p.log();
    std::string labels;
    for (const auto& [label, id] : menuIds(bus, registeredItem(), "/MenuBar")) labels += label + ";";
    std::printf("RESULT menu %s\n", labels.c_str());
    std::fflush(stdout);
  }
  g_object_unref(bus);
}

// Run only inside the private bus (roles "undocked", "undocked-dictating").
TEST(TrayBus, Undocked) {
  if (tw_test::bus_child_role() != "undocked") GTEST_SKIP() << "runs inside dbus-run-session";
  undockedMenu(R"({"olvaneShowInDock": false})");
}

TEST(TrayBus, UndockedDictating) {
  if (tw_test::bus_child_role() != "undocked-dictating") GTEST_SKIP() << "runs inside dbus-run-session";
  undockedMenu(R"({"olvaneShowInDock": false, "flowDictationEnabled": true})");
}

// Runs only inside the private bus (role "linked"): Pemma started by a
// Tarnwick for the first time (nothing stored of its Dock place), with its
// feed folder and link key: with dictation off the menu offers to record a
// call, and the feed has stored the missing Dock place.
TEST(TrayBus, Linked) {
  if (tw_test::bus_child_role() != "linked") GTEST_SKIP() << "runs inside dbus-run-session";
  PemmaOnX p;
  ASSERT_TRUE(p.x.ok());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  {
    WatcherHost host(bus);
    ASSERT_TRUE(p.waitFor([&] { return host.owned(); }, 60s));
    const fs::path feed = p.home.path() / "pemma-feed", inbox = p.home.path() / "inbox";
    fs::create_directories(feed);
    ASSERT_TRUE(link_test::putGolden(feed, "sessions.json"));
    link_test::StandInParent parent;
    auto child = link_test::startLinked(p.env(), parent.pid, feed, inbox);
    ASSERT_TRUE(child);
    p.pid = *child;
    ASSERT_TRUE(p.waitFor([] { return !registeredItem().empty(); }, 90s)) << p.log();
    std::string labels;
    for (const auto& [label, id] : menuIds(bus, registeredItem(), "/MenuBar")) labels += label + ";";
    std::printf("RESULT menu %s\n", labels.c_str());
    const auto stored = [&] {
      std::ifstream in(p.home.path() / "config" / "Pemma" / "defaults.json");
      auto json = nlohmann::json::parse(in, nullptr, false);
      return json.is_object() && json.value("olvaneShowInDock", true) == false;
    };
    std::printf("RESULT dock place %s\n", p.waitFor(stored, 30s) ? "stored none" : "not stored");
    std::fflush(stdout);
  }
  g_object_unref(bus);
}

// Runs only inside the private bus (role "alone"): nobody hosts tray items.
TEST(TrayBus, Alone) {
  if (tw_test::bus_child_role() != "alone") GTEST_SKIP() << "runs inside dbus-run-session";
  PemmaOnX p;
  ASSERT_TRUE(p.x.ok());
  ASSERT_TRUE(p.start());
  ASSERT_TRUE(p.waitFor([&] { return p.log().find("[Tray]") != std::string::npos; }, 180s)) << p.log();
  std::printf("RESULT %s\n", p.log().find("[Tray] no StatusNotifierWatcher on the session bus") != std::string::npos
                                 ? "no-host logged" : p.log().c_str());
  std::fflush(stdout);
}

TEST(Tray, AnswersTheHostOverDBus) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("TrayBus.Host", "host", home.path(), std::chrono::seconds(400));
  EXPECT_EQ(results, (std::vector<std::string>{"registered yes", "menu Demo mode;Open tarnwick;Quit;Record call;Settings\u2026;",
                                               "open expanded", "settings shown", "recording Stop recording", "note folders 1",
                                               "stopped Record call", "first ready ended", "quit 0",
                                               "cut short processing ended with audio"}));
}

TEST(Tray, WithoutADockPlaceTheMenuRecordsCallsOnlyWhileNoPillOffersTo) {
  struct Case {
    const char* test;
    const char* role;
    const char* menu;
  } cases[] = {
      {"TrayBus.Undocked", "undocked", "menu Demo mode;Open tarnwick;Quit;Record call;Settings\u2026;"},
      {"TrayBus.UndockedDictating", "undocked-dictating", "menu Demo mode;Open tarnwick;Quit;Settings\u2026;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    tw_test::TempHome home;
    auto results = tw_test::run_in_private_bus(c.test, c.role, home.path(), std::chrono::seconds(400));
    EXPECT_EQ(results, (std::vector<std::string>{c.menu}));
  }
}

TEST(Tray, BesideTarnwickWithDictationOffTheMenuRecordsCallsFromTheFirstStart) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("TrayBus.Linked", "linked", home.path(), std::chrono::seconds(400));
  EXPECT_EQ(results, (std::vector<std::string>{"menu Demo mode;Open tarnwick;Quit;Record call;Settings\u2026;",
                                               "dock place stored none"}));
}

TEST(Tray, TheDockPlaceIsTheStoredBooleanElseShown) {
  struct Case {
    const char* stored;
    bool docked;
  } cases[] = {{"{}", true}, {R"({"olvaneShowInDock": true})", true}, {R"({"olvaneShowInDock": false})", false},
               {R"({"olvaneShowInDock": "no"})", true}, {R"({"olvaneShowInDock": 0})", true}};
  for (const Case& c : cases) {
    tw_test::TempHome home;
    std::ofstream(home.path() / "defaults.json") << c.stored;
    pemma::MainQueue queue;
    pemma::Defaults defaults{home.path() / "defaults.json", queue};
    EXPECT_EQ(pemma::FlowHubController::showInDock(defaults), c.docked) << c.stored;
  }
}

TEST(Tray, WithoutAHostPemmaRunsAndSaysSoOnce) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("TrayBus.Alone", "alone", home.path(), std::chrono::seconds(400));
  EXPECT_EQ(results, (std::vector<std::string>{"no-host logged"}));
}

}  // namespace
