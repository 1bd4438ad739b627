#pragma once
// Multi-selection in the file explorer's tree: plain click, Ctrl-click
// (toggle) and Shift-click (range over the visible rows from the anchor),
// and the top-level paths a whole-selection operation acts on.

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace tarnwick_core::selection {

/// Paths ordered component by component, so a folder sorts right before its
/// contents: a, a/b, a/b/c, ab.
using PathSet = std::set<std::filesystem::path>;

/// The explorer's selection.
struct Selection {
  std::optional<std::filesystem::path> anchor;  ///< last plain- or Ctrl-clicked row; the fixed end of a range
  PathSet selected;

  /// Selects exactly `path` and makes it the anchor.
  void click(const std::filesystem::path& path);
  /// Toggles `path` in the selection and makes it the anchor.
  void cmd_click(const std::filesystem::path& path);
  /// Selects exactly the visible rows between the anchor and `path` (both
  /// included); the anchor stays. With no anchor, or when either end is not
  /// among `visible` (paths in display order), it acts as `click`.
  void shift_click(const std::filesystem::path& path, std::span<const std::filesystem::path> visible);

  bool operator==(const Selection&) const = default;
};

/// True when `path` is `base` or lies inside it (compared by components).
bool within(const std::filesystem::path& path, const std::filesystem::path& base);

/// The selected paths that do not lie inside another selected path, in set order.
std::vector<std::filesystem::path> top_level(const PathSet& selected);

}  // namespace tarnwick_core::selection
