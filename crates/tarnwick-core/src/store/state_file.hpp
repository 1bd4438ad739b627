#pragma once
// Where a state file really lives on disk, and what dead writers left there.
// Kept apart from store.hpp, which most of the program includes.

#include <expected>
#include <filesystem>
#include <vector>

#include <tarnwick_core/store/store.hpp>

namespace tarnwick_core::store {

/// The file a write of `path` replaces: `path` itself, or the file a
/// symbolic link at `path` leads to (through further links), so that the
/// user's link stays. A name that does not exist yet is its own target.
std::expected<fs::path, StoreError> write_target(const fs::path& path);

/// Removes the temporary files ("state.json.tmp.<pid>") that writers of
/// `state_file` left when they died mid-write: regular files of this user
/// beside the write target whose process id is not running. Files of live
/// processes, links and any other name are left alone. Returns the paths
/// removed.
std::vector<fs::path> remove_stale_temps(const fs::path& state_file);

}  // namespace tarnwick_core::store
