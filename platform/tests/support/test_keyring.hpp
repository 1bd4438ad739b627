#pragma once
// A Secret Service for tests that run inside a private session bus
// (test_bus.hpp): gnome-keyring's daemon in the foreground.

#include <gio/gio.h>
#include <unistd.h>

#include <platform/process.hpp>

#include <chrono>
#include <string>

namespace tw_test {

// What secret-tool reads for `service` and `account`, as a user would read it:
// "none" when nothing is stored, "error" when secret-tool could not run.
inline std::string secret_lookup(const std::string& service, const std::string& account) {
  platform::process::Command c;
  c.argv = {"secret-tool", "lookup", "service", service, "account", account};
  c.timeout = std::chrono::seconds(30);
  auto r = platform::process::run(c);
  if (!r) return "error";
  return r->ok() ? r->out : "none";
}

// Stores `value` for `service` and `account` as a user would, with
// secret-tool (the value on its standard input); false when it failed.
inline bool secret_store(const std::string& service, const std::string& account, const std::string& value) {
  platform::process::Command c;
  c.argv = {"secret-tool", "store", "--label=" + account, "service", service, "account", account};
  c.stdin_data = value;
  c.timeout = std::chrono::seconds(30);
  auto r = platform::process::run(c);
  return r && r->ok();
}

// The keyring daemon in the foreground, unlocked with an empty password
// (one empty line on its standard input); killed with its group at the end.
class Keyring {
 public:
  Keyring() {
    platform::process::Command c;
    c.argv = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
    if (auto child = platform::process::spawn_piped(c, true, false, false)) {
      pid_ = child->pid;
      (void)!::write(child->in, "\n", 1);  // the empty password, then end of input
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

  /// Locks the login collection the way a user's screen lock does. No
  /// unlock prompt can show afterwards (the bus starts its prompter without
  /// a display), so a write that needs the collection is refused at once.
  bool lock() const {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariantBuilder env;
    g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&env, "{ss}", "DISPLAY", "");
    g_variant_builder_add(&env, "{ss}", "WAYLAND_DISPLAY", "");
    GVariant* updated = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "UpdateActivationEnvironment",
                                                    g_variant_new("(a{ss})", &env), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                    5000, nullptr, nullptr);
    const char* login[] = {"/org/freedesktop/secrets/collection/login"};
    GVariant* locked = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
        g_variant_new("(@ao)", g_variant_new_objv(login, 1)), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    const bool ok = updated != nullptr && locked != nullptr;
    if (updated) g_variant_unref(updated);
    if (locked) g_variant_unref(locked);
    g_object_unref(bus);
    return ok;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace tw_test
