#pragma once
// The texts with which the Workspace refuses work while a job holds the
// store or the session's local copy.

#include <optional>
#include <string>

namespace tarnwick::app {

/// The jobs that hold the store.
struct StoreJobs {
  bool switching = false;   ///< an agent switch runs
  bool removing = false;    ///< a session removal runs
  bool importing = false;   ///< a shared session is being read for import
  bool cloud = false;       ///< a cloud transfer or cloud machine job runs
  bool scheduled = false;   ///< the scheduled-task runner is creating its session
  bool debate_step = false; ///< a debate runs one of its steps
};

/// "Wait for the job in progress to finish." while any of the first four
/// jobs runs; else the scheduled task's text, else the debate's; else none.
std::optional<std::string> store_job_refusal(const StoreJobs& jobs);

/// "Wait for the session to finish opening.": work on a session that a job
/// is opening, relaunching, switching or moving.
std::string opening_refusal();

/// "Wait for the job in progress to finish." while a job runs; else, for a
/// session in the cloud, "Error: the session is in the cloud: bring it back
/// first"; else none.
std::optional<std::string> local_copy_refusal(bool job_running, bool in_cloud);

}  // namespace tarnwick::app
