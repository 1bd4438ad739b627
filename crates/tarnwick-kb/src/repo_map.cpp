#include <tarnwick_kb/repo_map.hpp>

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include <tarnwick_kb/query.hpp>
#include <tarnwick_kb/summary.hpp>

namespace tarnwick_kb::repo_map {

using namespace tarnwick_kb::model;

auto ranked_lines(const Map& map) -> std::vector<std::string> {
  auto stats = summary::RefStats::make(map.files);
  std::vector<std::size_t> order(map.files.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (stats.file_users[a] != stats.file_users[b]) return stats.file_users[a] > stats.file_users[b];
    return map.files[a].path < map.files[b].path;
  });
  auto users_of = [&](const std::string& name) -> std::size_t {
    auto it = stats.name_users.find(name);
    return it == stats.name_users.end() ? 0 : it->second;
  };
  std::vector<std::string> lines;
  std::vector<std::pair<std::size_t, const Symbol*>> syms;
  for (std::size_t fi : order) {
    const auto& f = map.files[fi];
    lines.push_back(fmt::format("{} (used by {})\n", query::clean(f.path), stats.file_users[fi]));
    syms.clear();
    for (const auto& s : f.symbols) syms.emplace_back(users_of(s.name), &s);
    std::stable_sort(syms.begin(), syms.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      if (a.second->name != b.second->name) return a.second->name < b.second->name;
      return a.second->line < b.second->line;
    });
    for (const auto& [n, s] : syms)
      lines.push_back(fmt::format("  {} ({}) :{} used by {}\n", query::clean(s->name), name_of(s->kind), s->line, n));
  }
  return lines;
}

auto repo_map(const Map& map, std::uint64_t budget) -> std::string {
  std::string out;
  for (const auto& line : ranked_lines(map)) {
    std::uint64_t bytes = out.size() + line.size();
    if ((bytes + 3) / 4 > budget) break;
    out += line;
  }
  return out;
}

}  // namespace tarnwick_kb::repo_map
