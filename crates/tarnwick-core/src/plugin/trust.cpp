// Approvals of plug-ins by folder hash, kept in the settings (the user's
// plug-ins) and in each project record (the project's own), and the review
// a user reads before approving.

#include <functional>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/plugin/plugin.hpp>
#include <tarnwick_core/store/store.hpp>
#include <platform/shell.hpp>

namespace tarnwick_core::plugin {

namespace {

// An address comes back unquoted. For a command, the variables come first in name order because
// env is a map, and only their values are quoted: PORT=80 with node and a.js gives PORT='80'
// 'node' 'a.js'.
std::string launch_line(const Transport& t) {
  if (const auto* url = std::get_if<UrlTransport>(&t)) return url->url;
  const auto& cmd = std::get<CommandTransport>(t);
  std::string line;
  auto add = [&](const std::string& word) { line += (line.empty() ? "" : " ") + word; };
  for (const auto& [name, value] : cmd.env) add(name + "=" + platform::shell::quote(value));
  add(platform::shell::quote(cmd.command));
  for (const auto& a : cmd.args) add(platform::shell::quote(a));
  return line;
}

// Shared path of approving and revoking for a project. The change runs on a copy of the project's
// map, and the store call alone puts the result in place; an unknown id returns its error before
// the change is called.
std::expected<void, store::StoreError> change_project(store::Store& store, std::string_view project_id,
                                                      const std::function<void(Trust&)>& change) {
  auto trust = project_plugins_trust(store.state.projects, project_id);
  if (!trust) return std::unexpected(trust.error());
  change(*trust);
  return store.replace_project_field(project_id, &model::Project::plugins_trust, std::move(*trust));
}

}  // namespace

Review review(const Plugin& p) {
  Review r;
  for (const auto& s : p.mcp_servers) r.servers.emplace_back(s.name, launch_line(s.transport));
  // Hooks and the name lists are shown as loaded; only servers are turned into text.
  r.hooks = p.hooks;
  r.skills = p.skills;
  r.commands = p.commands;
  r.agents = p.agents;
  return r;
}

std::expected<void, store::StoreError> replace_user_plugins_trust(store::Store& store, Trust trust) {
  // After the swap the parameter holds the previous map, which is kept until the write has
  // succeeded.
  std::swap(store.state.settings.plugins_trust, trust);
  auto written = store.write_state(true);
  // Swapping back keeps an approval that never reached the disk from counting in memory.
  if (!written) std::swap(store.state.settings.plugins_trust, trust);
  return written;
}

std::expected<void, store::StoreError> approve_user_plugin(store::Store& store, const std::string& name, const std::string& hash) {
  Trust copy = store.state.settings.plugins_trust;
  // A name has one hash, so approving a changed folder replaces the earlier approval.
  copy[name] = hash;
  return replace_user_plugins_trust(store, std::move(copy));
}

std::expected<void, store::StoreError> revoke_user_plugin(store::Store& store, const std::string& name) {
  Trust copy = store.state.settings.plugins_trust;
  // Erasing a missing name changes nothing, but the state is still written.
  copy.erase(name);
  return replace_user_plugins_trust(store, std::move(copy));
}

std::expected<Trust, store::StoreError> project_plugins_trust(const std::vector<model::Project>& projects, std::string_view id) {
  // The first project with the id decides, and the caller gets a copy that it can edit without
  // touching the state.
  for (const auto& p : projects)
    if (p.id == id) return p.plugins_trust;
  return std::unexpected(store::StoreError::with_id(store::StoreErrorKind::ProjectNotFound, id));
}

std::expected<void, store::StoreError> approve_project_plugin(store::Store& store, std::string_view project_id,
                                                              const std::string& name, const std::string& hash) {
  return change_project(store, project_id, [&](Trust& t) { t[name] = hash; });
}

std::expected<void, store::StoreError> revoke_project_plugin(store::Store& store, std::string_view project_id,
                                                             const std::string& name) {
  return change_project(store, project_id, [&](Trust& t) { t.erase(name); });
}

}  // namespace tarnwick_core::plugin
