/*
 * Turns the ways a reading can fail into a short reason in the interface language plus an optional
 * detail, and joins the two again when one line of text is needed. An error's own text is passed
 * on as the detail, unchanged.
 */
#include <tarnwick_app/workspace/panels/absent.hpp>

#include <platform/lang.hpp>

namespace tarnwick::metrics_panel {

using platform::lang::tr;
using tarnwick_core::metrics::MetricsErrorKind;

Absent absent_from(const tarnwick_core::metrics::MetricsError& error) {
  std::string_view reason;
  switch (error.kind) {
    case MetricsErrorKind::NotFound: reason = tr("file not found", "no se encontró el archivo"); break;
    case MetricsErrorKind::Io: reason = tr("could not read", "no se pudo leer"); break;
    case MetricsErrorKind::CommandFailed: reason = tr("command failed", "falló el comando"); break;
    case MetricsErrorKind::Parse: reason = tr("unrecognized output", "salida no reconocida"); break;
  }
  return Absent{std::string(reason), error.text()};
}

Absent no_git() {
  return Absent{std::string(tr("no git", "sin git")),
                std::string(tr("The folder is not a git repository", "La carpeta no es un repositorio git"))};
}

Absent failed_work(std::string_view what) {
  return Absent{std::string(tr("reading failed", "la lectura falló")), std::string(what)};
}

std::string one_line(const Absent& absent) {
  // A missing and an empty detail read the same: only the reason comes back, with no colon left
  // hanging after it.
  if (!absent.detail || absent.detail->empty()) return absent.reason;
  return absent.reason + ": " + *absent.detail;
}

}  // namespace tarnwick::metrics_panel
