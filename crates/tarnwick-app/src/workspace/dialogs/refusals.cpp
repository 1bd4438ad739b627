// The refusals of work while a job holds the store or a session's local copy.

#include <tarnwick_app/workspace/dialogs/refusals.hpp>

#include <tarnwick_core/session/error.hpp>
#include <platform/lang.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;

std::string wait_for_job() {
  return std::string(tr("Wait for the job in progress to finish.", "Espera a que termine el trabajo en curso."));
}

}  // namespace

// The order of the checks decides which text wins when several jobs run. With scheduled and
// debate_step both true the scheduled task's text is returned, and with cloud also true the
// general wait text replaces it.
std::optional<std::string> store_job_refusal(const StoreJobs& jobs) {
  if (jobs.switching || jobs.removing || jobs.importing || jobs.cloud) return wait_for_job();
  if (jobs.scheduled) {
    return std::string(tr("Wait for the scheduled task to create its session.",
                          "Espera a que la tarea programada cree su sesión."));
  }
  if (jobs.debate_step) {
    return std::string(tr("Wait for the debate to finish its current step.",
                          "Espera a que el debate termine su paso en curso."));
  }
  return std::nullopt;
}

std::string opening_refusal() {
  return std::string(tr("Wait for the session to finish opening.", "Espera a que termine la apertura en curso."));
}

// The running job is tested first, so a session in the cloud whose job is still running gets the
// wait text rather than the advice to bring it back.
std::optional<std::string> local_copy_refusal(bool job_running, bool in_cloud) {
  if (job_running) return wait_for_job();
  if (in_cloud) {
    return "Error: " + tarnwick_core::session::SessionError::of(tarnwick_core::session::SessionErrorKind::SessionInCloud).text();
  }
  return std::nullopt;
}

}  // namespace tarnwick::app
