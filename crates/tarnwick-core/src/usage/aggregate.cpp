/*
 * Counts each message once and sums token usage by model, agent, project and week. dedup_indexed
 * makes the list of counted events, and the week functions take that list together with the same
 * files it was made from, since its entries hold pointers and positions into them. Turns are not
 * part of that list and are read straight from the files. Days and hours are those of the
 * LocalZone passed in, so the same events can fall into other days under another zone.
 */
#include <tarnwick_core/usage/aggregate.hpp>

#include <cstdlib>
#include <set>
#include <string_view>
#include <unordered_map>

#include <date/tz.h>

#include <platform/zone.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::usage::aggregate {

namespace {

// The ordering key of one copy of a message. The session pointer refers to the file's own optional
// id, which avoids copying strings but ties a Rank to the life of the file list.
struct Rank {
  event::Time at;
  bool subagent = false;
  const std::optional<std::string>* session = nullptr;
  std::size_t file = 0;
  std::size_t event = 0;
};

/// Strictly better: earlier time, main before sub-agent, absent session id
/// before present, smaller session id; the indexes only break full ties,
/// which the visiting order already settles.
bool better(const Rank& a, const Rank& b) {
  if (a.at != b.at) return a.at < b.at;
  if (a.subagent != b.subagent) return !a.subagent;
  const auto& sa = *a.session;
  const auto& sb = *b.session;
  // Past this line both ids are present or both are absent, so testing one is enough before
  // comparing them.
  if (sa.has_value() != sb.has_value()) return !sa.has_value();
  if (sa && *sa != *sb) return *sa < *sb;
  if (a.file != b.file) return a.file < b.file;
  return a.event < b.event;
}

/// A path's components, without empty ones and "." past the first.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string& s = part.native();
    // A trailing slash yields an empty last component; without this, "/a/b/" would differ from
    // "/a/b". Both give "/", "a", "b". A ".." is kept as it stands.
    if (s.empty()) continue;
    if (s == "." && !out.empty()) continue;
    out.push_back(s);
  }
  return out;
}

// Compares whole components, so "/src/app" is not a prefix of "/src/apple" as it would be in plain
// text. An empty list is a prefix of any list.
bool is_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& of) {
  if (prefix.size() > of.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (prefix[i] != of[i]) return false;
  return true;
}

const date::time_zone* zone_of(const void* z) { return static_cast<const date::time_zone*>(z); }

// Gives 0 for Monday to 6 for Sunday, and nothing outside the week: a difference of 7 is already
// the next Monday. The second date must be a Monday, which callers ensure through monday_of.
std::optional<int> day_in_week(Date date, Date monday) {
  auto d = (date - monday).count();
  if (d < 0 || d > 6) return std::nullopt;
  return int(d);
}

}  // namespace

void Breakdown::add(const UsageEvent& e) {
  total.add(e);
  auto it = by_model.find(e.model);
  if (it == by_model.end()) it = by_model.emplace(e.model, Tokens{}).first;
  it->second.add(e);
}

// Looking up a project creates its entry, so callers ask only when they have something to add;
// otherwise projects with all zeros would show up.
ProjectUsage& ByProject::slot(const std::string* owner) {
  if (!owner) return others;
  auto it = by_project.find(*owner);
  if (it == by_project.end()) it = by_project.emplace(*owner, ProjectUsage{}).first;
  return it->second;
}

// The first pass finds the best copy of each message id, the second walks the input again and
// keeps its order. If an id occurs at the same time in a main transcript and in a sub-agent's, the
// main one's copy is kept.
std::vector<Counted> dedup_indexed(std::span<const FileUsage> files) {
  // The keys are views into the events' own ids, so the files must not change while this runs.
  std::unordered_map<std::string_view, Rank> best;
  for (std::size_t fi = 0; fi < files.size(); ++fi) {
    const FileUsage& f = files[fi];
    for (std::size_t ei = 0; ei < f.events.size(); ++ei) {
      const UsageEvent& e = f.events[ei];
      if (!e.message_id) continue;
      Rank rank{e.at, f.subagent, &f.session_id, fi, ei};
      auto [it, inserted] = best.try_emplace(*e.message_id, rank);
      if (!inserted && better(rank, it->second)) it->second = rank;
    }
  }
  std::vector<Counted> out;
  for (std::size_t fi = 0; fi < files.size(); ++fi) {
    const FileUsage& f = files[fi];
    for (std::size_t ei = 0; ei < f.events.size(); ++ei) {
      const UsageEvent& e = f.events[ei];
      if (e.message_id) {
        const Rank& chosen = best.at(*e.message_id);
        // Copies can be equal in content, but their positions differ, so exactly one per id gets
        // through.
        if (chosen.file != fi || chosen.event != ei) continue;
      }
      out.push_back(Counted{&f, fi, &e});
    }
  }
  return out;
}

