/*
 * Builds one densely filled store state from literals and turns JSON text into forms that tests
 * can compare. The state is assembled top down: projects first, then sessions, settings, layout,
 * undo history and scheduled tasks, with later records copying ids from earlier ones so that
 * references match. The other helpers work on text alone: one loads expected bytes from the test
 * data directory, one drops the outer member names, one folds indented output to a single line.
 * They share no state, so they can be called in any order.
 */
#include "fixtures.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace tarnwick_core::test {

namespace {

using namespace std::chrono;

// sys_days is midnight UTC, so the result does not depend on the machine's time zone. For example,
// at(2025, 2, 28, 18, 45, 1, 1000) is one microsecond after 18:45:01.
model::Instant at(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns = 0) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
}

}  // namespace

auto full_state() -> store::State {
  store::State st;

  // The first project sets three members and leaves the rest at their defaults; the second fills
  // the optional ones too, so both forms occur in one list.
  model::Project small;
  small.id = "0b6f3c1e-1111-4aaa-8bbb-000000000001";
  small.name = "api";
  small.path = "/home/ana/src/api";
  model::Project big;
  big.id = "0b6f3c1e-2222-4aaa-8bbb-000000000002";
  // In memory this holds plain quotes, one backslash and a two-byte UTF-8 letter; a JSON writer
  // has to escape the quotes and the backslash.
  big.name = "Café \"web\" \\ app";
  big.path = "/home/ana/src/café";
  big.default_branch = "main";
  big.icon = "/home/ana/src/café/logo.png";
  big.session_order = {"s2", "s1"};
  big.color = project_color::ProjectColor::Violet;
  big.hidden = true;
  big.kb_docs_agent = model::Agent::Codex;
  // The middle entry is unset, which is not the same as the empty braces of the last one.
  big.scripts = scripts::ScriptsOverride{{{"npm ci", "make setup"}}, std::nullopt, {{}}};
  big.scripts_trust = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  big.plugins_trust = {{"zeta", "ff"}, {"alpha", "00"}};
  st.projects = {small, big};

  model::Session s1;
  s1.id = "5e1d0c4a-0000-4000-8000-00000000aaaa";
  s1.project_id = small.id;
  s1.name = "first";
  s1.agent = model::Agent::Shell;
  s1.cwd = small.path;
  // The name is derived from the id, so the id must be assigned first.
  s1.tmux_name = model::tmux_name_for(s1.id);
  s1.created_at = "2025-01-31T09:15:02.123456789Z";
  s1.updated_at = "2025-01-31T09:15:02.123456789Z";
  model::Session s2;
  s2.id = "7a2b9c3d-0000-4000-8000-00000000bbbb";
  s2.project_id = big.id;
  // A raw tab and newline, which JSON does not allow unescaped inside a string.
  s2.name = "second\tline\nbreak";
  s2.agent = model::Agent::Custom;
  s2.agent_session_id = "conv-2";
  s2.cwd = "/home/ana/.local/share/tarnwick/worktrees/web/feature";
  s2.worktree = model::Worktree{s2.cwd, "feature/x"};
  s2.tmux_name = model::tmux_name_for(s2.id);
  s2.auto_mode = true;
  s2.auto_respond = true;
  s2.name_auto = true;
  s2.pinned = true;
  s2.hidden = true;
  // A link to a session of the other project; s1 must have its id by now.
  s2.depends_on = s1.id;
  s2.forked_from_agent_id = "conv-0";
  s2.agent_started_at = "2025-02-01T10:00:00.000000000Z";
  s2.agent_ids = {{model::Agent::Custom, "c-1"}, {model::Agent::Codex, "x-1"}, {model::Agent::ClaudeCode, "k-1"}};
  // host-1 and agent-1 below are defined in the settings further down; change them in both places.
  s2.remote = model::Remote{"host-1", "/srv/work", "tarnwick-7a2b9c3d"};
  s2.custom_agent = "agent-1";
  s2.model = "opus";
  s2.effort = model::Effort::XHigh;
  s2.provider = provider::Provider::Bedrock;
  s2.control = control::ControlSet{true, true, false, true};
  s2.guide = guide::GuideState{guide::Stage::Deploy};
  // A single nanosecond: the leading zeros of the fraction must survive.
  s2.created_at = "2025-01-31T09:15:02.000000001Z";
  s2.updated_at = "2025-02-01T10:00:00.500000000Z";
  st.sessions = {s1, s2};

  auto& se = st.settings;
  se.default_agent = model::Agent::Gemini;
  se.default_worktree = true;
  se.terminal_font_size = 15;
  se.show_tmux_status = std::nullopt;
  se.file_explorer = false;
  se.zoom_percent = 130;
  se.context_windows = {{"claude-opus", 1000000}, {"claude-haiku", 200000}};
  se.notifications = true;
  se.voice_enabled = true;
  se.voice_locale = "es-ES";
  se.voice_auto_read_limit = 4000;
  se.voice_read_mode = settings::VoiceReadMode::Summary;
  se.voice_engine = settings::VoiceEngine::Elevenlabs;
  // The first host carries a key path and a machine record, the second leaves both unset.
  se.cloud_hosts = {settings::CloudHost{"host-1", "box", "10.0.0.2", "ana", 2222, "/home/ana/.ssh/id_ed25519",
                                        settings::FlyMachine{"tw-app", "m1", "v1", "mad"}},
                    settings::CloudHost{"host-2", "plain", "example.org", "root", 22, std::nullopt, std::nullopt}};
  se.fly_pending = {settings::FlyPending{"tw-new", "cdg", "2025-03-01T08:00:00Z"}};
  se.office_world = office::World::City;
  se.onboarding.steps[onboarding::Step::Install] = {onboarding::StepStatus::Kind::Done, ""};
  se.onboarding.steps[onboarding::Step::Login] = {onboarding::StepStatus::Kind::Failed, "not signed in"};
  se.onboarding.auto_mode = true;
  se.app_mode = settings::AppMode::Development;
  se.language = lang::Lang::Es;
  se.debate_reviewers = {model::Agent::Codex};
  se.ui_theme = settings::UiTheme::Glass;
  se.notch_settings.volume_percent = 80;
  se.notch_settings.display = "followMouse";
  se.notch_settings.dictation_key = settings::DictationKey::Fn;
  se.notch_settings.alerts_to = settings::AlertsTo::Both;
  se.custom_agents = {settings::CustomAgent{"agent-1", "Robo", "robo --fast", "-p", office::Look{3, 4, 2}}};
  se.providers.bedrock.profile = "work";
  se.providers.vertex.region = "europe-west1";
  se.plugins_trust = {{"lint", "abc"}};

  st.layout.sidebar = 260;
  st.layout.metrics = 65535;
  st.layout.window = {{1440, 900}};
  st.layout.selected = s2.id;
  st.layout.panel_order = {"status", "git"};
  st.layout.panel_collapsed = std::vector<std::string>{};

  st.grid.members = {{s1.id, grid::CardSpan::Wide}, {s2.id, grid::CardSpan::Large}};
  st.grid.size = {4, 3};
  st.grid.project = big.id;

  st.ui.sidebar_visible = false;
  st.ui.main_mode = ui_state::MainMode::Chat;
  // A negative coordinate, so the sign has to be kept.
  st.ui.window_position = {{-120, 40}};
  st.ui.left_tab = ui_state::LeftTab::Files;
  st.ui.right_tab = ui_state::RightTab::Trajectory;
  // 0.95 has no exact float form; widened to double it is about 0.949999988, so the way it is
  // printed matters.
  st.ui.doc_ratio = 0.95f;

  undo::Fingerprint file{undo::Fingerprint::File{42, 1000, 1735689600, 123456789}};
  undo::Fingerprint dir{undo::Fingerprint::Dir{43}};
  undo::Fingerprint tree{undo::Fingerprint::Tree{44, std::string(64, 'a')}};
  // The first argument groups the operations: three go under api and three under café, each of a
  // different kind.
  st.undo.push("/home/ana/src/api", undo::UndoOp{undo::UndoOp::Renamed{"/home/ana/src/api/a", "/home/ana/src/api/b", file}});
  st.undo.push("/home/ana/src/api", undo::UndoOp{undo::UndoOp::Moved{"/home/ana/src/api/c", "/home/ana/src/api/d/c", dir}});
  st.undo.push("/home/ana/src/api", undo::UndoOp{undo::UndoOp::Created{"/home/ana/src/api/new", tree}});
  st.undo.push("/home/ana/src/café", undo::UndoOp{undo::UndoOp::Copied{"/home/ana/src/café/x copy", file}});
  st.undo.push("/home/ana/src/café",
               undo::UndoOp{undo::UndoOp::Trashed{"/home/ana/src/café/old", "/home/ana/.local/share/Trash/files/old",
                                                  undo::Fingerprint{undo::Fingerprint::Unknown{}}}});
  st.undo.push("/home/ana/src/café", undo::UndoOp{undo::UndoOp::Unknown{}});

  st.explorer.show_hidden = true;
  st.explorer.sort = explorer_state::SortMode::Extension;
  // The two keys sort differently by rule: '-' is below '/' as a byte, so plain strings put /a-b
  // first, while comparing path components puts /a/b first.
  st.explorer.roots["/a-b"] = {"/a-b/z"};
  st.explorer.roots["/a/b"] = {"/a/b/y", "/a/b/x", "/a/b/x/deep"};

  model::ScheduledTask task;
  task.id = "task-1";
  task.project_id = big.id;
  task.name = "nightly";
  task.agent = model::Agent::Codex;
  task.model = "gpt-5";
  task.prompt = "Run the tests";
  // weekday(1) is Monday and weekday(4) is Thursday, since chrono counts from Sunday as 0; the
  // time is 18:15.
  task.rule = schedule::Weekly{{weekday(1), weekday(4)}, hours(18) + minutes(15)};
  task.auto_mode = true;
  task.max_minutes = 30;
  task.enabled = true;
  task.next_due = at(2025, 3, 1, 8, 0, 0, 500000000);
  task.paused = "needs you";
  // One run has a session and no outcome, one timed out, one failed with a message; their
  // fractions are zero, 1000 ns and nine full digits.
  task.runs = {
      model::TaskRun{at(2025, 2, 28, 18, 15, 0), "7a2b9c3d-0000-4000-8000-00000000bbbb", {}},
      model::TaskRun{at(2025, 2, 28, 18, 45, 1, 1000), std::nullopt, model::RunOutcome{model::RunOutcome::Kind::TimedOut, ""}},
      model::TaskRun{at(2025, 3, 1, 0, 0, 0, 123456789), std::nullopt, model::RunOutcome::failed("the session was closed")},
  };
  task.created_at = "2025-02-01T08:00:00.123456+00:00";
  task.updated_at = "2025-02-01T08:00:00.123456+00:00";
  // The copies chain: the optional members are cleared on this one before daily and monthly are
  // copied from it, so those start cleared as well. The name, prompt and timestamps stay shared.
  model::ScheduledTask once = task;
  once.id = "task-2";
  once.rule = schedule::Once{{year(2025) / 6 / 1, hours(9) + minutes(30)}};
  once.model.reset();
  once.max_minutes.reset();
  once.next_due.reset();
  once.paused.reset();
  once.runs.clear();
  model::ScheduledTask daily = once;
  daily.id = "task-3";
  daily.rule = schedule::Daily{hours(7)};
  model::ScheduledTask monthly = once;
  monthly.id = "task-4";
  // Day 31 is missing from the shorter months, and the time of day has a fraction, 08:00:00.250.
  monthly.rule = schedule::Monthly{31, hours(8) + milliseconds(250)};
  st.scheduled = {task, once, daily, monthly};
  return st;
}

