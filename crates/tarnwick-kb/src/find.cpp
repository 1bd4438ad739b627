/*
 * Searches agent memory, notes and document concepts for a term, renders the hits as text lines,
 * and separately picks out the mapped files that a piece of text mentions. `find` lowers the term
 * once, gathers hits source by source and passes each batch through `take_capped`, which fills the
 * shared result. `render_find` turns that result into labelled lines, with `one_line` keeping
 * stored text from breaking them. `map_files_in` stands apart: it cuts text into tokens and looks
 * them up as paths or symbol names.
 */
#include <tarnwick_kb/find.hpp>

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

extern "C" {
#include <utf8proc.h>
}

namespace tarnwick_kb::find {

using namespace tarnwick_kb::model;
using platform::text::lower;

namespace {

// Only the field is lowered here, so `term` must arrive in lower case, as `find` passes it.
bool contains(std::string_view field, std::string_view term) { return lower(field).find(term) != std::string::npos; }

// The cap applies per call, hence per source: of 13 hits the first ten are kept and `more` rises
// by 3. Callers must order their hits beforehand, as the tail is what gets cut.
auto take_capped(std::vector<FindHit>&& from, FindResult& out) -> void {
  if (from.size() > 10) {
    out.more += from.size() - 10;
    from.resize(10);
  }
  for (auto& h : from) out.hits.push_back(std::move(h));
}

// The four punctuation marks keep paths and dotted names in one token. Characters outside the
// listed categories, such as spaces and combining marks, end it.
bool token_char(char32_t c) {
  if (c == '_' || c == '.' || c == '-' || c == '/') return true;
  auto cat = utf8proc_category(utf8proc_int32_t(c));
  switch (cat) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

auto char_count(std::string_view s) -> std::size_t {
  std::size_t n = 0, i = 0;
  while (i < s.size()) {
    platform::utf8::next(s, i);
    ++n;
  }
  return n;
}

}  // namespace

auto one_line(std::string_view text) -> std::string {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    auto cp = platform::utf8::next(text, i);
    // Each control character becomes its own space, so a CR LF pair gives two. Bytes that do not
    // decode are copied unchanged.
    if (cp && (*cp <= 0x1f || (*cp >= 0x7f && *cp <= 0x9f))) out += ' ';
    else out.append(text.substr(start, i - start));
  }
  return out;
}

auto utc_date(std::int64_t at) -> std::string {
  // Days from the civil calendar (proleptic Gregorian), counting down before 1970.
  std::int64_t days = at / 86400;
  // Division truncates toward zero, so a negative time with a remainder needs one day less: -1
  // gives day 0, corrected to -1, which is 1969-12-31.
  if (at % 86400 < 0) --days;
  // Counts days from 1 March of year 0, which puts the leap day at the end of a year. An era is
  // 400 years or 146097 days; the shift for negative `z` makes the division round down.
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so January and February are 10 and 11 and belong to the next
  // calendar year. For `at` 0, `doe` is 135080, `yoe` 369, `doy` 306 and `mp` 10: day 1, month 1,
  // and 1969 is raised to 1970.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

auto memory_hits(std::string_view term, const std::vector<memory::Entry>& facts, bool global) -> std::vector<FindHit> {
  std::vector<const memory::Entry*> kept;
  for (const auto& f : facts)
    if (contains(f.text, term)) kept.push_back(&f);
  // Newest first, so that the cap in `take_capped` drops the oldest; facts of equal time keep
  // their given order.
  std::stable_sort(kept.begin(), kept.end(), [](auto* a, auto* b) { return a->at > b->at; });
  std::vector<FindHit> out;
  for (auto* f : kept) out.push_back({f->text, MemorySource{f->session, f->project_id, f->at, global}});
  return out;
}

auto note_hits(std::string_view term, std::string_view notes) -> std::vector<FindHit> {
  std::vector<FindHit> out;
  std::size_t number = 0;
  while (!notes.empty()) {
    auto nl = notes.find('\n');
    std::string_view line = notes.substr(0, nl);
    notes = nl == std::string_view::npos ? std::string_view{} : notes.substr(nl + 1);
    // A carriage return is removed only where a newline followed it; the last, unterminated line
    // keeps its own at this step.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Counted before the filter, so the number is the 1-based position in the notes, blank and
    // unmatched lines included.
    ++number;
    if (!contains(line, term)) continue;
    std::string_view t = tarnwick_core::agent_text::trim(line);
    std::size_t i = 0, chars = 0;
    // Cuts at 300 code points, not bytes, so no character is split. The whole line was searched,
    // so the excerpt may end before the matching place.
    while (i < t.size() && chars < 300) {
      platform::utf8::next(t, i);
      ++chars;
    }
    out.push_back({std::string(t.substr(0, i)), NoteSource{number}});
  }
  return out;
}

auto find(std::string_view term, const docs::Docs* docs, std::string_view notes,
          const std::vector<memory::Entry>& project, const std::vector<memory::Entry>& global)
    -> std::optional<FindResult> {
  std::string t = lower(tarnwick_core::agent_text::trim(term));
  // A blank term yields nothing at all, which differs from a result without hits; as an empty
  // string it would be found in every field.
  if (t.empty()) return std::nullopt;
  FindResult out;
  // The order of these calls is the order of the output: project memory, notes, documents, global
  // memory.
  take_capped(memory_hits(t, project, false), out);
  take_capped(note_hits(t, notes), out);
  std::vector<FindHit> concepts;
  if (docs)
    for (const auto& rec : docs->records)
      if (const auto* done = std::get_if<docs::Done>(&rec.state))
        for (const auto& c : done->concepts) {
          // One match in name, summary or quote suffices, and a concept gives one hit however many
          // of them match.
          if (!contains(c.name, t) && !contains(c.summary, t) && !contains(c.quote, t)) continue;
          std::string text = c.quote.empty() ? c.summary : fmt::format("{} Quote: \"{}\"", c.summary, c.quote);
          concepts.push_back({std::move(text), DocSource{rec.path, c.name, c.kind, c.verified}});
        }
  take_capped(std::move(concepts), out);
  take_capped(memory_hits(t, global, true), out);
  return out;
}

auto render_find(const FindResult& result) -> std::string {
  if (result.hits.empty()) return "No document, note or memory matches this term.\n";
  std::string out;
  for (const auto& h : result.hits) {
    std::string label;
    if (const auto* d = std::get_if<DocSource>(&h.source)) {
      label = fmt::format("doc {} {} ({}){}", one_line(d->path), one_line(d->concept_name), one_line(d->kind),
                          d->verified ? "" : " (unverified)");
    } else if (const auto* n = std::get_if<NoteSource>(&h.source)) {
      label = fmt::format("notes line {}", n->line);
    } else {
      const auto& m = std::get<MemorySource>(h.source);
      std::string parts = fmt::format("{}, {}", m.global ? "global" : "project", utc_date(m.at));
      if (m.session) parts += fmt::format(", session {}", one_line(*m.session));
      if (m.global && m.project_id) parts += fmt::format(", from project {}", one_line(*m.project_id));
      label = fmt::format("agent memory ({})", parts);
    }
    out += fmt::format("{}: {}\n", label, one_line(h.text));
  }
  if (result.more > 0)
    out += fmt::format("... and {} more matches; use a longer term to narrow the search.\n", result.more);
  return out;
}

auto map_files_in(const Map& map, std::string_view text, std::size_t limit) -> std::vector<std::string> {
  // Maps a symbol name to its number of definitions and the file of the first. The keys are views
  // into `map`, which must stay unchanged meanwhile.
  std::unordered_map<std::string_view, std::pair<std::size_t, const std::string*>> defs;
  for (const auto& f : map.files)
    for (const auto& s : f.symbols) {
      auto [it, fresh] = defs.try_emplace(s.name, 0, &f.path);
      ++it->second.first;
    }
  std::vector<std::string> out;
  auto add = [&](const std::string& p) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    // The next maximal run of token characters.
    std::size_t start = i;
    std::size_t j = i;
    auto cp = platform::utf8::next(text, j);
    if (!cp || !token_char(*cp)) {
      i = j;
      continue;
    }
    std::size_t end = j;
    while (end < text.size()) {
      std::size_t k = end;
      auto c = platform::utf8::next(text, k);
      if (!c || !token_char(*c)) break;
      end = k;
    }
    i = end;
    std::string_view token = platform::text::trim(text.substr(start, end - start), "-./");
    // Each token adds at most one path, so checking here keeps the list within `limit`, and a
    // limit of 0 returns nothing.
    if (out.size() >= limit) break;
    if (token.empty()) continue;
    if (token.find('.') != std::string_view::npos) {
      for (const auto& f : map.files) {
        std::string_view p = f.path;
        // A partial path must begin at a directory boundary: `find.cpp` matches `src/find.cpp` but
        // not `src/refind.cpp`. The first such file in map order wins.
        if (p == token || (p.size() > token.size() && p.ends_with(token) && p[p.size() - token.size() - 1] == '/')) {
          add(f.path);
          break;
        }
      }
    } else if (char_count(token) > 3) {
      // Names defined more than once are skipped, even if all definitions are in one file, because
      // they do not point to a single place. Tokens of three characters or fewer are not looked
      // up.
      if (auto it = defs.find(token); it != defs.end() && it->second.first == 1) add(*it->second.second);
    }
  }
  return out;
}

}  // namespace tarnwick_kb::find
