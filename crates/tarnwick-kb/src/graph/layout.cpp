// Fruchterman–Reingold layout: optimal distance 100, pushes only within 200
// (found through a grid of 200-wide cells), linear cooling from a tenth of
// the span. Every sum is formed in a fixed order in f64, compiled without
// contraction, so the picture is bit-identical on every run and machine.
#include <tarnwick_kb/graph/graph.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace tarnwick_kb::graph {

namespace {

// Floors rather than truncates, so -50 lands in cell -1 and not beside 50 in cell 0. NaN and
// values outside the 64-bit range are caught first, because converting them to an integer is
// undefined.
auto cell_of(double v) -> std::int64_t {
  double c = std::floor(v / 200.0);
  if (std::isnan(c)) return 0;
  if (c >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (c <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(c);
}

}  // namespace

auto SplitMix64::next() -> std::uint64_t {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

auto layout(const Graph& g, std::uint32_t iterations) -> std::vector<std::pair<float, float>> {
  std::size_t n = g.nodes.size();
  if (n == 0) return {};
  // Gives each node a 100 by 100 share of the square: 100 nodes make a span of 1000, with
  // coordinates from -500 to 500.
  double span = std::sqrt(double(n)) * 100.0;
  double half = span / 2.0;
  std::vector<double> x(n), y(n), dx(n), dy(n);
  SplitMix64 rng{LAYOUT_SEED};
  // Keeps the top 53 bits, which a double holds exactly, and scales them into [0, 1).
  auto draw = [&] { return double(rng.next() >> 11) * 0x1.0p-53; };
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = (draw() - 0.5) * span;
    y[i] = (draw() - 0.5) * span;
  }
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> grid;
  std::vector<std::pair<std::int64_t, std::int64_t>> cells(n);
  for (std::uint32_t s = 0; s < iterations; ++s) {
    // With a span of 1000 and 10 iterations the step limit falls from 100 to 10; it stays above
    // zero in the last round.
    double t = (1.0 - double(s) / double(iterations)) * span / 10.0;
    grid.clear();
    for (std::size_t i = 0; i < n; ++i) {
      cells[i] = {cell_of(x[i]), cell_of(y[i])};
      grid[cells[i]].push_back(i);
    }
    std::fill(dx.begin(), dx.end(), 0.0);
    std::fill(dy.begin(), dy.end(), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      auto [cx, cy] = cells[i];
      // A cell is as wide as the push radius, so a node within 200 lies in this cell or one of its
      // eight neighbours.
      for (int ox = -1; ox <= 1; ++ox)
        for (int oy = -1; oy <= 1; ++oy) {
          std::int64_t nx, ny;
          if (__builtin_add_overflow(cx, std::int64_t(ox), &nx) || __builtin_add_overflow(cy, std::int64_t(oy), &ny))
            continue;
          auto it = grid.find({nx, ny});
          if (it == grid.end()) continue;
          for (std::size_t j : it->second) {
            if (j == i) continue;
            double vx = x[i] - x[j], vy = y[i] - y[j];
            double d = std::sqrt(vx * vx + vy * vy);
            // Coincident nodes have no direction to part in, so the lower id is pushed left and
            // the higher one right.
            if (d < 1e-6) {
              d = 0.01;
              vx = i < j ? -0.01 : 0.01;
              vy = 0.0;
            }
            if (d < 200.0) {
              // The push is 100²/d and the pull along an edge d²/100; both are 100 at distance
              // 100, where a lone linked pair balances.
              double f = 10000.0 / d;
              dx[i] += (vx / d) * f;
              dy[i] += (vy / d) * f;
            }
          }
        }
    }
    for (const auto& e : g.edges) {
      std::size_t a = e.from, b = e.to;
      double vx = x[a] - x[b], vy = y[a] - y[b];
      double d = std::sqrt(vx * vx + vy * vy);
      // Also skips self-edges, whose zero length would divide by zero.
      if (d < 1e-6) continue;
      double f = d * d / 100.0;
      double fx = (vx / d) * f, fy = (vy / d) * f;
      dx[a] -= fx;
      dy[a] -= fy;
      dx[b] += fx;
      dy[b] += fy;
    }
    for (std::size_t i = 0; i < n; ++i) {
      double L = std::sqrt(dx[i] * dx[i] + dy[i] * dy[i]);
      // Written as a negation so that NaN is skipped too; the node then stays where it is.
      if (!(L >= 1e-9) || !std::isfinite(L)) continue;
      double step = std::min(L, t);
      x[i] = std::clamp(x[i] + (dx[i] / L) * step, -half, half);
      y[i] = std::clamp(y[i] + (dy[i] / L) * step, -half, half);
    }
  }
  std::vector<std::pair<float, float>> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = {float(x[i]), float(y[i])};
  return out;
}

}  // namespace tarnwick_kb::graph
