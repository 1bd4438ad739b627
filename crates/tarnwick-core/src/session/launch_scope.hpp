#pragma once
// What starting or opening a session's agent reads of the store besides the
// session itself: where the state file lives, the settings and the session's
// project. A background job holds its own copies of these rather than a copy
// of the whole store.

#include <filesystem>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::session {

namespace fs = std::filesystem;

/// Borrowed for one call; the referenced values outlive it.
struct LaunchScope {
  const fs::path& store_path;                ///< state.json
  const settings::Settings& settings;
  const model::Project* project = nullptr;   ///< the session's project; null when it is gone
};

/// The scope of `session` in `store` (its project looked up by id).
LaunchScope launch_scope(const store::Store& store, const model::Session& session);

/// The folder of the state file ("." when the path has none).
fs::path state_dir_of(const fs::path& store_path);

}  // namespace tarnwick_core::session
