#pragma once
// Where both programs keep their files on Linux: the XDG folders that stand in
// for the Mac's Library folders, and the private temporary folder.

#include <expected>
#include <filesystem>
#include <string>

namespace platform::paths {

namespace fs = std::filesystem;

/// The user's home folder: $HOME, else the password database entry.
fs::path home();

/// $XDG_DATA_HOME, else ~/.local/share (the Mac's "Application Support").
fs::path data_home();
/// $XDG_STATE_HOME, else ~/.local/state (the Mac's "Logs").
fs::path state_home();
/// $XDG_CACHE_HOME, else ~/.cache (the Mac's "Caches").
fs::path cache_home();
/// $XDG_CONFIG_HOME, else ~/.config.
fs::path config_home();

/// "~/Library/Application Support/<rest>" on this system.
fs::path application_support(const fs::path& rest);
/// "~/Library/Logs/<rest>" on this system.
fs::path logs(const fs::path& rest);
/// "~/Library/Caches/<rest>" on this system.
fs::path caches(const fs::path& rest);

/// The process's private temporary folder (mode 0700, owned by the user):
/// "$XDG_RUNTIME_DIR/tarnwick" when the runtime folder exists, otherwise a
/// folder made once per process by mkdtemp in /tmp. Fails with a text when
/// the folder cannot be made or is not private (a link, another owner, a
/// mode open to others).
std::expected<fs::path, std::string> private_temp();

/// Creates `dir` and any missing parents with mode 0700 and checks that the
/// last component is a real directory (not a link). Existing folders keep
/// their mode. Fails with a user-facing text.
std::expected<void, std::string> ensure_private_dir(const fs::path& dir);

}  // namespace platform::paths
