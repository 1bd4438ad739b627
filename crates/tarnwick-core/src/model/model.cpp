#include <tarnwick_core/model/model.hpp>

#include <fmt/format.h>

#include <charconv>

#include <tarnwick_core/json.hpp>

namespace tarnwick_core::model {

namespace {

using json::Reader;
using json::StructSpec;
using json::Writer;
namespace ch = std::chrono;

constexpr std::array<std::string_view, 2> WORKTREE_FIELDS = {"path", "branch"};
constexpr StructSpec WORKTREE_SPEC{"Worktree", WORKTREE_FIELDS, 0b11, 2};

constexpr std::array<std::string_view, 3> REMOTE_FIELDS = {"host_id", "cwd", "tmux_name"};
constexpr StructSpec REMOTE_SPEC{"Remote", REMOTE_FIELDS, 0b111, 3};

constexpr std::array<std::string_view, 3> TASK_RUN_FIELDS = {"at", "session_id", "outcome"};
constexpr StructSpec TASK_RUN_SPEC{"TaskRun", TASK_RUN_FIELDS, 0b101, 3};

constexpr std::array<std::string_view, 12> PROJECT_FIELDS = {
    "id",    "name",   "path",          "default_branch", "icon",    "session_order",
    "color", "hidden", "kb_docs_agent", "scripts",        "scripts_trust", "plugins_trust"};
constexpr StructSpec PROJECT_SPEC{"Project", PROJECT_FIELDS, 0b111, 3};

// Digits of a fixed width; false when any is not a digit.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

auto read_optional_string(Reader& r) -> std::optional<std::string> {
  if (r.take_null()) return std::nullopt;
  return r.read_string();
}

void write_optional_string(Writer& w, const std::optional<std::string>& s) {
  if (s) w.string(*s); else w.null();
}

}  // namespace

auto agent_name(Agent a) -> std::string_view { return AGENT_NAMES[std::size_t(a)]; }

auto agent_from_name(std::string_view name) -> std::optional<Agent> {
  for (std::size_t i = 0; i < AGENT_NAMES.size(); ++i)
    if (AGENT_NAMES[i] == name) return Agent(i);
  return std::nullopt;
}

auto effort_name(Effort e) -> std::string_view { return EFFORT_NAMES[std::size_t(e)]; }

auto tmux_name_for(std::string_view session_id) -> std::string {
  return "tarnwick-" + std::string(session_id.substr(0, 8));
}

auto RunOutcome::debug_text() const -> std::string {
  auto name = RUN_OUTCOME_NAMES[std::size_t(kind)];
  if (kind == Kind::Paused || kind == Kind::Failed) return fmt::format("{}(\"{}\")", name, text);
  return std::string(name);
}

// ---- instants --------------------------------------------------------------

auto format_instant(Instant t) -> std::string {
  auto day = ch::floor<ch::days>(t);
  ch::year_month_day ymd{day};
  ch::hh_mm_ss<ch::nanoseconds> tod{t - day};
  auto ns = tod.subseconds().count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                                unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(),
                                tod.seconds().count());
  if (ns != 0) {
    if (ns % 1000000 == 0)
      out += fmt::format(".{:03}", ns / 1000000);
    else if (ns % 1000 == 0)
      out += fmt::format(".{:06}", ns / 1000);
    else
      out += fmt::format(".{:09}", ns);
  }
  out += 'Z';
  return out;
}

