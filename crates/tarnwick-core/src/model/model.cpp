/*
 * Converts projects, worktrees, remotes and task runs to and from JSON, together with the agents,
 * efforts, instants and run outcomes. The record tables at the top drive json::write_record and
 * json::read_record, and a field with a form of its own names its read and write pair there
 * through via. The readers return no error themselves: a failure stays in the Reader and the value
 * handed back may be a default or half filled, so ok() has to be checked before it is used.
 * parse_agent_json shows the full order: read, finish, check.
 */
#include <tarnwick_core/model/model.hpp>

#include <fmt/format.h>

#include <charconv>

#include <platform/rfc3339.hpp>
#include <tarnwick_core/json/json_record.hpp>

namespace tarnwick_core::json {

using model::Project;
using model::Remote;
using model::TaskRun;
using model::Worktree;

template <>
struct record<Worktree> {
  static constexpr std::string_view name = "Worktree";
  static constexpr auto fields = std::tuple{
      field{"path", member<&Worktree::path>, Need::Required},
      field{"branch", member<&Worktree::branch>, Need::Required},
  };
};

template <>
struct record<Remote> {
  static constexpr std::string_view name = "Remote";
  static constexpr auto fields = std::tuple{
      field{"host_id", member<&Remote::host_id>, Need::Required},
      field{"cwd", member<&Remote::cwd>, Need::Required},
      field{"tmux_name", member<&Remote::tmux_name>, Need::Required},
  };
};

template <>
struct record<TaskRun> {
  static constexpr std::string_view name = "TaskRun";
  static constexpr auto fields = std::tuple{
      field{"at", member<&TaskRun::at>, Need::Required, via<model::read_instant, model::write_instant>},
      field{"session_id", member<&TaskRun::session_id>, Need::Optional},
      field{"outcome", member<&TaskRun::outcome>, Need::Required,
            via<model::read_run_outcome, model::write_run_outcome>},
  };
};

// The quoted keys are the stored names, so changing one changes the stored form, while renaming
// only the C++ member does not. Each via pair must stay inverse, or a project would not survive
// being written and read back.
template <>
struct record<Project> {
  static constexpr std::string_view name = "Project";
  static constexpr auto fields = std::tuple{
      field{"id", member<&Project::id>, Need::Required},
      field{"name", member<&Project::name>, Need::Required},
      field{"path", member<&Project::path>, Need::Required},
      field{"default_branch", member<&Project::default_branch>, Need::Defaulted},
      field{"icon", member<&Project::icon>, Need::Defaulted},
      field{"session_order", member<&Project::session_order>, Need::Defaulted},
      field{"color", member<&Project::color>, Need::Defaulted,
            via<project_color::read_project_color, project_color::write_project_color>},
      field{"hidden", member<&Project::hidden>, Need::Defaulted},
      field{"kb_docs_agent", member<&Project::kb_docs_agent>, Need::Defaulted,
            via<model::read_agent, model::write_agent>},
      field{"scripts", member<&Project::scripts>, Need::Defaulted,
            via<scripts::read_scripts_override, scripts::write_scripts_override>},
      field{"scripts_trust", member<&Project::scripts_trust>, Need::Defaulted},
      field{"plugins_trust", member<&Project::plugins_trust>, Need::Defaulted},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::model {

namespace {

using json::Reader;
using json::Writer;
namespace ch = std::chrono;

}  // namespace

auto agent_name(Agent a) -> std::string_view { return AGENT_NAMES[std::size_t(a)]; }

// Turns a position in AGENT_NAMES straight into an Agent, just as agent_name indexes the table by
// enum value, so the table and the enum must keep the same order. The match is exact, including
// case.
auto agent_from_name(std::string_view name) -> std::optional<Agent> {
  for (std::size_t i = 0; i < AGENT_NAMES.size(); ++i)
    if (AGENT_NAMES[i] == name) return Agent(i);
  return std::nullopt;
}

auto effort_name(Effort e) -> std::string_view { return EFFORT_NAMES[std::size_t(e)]; }

auto tmux_name_for(std::string_view session_id) -> std::string {
  // Only the first eight characters count, so two ids that agree on them get the same name. A
  // shorter id is used whole.
  return "tarnwick-" + std::string(session_id.substr(0, 8));
}

auto RunOutcome::debug_text() const -> std::string {
  auto name = RUN_OUTCOME_NAMES[std::size_t(kind)];
  // The text goes between the quotes as it is, without escaping, so this form is not meant to be
  // parsed back.
  if (kind == Kind::Paused || kind == Kind::Failed) return fmt::format("{}(\"{}\")", name, text);
  return std::string(name);
}

// ---- instants --------------------------------------------------------------

auto format_instant(Instant t) -> std::string {
  // Rounding down instead of towards zero keeps the time of day non-negative before 1970: one
  // second before the epoch gives 1969-12-31 and 23:59:59, not a negative time on 1970-01-01.
  auto day = ch::floor<ch::days>(t);
  ch::year_month_day ymd{day};
  ch::hh_mm_ss<ch::nanoseconds> tod{t - day};
  auto ns = tod.subseconds().count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                                unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(),
                                tod.seconds().count());
  if (ns != 0) {
    // Picks the shortest of 3, 6 or 9 digits that loses nothing, padded with zeros to hold the
    // place value: 5000000 ns gives ".005", 250000 ns gives ".000250" and 1500 ns gives
    // ".000001500". Whole seconds get no fraction at all.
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

auto parse_instant(std::string_view s) -> std::optional<Instant> { return platform::rfc3339::parse(s); }

void write_instant(Writer& w, Instant t) { w.string(format_instant(t)); }

auto read_instant(Reader& r) -> Instant {
  std::string text = r.read_string("an RFC 3339 date and time");
  // Stops before parsing when no string could be read. The default returned here is the epoch,
  // itself a valid instant, so only the reader's state tells a failure from a real time.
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
  // Called before the check so that an error raised by finish also fails the parse.
  r.finish();
  if (!r.ok()) return std::unexpected(r.error());
  return a;
}

// ---- small records ---------------------------------------------------------

void write_worktree(Writer& w, const Worktree& v) { json::write_record(w, v); }
auto read_worktree(Reader& r) -> Worktree { return json::read_record<Worktree>(r); }
void write_remote(Writer& w, const Remote& v) { json::write_record(w, v); }
auto read_remote(Reader& r) -> Remote { return json::read_record<Remote>(r); }

// A kind without text is written as a bare string, while Paused and Failed become an object with
// the kind's name as its one key and the text as its value. read_run_outcome splits the kinds the
// same way, so a new kind that carries text has to be added in both, and in debug_text.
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
  // Reports an unknown name to the reader itself, so callers just return when it yields nothing.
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
    // A bare string cannot carry the text these kinds need, so it is refused instead of being read
    // with an empty one.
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
    // An empty object gets its own message, but only if the reader is still fine; otherwise
    // next_key stopped on an error that should stand.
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
  // Exactly one key is allowed, so a second one fails even when the first was read correctly.
  if (r.next_key(extra)) r.fail("invalid type: map, expected map with a single key");
  return out;
}

void write_task_run(Writer& w, const TaskRun& v) { json::write_record(w, v); }
auto read_task_run(Reader& r) -> TaskRun { return json::read_record<TaskRun>(r); }
void write_project(Writer& w, const Project& v) { json::write_record(w, v); }
auto read_project(Reader& r) -> Project { return json::read_record<Project>(r); }

}  // namespace tarnwick_core::model
