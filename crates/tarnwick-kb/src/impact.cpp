/*
 * Turns changed line ranges into touched symbols in two passes. The first collects them in an
 * ordered map whose key gives the output order; the second looks up users for names with a single
 * definition and builds the results. Keys and name tables hold views into `map`, which must stay
 * unchanged during the call.
 */
#include <tarnwick_kb/impact.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include <tarnwick_kb/query.hpp>

namespace tarnwick_kb::impact {

using namespace tarnwick_kb::model;

namespace {

// A path compared component by component, so "a//b" and "a/b/" name "a/b".
auto normal_key(const std::string& path) -> std::string {
  std::string out;
  for (const auto& part : std::filesystem::path(path)) {
    const std::string& s = part.native();
    if (s.empty()) continue;
    if (s == "/") {
      out += '/';
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += s;
  }
  return out;
}

}  // namespace

auto impact(const Map& map, const std::vector<Changed>& changes) -> std::vector<Touched> {
  std::map<std::string, std::size_t> by_path;
  // When two paths normalise to the same key, `emplace` keeps the first file's index.
  for (std::size_t i = 0; i < map.files.size(); ++i) by_path.emplace(normal_key(map.files[i].path), i);
  // (file path, line, position) → file index
  std::map<std::tuple<std::string_view, std::uint32_t, std::size_t>, std::size_t> touched;
  for (const auto& c : changes) {
    auto it = by_path.find(normal_key(c.path));
    if (it == by_path.end()) continue;
    const auto& f = map.files[it->second];
    for (std::size_t k = 0; k < f.symbols.size(); ++k) {
      const auto& s = f.symbols[k];
      for (auto [first, last] : c.line_ranges)
        if (s.line <= last && s.end_line >= first) {
          touched.emplace(std::tuple{std::string_view(f.path), s.line, k}, it->second);
          break;
        }
    }
  }
  auto counts = query::definition_counts(map.files);
  std::unordered_map<std::string_view, SymbolKind> wanted;
  for (const auto& [key, fi] : touched) {
    const auto& s = map.files[fi].symbols[std::get<2>(key)];
    if (counts[s.name] == 1) wanted[s.name] = s.kind;
  }
  auto users = query::files_referencing(map.files, wanted);
  std::vector<Touched> out;
  for (const auto& [key, fi] : touched) {
    const auto& f = map.files[fi];
    const auto& s = f.symbols[std::get<2>(key)];
    Touched t{.symbol = s, .path = f.path};
    if (counts[s.name] == 1) {
      // A unique name without users still gets a list, an empty one, so it stays distinct from an
      // ambiguous name.
      std::vector<std::string> paths;
      if (auto u = users.find(s.name); u != users.end())
        for (auto p : u->second)
          if (p != f.path) paths.emplace_back(p);
      t.user_paths = std::move(paths);
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace tarnwick_kb::impact
