/*
 * Turns a map into text lines, one for each file followed by one for each of its symbols, with the
 * highest user counts first. A single walk builds and orders the lines, and a callback answers
 * after each one whether to go on. The full listing accepts every line, the budgeted text stops
 * the walk early, and so the second is a prefix of the first.
 */
#include <tarnwick_kb/repo_map.hpp>

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include <tarnwick_kb/query.hpp>
#include <tarnwick_kb/summary.hpp>

namespace tarnwick_kb::repo_map {

using namespace tarnwick_kb::model;

namespace {

// Walks the ranked lines in order and hands each to `take`, which answers
// whether to go on; the file ranking is computed once, each file's symbol
// order only when the walk reaches it.
template <class Take>
void walk_ranked(const Map& map, Take&& take) {
  auto stats = summary::RefStats::make(map.files);
  std::vector<std::size_t> order(map.files.size());
  std::iota(order.begin(), order.end(), 0);
  // Equal counts fall back to the path, so the order does not hang on how the map lists its files.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (stats.file_users[a] != stats.file_users[b]) return stats.file_users[a] > stats.file_users[b];
    return map.files[a].path < map.files[b].path;
  });
  // Counts go by name alone: symbols that share a name share a count, and an unlisted name counts
  // as 0.
  auto users_of = [&](const std::string& name) -> std::size_t {
    auto it = stats.name_users.find(name);
    return it == stats.name_users.end() ? 0 : it->second;
  };
  std::vector<std::pair<std::size_t, const Symbol*>> syms;
  for (std::size_t fi : order) {
    const auto& f = map.files[fi];
    if (!take(fmt::format("{} (used by {})\n", query::clean(f.path), stats.file_users[fi]))) return;
    syms.clear();
    for (const auto& s : f.symbols) syms.emplace_back(users_of(s.name), &s);
    std::stable_sort(syms.begin(), syms.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      if (a.second->name != b.second->name) return a.second->name < b.second->name;
      return a.second->line < b.second->line;
    });
    for (const auto& [n, s] : syms)
      if (!take(fmt::format("  {} ({}) :{} used by {}\n", query::clean(s->name), name_of(s->kind), s->line, n))) return;
  }
}

}  // namespace

auto ranked_lines(const Map& map) -> std::vector<std::string> {
  std::vector<std::string> lines;
  walk_ranked(map, [&](std::string line) {
    lines.push_back(std::move(line));
    return true;
  });
  return lines;
}

auto repo_map(const Map& map, std::uint64_t budget) -> std::string {
  std::string out;
  walk_ranked(map, [&](const std::string& line) {
    std::uint64_t bytes = out.size() + line.size();
    // Rounds up: with a budget of 10, 40 bytes give 10 and fit, 41 give 11 and end the walk, even
    // if a later line were shorter.
    if ((bytes + 3) / 4 > budget) return false;
    out += line;
    return true;
  });
  return out;
}

}  // namespace tarnwick_kb::repo_map
