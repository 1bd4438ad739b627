/*
 * Answers a name query by ranking the symbols that match, cutting the list to ten and only then
 * looking up who uses them. Users are resolved by name alone, so a name with several definitions
 * is reported as ambiguous. Intermediate tables hold views and pointers into the map, which must
 * stay unchanged meanwhile; the result owns its strings.
 */
#include <tarnwick_kb/query.hpp>

#include <algorithm>

#include <fmt/format.h>

#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick_kb::query {

using namespace tarnwick_kb::model;

namespace {

// One match, pointing into the map. A lower rank is better: 0 exact, 1 prefix, 2 substring.
struct Candidate {
  int rank;
  const std::string* path;
  const Symbol* symbol;
};

}  // namespace

auto clean(std::string_view text) -> std::string {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    auto cp = platform::utf8::next(text, i);
    // Only decoded control characters are skipped; bytes that do not decode are copied as they
    // stand.
    if (cp && (*cp <= 0x1f || (*cp >= 0x7f && *cp <= 0x9f))) continue;
    out.append(text.substr(start, i - start));
  }
  return out;
}

// The keys are views of the symbols' names, so the table must not outlive `files`.
auto definition_counts(std::span<const FileRecord> files) -> std::unordered_map<std::string_view, std::size_t> {
  std::unordered_map<std::string_view, std::size_t> counts;
  for (const auto& f : files)
    for (const auto& s : f.symbols) ++counts[s.name];
  return counts;
}

// The returned keys view the same text as the keys of `wanted`, and the paths view `files`; both
// must outlive the result. The set lists a file once however often it uses the name, and sorts
// paths by bytes. A wanted name without users has no entry.
auto files_referencing(std::span<const FileRecord> files,
                       const std::unordered_map<std::string_view, SymbolKind>& wanted)
    -> std::unordered_map<std::string_view, std::set<std::string_view>> {
  std::unordered_map<std::string_view, std::set<std::string_view>> out;
  if (wanted.empty()) return out;
  for (const auto& f : files)
    for (const auto& r : f.refs) {
      auto it = wanted.find(r.name);
      if (it == wanted.end()) continue;
      // For a function `open`, `x.open` does not count but a plain `open` does. For a method both
      // count.
      if (r.member && it->second != SymbolKind::Method) continue;
      out[it->first].insert(f.path);
    }
  return out;
}

auto query(const Map& map, std::string_view name) -> QueryResult {
  std::string wanted = platform::text::lower(tarnwick_core::agent_text::trim(name));
  QueryResult result;
  // An empty string is a prefix of every name, so without this return a blank query would match
  // the whole map.
  if (wanted.empty()) return result;
  std::vector<Candidate> cands;
  for (const auto& f : map.files)
    for (const auto& s : f.symbols) {
      std::string lowered = platform::text::lower(s.name);
      // For "map", the name "Map" ranks 0, "map_file" 1 and "remap" 2.
      int rank = lowered == wanted                        ? 0
                 : lowered.starts_with(wanted)           ? 1
                 : lowered.find(wanted) != std::string::npos ? 2
                                                              : -1;
      if (rank >= 0) cands.push_back({rank, &f.path, &s});
    }
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.symbol->name != b.symbol->name) return a.symbol->name < b.symbol->name;
    if (*a.path != *b.path) return *a.path < *b.path;
    return a.symbol->line < b.symbol->line;
  });
  // Cutting before users are resolved limits that search to at most ten names. With 13 matches,
  // `more` is 3.
  if (cands.size() > 10) {
    result.more = cands.size() - 10;
    cands.resize(10);
  }
  // Counted over the whole map and by exact spelling: a second definition makes a name ambiguous
  // even when it was cut from the list, while "Map" and "map" stay separate names.
  auto counts = definition_counts(map.files);
  std::unordered_map<std::string_view, SymbolKind> want;
  for (const auto& c : cands)
    if (counts[c.symbol->name] == 1) want[c.symbol->name] = c.symbol->kind;
  auto users = files_referencing(map.files, want);
  for (const auto& c : cands) {
    Definition d{.name = c.symbol->name,
                 .parent = c.symbol->parent,
                 .line = c.symbol->line,
                 .end_line = c.symbol->end_line,
                 .kind = c.symbol->kind,
                 .file = *c.path};
    std::size_t n = counts[c.symbol->name];
    if (n >= 2) {
      d.users = Ambiguous{n};
    } else {
      Files fl;
      if (auto it = users.find(c.symbol->name); it != users.end())
        for (auto p : it->second) {
          // The defining file is passed over before the cap, so it is in neither the list nor
          // `more`: 14 using files including this one give 10 listed and 3 more.
          if (p == *c.path) continue;
          if (fl.files.size() < 10) fl.files.emplace_back(p);
          else ++fl.more;
        }
      d.users = std::move(fl);
    }
    result.definitions.push_back(std::move(d));
  }
  return result;
}

// Names and paths go through `clean`, so a line feed inside one cannot break the line layout.
auto render_query(const QueryResult& result) -> std::string {
  if (result.definitions.empty()) return "No symbol matches this name in the map.\n";
  std::string out;
  for (const auto& d : result.definitions) {
    out += fmt::format("{} ({}) {}:{}", clean(d.name), name_of(d.kind), clean(d.file), d.line);
    if (d.parent) out += fmt::format(" in {}", clean(*d.parent));
    out += '\n';
    if (const auto* a = std::get_if<Ambiguous>(&d.users)) {
      out += fmt::format("  ambiguous: {} definitions share this name; users are not resolved\n", a->count);
    } else {
      const auto& f = std::get<Files>(d.users);
      if (f.files.empty()) {
        out += "  used by: no other file\n";
      } else {
        std::string joined;
        for (std::size_t i = 0; i < f.files.size(); ++i) joined += (i ? ", " : "") + clean(f.files[i]);
        out += fmt::format("  used by: {}{}\n", joined, f.more ? fmt::format(" (+{} more)", f.more) : "");
      }
    }
  }
  if (result.more > 0)
    out += fmt::format("... and {} more symbols; use a longer name to narrow the match.\n", result.more);
  return out;
}

}  // namespace tarnwick_kb::query
