#pragma once
// Edits of one stored session's settings (name, automatic naming, hidden,
// pinned, guide, model and effort, provider, control set, dependency), each
// found, checked, changed on a copy, stored and written, with the old record
// put back when the write fails; the provider delivery of a launch; and the
// shell line that runs a project's run commands for a session.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_core/control/set.hpp>
#include <tarnwick_core/project/guide.hpp>
#include <tarnwick_core/session/launch_script.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/provider/settings.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::session {

/// Agent kinds that take a model, an effort, a provider, the guided mode.
bool accepts_model(model::Agent agent);
bool accepts_effort(model::Agent agent);
bool accepts_provider(model::Agent agent);

/// Trimmed name; name_auto off. EmptyName when nothing is left.
std::expected<model::Session, SessionError> rename(store::Store& store, std::string_view id, std::string_view name);
/// name_auto on; the name stays until the title poller replaces it.
std::expected<model::Session, SessionError> regenerate_name(store::Store& store, std::string_view id);
std::expected<model::Session, SessionError> set_hidden(store::Store& store, std::string_view id, bool hidden);
std::expected<model::Session, SessionError> set_pinned(store::Store& store, std::string_view id, bool pinned);
std::expected<model::Session, SessionError> set_guide(store::Store& store, std::string_view id,
                                                      std::optional<guide::GuideState> guide);
/// Model (validated) and effort, checked against the agent kind.
std::expected<model::Session, SessionError> set_model(store::Store& store, std::string_view id,
                                                      const std::optional<std::string>& model,
                                                      std::optional<model::Effort> effort);
/// Provider for Claude Code, Codex and OpenCode only; clearing always works.
std::expected<model::Session, SessionError> set_provider(store::Store& store, std::string_view id,
                                                         std::optional<provider::Provider> provider);
/// The control set, real_chrome kept only with browser.
std::expected<model::Session, SessionError> set_control(store::Store& store, std::string_view id,
                                                        control::ControlSet control);
/// A dependency on another session of the same project, without cycles.
std::expected<model::Session, SessionError> set_depends_on(store::Store& store, std::string_view id,
                                                           const std::optional<std::string>& depends_on);

/// The launch environment of the session's provider; ProviderKeyMissing when
/// the provider needs a key and none was given.
std::expected<Delivery, SessionError> delivery(const provider::ProviderSettings& providers, const model::Session& session,
                                               const std::optional<std::string>& key);
/// Exports and command chain of the run commands for the session.
std::expected<std::string, SessionError> run_script_line(const std::filesystem::path& project_folder,
                                                         const model::Session& session,
                                                         const std::vector<std::string>& run);

}  // namespace tarnwick_core::session
