/*
 * Builds a project's knowledge-base path only after the id has passed a character-by-character
 * UUID check, so a slash or dot never reaches the path.
 */
#include <tarnwick_core/store/kb_dir.hpp>

#include <array>
#include <cstddef>

namespace tarnwick_core::store {

bool is_project_uuid(std::string_view id) {
  static constexpr std::array<std::size_t, 5> GROUPS{8, 4, 4, 4, 12};
  std::size_t at = 0;
  for (std::size_t g = 0; g < GROUPS.size(); ++g) {
    if (g > 0) {
      if (at >= id.size() || id[at] != '-') return false;
      ++at;
    }
    for (std::size_t i = 0; i < GROUPS[g]; ++i, ++at) {
      if (at >= id.size()) return false;
      char c = id[at];
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return false;
    }
  }
  // Extra characters fail here: 37 characters that begin with a whole UUID give false.
  return at == id.size();
}

std::optional<std::filesystem::path> kb_dir(const std::filesystem::path& state_dir, std::string_view project_id) {
  if (!is_project_uuid(project_id)) return std::nullopt;
  // The id's letter case is kept as given.
  return state_dir / "kb" / std::filesystem::path(std::string(project_id));
}

}  // namespace tarnwick_core::store
