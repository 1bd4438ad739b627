#include <tarnwick_core/control/chrome_extension.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/files.hpp>
#include <platform/paths.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick_core::control {

namespace fs = std::filesystem;

namespace {

void log_error(const std::string& line) { (void)applog::log(applog::Level::Error, line); }

std::string display(const fs::path& p) { return platform::utf8::lossy(p.native()); }

/// A failure met on the way: whether it was a permission error, and its text.
struct Failure {
  bool denied = false;
  std::string text;
  fs::path path;
};

bool is_permission(int err) { return err == EACCES || err == EPERM; }

/// Reads a preference file. Nothing when it is not there; a failure for any
/// other trouble (a permission, text that is not UTF-8, a folder in its place).
std::optional<Failure> read_prefs(const fs::path& file, bool& found) {
  // Without blocking, and regular files only: a pipe in a profile must not
  // hold the look up.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return Failure{is_permission(errno), fmt::format("{}: {}", display(file), std::strerror(errno)), file};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failure{false, fmt::format("{}: {}", display(file), std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)), file};
  }
  std::string text;
  auto read = platform::files::read_to_end(fd, text);
  ::close(fd);
  if (!read) return Failure{is_permission(read.error().value()), fmt::format("{}: {}", display(file), read.error().message()), file};
  if (!platform::utf8::valid(text)) return Failure{false, fmt::format("{}: stream did not contain valid UTF-8", display(file)), file};
  found = prefs_have_extension(text);
  return std::nullopt;
}

/// One folder, as its own look: Installed, Missing, or the first failure.
ExtensionAnswer look_into(const fs::path& chrome) {
  std::error_code ec;
  fs::directory_iterator it(chrome, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {ExtensionState::Missing, {}};
    log_error(fmt::format("Control: could not read {}: {}", display(chrome), ec.message()));
    return is_permission(ec.value()) ? ExtensionAnswer{ExtensionState::Denied, chrome} : ExtensionAnswer{ExtensionState::Unknown, {}};
  }
  std::optional<Failure> first;
  bool denied = false;
  auto note = [&](Failure f) {
    denied |= f.denied;
    if (!first) first = std::move(f);
  };
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      note({is_permission(ec.value()), fmt::format("an entry of {}: {}", display(chrome), ec.message()), chrome});
      break;  // the listing cannot go on past a failed step
    }
    const fs::path profile = it->path();
    const std::string name = profile.filename().native();
    if (!platform::utf8::valid(name) || !is_profile_name(name)) continue;
    struct stat st {};
    if (::stat((profile / "Extensions" / std::string(EXTENSION_ID)).c_str(), &st) == 0) return {ExtensionState::Installed, {}};
    std::optional<Failure> profile_error;
    for (const char* file : {"Preferences", "Secure Preferences"}) {
      bool found = false;
      auto failed = read_prefs(profile / file, found);
      if (found) return {ExtensionState::Installed, {}};
      if (failed && !profile_error) profile_error = std::move(failed);
    }
    if (profile_error) note(std::move(*profile_error));
  }
  if (!first) return {ExtensionState::Missing, {}};
  log_error("Control: could not read " + first->text);
  return denied ? ExtensionAnswer{ExtensionState::Denied, first->path} : ExtensionAnswer{ExtensionState::Unknown, {}};
}

}  // namespace

bool prefs_have_extension(std::string_view text) {
  const nlohmann::json prefs = nlohmann::json::parse(text, nullptr, false);
  if (prefs.is_discarded() || !prefs.is_object()) return false;
  const auto extensions = prefs.find("extensions");
  if (extensions == prefs.end() || !extensions->is_object()) return false;
  const auto settings = extensions->find("settings");
  if (settings == extensions->end() || !settings->is_object()) return false;
  const auto entry = settings->find(std::string(EXTENSION_ID));
  return entry != settings->end() && entry->is_object() && !entry->empty();
}

bool is_profile_name(std::string_view name) {
  if (name == "Default") return true;
  constexpr std::string_view PREFIX = "Profile ";
  if (!name.starts_with(PREFIX) || name.size() == PREFIX.size()) return false;
  for (char c : name.substr(PREFIX.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<fs::path> chrome_folders() {
  if (platform::paths::home().empty()) return {};
  const fs::path config = platform::paths::config_home();
  return {config / "google-chrome", config / "chromium"};
}

ExtensionAnswer extension_installed(const std::vector<fs::path>& folders) {
  if (folders.empty()) {
    log_error("Control: the home folder is not known; the Playwright extension state is unknown");
    return {ExtensionState::Unknown, {}};
  }
  ExtensionAnswer worst{ExtensionState::Missing, {}};
  for (const fs::path& folder : folders) {
    ExtensionAnswer a = look_into(folder);
    if (a.state == ExtensionState::Installed) return a;
    // Denied before Unknown before Missing: the answer names the trouble a
    // user can act on.
    if (a.state == ExtensionState::Denied && worst.state != ExtensionState::Denied) worst = a;
    else if (a.state == ExtensionState::Unknown && worst.state == ExtensionState::Missing) worst = a;
  }
  return worst;
}

}  // namespace tarnwick_core::control
