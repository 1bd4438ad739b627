#pragma once
// The Workspace's Fly.io jobs: the page's actions checked and started, one
// job at a time on "tarnwick-fly"; each outcome applied to the settings by
// the frame loop, which alone writes the store; the state the page shows.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <platform/window/task.hpp>
#include <tarnwick_app/fly/fly_create.hpp>
#include <tarnwick_app/settings/fly_section.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick::settings_dialog {
struct SettingsDialog;
}

namespace tarnwick::app {
class Workspace;
}

namespace tarnwick::fly_jobs {

namespace st = tarnwick_core::settings;
using fly_section::FlyAction;
using fly_section::JobKind;
using fly_section::KnownState;

/// The creation step, shared by the job that writes it and the page that shows it.
struct SharedStep {
  std::mutex lock;
  std::optional<fly_create::FlyStep> step;
};

/// What a job sends back.
struct Created {
  st::FlyPending pending;
  std::shared_ptr<fly_create::CreateOutcome> outcome;
};
struct Power {
  std::optional<std::string> error;
};
struct Deleted {
  std::optional<std::string> error;
};
using FlyOutcome = std::variant<Created, Power, Deleted>;

struct FlyJob {
  platform::window::task::Task<FlyOutcome> task;
  std::string name;  ///< the app
  std::shared_ptr<SharedStep> step;
  JobKind kind = JobKind::Create;
};

/// The services a job uses; the production ones unless a test sets others.
struct Services {
  std::shared_ptr<fly_create::Http> http;
  std::shared_ptr<fly_create::Local> local;
  /// The stored token; the secret store's by default.
  std::function<std::expected<std::optional<std::string>, std::string>()> load_token;
  static Services system();
};

/// The Workspace's Fly.io state.
struct FlyState {
  std::optional<FlyJob> job;
  std::optional<std::string> notice;
  std::map<std::string, KnownState> known;
  std::map<std::string, std::string> errors;
  Services services = Services::system();
  std::string image;  ///< empty: the build's image
};

/// "<registry>/<owner>/tarnwick-cloud:<version>" of this build.
std::string image_reference();

/// Checks the action and starts its job, or records why it did not start.
void start_fly(app::Workspace& ws, const FlyAction& action);
/// Takes a finished job's outcome and applies it; every frame.
void receive_fly(app::Workspace& ws);
/// The page's copy of the Workspace's state.
fly_section::FlyStatus status_of(FlyState& state);
/// Brings the dialog's Fly.io records and host rows up to date.
void sync_fly(settings_dialog::SettingsDialog& dialog, const st::Settings& settings);
/// Whether the address is a dotted IPv4 address (at most 15 characters).
bool is_ipv4(const std::string& text);

}  // namespace tarnwick::fly_jobs
