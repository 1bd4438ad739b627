/*
 * Applies clicks to the explorer's selection and reduces a selection to its outermost paths; plain
 * and toggle clicks set the anchor that a range click later measures from.
 */
#include <tarnwick_core/explorer/selection.hpp>

#include <algorithm>

namespace tarnwick_core::selection {

namespace fs = std::filesystem;

void Selection::click(const fs::path& path) {
  selected.clear();
  selected.insert(path);
  anchor = path;
}

void Selection::cmd_click(const fs::path& path) {
  if (selected.erase(path) == 0) selected.insert(path);
  anchor = path;
}

void Selection::shift_click(const fs::path& path, std::span<const fs::path> visible) {
  auto at = [&](const fs::path& p) { return std::find(visible.begin(), visible.end(), p); };
  if (!anchor) return click(path);
  auto i = at(*anchor);
  auto j = at(path);
  if (i == visible.end() || j == visible.end()) return click(path);
  // The anchor may lie below the clicked row, so the ends are ordered first; both were found, so
  // `to + 1` stays in bounds.
  auto [from, to] = std::minmax(i, j);
  selected = PathSet(from, to + 1);
}

bool within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p)
    if (p == path.end() || *p != *b) return false;
  return true;
}

std::vector<fs::path> top_level(const PathSet& selected) {
  std::vector<fs::path> kept;
  // Comparing with the last kept path is enough in set order: a, a/b, ab keeps a and ab.
  for (const fs::path& p : selected)
    if (kept.empty() || !within(p, kept.back())) kept.push_back(p);
  return kept;
}

}  // namespace tarnwick_core::selection
