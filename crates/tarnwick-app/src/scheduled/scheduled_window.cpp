// The Scheduled Tasks window: the form and the task it makes, local times,
// and one frame of drawing (heading and lines, the list and editor columns,
// then the buttons or the delete confirmation).

#include <tarnwick_app/scheduled/scheduled_window.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <charconv>
#include <ctime>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/schedule/scheduled.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick::scheduled_window {
namespace {

using platform::lang::tr;
using Kind = ScheduledAction::Kind;
namespace ch = std::chrono;
namespace sch = tarnwick_core::schedule;

std::string str(std::string_view s) { return std::string(s); }

using platform::text::trim;

// An optional "+" then decimal digits only, within 32 bits.
std::optional<std::uint32_t> plain_number(std::string_view s) {
  // std::from_chars accepts no leading plus, so one is dropped here. A second one, as in "++5",
  // fails the digit check below.
  if (s.starts_with('+')) s.remove_prefix(1);
  // This refuses an empty string, a lone "+", a minus sign and inner spaces, so overflow is the
  // one failure left for from_chars.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // "4294967295" is the largest value that passes. "4294967296" gives result_out_of_range and
  // comes back as nullopt instead of wrapping.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// One or two digits within [0, max].
std::optional<unsigned> field(std::string_view s, unsigned max) {
  if (s.empty() || s.size() > 2) return std::nullopt;
  auto v = plain_number(s);
  // plain_number would read "+5" as 5, so the sign is refused here. Only the upper bound is
  // checked: 0 passes, and callers that cannot take it must test for it themselves.
  if (!v || s.starts_with('+') || *v > max) return std::nullopt;
  return *v;
}

// "%H:%M": hours 0-23, minutes 0-59.
std::optional<sch::TimeOfDay> read_time(std::string_view s) {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto h = field(s.substr(0, colon), 23);
  auto m = field(s.substr(colon + 1), 59);
  // The hour may have one digit but the minutes need two: "9:05" is read, while "9:5" leaves 3 - 1
  // - 1 = 1 character after the colon and is refused. "12:30:00" already failed above, because
  // "30:00" is longer than two characters.
  if (!h || !m || s.size() - colon - 1 != 2) return std::nullopt;
  return ch::hours(*h) + ch::minutes(*m);
}

// "%Y-%m-%d" with a date that exists.
std::optional<ch::year_month_day> read_date(std::string_view s) {
  const auto a = s.find('-');
  // When the first dash is absent, b takes the same npos, so the test below covers either dash
  // missing.
  const auto b = a == std::string_view::npos ? a : s.find('-', a + 1);
  // The first dash must sit at index 4, which fixes the year at four characters. Month and day may
  // have one digit each, so "2024-2-9" is accepted.
  if (b == std::string_view::npos || a != 4) return std::nullopt;
  auto y = plain_number(s.substr(0, 4));
  auto m = field(s.substr(a + 1, b - a - 1), 12);
  auto d = field(s.substr(b + 1), 31);
  if (!y || !m || !d) return std::nullopt;
  ch::year_month_day date{ch::year(int(*y)), ch::month(*m), ch::day(*d)};
  // The field limits look at each number alone. "2023-02-29" passes them, as do month 0 and day 0,
  // and it is ok() that turns them down.
  if (!date.ok()) return std::nullopt;
  return date;
}

// Whole minutes are split into hours and the rest: 545 minutes give 545 / 60 = 9 and 545 % 60 = 5,
// so "09:05". The zero padding matters because read_time refuses one-digit minutes when the form
// is saved again.
std::string hhmm(sch::TimeOfDay t) {
  auto m = ch::duration_cast<ch::minutes>(t).count();
  return fmt::format("{:02}:{:02}", m / 60, m % 60);
}

// The padding keeps the first dash at index 4, where read_date expects it, so a stored date
// survives a trip through the form: 7 March 2024 becomes "2024-03-07".
std::string ymd(ch::year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

// Draws a rounded button and reports a press. With `fill`, the same colour serves the normal and
// hovered states and the label is white unless `text` is given. `text` without `fill` has no
// effect.
bool button(const std::string& label, bool enabled = true, const theme::Rgba* fill = nullptr,
            const theme::Rgba* text = nullptr) {
  int colours = 0;
  if (fill) {
    ImGui::PushStyleColor(ImGuiCol_Button, fill->vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill->vec4());
    ImGui::PushStyleColor(ImGuiCol_Text, text ? text->vec4() : ImVec4(1, 1, 1, 1));
    // Must equal the number of colours pushed above, since PopStyleColor takes this count. It
    // stays 0 when no fill was given, and nothing is popped.
    colours = 3;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::BeginDisabled(!enabled);
  const bool pressed = platform::window::widgets::button(label.c_str());
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(colours);
  // The second test makes sure a disabled button never reports a press, whatever the widget
  // returned.
  return pressed && enabled;
}

void coloured(const theme::Rgba& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  // The text goes through "%s" because it can hold user input or error messages, where a percent
  // sign would otherwise be read as a format directive.
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// A column of exactly `width` by `height`, scrolling on its own.
ScheduledAction column(const char* id, float width, float height, const std::function<ScheduledAction()>& content) {
  ImGui::BeginChild(id, ImVec2(width, height), false);
  ScheduledAction a = content();
  // ImGui needs EndChild after every BeginChild, even when the child is clipped and BeginChild
  // returns false, so its result is not tested and the content always runs.
  ImGui::EndChild();
  return a;
}

// The pointer refers into `tasks`, so it is good only while that vector is unchanged. Null means a
// new form without an id, or an id no longer in the list.
const ScheduledTask* find(const std::vector<ScheduledTask>& tasks, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (const auto& t : tasks)
    if (t.id == *id) return &t;
  return nullptr;
}

// Monday comes first, in the same order as `Form::weekdays`, so one index serves both arrays.
constexpr std::array<std::pair<const char*, const char*>, 7> DAY_LABELS = {
    {{"Mon", "Lun"}, {"Tue", "Mar"}, {"Wed", "Mié"}, {"Thu", "Jue"}, {"Fri", "Vie"}, {"Sat", "Sáb"}, {"Sun", "Dom"}}};

std::string agent_display(Agent a) {
  if (a == Agent::Custom) return str(tr("custom", "personalizado"));
  return str(tarnwick_core::agent::agent_label(a));
}

}  // namespace

// Leaves 80 units free up to a cap: a width of 1000 gives 920, and 1400 gives 1040.
float window_width(float width) { return std::min(width - 80, 1040.0f); }
// A height of 700 leaves 430 for the columns. At 300 the difference would be 30, so the floor of
// 120 applies.
float column_height(float height) { return std::max(height - 270, 120.0f); }

// Writes the UTC suffix as "+00:00" instead of "Z". Text with another ending is left as it is.
// build_task uses this form for both `created_at` and `updated_at`.
std::string stamp(Instant now) {
  std::string text = tarnwick_core::model::format_instant(now);
  if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

std::string local_time(Instant t) {
  // floor rounds towards the past, also for instants before 1970, where a plain cast would round
  // towards zero.
  std::time_t secs = std::time_t(ch::floor<ch::seconds>(t).time_since_epoch().count());
  std::tm tm{};
  // localtime_r fills the caller's own tm, so no static buffer is shared with other threads. The
  // result is in the time zone of the process.
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// Paused is tested first, so a task that is both enabled and paused reads as paused.
std::string row_label(const ScheduledTask& t) {
  std::string_view word = t.paused ? tr("paused", "en pausa") : t.enabled ? tr("on", "activa") : tr("off", "desactivada");
  return t.name + " \u00b7 " + str(word);
}

std::string outcome_text(const tarnwick_core::model::RunOutcome& o) {
  using K = tarnwick_core::model::RunOutcome::Kind;
  // There is no default case, which lets a compiler warn when a new kind has no text. The empty
  // string after the switch covers a value outside the enumeration.
  switch (o.kind) {
    case K::Started: return str(tr("started", "iniciada"));
    case K::Finished: return str(tr("finished", "terminada"));
    case K::Missed: return str(tr("missed", "perdida"));
    case K::Skipped: return str(tr("skipped: the run before was still going", "omitida: la ejecución anterior seguía en marcha"));
    case K::TimedOut: return str(tr("stopped at the time limit", "detenida por el tiempo máximo"));
    case K::Paused: return str(tr("paused: ", "en pausa: ")) + o.text;
    case K::Failed: return str(tr("failed: ", "falló: ")) + o.text;
  }
  return {};
}

// The id stays unset, which marks the form as a new task: build_task then makes a uuid and the
// footer greys out Delete. Without projects the project id is not filled in.
Form new_form(const std::vector<tarnwick_core::model::Project>& projects) {
  Form f;
  if (!projects.empty()) f.project_id = projects.front().id;
  return f;
}

// The reverse of build_task: it turns a stored task into editable text. Only the fields of the
// task's own rule are filled; those of the other rules keep the Form defaults.
Form form_of(const ScheduledTask& t) {
  Form f;
  f.id = t.id;
  f.name = t.name;
  f.project_id = t.project_id;
  f.agent = t.agent;
  f.model = t.model.value_or("");
  f.prompt = t.prompt;
  f.auto_mode = t.auto_mode;
  // A stored task in auto mode counts as already confirmed, so a Codex task can be edited and
  // saved without ticking the notice again.
  f.understood = t.auto_mode;
  f.enabled = t.enabled;
  if (const auto* once = std::get_if<sch::Once>(&t.rule)) {
    f.kind = RuleKind::Once;
    f.date = ymd(once->at.date);
    f.time = hhmm(once->at.time);
  } else if (const auto* d = std::get_if<sch::Daily>(&t.rule)) {
    f.kind = RuleKind::Daily;
    f.time = hhmm(d->at);
  } else if (const auto* w = std::get_if<sch::Weekly>(&t.rule)) {
    f.kind = RuleKind::Weekly;
    // iso_encoding runs from 1 for Monday to 7 for Sunday, so subtracting 1 gives indexes 0 to 6.
    // c_encoding would give 0 for Sunday and wrap below zero.
    for (auto day : w->days) f.weekdays[day.iso_encoding() - 1] = true;
    f.time = hhmm(w->at);
  } else if (const auto* m = std::get_if<sch::Monthly>(&t.rule)) {
    f.kind = RuleKind::Monthly;
    f.day = std::to_string(unsigned(m->day));
    f.time = hhmm(m->at);
  }
  if (t.max_minutes) f.max_minutes = std::to_string(*t.max_minutes);
  return f;
}

// Shape: the checks in their fixed order (Codex confirmation, time limit,
// time, date or day), the fields, what the stored task keeps, the task check.
std::expected<ScheduledTask, std::string> build_task(const Form& f, const ScheduledTask* existing, Instant now) {
  // Only Codex needs the confirmation, under the same condition that makes safety() draw its
  // checkbox, so the user can always see what the message asks for.
  if (f.auto_mode && f.agent == Agent::Codex && !f.understood)
    return std::unexpected(str(tr("Confirm the notice about dangerous commands, or turn off auto mode.",
                                  "Confirma el aviso sobre los comandos peligrosos o apaga el auto mode.")));
  const std::string_view limit = trim(f.max_minutes);
  if (limit.empty()) return std::unexpected(tarnwick_core::scheduled::problem_text(tarnwick_core::scheduled::TaskProblem::NoTimeLimit));
  auto minutes = plain_number(limit);
  if (!minutes)
    return std::unexpected(str(tr("The time limit must be a number of minutes.", "El tiempo máximo debe ser un número de minutos.")));
  ScheduledTask t;
  // An edited task keeps its id, so it can replace the stored one; a new form gets a fresh uuid.
  t.id = f.id ? *f.id : tarnwick_core::session::new_uuid();
  t.project_id = f.project_id;
  t.name = std::string(trim(f.name));
  t.agent = f.agent;
  if (auto m = trim(f.model); !m.empty()) t.model = std::string(m);
  // Unlike the name and model, the prompt is kept exactly as typed, with its leading and trailing
  // blanks and line breaks.
  t.prompt = f.prompt;
  t.updated_at = stamp(now);
  // All four rules need a time, so it is read before the switch. With both the time and the date
  // wrong, the message is about the time.
  auto at = read_time(trim(f.time));
  if (!at) return std::unexpected(str(tr("The time must be HH:MM.", "La hora debe ser HH:MM.")));
  switch (f.kind) {
    case RuleKind::Once: {
      auto date = read_date(trim(f.date));
      if (!date) return std::unexpected(str(tr("The date must be YYYY-MM-DD.", "La fecha debe ser AAAA-MM-DD.")));
      t.rule = sch::Once{sch::LocalDateTime{*date, *at}};
      break;
    }
    case RuleKind::Daily: t.rule = sch::Daily{*at}; break;
    case RuleKind::Weekly: {
      sch::Weekly w;
      for (unsigned i = 0; i < 7; ++i)
        if (f.weekdays[i]) w.days.push_back(ch::weekday((i + 1) % 7));
      w.at = *at;
      t.rule = std::move(w);
      break;
    }
    case RuleKind::Monthly: {
      auto day = plain_number(trim(f.day));
      // The range has to be checked before the cast to eight bits below, where 257 would turn into
      // day 1.
      if (!day || *day < 1 || *day > 31)
        return std::unexpected(str(tr("The day of the month must be a number from 1 to 31.",
                                      "El día del mes debe ser un número del 1 al 31.")));
      t.rule = sch::Monthly{std::uint8_t(*day), *at};
      break;
    }
  }
  // The form has no fields for these values. Without the copy, saving an edit would erase the run
  // history, lift a pause and lose the creation time.
  if (existing) {
    t.paused = existing->paused;
    t.runs = existing->runs;
    t.created_at = existing->created_at;
  } else {
    t.created_at = stamp(now);
  }
  t.max_minutes = *minutes;
  t.auto_mode = f.auto_mode;
  t.enabled = f.enabled;
  // The check runs last because it takes the complete task. Nothing above refuses an empty name, a
  // limit of 0 or a week without days.
  if (auto problem = tarnwick_core::scheduled::check_task(t, now))
    return std::unexpected(tarnwick_core::scheduled::problem_text(*problem));
  return t;
}

void ScheduledWindow::select(const ScheduledTask& task) {
  form = form_of(task);
  error.reset();
  notice.reset();
  // Closes an open delete confirmation, which would otherwise stay up and apply to the newly
  // selected task.
  confirming = false;
}

// Error and notice replace each other, so at most one of the two lines stands above the columns
// after either setter.
void ScheduledWindow::set_error(std::string text) {
  error = std::move(text);
  notice.reset();
}

void ScheduledWindow::set_notice(std::string text) {
  notice = std::move(text);
  error.reset();
}

// Shape: heading, lines, the two columns, the buttons or the confirmation;
// then the close gesture when nothing else was asked for.
ScheduledAction ScheduledWindow::show(const std::vector<ScheduledTask>& tasks,
                                      const std::vector<tarnwick_core::model::Project>& projects,
                                      const std::function<bool(const std::string&)>& has_session, float width,
                                      float height, bool close) {
  const theme::ThemeColors& c = theme::current();
  // `width` is measured from the cursor because ImGui takes the wrap position in window
  // coordinates. TextWrapped keeps a wrap position that is already set, so both coloured lines
  // obey this one.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  control_ui::section_title(tr("Scheduled Tasks", "Tareas programadas"));
  if (error) coloured(c.danger, *error);
  if (notice) coloured(c.text_muted, *notice);
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(width, 8));
  ScheduledAction action = contents(tasks, projects, has_session, height);
  ImGui::Dummy(ImVec2(0, 8));
  // The confirmation takes the place of the footer, so New, Save and the rest cannot be pressed
  // while a deletion is pending. This row is drawn even when the columns already gave an action.
  ScheduledAction below = confirming ? confirm_delete() : footer(find(tasks, form.id));
  // One action leaves per frame: a click in the columns comes before the bottom row, and the close
  // gesture counts only when both gave nothing. The caller has to carry it out, as show itself
  // changes no stored task.
  if (action.kind == Kind::Nothing) action = below;
  if (action.kind == Kind::Nothing && close) action.kind = Kind::Close;
  return action;
}

ScheduledAction ScheduledWindow::contents(const std::vector<ScheduledTask>& tasks,
                                          const std::vector<tarnwick_core::model::Project>& projects,
                                          const std::function<bool(const std::string&)>& has_session, float height) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const float list_w = avail * 0.3f;
  // With 1000 available and a spacing of 8, the list gets 300 and the editor 692. ImGui reads a
  // negative child width as a distance from the right edge, hence the floor at 0.
  const float editor_w = std::max(0.0f, avail - list_w - ImGui::GetStyle().ItemSpacing.x);
  ScheduledAction a = column("##scheduled-list", list_w, height, [&] { return list(tasks); });
  ImGui::SameLine();
  ScheduledAction b = column("##scheduled-editor", editor_w, height, [&] { return editor(tasks, projects, has_session); });
  // Both columns have been drawn by now, so the editor never disappears for a frame when a row is
  // clicked.
  return a.kind != Kind::Nothing ? a : b;
}

ScheduledAction ScheduledWindow::list(const std::vector<ScheduledTask>& tasks) const {
  ScheduledAction a;
  if (tasks.empty()) {
    ImGui::PushTextWrapPos(0);
    control_ui::muted(tr("No scheduled tasks yet. Fill in the form and press Save.",
                         "Aún no hay tareas programadas. Rellena el formulario y pulsa Guardar."));
    ImGui::PopTextWrapPos();
    return a;
  }
  const theme::ThemeColors& c = theme::current();
  ImGui::PushStyleColor(ImGuiCol_Header, c.pressed.vec4());
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, c.hover.vec4());
  for (const auto& t : tasks) {
    // Two tasks may share a name and state and so have the same label. The task id keeps their
    // ImGui ids apart.
    ImGui::PushID(t.id.c_str());
    const std::string label = row_label(t);
    // The highlight follows the id in the form, so a new form highlights no row. A click only
    // returns the request; the form is not loaded here.
    if (ImGui::Selectable(label.c_str(), form.id == t.id)) a = {Kind::Select, t.id};
    ImGui::PopID();
  }
  ImGui::PopStyleColor(2);
  return a;
}

void ScheduledWindow::basics(const std::vector<tarnwick_core::model::Project>& projects) {
  const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2;
  // Stays empty when the form's project is not in the list. The combo then shows a blank, but the
  // stored id is kept until another project is picked.
  std::string shown;
  for (const auto& p : projects)
    if (p.id == form.project_id) shown = p.name;
  // The group turns the label and its combo into one item, so the SameLine after it puts the
  // agent's label and combo beside both.
  ImGui::BeginGroup();
  control_ui::muted(tr("Project", "Proyecto"));
  ImGui::SetNextItemWidth(half);
  if (ImGui::BeginCombo("##project", shown.c_str())) {
    for (const auto& p : projects) {
      ImGui::PushID(p.id.c_str());
      if (ImGui::Selectable(p.name.c_str(), p.id == form.project_id)) form.project_id = p.id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::BeginGroup();
  control_ui::muted(tr("Agent", "Agente"));
  ImGui::SetNextItemWidth(half);
  const std::string agent = agent_display(form.agent);
  if (ImGui::BeginCombo("##agent", agent.c_str())) {
    for (Agent a : OFFERED_AGENTS)
      if (ImGui::Selectable(agent_display(a).c_str(), a == form.agent)) form.agent = a;
    ImGui::EndCombo();
  }
  ImGui::EndGroup();
}

void ScheduledWindow::rule_fields() {
  const std::array<std::pair<RuleKind, std::string_view>, 4> kinds = {{{RuleKind::Once, tr("Once", "Una vez")},
                                                                       {RuleKind::Daily, tr("Daily", "Cada día")},
                                                                       {RuleKind::Weekly, tr("Weekly", "Cada semana")},
                                                                       {RuleKind::Monthly, tr("Monthly", "Cada mes")}}};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i) ImGui::SameLine();
    // The copy guarantees the terminating null ImGui needs, which a string_view does not promise.
    if (ImGui::RadioButton(std::string(kinds[i].second).c_str(), form.kind == kinds[i].first)) form.kind = kinds[i].first;
  }
  // Only the inputs of the chosen kind are drawn. Text typed for another kind stays in the form
  // and returns when the user switches back, and build_task ignores it meanwhile.
  if (form.kind == RuleKind::Once) {
    ImGui::TextUnformatted(tr("Date (YYYY-MM-DD)", "Fecha (AAAA-MM-DD)").data());
    ImGui::SameLine();
    ImGui::SetNextItemWidth(100);
    ImGui::InputText("##date", &form.date);
    ImGui::SameLine();
  }
  if (form.kind == RuleKind::Monthly) {
    ImGui::TextUnformatted(tr("Day", "Día").data());
    ImGui::SameLine();
    ImGui::SetNextItemWidth(40);
    ImGui::InputText("##day", &form.day);
    // Keeps the time input on the same row as the day; the date branch above ends the same way.
    ImGui::SameLine();
  }
  ImGui::TextUnformatted(tr("Time (HH:MM)", "Hora (HH:MM)").data());
  ImGui::SameLine();
  ImGui::SetNextItemWidth(60);
  ImGui::InputText("##time", &form.time);
  if (form.kind == RuleKind::Weekly) {
    const bool es = platform::lang::spanish();
    for (std::size_t i = 0; i < 7; ++i) {
      if (i) ImGui::SameLine();
      ImGui::Checkbox(es ? DAY_LABELS[i].second : DAY_LABELS[i].first, &form.weekdays[i]);
    }
  }
}

void ScheduledWindow::safety() {
  const bool can_auto = form.agent == Agent::ClaudeCode || form.agent == Agent::Codex;
  // Disabling the checkbox alone would leave an earlier tick in the form, and build_task would
  // save it. Clearing it each frame makes a change of agent enough to drop auto mode.
  if (!can_auto) form.auto_mode = false;
  ImGui::BeginDisabled(!can_auto);
  // Each click on auto mode withdraws the confirmation, so turning it off and on again asks a
  // Codex user to confirm once more.
  if (ImGui::Checkbox("auto mode", &form.auto_mode)) form.understood = false;
  ImGui::EndDisabled();
  if (!can_auto) {
    ImGui::PushTextWrapPos(0);
    control_ui::muted(tr("Only Claude Code and Codex on this computer can use auto mode in a scheduled task.",
                         "Solo Claude Code y Codex en este ordenador pueden usar auto mode en una tarea programada."));
    ImGui::PopTextWrapPos();
  }
  if (form.agent == Agent::Codex && form.auto_mode) {
    coloured(theme::current().text, "\u26a0 " + str(tr("Dangerous commands are detected after they run.",
                                                        "La detección de comandos peligrosos llega después del comando.")));
    ImGui::Checkbox(tr("I understand", "Lo entiendo").data(), &form.understood);
  }
  ImGui::TextUnformatted(tr("Time limit in minutes (mandatory)", "Tiempo máximo en minutos (obligatorio)").data());
  ImGui::SameLine();
  ImGui::SetNextItemWidth(60);
  ImGui::InputText("##max_minutes", &form.max_minutes);
}

// Shape: name, project and agent, model, prompt, the rule, auto mode and
// the limit, Enabled, then the history of a stored task.
ScheduledAction ScheduledWindow::editor(const std::vector<ScheduledTask>& tasks,
                                        const std::vector<tarnwick_core::model::Project>& projects,
                                        const std::function<bool(const std::string&)>& has_session) {
  const float w = ImGui::GetContentRegionAvail().x;
  control_ui::muted(tr("Name", "Nombre"));
  ImGui::SetNextItemWidth(w);
  ImGui::InputText("##name", &form.name);
  basics(projects);
  control_ui::muted(tr("Model (empty: the account's)", "Modelo (vacío: el de la cuenta)"));
  ImGui::SetNextItemWidth(w);
  ImGui::InputText("##model", &form.model);
  control_ui::muted("Prompt");
  ImGui::InputTextMultiline("##prompt", &form.prompt, ImVec2(w, ImGui::GetTextLineHeight() * 6 + 8));
  ImGui::Dummy(ImVec2(0, 8));
  rule_fields();
  ImGui::Dummy(ImVec2(0, 8));
  safety();
  ImGui::Checkbox(tr("Enabled", "Activada").data(), &form.enabled);
  // A new form, or one whose task has left the list, has no history to show. The only action the
  // editor can return is the request to open a session.
  if (const ScheduledTask* t = find(tasks, form.id)) return history(*t, has_session);
  return {};
}

ScheduledAction ScheduledWindow::history(const ScheduledTask& t, const std::function<bool(const std::string&)>& has_session) const {
  ScheduledAction a;
  const theme::ThemeColors& c = theme::current();
  ImGui::Dummy(ImVec2(0, 8));
  // The format string is chosen by language at run time, so fmt cannot check it while compiling
  // and needs fmt::runtime.
  if (t.paused) coloured(c.text, "\u26a0 " + fmt::format(fmt::runtime(tr("Paused: {}", "En pausa: {}")), *t.paused));
  if (t.next_due) {
    const std::string line = fmt::format(fmt::runtime(tr("Next run: {}", "Próxima ejecución: {}")), local_time(*t.next_due));
    ImGui::TextUnformatted(line.c_str());
  }
  control_ui::muted(tr("History", "Historial"));
  if (t.runs.empty()) {
    control_ui::muted(tr("No runs yet.", "Aún no hay ejecuciones."));
    return a;
  }
  // Walks from the last entry to the first. The index is tested before it is decremented, so three
  // runs give 2, 1, 0 and the loop ends without using a wrapped unsigned value.
  for (std::size_t i = t.runs.size(); i-- > 0;) {
    const auto& run = t.runs[i];
    // The buttons below all carry the same label, so the index is what gives each its own ImGui
    // id.
    ImGui::PushID(int(i));
    const std::string line = local_time(run.at) + " \u00b7 " + outcome_text(run.outcome);
    ImGui::TextUnformatted(line.c_str());
    // The button appears only while the run's session still exists; a run that never got one, such
    // as a missed run, shows just its line.
    if (run.session_id && has_session(*run.session_id)) {
      ImGui::SameLine();
      if (platform::window::widgets::button(tr("Open the session", "Abrir la sesión").data()))
        a = {Kind::OpenSession, *run.session_id};
    }
    ImGui::PopID();
  }
  return a;
}

ScheduledAction ScheduledWindow::confirm_delete() const {
  ScheduledAction a;
  const std::string question =
      fmt::format(fmt::runtime(tr("Delete \u00ab{}\u00bb? This cannot be undone.", "¿Borrar \u00ab{}\u00bb? No se puede deshacer.")),
                  form.name);
  ImGui::TextUnformatted(question.c_str());
  ImGui::SameLine();
  // The "##confirm" suffix is not displayed but gives this button another ImGui id than the
  // footer's Delete. A press only returns the request, and `confirming` is left for the caller to
  // clear.
  if (button(str(tr("Delete", "Borrar")) + "##confirm", true, &theme::current().danger)) a.kind = Kind::Delete;
  ImGui::SameLine();
  if (button(str(tr("Cancel", "Cancelar")))) a.kind = Kind::CancelDelete;
  return a;
}

// Offers the actions on the form and its stored task. `task` is null for a form not saved yet,
// which disables Delete, the toggle and Resume.
ScheduledAction ScheduledWindow::footer(const ScheduledTask* task) const {
  ScheduledAction a;
  const theme::ThemeColors& c = theme::current();
  if (button(str(tr("New", "Nueva")))) a.kind = Kind::New;
  ImGui::SameLine();
  if (button(str(tr("Save", "Guardar")), true, &c.text, &c.panel)) a.kind = Kind::Save;
  ImGui::SameLine();
  if (button(str(tr("Delete", "Borrar")), task != nullptr)) a.kind = Kind::AskDelete;
  ImGui::SameLine();
  const bool on = task && task->enabled;
  // ImGui takes the id from "###toggle" alone, so the button stays the same widget when its label
  // changes between Enable and Disable.
  if (button(str(on ? tr("Disable", "Desactivar") : tr("Enable", "Activar")) + "###toggle", task != nullptr))
    a.kind = Kind::ToggleEnabled;
  ImGui::SameLine();
  if (button(str(tr("Resume", "Reanudar")), task && task->paused)) a.kind = Kind::Resume;
  const std::string close = str(tr("Close", "Cerrar"));
  // Computes a button's width before it is drawn, as text plus padding on both sides, so that its
  // right edge can meet the edge of the content: 40 of text with a padding of 4 makes 48.
  const float close_w = ImGui::CalcTextSize(close.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - close_w));
  if (button(close)) a.kind = Kind::Close;
  return a;
}

}  // namespace tarnwick::scheduled_window
