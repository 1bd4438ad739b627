// The Plugins page's side in the Workspace: copying the stored approvals in,
// starting the search, and carrying out the approval changes it asks for.

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/settings/plugins_section.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/plugin/plugin.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace ps = plugins_section;
namespace plugin = tarnwick_core::plugin;

}  // namespace

// Replaces both approval sets whole, so a project no longer in the store drops out of the
// section's copy too. The section sees a later change of the store only after another call.
void Workspace::sync_plugin_trust(ps::PluginsSection& section) const {
  section.user_approvals = store.state.settings.plugins_trust;
  std::unordered_map<std::string, ps::Approvals> projects;
  for (const auto& p : store.state.projects) projects.insert_or_assign(p.id, p.plugins_trust);
  section.project_approvals = std::move(projects);
}

void Workspace::start_plugin_scan(ps::PluginsSection& section) const {
  const std::filesystem::path user_folder = store.state_dir();
  std::vector<ps::ProjectRef> refs;
  for (const auto& p : store.state.projects) refs.push_back(ps::ProjectRef{p.id, p.name, p.path});
  // The lambda holds its own copy of the folder and the project list, so the worker doesn't read
  // the store while the frame may be changing it.
  auto job = platform::window::task::Task<std::vector<ps::Group>>::spawn(
      "plugins-scan", [user_folder, refs = std::move(refs)] { return ps::scan(user_folder, refs); });
  if (!job) {
    app_log::error(fmt::format("Could not start the plugin search: {}", job.error().text()));
    // Failed rather than Idle: plugins_step starts a search whenever it finds Idle, so staying
    // there would try again on each shown frame.
    section.scan_state = ps::Failed{fmt::format(fmt::runtime(tr("Could not search the plugins: {}", "No se pudieron buscar los plugins: {}")),
                                                job.error().text())};
    return;
  }
  section.scan_state = ps::Scanning{std::move(*job)};
}

// Shape: the search's answer, then the waiting change (refused, or carried
// out and the approvals copied in again), then a new search when asked.
void Workspace::plugins_step(ps::PluginsSection& s, bool page_shown) {
  if (auto* scanning = std::get_if<ps::Scanning>(&s.scan_state)) {
    // An empty poll means the search is still running and the state stays. Assigning scan_state
    // destroys the Scanning that `scanning` points into, so the pointer must not be used after it.
    if (auto polled = scanning->task.poll()) {
      if (*polled) s.scan_state = ps::Ready{std::move(**polled)};
      else s.scan_state = ps::Failed{polled->error().text()};
    }
  }
  if (s.action) {
    ps::PluginAction action = std::move(*s.action);
    // Cleared before the outcome is known, so a request runs at most once: a refused or failed one
    // leaves a notice and is not retried.
    s.action.reset();
    if (auto refused = store_job_refusal()) {
      s.notice = *refused;
    } else {
      std::expected<void, tarnwick_core::store::StoreError> done;
      // A set `project` picks that project's approvals, an empty one the user's own. Approving
      // also passes the hash; revoking needs just the name.
      if (const auto* a = std::get_if<ps::Approve>(&action))
        done = a->project ? plugin::approve_project_plugin(store, *a->project, a->name, a->hash)
                          : plugin::approve_user_plugin(store, a->name, a->hash);
      else if (const auto* r = std::get_if<ps::Revoke>(&action))
        done = r->project ? plugin::revoke_project_plugin(store, *r->project, r->name) : plugin::revoke_user_plugin(store, r->name);
      if (!done) {
        app_log::error(fmt::format("Could not save the plugin approval: {}", done.error().text()));
        s.notice = fmt::format(fmt::runtime(tr("Could not save the plugin approval: {}", "No se pudo guardar la aprobación del plugin: {}")),
                               done.error().text());
      } else {
        s.notice.reset();
      }
      // Runs after a failed save as well, so the section shows what the store holds now.
      sync_plugin_trust(s);
    }
  }
  // Ready and Failed stay as they are, so a new search needs the state set back to Idle.
  if (page_shown && std::holds_alternative<ps::Idle>(s.scan_state)) start_plugin_scan(s);
}

}  // namespace tarnwick::app
