#pragma once
// Desktop notifications through the freedesktop notification service: one
// notification per session (a new alert replaces the session's previous one),
// the needs-you mark as its picture, and clicks handed to the frame loop.
// All service calls run on one thread, "tarnwick-notify", with its own loop.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop::notify {

/// When the notification thread starts and reaches for the session bus and
/// the service.
enum class Connection {
  Now,    ///< at once
  Later,  ///< the thread at `start`, the bus when the first request is posted, which waits for it
};

/// Takes notifications from now on, once; later calls do nothing. Logs when
/// the service does not answer (notifications are then dropped by it).
/// The window installs with `Later` before its display connection is up
/// and calls `start` once it is: a process with a second thread pays a lock
/// on every stdio read, and the display library's start reads its tables a
/// character at a time. The bus (and a bus daemon that D-Bus may start for
/// it) never delays a frame, and the notification library, GLib and GIO
/// (some 2.5 MB) are loaded by the thread only once a notification is to be
/// shown, which an idle window may never need.
void install(Connection connection = Connection::Now);

/// Starts the notification thread of an install with `Later`; what was
/// posted before waits for it in order. Does nothing otherwise.
void start();

/// Posts the notification of `session_id`, replacing the one shown before
/// for that session. Does nothing before `install`.
void send(const std::string& session_id, const std::string& title, const std::string& body, bool sound);

/// Takes back the notifications of these sessions.
void withdraw(const std::vector<std::string>& session_ids);

/// The session ids of the notifications clicked since the last call.
std::vector<std::string> take_clicks();

/// Draws the needs-you state mark as PNG bytes (128 x 128); set by the
/// window once its painter exists. Without it notifications carry no picture.
void set_mark_renderer(std::function<std::optional<std::string>()> renderer);

/// Writes `png` as "tarnwick-mark-<pid>-<n>.png" in `dir`, created
/// exclusively (never through a link or over an existing file), mode 0600.
/// Fails with "Could not write <path>: <error>".
std::expected<std::filesystem::path, std::string> write_picture(std::string_view png, const std::filesystem::path& dir,
                                                                long pid, unsigned n);

/// Waits until every request posted so far has been handled (tests).
void flush();

}  // namespace platform::desktop::notify
