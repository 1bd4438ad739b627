/*
 * Checks the steps from a map to a drawn graph: grouping nodes, placing them, building nodes and
 * edges, cutting to a node limit and ranking the groups. Edges name their nodes by index, so
 * expected edges depend on the order of creation: each file followed by its definitions, then each
 * document followed by its concepts. Grouping, placing and building are also called twice on the
 * same input, because their output must be repeatable.
 */
#include <tarnwick_kb/graph/graph.hpp>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "maps.hpp"

namespace {

using namespace kbtest;
namespace g = tarnwick_kb::graph;
namespace d = tarnwick_kb::docs;
using Edges = std::vector<std::pair<std::size_t, std::size_t>>;
using Labels = std::vector<std::size_t>;

TEST(Leiden, ListedCases) {
  // Two groups of four nodes, 0 to 3 and 4 to 7, with an edge between every two nodes of a group.
  // The edge 3-4 added after the loops is the single link between them.
  Edges k4;
  for (std::size_t a = 0; a < 4; ++a)
    for (std::size_t b = a + 1; b < 4; ++b) {
      k4.emplace_back(a, b);
      k4.emplace_back(a + 4, b + 4);
    }
  k4.emplace_back(3, 4);
  // labels holds one group number per node, given out in order of first appearance, so node 0 is
  // in group 0 and the loner after the triangle gets 1.
  struct Case {
    const char* what;
    std::size_t n;
    Edges edges;
    Labels labels;
  } cases[] = {
      {"no nodes", 0, {}, {}},
      {"no edges", 3, {}, {0, 1, 2}},
      {"triangle and a loner", 4, {{0, 1}, {1, 2}, {2, 0}}, {0, 0, 0, 1}},
      {"two triangles", 6, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {2, 3}}, {0, 0, 0, 1, 1, 1}},
      {"two cliques", 8, k4, {0, 0, 0, 0, 1, 1, 1, 1}},
      {"path", 4, {{0, 1}, {1, 2}, {2, 3}}, {0, 0, 1, 1}},
      {"star", 5, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, {0, 0, 0, 0, 0}},
      {"ring", 6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}}, {0, 0, 1, 1, 2, 2}},
      {"self edge", 2, {{0, 0}, {0, 1}}, {0, 0}},
      {"repeated edge", 3, {{0, 1}, {0, 1}, {1, 2}}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(g::leiden(c.n, c.edges), c.labels) << c.what;
    // A second call must give the same labels, so no state or random choice may carry over from
    // the first.
    EXPECT_EQ(g::leiden(c.n, c.edges), g::leiden(c.n, c.edges)) << c.what;
  }
  // 7 is seen first and becomes 0, 3 becomes 1, the second 7 reuses 0, and 9 becomes 2.
  EXPECT_EQ(g::renumber({7, 3, 7, 9}), (Labels{0, 1, 0, 2}));
  EXPECT_TRUE(g::renumber({}).empty());
}

// Sets just the number of nodes and the edges; labels, degrees and kinds keep their defaults, so a
// test that depends on them must fill them in. The indexes in edges must be below n.
auto graph_with_nodes(std::size_t n, Edges edges) -> g::Graph {
  g::Graph gr;
  gr.nodes.resize(n);
  for (auto [a, b] : edges) gr.edges.push_back({std::uint32_t(a), std::uint32_t(b), g::EdgeKind::Uses});
  return gr;
}

// Subtracts in double, so the narrow tolerance of 1e-3 is not used up by rounding in float.
auto dist(std::pair<float, float> a, std::pair<float, float> b) -> double {
  return std::hypot(double(a.first) - b.first, double(a.second) - b.second);
}

