/*
 * Turns a map, and the concepts of read documents when there are any, into a ranked graph for
 * drawing. A node's id is its position in the node list and edges hold those positions, so
 * dropping nodes means renumbering edges. Files and definitions are added first, then references,
 * then documents; the cut to the node limit follows, and last come degrees and communities.
 * Degrees must be set before the ranking, which picks each community's label by degree.
 */
#include <tarnwick_kb/graph/graph.hpp>

#include <algorithm>
#include <numeric>
#include <set>
#include <unordered_map>

extern "C" {
#include <utf8proc.h>
}

#include <platform/utf8.hpp>
#include <tarnwick_kb/query.hpp>

namespace tarnwick_kb::graph {

using namespace tarnwick_kb::model;

namespace {

constexpr std::uint32_t MAX_ID = 0xffffffffu;
// Saturates instead of wrapping, so a position past 32 bits does not turn into the id of some
// early node.
auto id32(std::size_t i) -> std::uint32_t { return i > MAX_ID ? MAX_ID : std::uint32_t(i); }

bool word_char(char32_t c) {
  if (c == '_') return true;
  auto cat = utf8proc_category(utf8proc_int32_t(c));
  if (cat == UTF8PROC_CATEGORY_ND || cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_NO) return true;
  // Alphabetic: letters, letter numbers and the other alphabetic marks.
  switch (cat) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: return true;
    default: break;
  }
  return false;
}

// The code point before byte `at` and the one at `at`.
auto char_before(std::string_view s, std::size_t at) -> std::optional<char32_t> {
  if (at == 0) return std::nullopt;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. For the bytes C3 A9 and
  // `at` 2, i goes from 1 to 0 and the whole character is decoded.
  std::size_t i = at - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return platform::utf8::next(s, i);
}
auto char_at(std::string_view s, std::size_t at) -> std::optional<char32_t> {
  if (at >= s.size()) return std::nullopt;
  return platform::utf8::next(s, at);
}

bool all_word(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = platform::utf8::next(s, i);
    if (!c || !word_char(*c)) return false;
  }
  return true;
}

// Owns its names: the node list it was made from grows afterwards.
struct UniqueSymbols {
  // Names made of word characters alone, found by one lookup per word of the text. Names such as
  // `operator==` go to `other` and are searched for as substrings.
  std::unordered_map<std::string, std::uint32_t> plain;
  std::vector<std::pair<std::string, std::uint32_t>> other;
};

// Adds to `out` without clearing it, so one set can gather the symbols of several texts, each held
// once however often it is named.
void mentions_in(std::string_view text, const UniqueSymbols& u, std::set<std::uint32_t>& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    std::size_t j = i;
    auto c = platform::utf8::next(text, j);
    if (!c || !word_char(*c)) {
      i = j;
      continue;
    }
    std::size_t end = j;
    while (end < text.size()) {
      std::size_t k = end;
      auto d = platform::utf8::next(text, k);
      if (!d || !word_char(*d)) break;
      end = k;
    }
    if (auto it = u.plain.find(std::string(text.substr(start, end - start))); it != u.plain.end())
      out.insert(it->second);
    i = end;
  }
  for (const auto& [name, id] : u.other) {
    std::size_t at = 0;
    while ((at = text.find(name, at)) != std::string_view::npos) {
      auto before = char_before(text, at);
      auto after = char_at(text, at + name.size());
      // Both neighbours must be missing or non-word: `a::b` counts in `(a::b)` but not in `xa::b`.
      // One accepted place is enough, hence the break.
      if ((!before || !word_char(*before)) && (!after || !word_char(*after))) {
        out.insert(id);
        break;
      }
      // Needs a non-empty name, which graph() ensures by skipping empty labels; adding zero could
      // test the same place for ever.
      at += name.size();
    }
  }
}

}  // namespace

auto file_label(std::string_view path) -> std::string {
  std::string_view last;
  bool any = false;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    }
    i = j + 1;
  }
  // Empty and single-dot parts were passed over, so `src/./lib/` gives `lib`. `/` has no usable
  // part and `a/..` ends in a parent step, so both come back whole.
  if (!any || last == "..") return std::string(path);
  return std::string(last);
}

