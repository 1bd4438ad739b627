#pragma once
// The part of the file explorer's view that outlives a run, stored under
// "explorer": hidden entries shown, sort order, expanded folders per root.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::explorer_state {

/// Order of the entries of a folder.
enum class SortMode : std::uint8_t { Name, Extension };
inline constexpr std::array<std::string_view, 2> SORT_MODE_NAMES = {"Name", "Extension"};

/// Orders paths component by component (so /a/b comes before /a-b).
struct PathLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};
using PathSet = std::set<std::filesystem::path, PathLess>;

/// The stored explorer state.
struct ExplorerState {
  bool show_hidden = false;
  SortMode sort = SortMode::Name;
  std::map<std::filesystem::path, PathSet, PathLess> roots;  ///< root -> expanded folders
  bool operator==(const ExplorerState&) const = default;
};

/// {"show_hidden", "sort", "roots"}; roots and folders whose paths are not
/// UTF-8 are left out of the written form.
void write_explorer_state(json::Writer& w, const ExplorerState& s);
auto read_explorer_state(json::Reader& r) -> ExplorerState;

}  // namespace tarnwick_core::explorer_state