TEST(Layout, ListedCases) {
  EXPECT_TRUE(g::layout(graph_with_nodes(0, {}), 200).empty());
  auto one0 = g::layout(graph_with_nodes(1, {}), 0);
  // A lone node gets the same position whether the second argument is 0 or 200.
  EXPECT_EQ(g::layout(graph_with_nodes(1, {}), 200), one0);
  auto pair = g::layout(graph_with_nodes(2, {{0, 1}}), 200);
  EXPECT_NEAR(dist(pair[0], pair[1]), 100.0, 1.0);
  auto tri = g::layout(graph_with_nodes(3, {{0, 1}, {1, 2}, {2, 0}}), 200);
  EXPECT_NEAR(dist(tri[0], tri[1]), 100.0, 1.0);
  EXPECT_NEAR(dist(tri[1], tri[2]), 100.0, 1.0);
  EXPECT_NEAR(dist(tri[2], tri[0]), 100.0, 1.0);
  auto apart = g::layout(graph_with_nodes(2, {}), 200);
  // Two unlinked nodes end in opposite corners of the allowed square. Its half side is sqrt(2) *
  // 100 / 2, about 70.71, so the diagonal between them is 2 * 70.71 * sqrt(2) = 200.
  float half = float(50.0 * std::sqrt(2.0));
  for (auto [x, y] : apart) {
    EXPECT_FLOAT_EQ(std::fabs(x), half);
    EXPECT_FLOAT_EQ(std::fabs(y), half);
  }
  EXPECT_NEAR(dist(apart[0], apart[1]), 200.0, 1e-3);
  Edges many;
  // Node 0 links to 3, node 1 to 10, and so on. No node links to itself, because i * 7 + 3 and i
  // differ by 6i + 3, an odd number and so no multiple of 60.
  for (std::size_t i = 0; i < 60; ++i) many.emplace_back(i, (i * 7 + 3) % 60);
  auto big = graph_with_nodes(60, many);
  auto p1 = g::layout(big, 200), p2 = g::layout(big, 200);
  ASSERT_EQ(p1.size(), p2.size());
  // Compares bytes and not values, so even a change from 0.0 to -0.0 would count as a difference.
  EXPECT_EQ(std::memcmp(p1.data(), p2.data(), p1.size() * sizeof p1[0]), 0);
  // The same bound as for two nodes, now for 60: sqrt(60) * 100 / 2 is about 387.3 to either side
  // of the centre.
  float span = float(std::sqrt(60.0) * 100.0) / 2;
  for (auto [x, y] : p1) {
    EXPECT_LE(std::fabs(x), span);
    EXPECT_LE(std::fabs(y), span);
  }
}

