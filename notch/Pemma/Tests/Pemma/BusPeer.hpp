#pragma once
// A test's own peer on the session bus (a connection apart from the one the
// code under test shares), and a wait that serves the test's GLib context
// and a main queue together, as the program's loop would.

#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <platform/process.hpp>

#include <OlvaneKit/Shared/MainQueue.hpp>

namespace pemma_test {

/// Starts a private bus daemon (kept in `daemon`); its address, or empty.
inline std::string startPrivateBus(std::optional<platform::process::Child>& daemon) {
  platform::process::Command command{
      .argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=unix:tmpdir=/tmp"}};
  auto started = platform::process::spawn_piped(command, false, true, false);
  if (!started) return {};
  daemon.emplace(std::move(*started));
  std::string address;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (address.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd fd{daemon->out, POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(daemon->out, buffer, sizeof buffer);
    if (n <= 0) break;
    address.append(buffer, std::size_t(n));
  }
  if (address.find('\n') == std::string::npos) return {};
  return address.substr(0, address.find('\n'));
}

/// A new connection to the session bus; null when there is none.
inline GDBusConnection* ownSessionConnection() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return bus;
}

/// Serves the default GLib context and `queue` until `done` or `limit` passes
/// (generous by default: a loaded machine may be slow, never the code's fault).
inline bool serve(pemma::MainQueue& queue, const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    queue.runReady();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace pemma_test
