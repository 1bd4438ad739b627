/*
 * Works out how a session and the document beside it share the width, and checks whether a path
 * lies in a folder. A ratio is the right pane's share, so the divider is measured back from the
 * right edge.
 */
#include <tarnwick_app/workspace/views/doc_split.hpp>

#include <algorithm>
#include <cmath>
#include <system_error>

#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/store/ui_state.hpp>

namespace tarnwick::doc_split {
namespace {

namespace fs = std::filesystem;
using platform::lang::tr;

constexpr float HANDLE = 3;  // points either side of the divider

}  // namespace

float effective_ratio(std::optional<float> live, std::optional<float> saved) {
  tarnwick_core::ui_state::UiState ui;
  ui.doc_ratio = live ? live : saved;
  return ui.effective_doc_ratio();
}

float dragged_ratio(float x, float left, float right) {
  const float width = right - left;
  const float ratio = width > 0 ? (right - x) / width : 0.5f;
  // The NaN test comes first because clamp would pass NaN through. With x 700 in 0 to 1000 the
  // ratio is 0.3.
  return std::isnan(ratio) ? 0.5f : std::clamp(ratio, LEAST, MOST);
}

Geometry geometry(const ImRect& area, float ratio) {
  Geometry g;
  g.divider = std::round(area.Max.x - area.GetWidth() * ratio);
  g.handle = ImRect(ImVec2(g.divider - HANDLE, area.Min.y), ImVec2(g.divider + HANDLE, area.Max.y));
  g.left = ImRect(area.Min, ImVec2(g.divider - HANDLE, area.Max.y));
  g.right = ImRect(ImVec2(g.divider + HANDLE, area.Min.y), area.Max);
  return g;
}

bool inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return false;
  // Compares whole path components, so /a/bc is not inside /a/b, while the folder itself counts as
  // inside.
  return std::mismatch(root.begin(), root.end(), real.begin(), real.end()).first == root.end();
}

}  // namespace tarnwick::doc_split
