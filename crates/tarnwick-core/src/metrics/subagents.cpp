/*
 * Lists the subagents of a session from the files that Claude Code and Codex leave, with a state
 * for each. For Claude Code, list_dir_at reads the meta files of one folder; list_claude_report
 * then looks into the tails of transcripts written lately to add the last tool and correct the
 * state, while recent_transcripts filters the same listing by time. For Codex, list_codex_report
 * matches rollouts to the parent by their first line and takes finish marks from the parent's own
 * rollout. A finish mark outranks the file time, and entries that cannot be understood are counted
 * in skipped.
 */
#include <tarnwick_core/metrics/subagents.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include <platform/utf8.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/metrics/commands.hpp>
#include <tarnwick_core/metrics/transcript_lines.hpp>
#include <tarnwick_core/lang/pane_lines.hpp>

namespace tarnwick_core::metrics::subagents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A transcript written this recently counts as a working subagent.
constexpr std::chrono::seconds WORKING_FOR{120};
// Subagents written this recently are read for what they are doing.
constexpr std::chrono::seconds ACTIVE_FOR{660};
// The longest first line of a rollout that is read.
constexpr std::size_t FIRST_LINE_LIMIT = 4 << 20;

Time from_timespec(std::int64_t sec, std::uint32_t nsec) {
  // The two parts are summed before the cast, so the loss to the clock's resolution happens once.
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec)));
}

// The modification and birth times of a file; none when it cannot be looked up.
struct Times {
  std::optional<Time> modified, created;
};
Times times_of(const fs::path& path) {
  // statx is used because plain stat gives no birth time.
  struct statx st{};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &st) != 0) return {};
  Times t;
  // The mask says which fields the file system filled in; without the test a missing birth time
  // would pass for the epoch.
  if (st.stx_mask & STATX_MTIME) t.modified = from_timespec(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  if (st.stx_mask & STATX_BTIME) t.created = from_timespec(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
  return t;
}

SubagentState by_time(const std::optional<Time>& modified, Time now) {
  if (!modified) return SubagentState::NoSignal;
  // A file written 119 seconds ago is Working, one of 120 seconds is NoSignal. A time ahead of
  // `now` counts as just written, which covers clocks that disagree and writes made after `now`
  // was taken.
  return *modified > now || now - *modified < WORKING_FOR ? SubagentState::Working : SubagentState::NoSignal;
}

bool recent(const std::optional<Time>& modified, Time now, std::chrono::seconds window) {
  return modified && (*modified > now || now - *modified < window);
}

// Most recently written first; those without a time last; ties by id.
void sort_by_activity(std::vector<Subagent>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Subagent& a, const Subagent& b) {
    if (a.modified.has_value() != b.modified.has_value()) return a.modified.has_value();
    if (a.modified && *a.modified != *b.modified) return *a.modified > *b.modified;
    return a.id < b.id;
  });
}

// The pointer leads into `object` and is good only as long as that value lives; a value that is
// not an object gives null, so lookups can be chained on unexpected shapes.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() ? &*it : nullptr;
}

bool valid_utf8(std::string_view text) { return platform::utf8::valid(text); }

// A text as JSON; nesting too deep to handle safely counts as not JSON.
json parse_bounded(std::string_view text) {
  if (tarnwick_core::json::too_deep(text)) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

// The lines of a text, each without its "\n" or "\r\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  return pane_lines::split(text);
}

const json* content_of(const json& value) {
  const json* message = member(value, "message");
  const json* content = message ? member(*message, "content") : nullptr;
  // Content that is a plain string gives null, as it cannot hold tool items.
  return content && content->is_array() ? content : nullptr;
}

bool is_blank(std::string_view text) { return agent_text::trim(text).empty(); }