auto parse_instant(std::string_view s) -> std::optional<Instant> {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  std::size_t i = 19;
  std::int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    std::int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    offset_min = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  ch::year_month_day ymd{ch::year(y), ch::month(unsigned(mo)), ch::day(unsigned(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  Instant t = ch::sys_days(ymd) + ch::hours(h) + ch::minutes(mi) + ch::seconds(se) + ch::nanoseconds(nanos);
  return t - ch::minutes(offset_min);
}

void write_instant(Writer& w, Instant t) { w.string(format_instant(t)); }

auto read_instant(Reader& r) -> Instant {
  std::string text = r.read_string("an RFC 3339 date and time");
  if (!r.ok()) return {};
  auto t = parse_instant(text);
  if (!t) {
    r.fail(fmt::format("invalid value: string \"{}\", expected an RFC 3339 date and time", text));
    return {};
  }
  return *t;
}

// ---- enumerations ----------------------------------------------------------

void write_agent(Writer& w, Agent a) { json::write_enum(w, AGENT_NAMES, a); }
auto read_agent(Reader& r) -> Agent { return json::read_enum<Agent>(r, AGENT_NAMES, "enum Agent"); }
void write_effort(Writer& w, Effort e) { json::write_enum(w, EFFORT_NAMES, e); }
auto read_effort(Reader& r) -> Effort { return json::read_enum<Effort>(r, EFFORT_NAMES, "enum Effort"); }

auto parse_agent_json(std::string_view text) -> std::expected<Agent, json::Error> {
  Reader r(text);
  Agent a = read_agent(r);
  r.finish();
  if (!r.ok()) return std::unexpected(r.error());
  return a;
}

// ---- small records ---------------------------------------------------------

void write_worktree(Writer& w, const Worktree& v) {
  w.begin_object();
  w.key("path");
  w.path(v.path);
  w.key("branch");
  w.string(v.branch);
  w.end_object();
}

auto read_worktree(Reader& r) -> Worktree {
  Worktree v;
  json::read_struct(r, WORKTREE_SPEC, [&](std::size_t i) {
    if (i == 0) v.path = r.read_path();
    else v.branch = r.read_string();
  });
  return v;
}

void write_remote(Writer& w, const Remote& v) {
  w.begin_object();
  w.key("host_id");
  w.string(v.host_id);
  w.key("cwd");
  w.path(v.cwd);
  w.key("tmux_name");
  w.string(v.tmux_name);
  w.end_object();
}

auto read_remote(Reader& r) -> Remote {
  Remote v;
  json::read_struct(r, REMOTE_SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: v.host_id = r.read_string(); break;
      case 1: v.cwd = r.read_path(); break;
      default: v.tmux_name = r.read_string(); break;
    }
  });
  return v;
}

void write_run_outcome(Writer& w, const RunOutcome& v) {
  auto name = RUN_OUTCOME_NAMES[std::size_t(v.kind)];
  if (v.kind != RunOutcome::Kind::Paused && v.kind != RunOutcome::Kind::Failed) {
    w.string(name);
    return;
  }
  w.begin_object();
  w.key(name);
  w.string(v.text);
  w.end_object();
}

auto read_run_outcome(Reader& r) -> RunOutcome {
  RunOutcome out;
  auto with_text = [](RunOutcome::Kind k) { return k == RunOutcome::Kind::Paused || k == RunOutcome::Kind::Failed; };
  auto lookup = [&](const std::string& name) -> std::optional<RunOutcome::Kind> {
    for (std::size_t i = 0; i < RUN_OUTCOME_NAMES.size(); ++i)
      if (RUN_OUTCOME_NAMES[i] == name) return RunOutcome::Kind(i);
    r.fail(json::unknown_variant(name, RUN_OUTCOME_NAMES));
    return std::nullopt;
  };
  json::Kind k = r.peek();
  if (k == json::Kind::String) {
    std::string name = r.read_string();
    auto kind = lookup(name);
    if (!kind) return out;
    if (with_text(*kind)) {
      r.fail("invalid type: unit variant, expected newtype variant");
      return out;
    }
    out.kind = *kind;
    return out;
  }
  if (!r.begin_object("enum RunOutcome")) return out;
  std::string name;
  if (!r.next_key(name)) {
    if (r.ok()) r.fail("invalid type: map, expected enum RunOutcome");
    return out;
  }
  auto kind = lookup(name);
  if (!kind) return out;
  out.kind = *kind;
  if (with_text(*kind)) {
    out.text = r.read_string();
  } else if (!r.take_null() && r.ok()) {
    r.invalid_type("unit variant");
    return out;
  }
  std::string extra;
  if (r.next_key(extra)) r.fail("invalid type: map, expected map with a single key");
  return out;
}

void write_task_run(Writer& w, const TaskRun& v) {
  w.begin_object();
  w.key("at");
  write_instant(w, v.at);
  w.key("session_id");
  write_optional_string(w, v.session_id);
  w.key("outcome");
  write_run_outcome(w, v.outcome);
  w.end_object();
}

auto read_task_run(Reader& r) -> TaskRun {
  TaskRun v;
  json::read_struct(r, TASK_RUN_SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: v.at = read_instant(r); break;
      case 1: v.session_id = read_optional_string(r); break;
      default: v.outcome = read_run_outcome(r); break;
    }
  });
  return v;
}

// ---- project ---------------------------------------------------------------

void write_project(Writer& w, const Project& v) {
  w.begin_object();
  w.key("id");
  w.string(v.id);
  w.key("name");
  w.string(v.name);
  w.key("path");
  w.path(v.path);
  w.key("default_branch");
  write_optional_string(w, v.default_branch);
  w.key("icon");
  if (v.icon) w.path(*v.icon); else w.null();
  w.key("session_order");
  w.strings(v.session_order);
  w.key("color");
  if (v.color) project_color::write_project_color(w, *v.color); else w.null();
  w.key("hidden");
  w.boolean(v.hidden);
  w.key("kb_docs_agent");
  if (v.kb_docs_agent) write_agent(w, *v.kb_docs_agent); else w.null();
  w.key("scripts");
  if (v.scripts) scripts::write_scripts_override(w, *v.scripts); else w.null();
  w.key("scripts_trust");
  write_optional_string(w, v.scripts_trust);
  w.key("plugins_trust");
  w.begin_object();
  for (const auto& [name, hash] : v.plugins_trust) {
    w.key(name);
    w.string(hash);
  }
  w.end_object();
  w.end_object();
}

static auto read_string_map(Reader& r) -> std::map<std::string, std::string> {
  std::map<std::string, std::string> out;
  if (!r.begin_object("a map")) return out;
  std::string key;
  while (r.next_key(key)) out[key] = r.read_string();
  return out;
}

auto read_project(Reader& r) -> Project {
  Project v;
  json::read_struct(r, PROJECT_SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: v.id = r.read_string(); break;
      case 1: v.name = r.read_string(); break;
      case 2: v.path = r.read_path(); break;
      case 3: v.default_branch = read_optional_string(r); break;
      case 4:
        if (r.take_null()) v.icon.reset();
        else v.icon = r.read_path();
        break;
      case 5: v.session_order = json::read_strings(r); break;
      case 6:
        if (r.take_null()) v.color.reset();
        else v.color = project_color::read_project_color(r);
        break;
      case 7: v.hidden = r.read_bool(); break;
      case 8:
        if (r.take_null()) v.kb_docs_agent.reset();
        else v.kb_docs_agent = read_agent(r);
        break;
      case 9:
        if (r.take_null()) v.scripts.reset();
        else v.scripts = scripts::read_scripts_override(r);
        break;
      case 10: v.scripts_trust = read_optional_string(r); break;
      default: v.plugins_trust = read_string_map(r); break;
    }
  });
  return v;
}

}  // namespace tarnwick_core::model