TEST(Layout, SplitMix64Reference) {
  // The published generator from the state 0: its first outputs.
  g::SplitMix64 r{0};
  EXPECT_EQ(r.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(r.next(), 0x6E789E6AA1B965F4ull);
}

TEST(Graph, FilesDefinitionsAndUses) {
  auto empty = g::graph(map_of({}), nullptr, 1500);
  EXPECT_TRUE(empty.nodes.empty() && empty.edges.empty() && empty.communities.empty());
  EXPECT_EQ(empty.total_nodes, 0u);
  // A file without definitions still becomes a node, labelled with the last part of its path, and
  // forms a community of one under that label.
  auto lone = g::graph(map_of({file("src/kb/graph.rs")}), nullptr, 1500);
  ASSERT_EQ(lone.nodes.size(), 1u);
  EXPECT_EQ(lone.nodes[0].label, "graph.rs");
  EXPECT_EQ(lone.communities, (std::vector<g::Community>{{"graph.rs", 1}}));
  // The nodes are numbered a.rs 0, parse 1, fun 2, b.rs 3, parse 4, meth 5 and c.rs 6.
  auto m = map_of({file("a.rs", {def("parse"), def("fun")}, {use("fun")}), file("b.rs", {def("parse"), def("meth", SymbolKind::Method)}),
                   file("c.rs", {}, {use("parse"), use("fun", true), use("meth", true), use("meth"), use("meth")})});
  auto gr = g::graph(m, nullptr, 1500);
  std::vector<g::Edge> uses;
  for (const auto& e : gr.edges)
    if (e.kind == g::EdgeKind::Uses) uses.push_back(e);
  // c.rs (node 6) uses only the method (node 5): no parse (ambiguous), no member use of a function;
  // a.rs's use of its own fun makes no edge.
  EXPECT_EQ(uses, (std::vector<g::Edge>{{6, 5, g::EdgeKind::Uses}}));
  EXPECT_EQ(gr, g::graph(m, nullptr, 1500));
  for (const auto& n : gr.nodes) EXPECT_TRUE(n.kind.tag == g::NodeKind::Tag::File || n.kind.tag == g::NodeKind::Tag::Symbol);
}

TEST(Graph, DocumentsAndMentions) {
  auto m = map_of({file("a.rs", {def("parse"), def("parse_map"), def("$get")})});
  d::Docs docs;
  docs.records.push_back({"bad.md", "h", d::DocKind::Text, "claude", d::Failed{"no concepts"}});
  d::Done done;
  // The fourth field of a concept is the quote in which definitions are looked for, as whole
  // names: parse_map does not also mention parse, and $getter does not mention $get, so Three gets
  // no such edge.
  done.concepts = {{"One", "k", "s", "calls parse_map twice", true},
                   {"Two", "k", "s", "use $get here", false},
                   {"Three", "k", "s", "use $getter here", true},
                   {"One", "k", "s", "", true}};
  done.relations = {{"One", "Two", "r"}, {"Two", "Two", "r"}, {"One", "Nobody", "r"}};
  docs.records.push_back({"docs/guide/", "h", d::DocKind::Text, "claude", done});
  auto gr = g::graph(m, &docs, 1500);
  // The map gives four nodes, the file and its three definitions. The finished document gives
  // five, itself and its four concepts, and the failed one none.
  ASSERT_EQ(gr.nodes.size(), 4u + 5u);
  EXPECT_EQ(gr.nodes[4].label, "guide");
  EXPECT_EQ(gr.nodes[4].kind.tag, g::NodeKind::Tag::Doc);
  EXPECT_FALSE(gr.nodes[6].verified);
  std::vector<g::Edge> rest;
  for (const auto& e : gr.edges)
    if (e.kind == g::EdgeKind::Mentions || e.kind == g::EdgeKind::Relates) rest.push_back(e);
  // The name One occurs twice and stands for the first, node 5. The relation to Nobody is dropped,
  // while the one from Two to itself stays as an edge from 6 to 6.
  EXPECT_EQ(rest, (std::vector<g::Edge>{{5, 2, g::EdgeKind::Mentions},
                                        {6, 3, g::EdgeKind::Mentions},
                                        {5, 6, g::EdgeKind::Relates},
                                        {6, 6, g::EdgeKind::Relates}}));
  // The parts are one edge of a kind left out of rest, the mention of $get, the relation with One,
  // and 2 for the self edge, whose two ends both count.
  EXPECT_EQ(gr.nodes[6].degree, 1u + 1u + 1u + 2u);
  // A path without a usable last part is its own label, unlike docs/guide/ above, which gives
  // guide.
  EXPECT_EQ(g::file_label("../.."), "../..");
  EXPECT_EQ(g::file_label(""), "");
}

TEST(Graph, NodeLimitAndRanking) {
  g::Graph gr = graph_with_nodes(4, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 2}, {1, 3}, {2, 3}});
  for (std::size_t i = 0; i < 4; ++i) gr.nodes[i].label = "n" + std::to_string(i);
  // degrees 3, 4, 4, 3: with a limit of 2 nodes 1 and 2 stay as 0 and 1.
  g::keep_most_connected(gr, 2);
  ASSERT_EQ(gr.nodes.size(), 2u);
  EXPECT_EQ(gr.nodes[0].label, "n1");
  // Edges stay when both of their ends stay, with the new indexes. The two edges 1-2 become two
  // edges 0-1 and are not merged.
  EXPECT_EQ(gr.edges, (std::vector<g::Edge>{{0, 1, g::EdgeKind::Uses}, {0, 1, g::EdgeKind::Uses}}));
  g::Graph two = graph_with_nodes(4, {});
  two.nodes[1].degree = 5;
  two.nodes[3].degree = 5;
  for (std::size_t i = 0; i < 4; ++i) two.nodes[i].label = "n" + std::to_string(i);
  // Nodes 0 and 1 form group 7, nodes 2 and 3 group 3. Each group is named after its member of
  // highest degree, n1 and n3. The sizes are equal, and the group with node 0 comes first, so node
  // 2 ends up in community 1.
  g::rank_communities(two, {7, 7, 3, 3});
  EXPECT_EQ(two.communities, (std::vector<g::Community>{{"n1", 2}, {"n3", 2}}));
  EXPECT_EQ(two.nodes[2].community, 1u);
}

}  // namespace
