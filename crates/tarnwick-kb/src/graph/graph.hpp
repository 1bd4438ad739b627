#pragma once
// The graph the knowledge-base view draws: a node per file, definition, read
// document and concept, typed edges between them, cut to the most connected
// nodes, with each node's degree and community, and a layout. Deterministic:
// hash maps serve lookups only, every order comes from the input or a sort
// on a total order, and the layout's generator has a fixed seed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <tarnwick_kb/docs.hpp>
#include <tarnwick_kb/model.hpp>

namespace tarnwick_kb::graph {

struct NodeKind {
  enum class Tag : std::uint8_t { File, Symbol, Doc, Concept };
  Tag tag = Tag::File;
  model::SymbolKind symbol = model::SymbolKind::Function;  ///< for Symbol
  bool operator==(const NodeKind&) const = default;
};

struct Node {
  std::string label;
  std::string path;
  std::uint32_t line = 0;
  std::uint32_t degree = 0;
  std::uint32_t community = 0;  ///< rank in Graph::communities
  bool verified = true;
  NodeKind kind;
  bool operator==(const Node&) const = default;
};

enum class EdgeKind : std::uint8_t { Defines = 0, Uses = 1, Contains = 2, Mentions = 3, Relates = 4 };

struct Edge {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  EdgeKind kind = EdgeKind::Defines;
  bool operator==(const Edge&) const = default;
};

struct Community {
  std::string label;  ///< label of the member of highest degree, lowest id among equals
  std::uint32_t size = 0;
  bool operator==(const Community&) const = default;
};

struct Graph {
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<Community> communities;  ///< largest first
  std::uint32_t total_nodes = 0;       ///< before the node limit
  bool operator==(const Graph&) const = default;
};

/// The view graph of a map and, when present, its documents record.
auto graph(const model::Map& map, const docs::Docs* docs, std::size_t node_limit) -> Graph;
/// Edge ends per node (a self-edge counts 2).
auto degrees(std::size_t nodes, const std::vector<Edge>& edges) -> std::vector<std::uint32_t>;
/// Keeps the `limit` nodes of highest degree (lower id first among equals) and the edges between them.
void keep_most_connected(Graph& g, std::size_t limit);
/// Sets each node's community rank from its label and fills `communities`.
void rank_communities(Graph& g, const std::vector<std::size_t>& labels);
/// The file name rule: the last normal component, or the whole text.
auto file_label(std::string_view path) -> std::string;

/// Deterministic Leiden communities (resolution 1, integer gains); labels in
/// order of each community's lowest node, every community connected.
auto leiden(std::size_t nodes, const std::vector<std::pair<std::size_t, std::size_t>>& edges)
    -> std::vector<std::size_t>;
/// Each value replaced by the position of its first appearance among the distinct values.
auto renumber(const std::vector<std::size_t>& values) -> std::vector<std::size_t>;

/// Positions from a Fruchterman–Reingold simulation started from a fixed seed.
auto layout(const Graph& g, std::uint32_t iterations) -> std::vector<std::pair<float, float>>;

/// The layout's start generator: SplitMix64.
struct SplitMix64 {
  std::uint64_t state;
  auto next() -> std::uint64_t;
};
inline constexpr std::uint64_t LAYOUT_SEED = 0x0005EED0F7A3C9B4ull;

}  // namespace tarnwick_kb::graph
