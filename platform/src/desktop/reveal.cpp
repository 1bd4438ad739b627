#include <platform/desktop/reveal.hpp>

#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>

#include <platform/desktop/glib_libs.hpp>
#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <platform/lang.hpp>
#include <platform/text.hpp>

namespace platform::desktop::reveal {

namespace fs = std::filesystem;
using platform::lang::spanish;

namespace {

constexpr int SHOW_ITEMS_LIMIT_MS = 5000;
constexpr std::chrono::seconds XDG_OPEN_LIMIT{30};

// Asks the file manager to show the item selected; false when no file
// manager offers that service (or it did not answer in time), or GIO could
// not be loaded.
bool show_items(const fs::path& path) {
  const auto& lib = glib_libs::glib();
  if (!lib) return false;
  const glib_libs::Glib& g = *lib;
  gchar* uri = g.filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return false;
  const gchar* uris[] = {uri, nullptr};
  const bool shown = glib_libs::call_session("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                             "org.freedesktop.FileManager1", "ShowItems",
                                             g.variant_new("(^ass)", uris, ""), SHOW_ITEMS_LIMIT_MS);
  g.free(uri);
  return shown;
}

std::string status_text(const platform::process::Output& out) {
  if (out.signal) return fmt::format("signal: {}", out.signal);
  return fmt::format("exit status: {}", out.exit_code);
}

}  // namespace

fs::path containing_folder(const fs::path& path) {
  fs::path p = path.has_filename() ? path : path.parent_path();
  fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::expected<void, std::string> reveal(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(fmt::format("{}{}", spanish() ? "No existe " : "Does not exist: ", path.string()));
  if (show_items(path)) return {};
  const fs::path folder = containing_folder(path);
  platform::process::Command command;
  command.argv = {"xdg-open", folder.string()};
  command.timeout = XDG_OPEN_LIMIT;
  auto ran = platform::process::run(command);
  if (!ran) {
    std::string reason = ran.error().kind == platform::process::ErrorKind::NotFound ? "No such file or directory"
                                                                                     : ran.error().detail;
    if (ran.error().kind == platform::process::ErrorKind::TimedOut) reason = ran.error().text();
    return std::unexpected(fmt::format(fmt::runtime(spanish() ? "No se pudo ejecutar {}: {}" : "Could not run {}: {}"),
                                       "xdg-open", reason));
  }
  if (!ran->ok())
    return std::unexpected(fmt::format(fmt::runtime(spanish() ? "xdg-open {} falló ({}): {}" : "xdg-open {} failed ({}): {}"),
                                       folder.string(), status_text(*ran), std::string(platform::text::trim(ran->err))));
  return {};
}

}  // namespace platform::desktop::reveal
