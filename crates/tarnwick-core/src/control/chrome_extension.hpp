#pragma once
// Whether the Playwright extension is installed in the user's Chrome, for
// the "Real Chrome" choice: a look into Chrome's profile folders (the
// extension's own folder, then the two preference files), read only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::control {

inline constexpr std::string_view EXTENSION_ID = "mmlmfjhmonkocbjadbfplnigmagldckm";

/// The extension's page in the Chrome Web Store.
inline constexpr std::string_view EXTENSION_STORE_PAGE =
    "https://chromewebstore.google.com/detail/playwright-extension/mmlmfjhmonkocbjadbfplnigmagldckm";

enum class ExtensionState : std::uint8_t {
  Installed,  ///< found in one of Chrome's profiles
  Missing,    ///< Chrome's folder was read without trouble, or is not there
  Denied,     ///< the system refused the read of a folder or file in it
  Unknown,    ///< another failure, written to the application log
};

/// What a look found; `denied` names what could not be read when Denied.
struct ExtensionAnswer {
  ExtensionState state = ExtensionState::Missing;
  std::filesystem::path denied;
  bool operator==(const ExtensionAnswer&) const = default;
};

/// Whether a preference file's text records the extension: "extensions" →
/// "settings" → the id is an object with at least one member. Text that is
/// not JSON records nothing.
bool prefs_have_extension(std::string_view text);

/// "Default", or "Profile " and one or more ASCII digits.
bool is_profile_name(std::string_view name);

/// Chrome's folders on this computer, in the order they are looked into:
/// Google Chrome's, then Chromium's, under the user's configuration folder.
/// Empty when the home folder is not known.
std::vector<std::filesystem::path> chrome_folders();

/// Looks into each folder in turn. One readable profile with the extension
/// wins over any failure elsewhere; a failure anywhere turns "not found" into
/// Denied (a permission error) or Unknown. Failures are logged as
/// "Control: could not read …"; a folder that does not exist is no failure.
ExtensionAnswer extension_installed(const std::vector<std::filesystem::path>& folders);

}  // namespace tarnwick_core::control
