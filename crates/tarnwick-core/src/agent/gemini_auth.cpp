/*
 * Looks up one setting in two JSON files, the project's and the user's, and compares it with a
 * fixed word. Each file goes through read_text and then read_type, and a failure in either becomes
 * none, so the search moves on to the next source.
 */
#include <tarnwick_core/agent/gemini_auth.hpp>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include <platform/paths.hpp>

namespace tarnwick_core::gemini_auth {

namespace {

std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream s;
  s << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return s.str();
}

}  // namespace

std::optional<std::string> read_type(std::string_view text) {
  // Parsing without exceptions: bad JSON gives a discarded value.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  try {
    const auto ptr = nlohmann::json::json_pointer("/security/auth/selectedType");
    if (!doc.contains(ptr)) return std::nullopt;
    const auto& v = doc.at(ptr);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // a path through an array or a scalar: no setting
  }
}

bool uses_google_login(const std::filesystem::path& project_folder) {
  std::optional<std::string> user_file;
  if (auto home = platform::paths::home(); !home.empty()) user_file = read_text(home / ".gemini" / "settings.json");
  auto project_file = read_text(project_folder / ".gemini" / "settings.json");
  std::optional<std::string> value;
  if (project_file) value = read_type(*project_file);
  // A project file that is broken or lacks the setting does not hide the user's; only a string
  // found there does.
  if (!value && user_file) value = read_type(*user_file);
  if (!value) return true;
  return *value == "oauth-personal";
}

}  // namespace tarnwick_core::gemini_auth
