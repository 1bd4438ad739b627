#pragma once
// The texts that several of the Workspace's job phases show for a failure.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include <platform/lang.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick::app {

/// "Error: {}" with a session error's own text.
inline std::string error_text(const tarnwick_core::session::SessionError& e) {
  return fmt::format("{}{}", platform::lang::tr("Error: ", "Error: "), e.text());
}

/// A job whose thread could not start.
inline std::string start_failure(const platform::window::task::SpawnError& e) {
  return fmt::format(fmt::runtime(platform::lang::tr("Could not start the background job: {}",
                                                     "No se pudo iniciar el trabajo en segundo plano: {}")),
                     e.text());
}

/// "Error: could not start the job: {}", for a dialog's own job.
inline std::string job_start_failure(std::string_view why) {
  return fmt::format(fmt::runtime(platform::lang::tr("Error: could not start the job: {}",
                                                     "Error: no se pudo iniciar el trabajo: {}")),
                     why);
}

/// "Error: could not create the session: {}", for a creation job that could
/// not start (the new-session form, the resume picker).
inline std::string create_start_failure(std::string_view why) {
  return fmt::format(fmt::runtime(platform::lang::tr("Error: could not create the session: {}",
                                                     "Error: no se pudo crear la sesión: {}")),
                     why);
}

}  // namespace tarnwick::app
