/*
 * Condenses a map into a few figures by counting files per language and ranking the names in the
 * reference statistics. The results copy their strings, so they outlive both the map and the
 * temporary statistics.
 */
#include <tarnwick_kb/overview.hpp>

#include <algorithm>

namespace tarnwick_kb::overview {

using namespace tarnwick_kb::model;

namespace {
auto clamp32(std::size_t n) -> std::uint32_t { return n > 0xffffffffu ? 0xffffffffu : std::uint32_t(n); }
}  // namespace

auto langs(const Map& map) -> std::vector<std::pair<Lang, std::uint32_t>> {
  std::vector<std::pair<Lang, std::uint32_t>> out;
  for (Lang l : ALL_LANGS) {
    std::size_t n = std::count_if(map.files.begin(), map.files.end(), [&](const FileRecord& f) { return f.lang == l; });
    if (n > 0) out.emplace_back(l, clamp32(n));
  }
  // Stability keeps equal counts in the order of `ALL_LANGS`: 2 TypeScript, 5 Python and 2 Rust
  // files give Python, Rust, TypeScript.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

// `stats` must come from this same map, because its file indexes are used on `map.files`. Each
// name in `name_users` needs an entry in `unique_defs`, or `at` throws.
auto top_symbols(const Map& map, const summary::RefStats& stats) -> std::vector<TopSymbol> {
  std::vector<std::pair<std::string_view, std::size_t>> names(stats.name_users.begin(), stats.name_users.end());
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  std::vector<TopSymbol> out;
  for (std::size_t i = 0; i < names.size() && i < 15; ++i) {
    const auto& [fi, sym] = stats.unique_defs.at(names[i].first);
    out.push_back({sym->name, map.files[fi].path, sym->line, clamp32(names[i].second), sym->kind});
  }
  return out;
}

auto overview(const Map& map) -> Overview {
  Overview o;
  std::size_t symbols = 0;
  for (const auto& f : map.files) symbols += f.symbols.size();
  o.files = clamp32(map.files.size());
  o.symbols = clamp32(symbols);
  o.langs = langs(map);
  o.top_symbols = top_symbols(map, summary::RefStats::make(map.files));
  return o;
}

}  // namespace tarnwick_kb::overview
