// Deterministic Leiden: local moving, greedy refinement and aggregation with
// signed 64-bit gains, nodes visited in index order, no random choice.
#include <tarnwick_kb/graph/graph.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <unordered_map>

namespace tarnwick_kb::graph {

namespace {

// A node of the current, possibly merged, graph. `adj` leaves out edges inside a node while `k`
// still counts both their ends, so k can exceed the sum of the neighbour weights.
struct Net {
  std::vector<std::vector<std::pair<std::size_t, std::int64_t>>> adj;
  std::vector<std::int64_t> k;
};

// Sums of weights per community of a node's neighbours, in the order met.
struct Tally {
  std::vector<std::int64_t> weight;
  std::vector<std::size_t> noted;
  explicit Tally(std::size_t n) : weight(n, 0) {}
  void add(std::size_t c, std::int64_t w) {
    if (weight[c] == 0) noted.push_back(c);
    weight[c] += w;
  }
  void clear() {
    for (auto c : noted) weight[c] = 0;
    noted.clear();
  }
};

// Moves each queued node to the neighbouring community with the best gain until the queue is
// empty. W is the sum of all k; multiplying by it keeps the modularity gain in integers. For two
// nodes joined by one edge, W is 2 and each k is 1: staying alone scores 0, joining scores 1 * 2 -
// 1 * 1 = 1, so they join.
void local_moving(const Net& net, std::int64_t W, std::vector<std::size_t>& community) {
  std::size_t n = net.k.size();
  std::vector<std::int64_t> tot(n, 0);
  std::vector<std::size_t> count(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    tot[community[i]] += net.k[i];
    ++count[community[i]];
  }
  // Unused community ids, pushed from high to low so that the lowest is taken first.
  std::vector<std::size_t> empty;
  for (std::size_t c = n; c-- > 0;)
    if (count[c] == 0) empty.push_back(c);
  std::deque<std::size_t> queue;
  std::vector<bool> queued(n, true);
  for (std::size_t i = 0; i < n; ++i) queue.push_back(i);
  Tally tally(n);
  std::vector<bool> seen(n, false);
  while (!queue.empty()) {
    std::size_t h = queue.front();
    queue.pop_front();
    queued[h] = false;
    std::size_t o = community[h];
    // The node leaves its community before the gains are computed, so staying is scored by the
    // same formula as moving.
    tot[o] -= net.k[h];
    --count[o];
    // Weights are at least 1, so a noted community has a positive sum; `seen`
    // keeps the order of first meeting even so.
    std::vector<std::size_t> order;
    for (auto [v, w] : net.adj[h]) {
      std::size_t c = community[v];
      if (!seen[c]) {
        seen[c] = true;
        order.push_back(c);
      }
      tally.weight[c] += w;
    }
    std::int64_t best = tally.weight[o] * W - net.k[h] * tot[o];
    std::size_t choice = o;
    for (auto c : order) {
      std::int64_t gain = tally.weight[c] * W - net.k[h] * tot[c];
      // Strictly greater: a tie leaves the node where it is, or with the community met first,
      // which prevents moves that gain nothing.
      if (gain > best) {
        best = gain;
        choice = c;
      }
    }
    for (auto c : order) {
      seen[c] = false;
      tally.weight[c] = 0;
    }
    // Being alone scores 0, so a negative best calls for a fresh community. It also means others
    // remain in the old one, so n nodes fill fewer than n ids and `empty` has an entry.
    if (best < 0) {
      choice = empty.back();
      empty.pop_back();
    }
    tot[choice] += net.k[h];
    ++count[choice];
    community[h] = choice;
    if (choice != o) {
      if (count[o] == 0) empty.push_back(o);
      // The move may have changed what is best for neighbours outside the new community, so they
      // are looked at again.
      for (auto [v, w] : net.adj[h])
        if (community[v] != choice && !queued[v]) {
          queued[v] = true;
          queue.push_back(v);
        }
    }
  }
}

// Starts with every node alone and merges along edges inside one community only, so a refined
// group never spans two communities. `ext` holds a group's edge weight to the rest of its
// community.
auto refine(const Net& net, std::int64_t W, const std::vector<std::size_t>& community) -> std::vector<std::size_t> {
  std::size_t n = net.k.size();
  std::vector<std::int64_t> s_tot(n, 0);
  for (std::size_t i = 0; i < n; ++i) s_tot[community[i]] += net.k[i];
  std::vector<std::size_t> refined(n), rcount(n, 1);
  std::vector<std::int64_t> rweight(net.k), ext(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    refined[i] = i;
    for (auto [u, w] : net.adj[i])
      if (community[u] == community[i]) ext[i] += w;
  }
  std::vector<std::int64_t> wt(n, 0);
  std::vector<bool> seen(n, false);
  std::vector<std::size_t> order;
  for (std::size_t v = 0; v < n; ++v) {
    // A node that others have joined must stay, or it would leave its group behind.
    if (rcount[refined[v]] > 1) continue;
    std::size_t S = community[v];
    std::int64_t K = s_tot[S];
    std::int64_t kv = net.k[v];
    // Only nodes tied well enough to the rest of their community may merge. For a triangle linked
    // by one edge to another, W is 14 and K is 7; a corner with kv 2 and ext 2 compares 28 with 10
    // and passes.
    if (ext[v] * W < kv * (K - kv)) continue;
    order.clear();
    for (auto [u, w] : net.adj[v]) {
      if (community[u] != S) continue;
      std::size_t t = refined[u];
      if (!seen[t]) {
        seen[t] = true;
        order.push_back(t);
      }
      wt[t] += w;
    }
    bool taken = false;
    std::size_t best_t = 0;
    std::int64_t best_gain = 0;
    for (auto t : order) {
      std::int64_t a = rweight[t];
      if (ext[t] * W < (K - a) * a) continue;
      std::int64_t gain = wt[t] * W - a * kv;
      if (gain > 0 && (!taken || gain > best_gain)) {
        taken = true;
        best_t = t;
        best_gain = gain;
      }
    }
    // Read before the loop below resets `wt`.
    std::int64_t w_vt = taken ? wt[best_t] : 0;
    for (auto t : order) {
      seen[t] = false;
      wt[t] = 0;
    }
    if (!taken) continue;
    refined[v] = best_t;
    ++rcount[best_t];
    rcount[v] = 0;
    rweight[best_t] += kv;
    // The edges between v and the group become internal but were counted in both ext values, hence
    // twice: 4 + 3 - 2 * 2 = 3.
    ext[best_t] += ext[v] - 2 * w_vt;
  }
  return refined;
}

}  // namespace

// The map's size before insertion is the next free number: {7, 3, 7} becomes {0, 1, 0}.
auto renumber(const std::vector<std::size_t>& values) -> std::vector<std::size_t> {
  std::unordered_map<std::size_t, std::size_t> first;
  std::vector<std::size_t> out;
  out.reserve(values.size());
  for (auto v : values) out.push_back(first.try_emplace(v, first.size()).first->second);
  return out;
}

auto leiden(std::size_t N, const std::vector<std::pair<std::size_t, std::size_t>>& edges) -> std::vector<std::size_t> {
  if (N == 0) return {};
  Net net;
  net.adj.resize(N);
  net.k.assign(N, 0);
  for (auto [u, v] : edges) {
    ++net.k[u];
    ++net.k[v];
    if (u != v) {
      net.adj[u].emplace_back(v, 1);
      net.adj[v].emplace_back(u, 1);
    }
  }
  // Twice the number of edges. It holds for the merged nets as well, since merging only adds up k.
  std::int64_t W = 0;
  for (auto k : net.k) W += k;
  std::vector<std::size_t> community(N), node_map(N);
  for (std::size_t i = 0; i < N; ++i) community[i] = node_map[i] = i;
  for (;;) {
    std::size_t n = net.k.size();
    local_moving(net, W, community);
    auto r = renumber(refine(net, W, community));
    std::size_t m = 0;
    for (auto x : r) m = std::max(m, x + 1);
    // Stops once refinement merges nothing; otherwise the net shrinks, so the loop ends.
    if (m == n) break;
    Net next;
    next.adj.resize(m);
    next.k.assign(m, 0);
    for (std::size_t i = 0; i < n; ++i) next.k[r[i]] += net.k[i];
    std::map<std::pair<std::size_t, std::size_t>, std::int64_t> pairs;
    for (std::size_t i = 0; i < n; ++i)
      for (auto [u, w] : net.adj[i])
        if (r[i] != r[u]) pairs[{r[i], r[u]}] += w;
    for (const auto& [ab, w] : pairs) next.adj[ab.first].emplace_back(ab.second, w);
    std::vector<std::size_t> comm(m, 0);
    // Members of a refined group share a community, so it does not matter which one writes last.
    // Renumbering brings the ids below m, the size of the arrays they index next.
    for (std::size_t i = 0; i < n; ++i) comm[r[i]] = community[i];
    community = renumber(comm);
    for (auto& x : node_map) x = r[x];
    net = std::move(next);
  }
  // Final split into connected pieces over the input edges.
  std::vector<std::vector<std::size_t>> nbrs(N);
  for (auto [u, v] : edges) {
    nbrs[u].push_back(v);
    nbrs[v].push_back(u);
  }
  std::vector<std::size_t> comm(N);
  // The loop ends before remapping, so `node_map` and `community` still speak of the same net.
  for (std::size_t x = 0; x < N; ++x) comm[x] = community[node_map[x]];
  constexpr std::size_t NONE = SIZE_MAX;
  std::vector<std::size_t> label(N, NONE), stack;
  std::size_t next_label = 0;
  for (std::size_t x = 0; x < N; ++x) {
    if (label[x] != NONE) continue;
    // Start nodes are tried in ascending order, which gives labels in order of lowest node.
    label[x] = next_label;
    stack.assign(1, x);
    while (!stack.empty()) {
      std::size_t y = stack.back();
      stack.pop_back();
      for (auto z : nbrs[y])
        if (label[z] == NONE && comm[z] == comm[x]) {
          label[z] = next_label;
          stack.push_back(z);
        }
    }
    ++next_label;
  }
  return label;
}

}  // namespace tarnwick_kb::graph
