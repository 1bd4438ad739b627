#pragma once
// The split of a session with a document or the editor: the divider's
// fraction, the geometry of the two panes, and the records of what the
// right pane holds, routed there from clicked paths and other views.

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <optional>
#include <string>

#include <tarnwick_app/viewer/doc_view.hpp>
#include <tarnwick_core/viewer/doc.hpp>

namespace tarnwick::doc_split {

/// The narrowest and widest share of the width the right pane takes.
inline constexpr float LEAST = 0.2f, MOST = 0.8f;

/// The share of the right pane: the live (dragged) ratio, else the saved
/// one, else 0.5; not a number counts as 0.5; within 0.2 … 0.8.
float effective_ratio(std::optional<float> live, std::optional<float> saved);

/// The ratio for a pointer at `x` dragging the divider of a split from
/// `left` to `right`: the right pane's share, within 0.2 … 0.8 (0.5 for an
/// empty split).
float dragged_ratio(float x, float left, float right);

/// Where the divider and the panes of a split lie.
struct Geometry {
  float divider = 0;  ///< x of the one-point line
  ImRect handle;      ///< 3 points either side of it, the full height
  ImRect left, right;
};
Geometry geometry(const ImRect& area, float ratio);

/// The document the viewer shows beside a session.
using DocViewer = doc_view::DocViewer;

/// The file the editor holds beside a session.
struct EditorPane {
  std::string session_id;
  std::filesystem::path root;
  std::filesystem::path relative;
};

using doc_view::base_address;

/// True when `path` lies inside `folder` once both are resolved (links,
/// "..") on disk; false when either cannot be resolved.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder);


}  // namespace tarnwick::doc_split