Totals all_time(std::span<const FileUsage> files) {
  Totals t;
  for (const Counted& c : dedup_indexed(files)) {
    t.all.add(*c.event);
    (c.file->source == event::Source::Claude ? t.claude : t.codex).add(*c.event);
  }
  return t;
}

const std::string* owner_of(const std::optional<std::string>& folder, std::span<const model::Project> projects,
                            const fs::path& worktrees_root) {
  if (!folder) return nullptr;
  auto parts = components(*folder);
  auto root = components(worktrees_root);
  // Tested before the project paths, and final: below the worktrees root an unknown id gives no
  // owner, even if some project's path is a prefix of the folder. With root "/w", the folder
  // "/w/p7/fix/src" belongs to the project with id "p7".
  if (is_prefix(root, parts)) {
    if (parts.size() == root.size()) return nullptr;
    const std::string& id = parts[root.size()];
    for (const auto& p : projects)
      if (p.id == id) return &p.id;
    return nullptr;
  }
  const std::string* owner = nullptr;
  std::size_t longest = 0;
  for (const auto& p : projects) {
    auto path = components(p.path);
    if (!is_prefix(path, parts)) continue;
    // For "/src/app/ui", a project at "/src" matches with 2 components and one at "/src/app" with
    // 3, so the second wins.
    if (!owner || path.size() >= longest) {
      owner = &p.id;
      longest = path.size();
    }
  }
  return owner;
}

Date monday_of(Date d) {
  std::chrono::weekday w{d};
  // The ISO number runs from 1 for Monday to 7 for Sunday, so Monday goes back 0 days and Sunday
  // 6.
  return d - std::chrono::days(w.iso_encoding() - 1);
}

LocalZone::LocalZone() : zone_(platform::zone::local()) {}

Local LocalZone::at(event::Time t) const {
  using namespace std::chrono;
  auto local = zone_of(zone_)->to_local(date::sys_seconds(seconds(std::int64_t(t.secs))));
  auto day = date::floor<date::days>(local);
  // The rest after local midnight is 0 to 86399 seconds, so the hour is 0 to 23 (50000 s gives
  // 13). The hours array and the bit shifts in week_report rely on that range.
  auto secs = (local - day).count();
  return Local{Date(day.time_since_epoch()), unsigned(secs / 3600)};
}

Date LocalZone::today() const {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return at(event::Time{std::uint64_t(secs), 0}).date;
}

namespace {

// Tries a wall-clock time and moves it by step until it exists. If the clock jumps from 00:00 to
// 01:00, start_of takes 60 steps and lands on 01:00. The loop ends after 2880 tries, two days in
// minutes, and then the last time tried is returned with offset 0.
std::pair<std::chrono::sys_seconds, std::chrono::seconds> find_moment(const date::time_zone* zone, Date date,
                                                                      std::chrono::seconds from,
                                                                      std::chrono::minutes step) {
  using namespace std::chrono;
  date::local_seconds ls{date.time_since_epoch() + from};
  for (int i = 0; i < 48 * 60; ++i) {
    auto info = zone->get_info(ls);
    if (info.result != date::local_info::nonexistent) {
      // When the clock is set back a wall time occurs twice; first is the offset before the change
      // and so gives the earlier instant.
      auto offset = info.first.offset;
      return {sys_seconds(ls.time_since_epoch() - offset), offset};
    }
    ls += step;
  }
  return {sys_seconds(ls.time_since_epoch()), seconds(0)};
}

}  // namespace

std::pair<std::chrono::sys_seconds, std::chrono::seconds> LocalZone::start_of(Date date) const {
  return find_moment(zone_of(zone_), date, std::chrono::seconds(0), std::chrono::minutes(1));
}