// What the last tool call in the tail says the subagent is doing.
std::optional<std::string> last_tool(const std::vector<std::string_view>& lines) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    // A cheap filter that spares parsing most lines; the parsed types below make the decision.
    if (line->find("\"tool_use\"") == std::string_view::npos) continue;
    const json value = parse_bounded(*line);
    const std::string* type = string_at(value, "type");
    if (!value.is_object() || !type || *type != "assistant") continue;
    const json* content = content_of(value);
    if (!content) continue;
    const json* use = nullptr;
    for (const json& item : *content) {
      const std::string* kind = string_at(item, "type");
      // There is no break, so of several calls in one message the last one is kept.
      if (kind && *kind == "tool_use") use = &item;
    }
    if (!use) continue;
    const json* input = member(*use, "input");
    // The call's own description is preferred to the tool's name. A call with neither sends the
    // search on to an earlier line.
    if (const std::string* what = input ? string_at(*input, "description") : nullptr; what && !is_blank(*what)) return *what;
    if (const std::string* name = string_at(*use, "name")) return *name;
  }
  return std::nullopt;
}

// True when a call in the tail has no result yet.
bool waits_on_call(const std::vector<std::string_view>& lines) {
  // Both sets are filled from the whole tail before they are compared, so the order of lines does
  // not matter. With calls t1 and t2 and a result for t1 the answer is true; a result whose call
  // lies before the tail has no effect.
  std::set<std::string> calls, answered;
  for (std::string_view line : lines) {
    if (line.find("\"tool_use\"") == std::string_view::npos && line.find("\"tool_result\"") == std::string_view::npos) {
      continue;
    }
    const json value = parse_bounded(line);
    if (value.is_discarded()) continue;
    const json* content = content_of(value);
    if (!content) continue;
    for (const json& item : *content) {
      const std::string* kind = string_at(item, "type");
      if (!kind) continue;
      if (*kind == "tool_result") {
        if (const std::string* id = string_at(item, "tool_use_id")) answered.insert(*id);
      } else if (*kind == "tool_use") {
        if (const std::string* id = string_at(item, "id")) calls.insert(*id);
      }
    }
  }
  return std::any_of(calls.begin(), calls.end(), [&](const std::string& id) { return !answered.contains(id); });
}

// The first line of a file, at most FIRST_LINE_LIMIT bytes; none when it
// cannot be read or is longer.
std::optional<std::string> first_line(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging should the path be a FIFO by now.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has taken nothing and is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    // At the end of the file without a newline, what was read is the line; an empty file gives an
    // empty string, not none.
    if (n == 0) break;
    const std::string_view got(buffer, std::size_t(n));
    if (const auto nl = got.find('\n'); nl != std::string_view::npos) {
      out.append(got.substr(0, nl));
      break;
    }
    out.append(got);
    // Tested after each block, so memory stays within the limit plus one buffer however long the
    // line is.
    if (out.size() > FIRST_LINE_LIMIT) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  // The block that holds the newline leaves the loop before the test above, so the size is checked
  // once more.
  if (out.size() > FIRST_LINE_LIMIT) return std::nullopt;
  return out;
}

// The rollouts below `root`, depth first; folders that cannot be listed are passed over.
void collect_rollouts(const fs::path& root, std::vector<fs::path>& out) {
  // An explicit stack takes the place of recursion, so deep trees do not use up the call stack.
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code failed;
    fs::directory_iterator it(folder, failed);
    std::vector<fs::path> below;
    for (; !failed && it != fs::directory_iterator(); it.increment(failed)) {
      std::error_code unreadable;
      // symlink_status does not follow links, so a link back to a parent folder cannot cause an
      // endless walk; linked files are left out too.
      const fs::file_status st = it->symlink_status(unreadable);
      if (unreadable) continue;
      if (fs::is_directory(st)) {
        below.push_back(it->path());
      } else if (fs::is_regular_file(st)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("rollout-") && name.ends_with(".jsonl") && valid_utf8(name)) out.push_back(it->path());
      }
    }
    // Pushed in reverse because the stack hands back the last one first: of "a" and "b", "b" is
    // pushed first and "a" is visited first.
    std::sort(below.begin(), below.end());
    for (auto b = below.rbegin(); b != below.rend(); ++b) folders.push_back(std::move(*b));
  }
}

// What the parent's rollout says of one child; later records overwrite earlier ones.
struct ChildActivity {
  std::optional<std::string> model;
  bool completed = false;
};

}  // namespace

fs::path subagents_dir(const fs::path& projects, const fs::path& cwd, std::string_view session_id) {
  const fs::path transcript = claude::transcript_path_in(projects, cwd, session_id);
  const fs::path parent = transcript.has_parent_path() ? transcript.parent_path() : projects;
  // The session's folder lies beside its transcript and bears the session id.
  return parent / std::string(session_id) / "subagents";
}

