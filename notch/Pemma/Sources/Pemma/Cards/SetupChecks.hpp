#pragma once
// What the fallback card asks the machine: whether an agent's relay is in
// its configuration, and the applications it can start by desktop id.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <platform/process.hpp>

namespace pemma {

/// Whether the relay `relay` is installed for the hook agent of `baseId`
/// under `home` (Claude Code's settings, the agents' hook files, the two
/// plug-ins, Hermes's plug-in); false for any other id.
bool relayInstalledFor(std::string_view baseId, const std::filesystem::path& home, const std::filesystem::path& relay);

/// A desktop id the card may start: letters, digits, ".", "_" and "-",
/// ending in ".desktop".
bool validDesktopId(std::string_view desktopId);

/// The desktop entry file of a valid id, found in the applications folders.
std::optional<std::string> desktopEntryFile(std::string_view desktopId);

/// `gio launch <file>` in its own process group, for an installed valid id.
std::optional<platform::process::Command> launchCommand(std::string_view desktopId);

}  // namespace pemma
