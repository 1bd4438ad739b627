/*
 * Derives the state folder by dropping the file name from the store's default path, passing the
 * store's error on as text.
 */
#include <tarnwick_modes/kb_args.hpp>

#include <tarnwick_core/store/store.hpp>

namespace tarnwick {

std::expected<std::filesystem::path, std::string> kb_state_dir() {
  auto path = tarnwick_core::store::default_path();
  if (!path) return std::unexpected(path.error().text());
  if (!path->has_parent_path()) return std::unexpected(path->string() + " has no parent directory");
  return path->parent_path();
}

}  // namespace tarnwick