// Walks backwards, so the result stays on the date: if 23:30 to midnight is skipped, 30 steps lead
// to 23:29:59.
std::pair<std::chrono::sys_seconds, std::chrono::seconds> LocalZone::end_of(Date date) const {
  return find_moment(zone_of(zone_), date, std::chrono::seconds(23 * 3600 + 59 * 60 + 59), std::chrono::minutes(-1));
}

WeekReport week_report(std::span<const FileUsage> files, std::span<const Counted> counted, Date monday,
                       const LocalZone& zone) {
  WeekReport r;
  r.monday = monday_of(monday);
  std::map<fs::path, std::uint64_t> folders;
  // Per main transcript, one mask for each day, with bit h set when it has a counted event in hour
  // h. Files without such an event this week get no entry, so the map's size is the number of
  // sessions.
  std::map<std::size_t, std::array<std::uint32_t, 7>> masks;
  for (const Counted& c : counted) {
    Local local = zone.at(c.event->at);
    auto d = day_in_week(local.date, r.monday);
    if (!d) continue;
    r.days[*d].add(*c.event);
    r.day_models[*d][c.event->model].add(*c.event);
    r.breakdown.add(*c.event);
    r.hours[*d][local.hour] += 1;
    if (c.file->project) folders[fs::path(*c.file->project)] += event::total_of(*c.event);
    if (!c.file->subagent) masks.try_emplace(c.index, std::array<std::uint32_t, 7>{})
                               .first->second[*d] |= (1u << local.hour);
  }
  // Adds the turns of sub-agents too, unlike the turn count in week_by_project.
  for (const FileUsage& f : files)
    for (const auto& turn : f.turns)
      if (day_in_week(zone.at(turn.at).date, r.monday)) r.agent_ms += turn.duration_ms;
  std::uint64_t best = 0;
  for (const auto& [folder, sum] : folders)
    if (sum > best) {
      best = sum;
      r.top_project = folder;
    }
  std::uint64_t top = 0;
  for (int i = 0; i < 7; ++i)
    if (r.days[i].total() > top) {
      top = r.days[i].total();
      r.top_day = r.monday + std::chrono::days(i);
    }
  r.sessions = std::uint32_t(masks.size());
  std::uint32_t peak_count = 0;
  for (std::uint32_t x = 0; x < 24; ++x) {
    // A window of three hours from x. It wraps within one day's mask: x = 23 covers 23, 0 and 1 of
    // the same date.
    std::uint32_t bits = (1u << x) | (1u << ((x + 1) % 24)) | (1u << ((x + 2) % 24));
    std::uint32_t count = 0;
    for (const auto& [file, days] : masks)
      for (std::uint32_t m : days)
        if (m & bits) ++count;
    if (count > peak_count) {
      peak_count = count;
      r.peak = std::pair{x, count};
    }
  }
  return r;
}

ByProject week_by_project(std::span<const FileUsage> files, std::span<const Counted> counted, Date monday,
                          std::span<const model::Project> projects, const fs::path& worktrees_root,
                          const LocalZone& zone) {
  monday = monday_of(monday);
  ByProject out;
  std::vector<const std::string*> owners(files.size());
  // Resolved once per file, since owner_of goes through the projects and splits their paths on
  // each call. A null owner leads to the others slot.
  for (std::size_t i = 0; i < files.size(); ++i) owners[i] = owner_of(files[i].project, projects, worktrees_root);
  std::set<std::size_t> seen;
  for (const Counted& c : counted) {
    if (!day_in_week(zone.at(c.event->at).date, monday)) continue;
    ProjectUsage& s = out.slot(owners[c.index]);
    s.breakdown.add(*c.event);
    s.by_source[c.file->source == event::Source::Claude ? 0 : 1] += event::total_of(*c.event);
    // insert reports true only the first time a file is seen, so a session counts once however
    // many events it has.
    if (!c.file->subagent && seen.insert(c.index).second) s.sessions += 1;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].subagent) continue;
    std::uint32_t n = 0;
    for (const auto& turn : files[i].turns)
      if (day_in_week(zone.at(turn.at).date, monday)) ++n;
    // The test keeps a file without turns this week from creating an empty entry, but turns alone
    // are enough to create one.
    if (n > 0) out.slot(owners[i]).turns += n;
  }
  return out;
}

}  // namespace tarnwick_core::usage::aggregate