std::expected<SubagentListing, MetricsError> list_dir_at(const fs::path& dir, Time now) {
  SubagentListing listing;
  std::error_code failed;
  fs::directory_iterator it(dir, failed);
  // A missing folder means that the session has no subagents, so the listing is empty and not an
  // error.
  if (failed == std::errc::no_such_file_or_directory) return listing;
  const auto io = [&](const std::error_code& e) {
    return std::unexpected(MetricsError{MetricsErrorKind::Io, dir, e.message()});
  };
  if (failed) return io(failed);
  std::vector<std::string> ids;
  for (; it != fs::directory_iterator(); it.increment(failed)) {
    const std::string name = it->path().filename().string();
    constexpr std::string_view HEAD = "agent-", TAIL = ".meta.json";
    // The strict comparison demands an id of at least one character. "agent-a1b.meta.json" has 19
    // characters, 16 of them head and tail, which leaves "a1b".
    if (name.size() > HEAD.size() + TAIL.size() && name.starts_with(HEAD) && name.ends_with(TAIL)) {
      ids.push_back(name.substr(HEAD.size(), name.size() - HEAD.size() - TAIL.size()));
    }
  }
  if (failed) return io(failed);
  std::sort(ids.begin(), ids.end());
  for (const std::string& id : ids) {
    auto text = read_text(dir / ("agent-" + id + ".meta.json"));
    if (!text) {
      ++listing.skipped;
      continue;
    }
    const json meta = parse_bounded(*text);
    const json* finished = member(meta, "finished");
    const std::string* kind = string_at(meta, "agentType");
    const std::string* description = string_at(meta, "description");
    // "finished" may be absent, null or a boolean; another type, or a missing kind or description,
    // makes the entry count as skipped.
    if (!meta.is_object() || (finished && !finished->is_boolean() && !finished->is_null()) || !kind || !description) {
      ++listing.skipped;
      continue;
    }
    Subagent s{.id = id, .kind = *kind, .description = *description};
    if (const std::string* model = string_at(meta, "model")) s.model = *model;
    // The times are those of the transcript, not of the meta file. Without a transcript there is
    // no time, and the state is NoSignal unless the entry is marked finished.
    const Times t = times_of(dir / ("agent-" + id + ".jsonl"));
    s.modified = t.modified;
    s.created = t.created;
    s.state = finished && finished->is_boolean() && finished->get<bool>() ? SubagentState::Finished : by_time(s.modified, now);
    listing.subagents.push_back(std::move(s));
  }
  sort_by_activity(listing.subagents);
  return listing;
}

std::expected<SubagentListing, MetricsError> list_claude_report(const fs::path& projects, const fs::path& cwd,
                                                                std::string_view session_id, Time now) {
  const fs::path dir = subagents_dir(projects, cwd, session_id);
  auto listing = list_dir_at(dir, now);
  if (!listing) return listing;
  for (Subagent& s : listing->subagents) {
    // Finished and long silent subagents keep what the listing gave them, which spares reading
    // their transcripts.
    if (s.state == SubagentState::Finished || !recent(s.modified, now, ACTIVE_FOR)) continue;
    auto tail = commands::read_tail(dir / ("agent-" + s.id + ".jsonl"), TAIL_LIMIT);
    // A tail that cannot be read leaves the state judged by time.
    if (!tail) continue;
    const std::vector<std::string_view> lines = lines_of(tail->text);
    s.last_tool = last_tool(lines);
    // A long tool run writes nothing meanwhile: a transcript last written 300 seconds ago is past
    // the 120 of by_time but within the 660 read here, and an unanswered call makes it Working
    // again.
    if (s.state == SubagentState::NoSignal && waits_on_call(lines)) s.state = SubagentState::Working;
  }
  return listing;
}

