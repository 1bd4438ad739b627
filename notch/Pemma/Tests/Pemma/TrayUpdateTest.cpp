// The tray's update entry and icon hint: version comparison, the entry's
// title, the update card, and a tray item on a private session bus read by
// the test as its host (GetLayout, IconPixmap, LayoutUpdated and NewIcon,
// a click on the entry).

#include <Pemma/Updater/MacUpdater.hpp>
#include <Pemma/Shell/Tray.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "BusPeer.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;

// Rows come in both directions where it matters, since "not newer" covers equal as well as older.
// "1.4" and "1.4.0" count as equal, and "1.10.0" beats "1.9.9" because fields compare as numbers,
// not as text.
TEST(MacUpdate, IsNewerComparesDottedNumbers) {
  struct Case {
    const char* version;
    const char* than;
    bool newer;
  };
  // The 20-digit version is larger than a 64-bit integer holds (about 1.8e19 unsigned) and still
  // has to beat "1". An empty version or one starting with a letter is never newer in these rows.
  // In the empty-field rows, "1..3" must read as 1.3 and beat 1.2; read as 1.0.3 it would lose.
  const Case cases[] = {
      {"1.4.0", "1.3.2", true},  {"1.3.2", "1.4.0", false}, {"1.4.0", "1.4.0", false},
      {"1.4", "1.4.0", false},   {"1.4.1", "1.4", true},    {"1.10.0", "1.9.9", true},
      {"2.0.0-beta", "1.9", true}, {"0.1.0", "0.1.0", false}, {"", "0.0.1", false},
      {"v1", "0.9", false},      {"99999999999999999999", "1", true},
      // Empty fields are dropped, never read as a 0 between two others.
      {"1.2", "1..2", false},    {"1..2", "1.2", false},    {"1..3", "1.2", true},
      {"1.2.", "1.2", false},    {".2", "2", false},        {"1.2", "1..1", true},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the others; the streamed pair tells
  // which row failed.
  for (const Case& c : cases) EXPECT_EQ(MacUpdate::isNewer(c.version, c.than), c.newer) << c.version << " vs " << c.than;
}

TEST(MacUpdate, TheEntryIsTitledOnlyForANewerRelease) {
  // The title carries the release's version and ends in the single character U+2026, not three
  // dots. An equal version or no release at all gives nullopt, which the tray test below passes on
  // to setUpdate to hide the entry.
  EXPECT_EQ(updateMenuTitle(MacUpdateRelease{"1.4.0"}, "1.3.2"), "Update to 1.4.0\u2026");
  EXPECT_EQ(updateMenuTitle(MacUpdateRelease{"1.3.2"}, "1.3.2"), std::nullopt);
  EXPECT_EQ(updateMenuTitle(std::nullopt, "1.3.2"), std::nullopt);
}

TEST(MacUpdate, ShowOpensTheUpdateCardForTheLatestRelease) {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  AppState state(defaults);
  MacUpdater updater;
  Bus bus;
  // One release with both assets, the archive and its signature, under the names the updater
  // itself looks for. The tag has a leading v that the parsed version must lose: "v99.4.0" becomes
  // "99.4.0". The number is high so that it beats whatever version this build carries.
  const std::string list = nlohmann::json::array({{{"tag_name", "v99.4.0"}, {"html_url", "https://github.com/o/r/releases/tag/v99.4.0"},
                                                   {"assets", {{{"name", std::string(MacUpdate::archiveName)}, {"browser_download_url", "https://github.com/o/r/a.zip"}},
                                                               {{"name", std::string(MacUpdate::signatureName)}, {"browser_download_url", "https://github.com/o/r/a.sig"}}}}}})
                               .dump();
  // The fake fetch calls done before it returns, so check() has its answer on the spot and the
  // expectations can follow without running the queue.
  updater.attach(state, defaults, bus, {.fetch = [&](const std::string&, auto done) { done(UpdateAnswer{200, list}); },
                                        .releasesURL = "https://api.github.com/repos/o/r/releases?per_page=20"});
  std::vector<IslandView> expanded;
  // Records each request to expand the island together with the view asked for, so both an
  // unwanted expansion and a wrong view show up.
  bus.observe(lumkin::hookExpand, [&](const BusObject& o) { expanded.push_back(std::get<IslandView>(o)); });
  updater.show(std::nullopt, bus);
  EXPECT_TRUE(expanded.empty()) << "no release known: nothing";
  int heard = 0;
  updater.onChange([&] { ++heard; });
  // Set before check(), because a found release would otherwise be announced by itself and the
  // expansion seen later could not be credited to show().
  state.pendingApproval = ApprovalInfo{};  // no announcement over an approval
  updater.check(false);
  EXPECT_GE(heard, 1);
  ASSERT_TRUE(updater.latest());
  EXPECT_EQ(updater.latest()->version, "99.4.0");
  EXPECT_TRUE(expanded.empty());
  // With no release passed in, show() falls back to the latest one found by the check. The
  // expected list has exactly one element, so the check itself added none.
  updater.show(std::nullopt, bus);
  EXPECT_EQ(expanded, std::vector<IslandView>{IslandView::update});
  EXPECT_EQ(updater.available()->version, "99.4.0");
  // A release passed in wins over the one found: available() moves to 99.5.0 although the check
  // reported 99.4.0.
  updater.show(MacUpdateRelease{"99.5.0"}, bus);
  EXPECT_EQ(updater.available()->version, "99.5.0");
}

// ---------------------------------------------------------------------------
// The tray item on a private bus, read from a connection of the test's own.

struct Host {
  // Owned reference, null until connect() succeeds and released by the destructor.
  GDBusConnection* bus = nullptr;
  std::string item;
  // Both counters are written by the signal callback through raw pointers handed out in connect(),
  // so a Host must stay at its address once connected.
  int layoutUpdates = 0;
  int newIcons = 0;

  bool connect(const std::string& name) {
    item = name;
    bus = pemma_test::ownSessionConnection();
    if (!bus) return false;
    // Captures nothing, so that it converts to GDBus's plain function pointer; the counter to
    // raise arrives as the user data instead. One callback thus serves both signals.
    auto count = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer n) {
      ++*static_cast<int*>(n);
    };
    // Sender and path are left open, so a matching signal from any peer on the bus counts; the
    // private bus keeps strangers out. GDBus delivers signals through the main context of the
    // subscribing thread, so the counters move only while that context is run, not during a plain
    // sleep.
    g_dbus_connection_signal_subscribe(bus, nullptr, "com.canonical.dbusmenu", "LayoutUpdated", nullptr, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, count, &layoutUpdates, nullptr);
    g_dbus_connection_signal_subscribe(bus, nullptr, "org.kde.StatusNotifierItem", "NewIcon", nullptr, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, count, &newIcons, nullptr);
    return true;
  }
  ~Host() {
    if (bus) g_object_unref(bus);
  }

  // Blocks until the reply comes or two minutes pass. Floating args are consumed by the call. A
  // failure returns null with its reason dropped, so callers test for null; otherwise they own the
  // reply and must unref it.
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args) {
    // However long a loaded machine takes to answer.
    return g_dbus_connection_call_sync(bus, item.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       120000, nullptr, nullptr);
  }

  /// Entry `id` as "<label or type>/<visible>", or "missing".
  std::string entry(int id) {
    // Parent 0 is the menu's root, depth -1 asks for the whole tree, and an empty name list asks
    // for all properties.
    GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return "no reply";
    std::string out = "missing";
    // Child 0 of the reply is the layout revision; child 1 is the root node, made of id,
    // properties and children, hence index 2 on the next line.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // The children are an array of variants, so each node has to be unboxed before its fields
      // can be read.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 childId = 0;
      GVariant* props = nullptr;
      // The @ form hands back a new reference to the property dictionary, which the loop must
      // unref; the node's own children are skipped with a null pointer.
      g_variant_get(child, "(i@a{sv}av)", &childId, &props, nullptr);
      if (childId == id) {
        const gchar* label = nullptr;
        const gchar* type = nullptr;
        // Starts as true because the menu protocol lets a property be left out when it has its
        // default value, and visible defaults to true.
        gboolean visible = TRUE;
        // "&s" borrows the text from props instead of copying it, so out has to be built before
        // props is unreferenced below.
        g_variant_lookup(props, "label", "&s", &label);
        g_variant_lookup(props, "type", "&s", &type);
        g_variant_lookup(props, "visible", "b", &visible);
        // The label wins over the type, and "-" stands for neither. An untitled hidden entry reads
        // "-/hidden", a visible separator "separator/shown".
        out = std::string(label ? label : type ? type : "-") + (visible ? "/shown" : "/hidden");
      }
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return out;
  }

  /// The icon's centre pixel as "r,g,b".
  std::string iconCentre() {
    GVariant* reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
    if (!reply) return "no reply";
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    // IconPixmap is an array of (width, height, bytes); the first picture is enough here.
    GVariant* first = g_variant_get_child_value(boxed, 0);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get(first, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* data = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
    // Four bytes a pixel, row by row. For a 22 by 22 icon the centre is (11 * 22 + 11) * 4 = 1012.
    const gsize at = (gsize(h / 2) * gsize(w) + gsize(w / 2)) * 4;
    // Pixels are ARGB in network byte order, so alpha sits at the offset itself and red, green and
    // blue follow at +1 to +3. Data that ends before the pixel gives "short" instead of a read
    // past the end.
    std::string out = at + 3 < n ? std::to_string(data[at + 1]) + "," + std::to_string(data[at + 2]) + "," +
                                       std::to_string(data[at + 3])
                                 : "short";
    g_variant_unref(bytes);
    g_variant_unref(first);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return out;
  }

  // Sends the event a host sends when an entry is chosen. The reply carries nothing of interest;
  // whether the click had an effect is read from the callback's counter after the queue has run.
  void click(int id) {
    GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
  }
};

