// The OpenRouter key's save, read and delete against a real Secret Service:
// gnome-keyring-daemon inside a private `dbus-run-session`.

#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "process.hpp"
#include "provider_section.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"

using tarnwick::provider_section::KeyIo;

namespace {

// The keyring daemon in the foreground, unlocked with an empty password.
class Keyring {
 public:
  Keyring() {
    platform::process::Command c;
    c.argv = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
    if (auto child = platform::process::spawn_piped(c, true, false, false)) {
      pid_ = child->pid;
      (void)!::write(child->in, "\n", 1);
      ::close(child->in);
    }
    for (int i = 0; i < 500 && !ready(); ++i) g_usleep(10000);
  }
  ~Keyring() {
    if (pid_ > 1) platform::process::kill_group(pid_);
  }
  bool ready() const {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean has = FALSE;
    if (owner) {
      g_variant_get(owner, "(b)", &has);
      g_variant_unref(owner);
    }
    g_object_unref(bus);
    return has;
  }

 private:
  pid_t pid_ = -1;
};

void result(const char* line) {
  std::printf("RESULT %s\n", line);
  std::fflush(stdout);
}

}  // namespace

// Runs inside a private bus (see ProviderKey below); does nothing otherwise.
TEST(ProviderKeyChild, Run) {
  if (tw_test::bus_child_role().empty()) GTEST_SKIP() << "runs only inside its private bus";
  Keyring keyring;
  ASSERT_TRUE(keyring.ready());
  const KeyIo& io = KeyIo::SYSTEM;
  result(io.remove() ? "delete-absent ok" : "delete-absent failed");
  result(io.save("sk-or-v1-first") ? "save ok" : "save failed");
  result(io.save("sk-or-v1-second") ? "replace ok" : "replace failed");
  auto got = io.get();
  result(got && *got && **got == "sk-or-v1-second" ? "get second" : "get wrong");
  result(io.remove() ? "delete ok" : "delete failed");
  auto gone = io.get();
  result(gone && !*gone ? "get none" : "get wrong");
}

TEST(ProviderKey, SaveReplaceDeleteInARealSecretService) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("ProviderKeyChild.Run", "run", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{"delete-absent ok", "save ok", "replace ok", "get second", "delete ok",
                                               "get none"}));
}