auto golden(std::string_view name) -> std::string {
  // Binary mode keeps line ends as stored, so comparisons are byte for byte. A file that cannot be
  // opened gives an empty string.
  std::ifstream in(std::string(TW_TEST_DATA) + "/" + std::string(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

auto as_positional(std::string_view object_doc) -> std::string {
  // ordered_json keeps members in document order; the default json type would sort them by key and
  // change the positions. Only the outer object is flattened: {"b":1,"a":{"c":2}} becomes the
  // array 1, {"c":2}. Invalid text throws.
  auto doc = nlohmann::ordered_json::parse(object_doc);
  auto arr = nlohmann::ordered_json::array();
  for (auto& [key, value] : doc.items()) arr.push_back(value);
  return arr.dump(2);
}

auto compact(std::string_view pretty) -> std::string {
  std::string out;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < pretty.size(); ++i) {
    char c = pretty[i];
    // Inside a string everything is copied as is, so spaces and commas in values are untouched.
    if (in_string) {
      out.push_back(c);
      // An escape covers exactly one character: after two backslashes the flag is clear again, so
      // a following quote does end the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    // A line break goes together with the indentation after it. After a comma one space replaces
    // them, after a bracket nothing does, so a list of 1 and 2 over four lines becomes [1, 2].
    if (c == '\n') {
      while (i + 1 < pretty.size() && pretty[i + 1] == ' ') ++i;
      if (!out.empty() && out.back() == ',') out.push_back(' ');
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace tarnwick_core::test
