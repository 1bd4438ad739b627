#pragma once
// Whether Gemini CLI is set to sign in with a personal Google account in a
// project folder: the project's ".gemini/settings.json" decides, else the
// user's own, else yes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick_core::gemini_auth {

/// "/security/auth/selectedType" of a settings text when it is a string.
std::optional<std::string> read_type(std::string_view settings_text);

/// True when the chosen sign-in is "oauth-personal" or nothing chooses one.
/// Never fails: unreadable files and bad JSON count as no setting.
bool uses_google_login(const std::filesystem::path& project_folder);

}  // namespace tarnwick_core::gemini_auth