// Runs only inside the private bus (role "update").
TEST(TrayUpdateBus, Host) {
  // In an ordinary run this test skips itself. TrayUpdate below starts it again on a private bus
  // and compares what it prints.
  if (tw_test::bus_child_role() != "update") GTEST_SKIP() << "runs inside dbus-run-session";
  MainQueue queue;
  int updatesOpened = 0;
  Tray tray(queue, {.openUpdate = [&] { ++updatesOpened; }, .openIsland = [] {}, .openSettings = [] {}, .quit = [] {}});
  Host host;
  ASSERT_TRUE(host.connect(tray.busName()));
  // Waits for a known entry first, so the readings that follow come from a tray that is already
  // answering.
  ASSERT_TRUE(pemma_test::serve(queue, [&] { return host.entry(1) == "Open tarnwick/shown"; }));
  // The RESULT lines are this test's output: the parent compares them word for word and in order,
  // so a changed format here needs the same change there.
  std::printf("RESULT at start %s %s icon=%s\n", host.entry(6).c_str(), host.entry(7).c_str(), host.iconCentre().c_str());
  host.click(6);
  // The condition never holds, so the queue is served for the full 300 ms, giving a wrongly
  // delivered click time to arrive before the zero is printed.
  pemma_test::serve(queue, [] { return false; }, 300ms);
  std::printf("RESULT hidden click opened %d\n", updatesOpened);

  tray.setUpdate(updateMenuTitle(MacUpdateRelease{"1.4.0"}, "1.3.2"), true);
  // Both signals must come, exactly one of each; the outcome is printed as told=1 rather than
  // asserted here.
  const bool told = pemma_test::serve(queue, [&] { return host.layoutUpdates == 1 && host.newIcons == 1; });
  std::printf("RESULT newer told=%d %s %s icon=%s\n", int(told), host.entry(6).c_str(), host.entry(7).c_str(),
              host.iconCentre().c_str());
  host.click(6);
  std::printf("RESULT click opened %d\n", int(pemma_test::serve(queue, [&] { return updatesOpened == 1; })));
  // The same values again tell the host nothing new.
  tray.setUpdate(updateMenuTitle(MacUpdateRelease{"1.4.0"}, "1.3.2"), true);
  // After one real change and one clearing, the expected total is two of each signal; the repeated
  // values in between add none.
  tray.setUpdate(std::nullopt, false);
  pemma_test::serve(queue, [&] { return host.layoutUpdates == 2 && host.newIcons == 2; });
  std::printf("RESULT cleared updates=%d icons=%d %s icon=%s\n", host.layoutUpdates, host.newIcons,
              host.entry(6).c_str(), host.iconCentre().c_str());
  // A release found during a call leaves the record entry as it was.
  tray.setRecording(true);
  // Waits until the recording label has reached the host, so that the later reading shows whether
  // setUpdate disturbed it.
  pemma_test::serve(queue, [&] { return host.entry(10) == "Stop recording/shown"; });
  tray.setUpdate(updateMenuTitle(MacUpdateRelease{"1.4.0"}, "1.3.2"), true);
  pemma_test::serve(queue, [&] { return host.entry(6) == "Update to 1.4.0\u2026/shown"; });
  std::printf("RESULT during a call %s %s\n", host.entry(6).c_str(), host.entry(10).c_str());
  // Pushes the lines out before the tray and the connection are torn down, so trouble there cannot
  // lose them.
  std::fflush(stdout);
}

TEST(TrayUpdate, TheEntryAndTheHintReachTheHost) {
  tw_test::TempHome home;
  // The test name and the role must match the child test above, or it would skip itself and print
  // no results. The 400 seconds leave room for a slow call of up to 120 seconds inside.
  auto results = tw_test::run_in_private_bus("TrayUpdateBus.Host", "update", home.path(), std::chrono::seconds(400));
  // The icon's centre shows the hint: 224,121,80 without an update, 59,130,246 with one, and back
  // after clearing. The separator, entry 7, appears and hides together with the update entry.
  EXPECT_EQ(results, (std::vector<std::string>{
                         "at start -/hidden separator/hidden icon=224,121,80",
                         "hidden click opened 0",
                         "newer told=1 Update to 1.4.0\u2026/shown separator/shown icon=59,130,246",
                         "click opened 1",
                         "cleared updates=2 icons=2 -/hidden icon=224,121,80",
                         "during a call Update to 1.4.0\u2026/shown Stop recording/shown",
                     }));
}

}  // namespace
}  // namespace pemma
