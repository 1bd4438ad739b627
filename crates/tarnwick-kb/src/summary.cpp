/*
 * Counts how many other files refer to each file and to each uniquely defined name, and renders a
 * map as Markdown. RefStats::make does the counting; summary_body hands its result to
 * write_top_files and write_top_symbols, which sort and print without counting again. The stats
 * hold views and pointers into the map's records, so they must be used with the same map they were
 * made from, unchanged in between. Paths, symbol names, the title and the build time pass through
 * clean on their way into the text.
 */
#include <tarnwick_kb/summary.hpp>

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include <tarnwick_kb/query.hpp>

namespace tarnwick_kb::summary {

using namespace tarnwick_kb::model;
using query::clean;

auto RefStats::make(std::span<const FileRecord> files) -> RefStats {
  RefStats st;
  // One pass over the symbols: every name goes in once, and the names met a
  // second time are taken out again at the end.
  std::size_t symbols = 0;
  for (const auto& f : files) symbols += f.symbols.size();
  // The symbol count is an upper bound on the distinct names, so the inserts below never rehash.
  st.unique_defs.reserve(symbols);
  std::vector<std::string_view> repeated;
  for (std::size_t fi = 0; fi < files.size(); ++fi)
    for (const auto& s : files[fi].symbols)
      if (!st.unique_defs.try_emplace(s.name, std::pair{fi, &s}).second) repeated.push_back(s.name);
  // Erasing has to wait for the end of the scan: if a name defined three times were removed at its
  // second sighting, the third would enter it again as unique.
  for (std::string_view name : repeated) st.unique_defs.erase(name);
  // Sized before the early return because write_top_files reads an entry for every file, even when
  // no name is unique.
  st.file_users.assign(files.size(), 0);
  if (st.unique_defs.empty()) return st;
  std::unordered_set<std::string_view> names;
  std::vector<std::size_t> targets;
  for (std::size_t f = 0; f < files.size(); ++f) {
    names.clear();
    targets.clear();
    for (const auto& r : files[f].refs) {
      auto it = st.unique_defs.find(r.name);
      if (it == st.unique_defs.end()) continue;
      // Tested before the name is marked as seen, so a skipped member reference does not hide a
      // later plain reference to the same name in this file.
      if (r.member && it->second.second->kind != SymbolKind::Method) continue;
      if (!names.insert(it->first).second) continue;
      std::size_t d = it->second.first;
      if (d == f) continue;
      ++st.name_users[it->first];
      targets.push_back(d);
    }
    // A file that uses three names from file 2 and one from file 0 has targets {2, 2, 2, 0}.
    // Reduced to {0, 2}, it adds one user to each file, although each of the four names got its
    // own user above.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    for (auto d : targets) ++st.file_users[d];
  }
  return st;
}

auto files_word(std::size_t n) -> std::string { return n == 1 ? "1 file" : fmt::format("{} files", n); }

void write_top_files(std::string& out, const Map& map, const RefStats& stats) {
  std::vector<std::size_t> used;
  for (std::size_t i = 0; i < map.files.size(); ++i)
    if (stats.file_users[i] > 0) used.push_back(i);
  std::sort(used.begin(), used.end(), [&](std::size_t a, std::size_t b) {
    if (stats.file_users[a] != stats.file_users[b]) return stats.file_users[a] > stats.file_users[b];
    return map.files[a].path < map.files[b].path;
  });
  if (used.empty()) out += "None.\n";
  for (std::size_t r = 0; r < used.size() && r < 10; ++r)
    out += fmt::format("{}. `{}` - used by {}\n", r + 1, clean(map.files[used[r]].path),
                       files_word(stats.file_users[used[r]]));
}

void write_top_symbols(std::string& out, const Map& map, const RefStats& stats) {
  std::vector<std::pair<std::string_view, std::size_t>> names(stats.name_users.begin(), stats.name_users.end());
  // The pairs come from a hash map in no fixed order; breaking ties by name, which is unique here,
  // makes the output repeatable.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  if (names.empty()) out += "None.\n";
  for (std::size_t r = 0; r < names.size() && r < 10; ++r) {
    // The lookup cannot fail, since make counts users only for names it found in unique_defs.
    const auto& [fi, sym] = stats.unique_defs.at(names[r].first);
    out += fmt::format("{}. `{}` ({}, {}:{}) - used by {}\n", r + 1, clean(sym->name), name_of(sym->kind),
                       clean(map.files[fi].path), sym->line, files_word(names[r].second));
  }
}

auto summary(const Map& map, std::string_view title) -> std::string {
  return summary_head(map, title) + summary_body(map);
}

auto summary_head(const Map& map, std::string_view title) -> std::string {
  return fmt::format("# Knowledge base: {}\n\nMap built at {}.\n\n", clean(title), clean(map.built_at));
}

auto summary_body(const Map& map) -> std::string {
  std::string out = "## Files and symbols\n\n| Language | Files | Symbols |\n|---|---|---|\n";
  std::size_t total_symbols = 0;
  for (Lang l : ALL_LANGS) {
    std::size_t files = 0, symbols = 0;
    for (const auto& f : map.files)
      if (f.lang == l) {
        ++files;
        symbols += f.symbols.size();
      }
    if (files == 0) continue;
    total_symbols += symbols;
    out += fmt::format("| {} | {} | {} |\n", name_of(l), files, symbols);
  }
  out += fmt::format("\nTotal: {} files, {} symbols.\n\n", map.files.size(), total_symbols);
  auto stats = RefStats::make(map.files);
  out += "## Most referenced files\n\nCounted by the other files that use a symbol with a single definition.\n\n";
  write_top_files(out, map, stats);
  out += "\n## Most referenced symbols\n\nOnly names with a single definition; other names are ambiguous.\n\n";
  write_top_symbols(out, map, stats);
  out += fmt::format("\n## Skipped\n\n- too_large: {} (files over 1 MiB)\n- unsupported: {}\n- parse_error: {}\n",
                     map.skipped.too_large, map.skipped.unsupported, map.skipped.parse_error);
  out += map.truncated ? "- truncated: yes (the file limit was reached; the map is incomplete)\n"
                       : "- truncated: no\n";
  return out;
}

}  // namespace tarnwick_kb::summary
