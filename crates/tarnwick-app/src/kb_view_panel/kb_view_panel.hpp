#pragma once
// The graph view's side panel: the node search shared with the canvas, the
// detail of the selected node with its relations, and the communities with
// their show/hide boxes. It writes only the view state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_kb/graph/graph.hpp>

namespace tarnwick::kb_worker {
struct ViewData;
}
namespace tarnwick::kb_view {
struct KbViewState;
}

namespace tarnwick::kb_view_panel {

/// Nodes whose lower-cased name starts with (first) or holds the trimmed,
/// lower-cased query; then more connections first, then smaller index.
auto search(const std::vector<tarnwick_kb::graph::Node>& nodes, std::string_view query, std::size_t limit)
    -> std::vector<std::size_t>;
/// More connections first, then smaller index.
void by_degree(const std::vector<tarnwick_kb::graph::Node>& nodes, std::vector<std::size_t>& indices);
/// "<path>:<line>", or the path alone when the line is 0.
auto place(const tarnwick_kb::graph::Node& node) -> std::string;
/// The kind's display name.
auto kind_name(const tarnwick_kb::graph::NodeKind& kind) -> std::string_view;

/// The four relation lists of a node, each by degree.
struct Relations {
  std::vector<std::size_t> defined_in, defines, uses, used_by;
};
auto relations(const tarnwick_kb::graph::Graph& graph, std::size_t node) -> Relations;

/// Selects the node, shows its bucket, zooms in to at least 3× the fit and centres it.
void focus(kb_view::KbViewState& state, const kb_worker::ViewData& data, std::size_t node);

/// The panel in the rest of the current window; `hits` are the first 30 search hits.
void panel(const kb_worker::ViewData& data, kb_view::KbViewState& state, const std::vector<std::size_t>& hits);

}  // namespace tarnwick::kb_view_panel
