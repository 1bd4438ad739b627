#pragma once
// Small pieces behind the Workspace's session jobs: the label a switch is
// logged with, the state folder of a state file, a project's run commands
// as far as its scripts were read, and the job that opens a web address.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::scripts_dialog {
class RepoLoad;
}

namespace tarnwick::app {

/// The agent's label in log lines; a custom agent goes by its settings
/// name, or "personalizado" when the id is missing or no longer listed.
std::string switch_label(tarnwick_core::model::Agent agent, const std::optional<std::string>& custom_agent,
                         const std::vector<tarnwick_core::settings::CustomAgent>& custom_agents);

/// The hook folder beside the store's state file, where the agents' hooks report.
std::filesystem::path hook_dir_of(const tarnwick_core::store::Store& store);

/// The folder that holds the state file; "." for a bare file name.
std::filesystem::path state_folder(const std::filesystem::path& state_file);

/// The project's run commands from its own scripts and the read repository
/// file; else why there are none: the read has not finished (or none was
/// started), the read's failure, or no run command.
std::expected<std::vector<std::string>, std::string> run_commands(const tarnwick_core::model::Project& project,
                                                                  const scripts_dialog::RepoLoad* load);

/// Opens an https address in the browser on the thread "tarnwick-open-url";
/// a refusal or failure is logged with the address. The job ends with no value.
std::expected<platform::window::task::Task<std::monostate>, platform::window::task::SpawnError> spawn_open_url(
    std::string address);

}  // namespace tarnwick::app
