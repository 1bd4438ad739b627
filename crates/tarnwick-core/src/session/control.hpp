#pragma once
// What every agent start adds beside its own command line: the computer
// control delivery (control files written without overwriting a user's own
// file, kept out of git, stale ones removed, the browser package installed
// once at its pin) and the approved plug-ins' launch arguments.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <tarnwick_core/control/delivery.hpp>
#include <tarnwick_core/session/launch_scope.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::session {

/// The computer-control delivery of a launch. Control off removes the
/// session's marked project files and gives the empty delivery; otherwise the
/// delivered files are written (never over a file without our marker) and
/// listed in the repository's exclude file, and marked files no longer
/// delivered are removed.
std::expected<control::ControlDelivery, SessionError> launch_control(const store::Store& store, const model::Session& session);
/// `launch_control` from the values a launch reads rather than the store.
std::expected<control::ControlDelivery, SessionError> launch_control(const LaunchScope& scope, const model::Session& session);

/// Installs "@playwright/mcp" at its pin into the folder unless it is there
/// already; one installation at a time in the process. PlaywrightInstall or
/// Io on failure.
std::expected<void, SessionError> ensure_playwright(const fs::path& folder);
/// `ensure_playwright` with another time limit for npm (the default is 180 s).
std::expected<void, SessionError> ensure_playwright_within(const fs::path& folder, std::chrono::nanoseconds limit);
/// The pinned package is installed in the folder; Io when its description cannot be read.
std::expected<bool, SessionError> playwright_installed(const fs::path& folder);

/// A control delivery with the plug-ins' arguments, and the notice naming
/// plug-ins that changed since their approval.
struct WithPlugins {
  control::ControlDelivery delivery;
  std::optional<std::string> notice;
  bool operator==(const WithPlugins&) const = default;
};
/// Adds the approved plug-ins of the user and the session's project to the
/// delivery (Claude Code, Codex and Cursor sessions on this machine only);
/// skipped plug-ins are logged. ProjectNotFound when the project is missing.
std::expected<WithPlugins, SessionError> with_plugins(const store::Store& store, const model::Session& session,
                                                      control::ControlDelivery delivery);
/// `with_plugins` from the values a launch reads rather than the store.
std::expected<WithPlugins, SessionError> with_plugins(const LaunchScope& scope, const model::Session& session,
                                                      control::ControlDelivery delivery);

}  // namespace tarnwick_core::session