std::expected<SubagentListing, MetricsError> list_codex_report(const fs::path& sessions, std::string_view parent_id,
                                                               const std::optional<fs::path>& parent_rollout, Time now) {
  SubagentListing listing;
  std::error_code failed;
  // Opened just to report a missing or unreadable root, because collect_rollouts passes over such
  // folders in silence.
  fs::directory_iterator root(sessions, failed);
  if (failed == std::errc::no_such_file_or_directory) return listing;
  if (failed) return std::unexpected(MetricsError{MetricsErrorKind::Io, sessions, failed.message()});
  std::vector<fs::path> candidates;
  collect_rollouts(sessions, candidates);
  std::map<std::string, ChildActivity> activity;
  if (parent_rollout) {
    auto text = read_text(*parent_rollout);
    // An unreadable parent rollout fails the whole listing, since finished children could not be
    // told from silent ones.
    if (!text) return std::unexpected(text.error());
    for (std::string_view line : lines_of(*text)) {
      if (line.find("SubAgentActivity") == std::string_view::npos || !valid_utf8(line)) continue;
      const json value = parse_bounded(line);
      const json* payload = member(value, "payload");
      const json* item = payload ? member(*payload, "item") : nullptr;
      const std::string* type = item ? string_at(*item, "type") : nullptr;
      const std::string* child = item ? string_at(*item, "agent_thread_id") : nullptr;
      if (!type || *type != "SubAgentActivity" || !child) continue;
      ChildActivity& seen = activity[*child];
      // Records come in file order, so the latest kind wins: a child that completed and then
      // reports another kind is no longer finished. A record without a kind changes nothing.
      if (const std::string* kind = string_at(*item, "kind")) seen.completed = *kind == "completed";
      if (const std::string* model = string_at(*item, "model")) seen.model = *model;
    }
  }
  for (const fs::path& path : candidates) {
    const auto line = first_line(path);
    if (!line || !valid_utf8(*line)) {
      ++listing.skipped;
      continue;
    }
    // Rollouts that do not mention the parent are dropped before parsing and not counted as
    // skipped. The mention alone is not enough; parent_thread_id is compared below.
    if (line->find(parent_id) == std::string::npos) continue;
    const json value = parse_bounded(*line);
    if (value.is_discarded()) {
      ++listing.skipped;
      continue;
    }
    const std::string* type = string_at(value, "type");
    const json* payload = member(value, "payload");
    if (!type || *type != "session_meta" || !payload || !payload->is_object()) continue;
    const json* spawn = nullptr;
    // Follows payload.source.subagent.thread_spawn; where a step is absent or not an object, spawn
    // stays null and the rollout is passed over as no child.
    if (const json* source = member(*payload, "source")) {
      if (const json* sub = member(*source, "subagent")) spawn = member(*sub, "thread_spawn");
    }
    const std::string* parent = spawn && spawn->is_object() ? string_at(*spawn, "parent_thread_id") : nullptr;
    if (!parent || *parent != parent_id) continue;
    const std::string* id = string_at(*payload, "id");
    // Here the rollout is known to be a child of this parent, so a missing id counts as skipped.
    if (!id) {
      ++listing.skipped;
      continue;
    }
    const std::string* role = string_at(*spawn, "agent_role");
    const std::string* nickname = string_at(*spawn, "agent_nickname");
    Subagent s{.id = *id, .kind = role ? *role : "", .description = nickname ? *nickname : ""};
    s.modified = times_of(path).modified;
    bool done = false;
    // The model and the finish mark come from the parent's records; a child they do not mention is
    // judged by time alone.
    if (auto seen = activity.find(*id); seen != activity.end()) {
      s.model = seen->second.model;
      done = seen->second.completed;
    }
    s.state = done ? SubagentState::Finished : by_time(s.modified, now);
    listing.subagents.push_back(std::move(s));
  }
  sort_by_activity(listing.subagents);
  return listing;
}

std::expected<std::vector<std::pair<fs::path, std::string>>, MetricsError> recent_transcripts(
    const fs::path& projects, const fs::path& cwd, std::string_view session_id, Time now, std::chrono::seconds window) {
  const fs::path dir = subagents_dir(projects, cwd, session_id);
  auto listing = list_dir_at(dir, now);
  if (!listing) return std::unexpected(listing.error());
  std::vector<std::pair<fs::path, std::string>> out;
  for (const Subagent& s : listing->subagents) {
    // The state plays no part, so a finished subagent written within the window is included. The
    // order is that of the listing, latest first.
    if (recent(s.modified, now, window)) out.emplace_back(dir / ("agent-" + s.id + ".jsonl"), s.description);
  }
  return out;
}

}  // namespace tarnwick_core::metrics::subagents