auto degrees(std::size_t nodes, const std::vector<Edge>& edges) -> std::vector<std::uint32_t> {
  std::vector<std::uint32_t> d(nodes, 0);
  for (const auto& e : edges) {
    ++d[e.from];
    ++d[e.to];
  }
  return d;
}

void keep_most_connected(Graph& g, std::size_t limit) {
  if (g.nodes.size() <= limit) return;
  auto deg = degrees(g.nodes.size(), g.edges);
  std::vector<std::uint32_t> order(g.nodes.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return deg[a] > deg[b]; });
  std::vector<bool> keep(g.nodes.size(), false);
  for (std::size_t i = 0; i < limit; ++i) keep[order[i]] = true;
  std::vector<std::uint32_t> new_id(g.nodes.size(), MAX_ID);
  std::vector<Node> nodes;
  // Walking ids upwards, not in sorted order, keeps the survivors in their former relative order:
  // if nodes 0, 2 and 5 stay, they become 0, 1 and 2.
  for (std::size_t i = 0; i < g.nodes.size(); ++i)
    if (keep[i]) {
      new_id[i] = id32(nodes.size());
      nodes.push_back(std::move(g.nodes[i]));
    }
  std::vector<Edge> edges;
  for (const auto& e : g.edges)
    if (keep[e.from] && keep[e.to]) edges.push_back({new_id[e.from], new_id[e.to], e.kind});
  g.nodes = std::move(nodes);
  g.edges = std::move(edges);
}

// Needs one label per node and degrees already set. Labels {5, 5, 9} give a tally of size 2 first
// seen at node 0 and one of size 1 first seen at node 2, hence ranks 0, 0 and 1.
void rank_communities(Graph& g, const std::vector<std::size_t>& labels) {
  struct Tally {
    std::size_t label;
    std::uint32_t size;
    std::uint32_t first;
    std::uint32_t rep;
  };
  std::vector<Tally> tallies;
  std::unordered_map<std::size_t, std::size_t> at;
  for (std::uint32_t i = 0; i < g.nodes.size(); ++i) {
    auto [it, fresh] = at.try_emplace(labels[i], tallies.size());
    if (fresh) {
      tallies.push_back({labels[i], 1, i, i});
      continue;
    }
    auto& t = tallies[it->second];
    ++t.size;
    if (g.nodes[i].degree > g.nodes[t.rep].degree) t.rep = i;
  }
  std::vector<std::size_t> order(tallies.size());
  std::iota(order.begin(), order.end(), 0);
  // No two communities share a first node, so this order has no ties.
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) {
    if (tallies[a].size != tallies[b].size) return tallies[a].size > tallies[b].size;
    return tallies[a].first < tallies[b].first;
  });
  std::unordered_map<std::size_t, std::uint32_t> rank;
  g.communities.clear();
  for (std::size_t r = 0; r < order.size(); ++r) {
    const auto& t = tallies[order[r]];
    rank[t.label] = id32(r);
    g.communities.push_back({g.nodes[t.rep].label, t.size});
  }
  for (std::size_t i = 0; i < g.nodes.size(); ++i) g.nodes[i].community = rank[labels[i]];
}

