/*
 * Loads GLib, libsecret and libnotify at run time and checks the function tables that come back.
 * The first test uses the installed libraries and compares the tables with each other; the second
 * passes wrong library names to all three loaders and compares the exact error texts, which also
 * shows which loads depend on which library.
 */
#include <platform/desktop/glib_libs.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace platform::desktop;

namespace {

TEST(GlibLibs, EveryTableLoadsFromTheInstalledLibraries) {
  auto glib = platform::desktop::glib_libs::load_glib();
  ASSERT_TRUE(glib.has_value()) << glib.error();
  auto secret = platform::desktop::glib_libs::load_secret();
  ASSERT_TRUE(secret.has_value()) << secret.error();
  auto notify = platform::desktop::glib_libs::load_notify();
  ASSERT_TRUE(notify.has_value()) << notify.error();
  // The tables carry the same GLib, and the kept ones are the loaded ones.
  EXPECT_EQ(secret->g, *glib);
  EXPECT_EQ(notify->g, *glib);
  ASSERT_TRUE(platform::desktop::glib_libs::secret().has_value());
  EXPECT_EQ(*platform::desktop::glib_libs::secret(), *secret);
  EXPECT_EQ(*platform::desktop::glib_libs::notify(), *notify);
}

struct Failure {
  const char* name;
  // A case sets just the name under test; the others keep their defaults.
  platform::desktop::glib_libs::Sonames names;
  std::string glib;    // what load_glib says; empty when it loads
  std::string secret;  // what load_secret says
  std::string notify;  // what load_notify says
};

// The dynamic loader's own wording. It must stand before FAILURES, which is built from it at
// start-up in order of definition.
const std::string NO_FILE = ": cannot open shared object file: No such file or directory";

// libc.so.6 serves as a library that opens but lacks the functions. GLib and gio failures show in
// all three columns, because the other two loads need them as well.
const Failure FAILURES[] = {
    {"glib missing", {.glib = "libglib-missing.so.0"}, "libglib-missing.so.0" + NO_FILE,
     "libglib-missing.so.0" + NO_FILE, "libglib-missing.so.0" + NO_FILE},
    {"gio missing", {.gio = "libgio-missing.so.0"}, "libgio-missing.so.0" + NO_FILE, "libgio-missing.so.0" + NO_FILE,
     "libgio-missing.so.0" + NO_FILE},
    // One feature's library missing leaves the others working.
    {"secret missing", {.secret = "libsecret-missing.so.0"}, "", "libsecret-missing.so.0" + NO_FILE, ""},
    {"notify missing", {.notify = "libnotify-missing.so.4"}, "", "", "libnotify-missing.so.4" + NO_FILE},
    // A library without the functions: the first one missing is named.
    {"secret without its functions", {.secret = "libc.so.6"}, "", "libc.so.6 has no secret_password_lookup", ""},
    {"gio without its functions", {.gio = "libc.so.6"}, "libc.so.6 has no g_cancellable_new",
     "libc.so.6 has no g_cancellable_new", "libc.so.6 has no g_cancellable_new"},
};

// Empty on success, so one comparison covers a load that works and one that fails.
std::string error_of(const auto& loaded) { return loaded ? std::string() : loaded.error(); }

TEST(GlibLibs, AFailedLoadNamesTheLibraryOrFunction) {
  for (const Failure& f : FAILURES) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(error_of(platform::desktop::glib_libs::load_glib(f.names)), f.glib);
    EXPECT_EQ(error_of(platform::desktop::glib_libs::load_secret(f.names)), f.secret);
    EXPECT_EQ(error_of(platform::desktop::glib_libs::load_notify(f.names)), f.notify);
  }
}

}  // namespace
