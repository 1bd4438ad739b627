/*
 * Gathers the few store values a launch reads as references and a pointer into the store, so the
 * store must outlive the scope and stay unchanged while it is used.
 */
#include <tarnwick_core/session/launch_scope.hpp>

#include <tarnwick_core/store/store.hpp>

namespace tarnwick_core::session {

LaunchScope launch_scope(const store::Store& store, const model::Session& session) {
  const model::Project* project = nullptr;
  for (const auto& p : store.state.projects)
    if (p.id == session.project_id) {
      project = &p;
      break;
    }
  return {store.path, store.state.settings, project};
}

fs::path state_dir_of(const fs::path& store_path) {
  fs::path dir = store_path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

}  // namespace tarnwick_core::session
