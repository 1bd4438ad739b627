/*
 * Works out the path to reveal for the log and for the data folder, or a message in the user's
 * language when there is none.
 */
#include <tarnwick_app/shell/reveal_targets.hpp>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick::reveal_targets {

namespace fs = std::filesystem;
using platform::lang::spanish;

std::expected<fs::path, std::string> log_target() {
  // Checked first, so that without a home the caller gets the message and no path is asked for.
  if (platform::paths::home().empty())
    return std::unexpected(std::string(platform::lang::tr("No log: could not determine the home directory.",
                                                          "No hay log: no se pudo determinar el directorio home.")));
  return tarnwick_core::applog::default_log_path();
}

std::expected<fs::path, std::string> data_target(const fs::path& state_file) {
  fs::path folder = state_file.parent_path();
  // A bare file name such as "state.json" has no parent path and ends here.
  if (folder.empty())
    return std::unexpected(fmt::format("{}{}", spanish() ? "No hay carpeta de datos para " : "No data folder for ",
                                       state_file.string()));
  return folder;
}

}  // namespace tarnwick::reveal_targets
