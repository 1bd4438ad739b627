/*
 * Reads a Claude Code transcript and the files of its sub-agents into a tree of steps.
 * parse_with_ids goes through a text line by line, makes a step for each new tool call and
 * completes it when the result with the same id turns up. load_claude does this for the main
 * transcript and for each sub-agent with a meta file, then attach hangs the sub-agent lists under
 * the calls that started them. Sub-agents whose meta names no call become skills. The map of lists
 * is shared by the attach calls and used up by them, so their order matters.
 */
#include <tarnwick_core/trajectory/claude.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/json/json.hpp>

namespace tarnwick_core::trajectory::claude {
namespace {

namespace fs = std::filesystem;
using json::Kind;
using metrics::MetricsError;
using metrics::MetricsErrorKind;

// The input keys that name what a call was asked to do, best first.
constexpr std::array<std::string_view, 8> SUMMARY_KEYS = {"description", "command", "file_path", "path",
                                                          "pattern",     "query",   "url",       "prompt"};

// One content item of a message that is a tool call or a tool result.
struct Item {
  bool use = false;        // a call; else a result
  std::string id;          // the call's "id", or the result's "tool_use_id"
  // Absent when the key is missing or not a string; the step then shows "?".
  std::optional<std::string> name;
  std::string summary;     // the chosen input text, not yet on one line
  bool is_error = false;
};

// What a line says: whether it is an object, its "type", its time, and
// its tool items.
struct Record {
  // False for valid JSON of another kind, such as a bare number, which is passed over and not
  // shown as unreadable.
  bool object = false;
  std::string type;
  std::optional<model::Instant> time;
  std::vector<Item> items;
};

// The chosen text of a call's input object: the first non-blank string of
// the best summary key, else the object's first non-blank string.
std::string input_summary(json::Reader& r) {
  std::string key, best, first;
  std::size_t best_rank = SUMMARY_KEYS.size();
  bool have_first = false;
  if (!r.begin_object("an object")) return {};
  while (r.next_key(key)) {
    if (r.peek() != Kind::String) {
      r.skip_value();
      continue;
    }
    const auto rank = std::size_t(std::find(SUMMARY_KEYS.begin(), SUMMARY_KEYS.end(), key) - SUMMARY_KEYS.begin());
    // Once there is a fallback, a value whose key ranks no better cannot change the result. With
    // "limit":"5", "path":"a", "command":"ls" the ranks are 8, 3 and 1: "5" becomes the fallback,
    // "a" the best, and "ls" replaces it.
    if (rank >= best_rank && have_first) {
      r.skip_value();
      continue;
    }
    std::string value = r.read_string();
    // A blank value sets neither rank nor fallback, so an empty description does not hide the
    // command.
    if (blank(value)) continue;
    if (rank < best_rank) {
      best_rank = rank;
      // Copied, not moved, because the same value may still become the fallback below.
      best = value;
    }
    if (!have_first) {
      have_first = true;
      first = std::move(value);
    }
  }
  return best_rank < SUMMARY_KEYS.size() ? best : first;
}

// Keys may come in any order, so both kinds of id are gathered and the type is judged only after
// the whole object is read.
void read_item(json::Reader& r, std::vector<Item>& items) {
  Item item;
  std::string key, type;
  bool has_id = false, has_result_id = false;
  std::string result_id;
  r.begin_object("an object");
  while (r.next_key(key)) {
    const Kind kind = r.peek();
    if (key == "type" && kind == Kind::String) {
      type = r.read_string();
    } else if (key == "id" && kind == Kind::String) {
      item.id = r.read_string();
      has_id = true;
    } else if (key == "tool_use_id" && kind == Kind::String) {
      result_id = r.read_string();
      has_result_id = true;
    } else if (key == "name" && kind == Kind::String) {
      item.name = r.read_string();
    } else if (key == "name") {
      // A repeated key of the wrong kind clears the earlier value; input and is_error are treated
      // the same way.
      item.name.reset();
      r.skip_value();
    } else if (key == "input" && kind == Kind::Object) {
      item.summary = input_summary(r);
    } else if (key == "input") {
      item.summary.clear();
      r.skip_value();
    } else if (key == "is_error" && kind == Kind::Bool) {
      item.is_error = r.read_bool();
    } else {
      if (key == "is_error") item.is_error = false;
      r.skip_value();
    }
  }
  // A call and its result are matched by id alone, so an item without one is dropped, as are other
  // types such as text.
  if (type == "tool_use" && has_id) {
    item.use = true;
    items.push_back(std::move(item));
  } else if (type == "tool_result" && has_result_id) {
    item.use = false;
    item.id = std::move(result_id);
    items.push_back(std::move(item));
  }
}

void read_message(json::Reader& r, Record& rec) {
  std::string key;
  r.begin_object("an object");
  while (r.next_key(key)) {
    if (key != "content") {
      r.skip_value();
      continue;
    }
    // A repeated "content" replaces the earlier one instead of adding to it, and content that is a
    // plain string leaves no items.
    rec.items.clear();
    if (r.peek() != Kind::Array) {
      r.skip_value();
      continue;
    }
    r.begin_array("an array");
    while (r.next_element()) {
      if (r.peek() == Kind::Object) read_item(r, rec.items);
      else r.skip_value();
    }
  }
}

// The record of one line; none when the line is not JSON.
std::optional<Record> read_line(std::string_view line) {
  json::Reader r(line);
  Record rec;
  if (r.peek() != Kind::Object) {
    // The value is still read to its end, so that broken JSON is told apart from valid JSON that
    // is not an object.
    r.skip_value();
    r.finish();
    if (!r.ok()) return std::nullopt;
    return rec;
  }
  rec.object = true;
  std::string key;
  r.begin_object("an object");
  while (r.next_key(key)) {
    const Kind kind = r.peek();
    if (key == "type") {
      if (kind == Kind::String) rec.type = r.read_string();
      else {
        rec.type.clear();
        r.skip_value();
      }
    } else if (key == "timestamp") {
      rec.time.reset();
      if (kind == Kind::String) rec.time = record_time(r.read_string());
      else r.skip_value();
    } else if (key == "message") {
      rec.items.clear();
      if (kind == Kind::Object) read_message(r, rec);
      else r.skip_value();
    } else {
      r.skip_value();
    }
  }
  r.finish();
  // An error anywhere in the line discards the whole record, including items read before it.
  if (!r.ok()) return std::nullopt;
  return rec;
}

MetricsError io_error(const fs::path& path, const std::error_code& ec) {
  return MetricsError{MetricsErrorKind::Io, path, ec.message()};
}

// A sub-agent's meta file: its "toolUseId" and "name" when they are
// non-empty strings; the JSON error's text when it is not JSON.
struct Meta {
  std::optional<std::string> tool_use_id, name;
};
std::expected<Meta, std::string> read_meta(std::string_view text) {
  json::Reader r(text);
  Meta meta;
  if (r.peek() == Kind::Object) {
    std::string key;
    r.begin_object("an object");
    while (r.next_key(key)) {
      std::optional<std::string>* slot = key == "toolUseId" ? &meta.tool_use_id : key == "name" ? &meta.name : nullptr;
      if (!slot) {
        r.skip_value();
        continue;
      }
      // The last occurrence of a key decides, even if it is empty or not a string; it then counts
      // as missing.
      slot->reset();
      if (r.peek() != Kind::String) {
        r.skip_value();
        continue;
      }
      std::string value = r.read_string();
      if (!value.empty()) *slot = std::move(value);
    }
  } else {
    r.skip_value();
  }
  r.finish();
  if (!r.ok()) return std::unexpected(r.error().text());
  return meta;
}

// A sub-agent tied to no call. The id is kept beside the name to settle the sort order, and the
// steps still carry their ids for attach.
struct Skill {
  std::string id;
  std::string name;
  StepList steps;
};

}  // namespace

fs::path subagents_dir(const fs::path& transcript) {
  fs::path folder = transcript;
  // The extension goes and the rest names the folder: "a/b.jsonl" gives "a/b/subagents".
  folder.replace_extension();
  return folder / "subagents";
}

StepList parse_with_ids(std::string_view text) {
  StepList out;
  // Maps a call id to its position in out. Positions stay valid while the vector grows, where
  // pointers to steps would not.
  std::unordered_map<std::string, std::size_t> index;
  for_each_line(text, [&](std::string_view line) {
    std::optional<Record> rec = read_line(line);
    if (!rec) {
      Step step{"?", std::string(platform::lang::tr("this transcript line could not be read",
                                                     "no se pudo leer esta línea del transcript")),
                Status::Unreadable, std::nullopt, std::nullopt, {}};
      // With no id, this step can receive neither a result nor children.
      out.emplace_back(std::nullopt, std::move(step));
      return;
    }
    if (!rec->object) return;
    if (rec->type == "assistant") {
      for (Item& item : rec->items) {
        if (!item.use) continue;
        // out.size() is the position the step is about to take. This must come before the id is
        // moved away below, and a repeated call keeps its first step.
        if (!index.try_emplace(item.id, out.size()).second) continue;  // the same call written again
        Step step{item.name.value_or("?"), one_line(item.summary), Status::Running, rec->time, std::nullopt, {}};
        out.emplace_back(std::move(item.id), std::move(step));
      }
    } else if (rec->type == "user") {
      for (const Item& item : rec->items) {
        if (item.use) continue;
        auto found = index.find(item.id);
        // A result whose call has not been seen earlier in this text is ignored. A call that gets
        // no result stays Running.
        if (found == index.end()) continue;
        Step& step = out[found->second].second;
        step.status = item.is_error ? Status::Failed : Status::Ok;
        step.duration_ms = duration_between(step.started, rec->time);
      }
    }
  });
  return out;
}

std::vector<Step> attach(StepList steps, std::unordered_map<std::string, StepList>& lists) {
  std::vector<Step> out;
  out.reserve(steps.size());
  for (auto& [id, step] : steps) {
    if (id) {
      if (auto found = lists.find(*id); found != lists.end()) {
        StepList children = std::move(found->second);
        // The list leaves the map before the recursion, so it is attached at most once. If the
        // list under call "x" itself holds a step "x", that inner step finds nothing and the
        // recursion ends.
        lists.erase(found);
        step.children = attach(std::move(children), lists);
      }
    }
    out.push_back(std::move(step));
  }
  return out;
}

std::expected<Trajectory, MetricsError> load_claude(const fs::path& transcript) {
  auto text = metrics::read_text(transcript);
  if (!text) return std::unexpected(text.error());
  StepList main = parse_with_ids(*text);
  std::unordered_map<std::string, StepList> lists;
  std::vector<Skill> skills;
  const fs::path dir = subagents_dir(transcript);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A missing folder only means there were no sub-agents; any other error fails the load.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_error(dir, ec));
  if (!ec) {
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const std::string file = platform::utf8::lossy(it->path().filename().native());
      constexpr std::string_view PREFIX = "agent-", SUFFIX = ".meta.json";
      // At least one character must remain for the id: "agent-7.meta.json" gives "7", while
      // "agent-.meta.json" is skipped.
      if (file.size() <= PREFIX.size() + SUFFIX.size() || !file.starts_with(PREFIX) || !file.ends_with(SUFFIX)) continue;
      const std::string id = file.substr(PREFIX.size(), file.size() - PREFIX.size() - SUFFIX.size());
      auto meta_text = metrics::read_text(it->path());
      if (!meta_text) return std::unexpected(meta_text.error());
      auto meta = read_meta(*meta_text);
      if (!meta) {
        return std::unexpected(MetricsError{
            MetricsErrorKind::Parse, {},
            fmt::format(fmt::runtime(platform::lang::tr("subagent meta {}: {}", "meta del subagente {}: {}")), id,
                        meta.error())});
      }
      StepList steps;
      if (auto agent_text = metrics::read_text(dir / ("agent-" + id + ".jsonl"))) {
        steps = parse_with_ids(*agent_text);
      } else if (agent_text.error().kind != MetricsErrorKind::NotFound) {
        // A meta file without its transcript is accepted and leaves the step list empty; other
        // read errors end the load.
        return std::unexpected(agent_text.error());
      }
      // When two meta files name the same call, the one listed later replaces the other's steps.
      if (meta->tool_use_id) lists.insert_or_assign(*meta->tool_use_id, std::move(steps));
      else skills.push_back(Skill{id, meta->name.value_or(id), std::move(steps)});
    }
    // A failed increment also ends the loop, so the error is checked here; otherwise a partial
    // listing would pass as complete.
    if (ec) return std::unexpected(io_error(dir, ec));
  }
  Trajectory out;
  // The main steps go first and take their lists out of the map; the skills below can attach only
  // what is left. Lists that no step claims are dropped.
  out.steps = attach(std::move(main), lists);
  const auto first_time = [](const Skill& s) -> std::optional<model::Instant> {
    // Only the first step counts, so a sub-agent that begins with an unreadable line has no time
    // even if later steps do.
    if (s.steps.empty()) return std::nullopt;
    return s.steps.front().second.started;
  };
  // Directory order is unspecified, so the skills are sorted: those with a time first, earliest to
  // latest, and equal or missing times by id.
  std::stable_sort(skills.begin(), skills.end(), [&](const Skill& a, const Skill& b) {
    const auto ta = first_time(a), tb = first_time(b);
    if (ta.has_value() != tb.has_value()) return ta.has_value();
    if (ta && *ta != *tb) return *ta < *tb;
    return a.id < b.id;
  });
  for (Skill& s : skills) out.skills.push_back(SkillAgent{std::move(s.name), attach(std::move(s.steps), lists)});
  return out;
}

}  // namespace tarnwick_core::trajectory::claude