auto graph(const Map& map, const docs::Docs* docs, std::size_t node_limit) -> Graph {
  Graph g;
  auto counts = query::definition_counts(map.files);
  struct UniqueDef {
    std::uint32_t node;
    std::size_t file;
    SymbolKind kind;
  };
  // The keys view names owned by `map`, which does not change here; views into g.nodes could
  // dangle when that vector grows.
  std::unordered_map<std::string_view, UniqueDef> unique;
  std::vector<std::uint32_t> file_node(map.files.size());
  for (std::size_t fi = 0; fi < map.files.size(); ++fi) {
    const auto& f = map.files[fi];
    file_node[fi] = id32(g.nodes.size());
    g.nodes.push_back({.label = file_label(f.path), .path = f.path, .kind = {NodeKind::Tag::File}});
    for (const auto& s : f.symbols) {
      std::uint32_t id = id32(g.nodes.size());
      g.nodes.push_back({.label = s.name, .path = f.path, .line = s.line, .kind = {NodeKind::Tag::Symbol, s.kind}});
      g.edges.push_back({file_node[fi], id, EdgeKind::Defines});
      // A name defined more than once cannot be tied to one definition, so references to it make
      // no edge.
      if (counts[s.name] == 1) unique.emplace(s.name, UniqueDef{id, fi, s.kind});
    }
  }
  // Sorted and free of repeats: a file that uses a symbol five times gets one Uses edge, and its
  // edges come out by id.
  std::set<std::uint32_t> targets;
  for (std::size_t fi = 0; fi < map.files.size(); ++fi) {
    targets.clear();
    for (const auto& r : map.files[fi].refs) {
      auto it = unique.find(r.name);
      if (it == unique.end()) continue;
      // A member reference links only to a method, so `x.size` does not point at a free function
      // `size`.
      if (r.member && it->second.kind != SymbolKind::Method) continue;
      if (it->second.file == fi) continue;
      targets.insert(it->second.node);
    }
    for (auto id : targets) g.edges.push_back({file_node[fi], id, EdgeKind::Uses});
  }
  if (docs) {
    UniqueSymbols u;
    for (std::uint32_t id = 0; id < g.nodes.size(); ++id) {
      const auto& nd = g.nodes[id];
      if (nd.kind.tag != NodeKind::Tag::Symbol || nd.label.empty() || counts[nd.label] != 1) continue;
      if (all_word(nd.label)) u.plain[nd.label] = id;
      else u.other.emplace_back(nd.label, id);
    }
    std::set<std::uint32_t> mentioned;
    for (const auto& rec : docs->records) {
      const auto* done = std::get_if<docs::Done>(&rec.state);
      if (!done) continue;
      std::uint32_t doc_id = id32(g.nodes.size());
      g.nodes.push_back({.label = file_label(rec.path), .path = rec.path, .kind = {NodeKind::Tag::Doc}});
      // Concepts are pushed one after another behind their document, so concept k has id first +
      // k: with the document at 40, concept 2 is node 43. Adding other nodes in that loop would
      // misdirect the relations below.
      std::uint32_t first = id32(std::size_t(doc_id) + 1);
      for (const auto& c : done->concepts) {
        std::uint32_t cid = id32(g.nodes.size());
        g.nodes.push_back(
            {.label = c.name, .path = rec.path, .verified = c.verified, .kind = {NodeKind::Tag::Concept}});
        g.edges.push_back({doc_id, cid, EdgeKind::Contains});
        mentioned.clear();
        mentions_in(c.name, u, mentioned);
        mentions_in(c.quote, u, mentioned);
        for (auto id : mentioned) g.edges.push_back({cid, id, EdgeKind::Mentions});
      }
      // The first concept of a name wins, and a relation that names an unlisted concept yields no
      // edge.
      auto index_of = [&](const std::string& name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < done->concepts.size(); ++i)
          if (done->concepts[i].name == name) return i;
        return std::nullopt;
      };
      for (const auto& rel : done->relations) {
        auto a = index_of(rel.from), b = index_of(rel.to);
        if (a && b) g.edges.push_back({id32(first + *a), id32(first + *b), EdgeKind::Relates});
      }
    }
  }
  g.total_nodes = id32(g.nodes.size());
  keep_most_connected(g, node_limit);
  // Counted afresh after the cut, so a degree covers just the edges that are left.
  auto deg = degrees(g.nodes.size(), g.edges);
  for (std::size_t i = 0; i < g.nodes.size(); ++i) g.nodes[i].degree = deg[i];
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  pairs.reserve(g.edges.size());
  // Kinds are dropped but parallel edges stay separate, so two edges between the same nodes weigh
  // double in leiden().
  for (const auto& e : g.edges) pairs.emplace_back(e.from, e.to);
  rank_communities(g, leiden(g.nodes.size(), pairs));
  return g;
}

}  // namespace tarnwick_kb::graph
