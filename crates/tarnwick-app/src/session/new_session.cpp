/*
 * Draws the new-session form and turns it into creation parameters. Each frame show lets the
 * fields change the form, applies the rules that tie them together, and then runs validate on the
 * result; the parameters from that same frame go into a Create event. show itself starts nothing:
 * it returns at most one event, and while d.creating is set the fields and buttons are disabled.
 * The agent detection, the notice and the scripts view come from the caller, with scripts_view,
 * login_notice and fallback_agent holding the decisions behind them. Rules that depend on several
 * fields, such as auto mode against computer control, sit in small helpers that the drawing and
 * validate share.
 */
#include <tarnwick_app/session/new_session.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include <tarnwick_core/agent/agent_cli.hpp>
#include <tarnwick_core/provider/agent_error.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/project/naming.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/shape.hpp>
#include <platform/window/text.hpp>
#include <platform/window/widgets.hpp>

namespace tarnwick::new_session {
namespace {

using platform::lang::tr;
namespace session = tarnwick_core::session;

// Width of the fields and wrap width of the texts alike, so the two have to change together.
constexpr float WIDTH = 420;

std::string str(std::string_view text) { return std::string(text); }

// An error in the theme's error colour, wrapped at the form's width: a
// long one (git's output, a path) would otherwise widen the dialog.
void error_text(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().danger.vec4());
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// No computer control reaches the agent: its kind takes none, or none is ticked.
bool no_control(const NewSessionForm& form) {
  // The kind is asked first because ticks can remain in the form after a switch to an agent that
  // takes no control; they then count as none.
  return control_ui::unavailable_reason(form.agent).has_value() || !form.control.any();
}

// Codex and Cursor with computer control ask before each action: no auto mode.
bool auto_mode_blocked(const NewSessionForm& form) {
  return (form.agent == Agent::Codex || form.agent == Agent::Cursor) && !no_control(form);
}

// form.auto_mode keeps the user's choice even while control blocks it, so code that needs the real
// outcome must ask here. Codex with auto mode on and a control ticked gives false; once the tick
// is removed the same form gives true.
bool auto_mode_in_effect(const NewSessionForm& form) { return form.auto_mode && !auto_mode_blocked(form); }

void agent_picker(NewSessionForm& form, const std::vector<Agent>& offered,
                  const std::vector<tarnwick_core::settings::CustomAgent>& custom_agents,
                  const std::optional<std::vector<std::string>>& custom_found) {
  namespace cli = tarnwick_core::agent_cli;
  // An unset custom_found means that the detection is still running, which is different from an
  // empty list, where it ended and found no custom agent.
  const bool done = custom_found.has_value();
  std::string closed = cli::session_label(form.agent, form.custom_agent, custom_agents);
  ImGui::SetNextItemWidth(WIDTH);
  if (!platform::window::widgets::begin_combo("##agent", closed.c_str())) return;
  for (const auto& row : cli::OFFER_ORDER) {
    const bool available = std::find(offered.begin(), offered.end(), row.kind) != offered.end();
    const std::string label(tarnwick_core::agent::agent_label(row.kind));
    if (agent_row(label, std::string(row.program), available, form.agent == row.kind,
                  missing_text(done, std::string(row.program), label))) {
      form.agent = row.kind;
      // A custom id belongs to Agent::Custom only, so choosing a built-in agent clears it.
      form.custom_agent.reset();
    }
  }
  for (const auto& choice : cli::custom_choices(custom_agents, custom_found)) {
    const auto agent = std::find_if(custom_agents.begin(), custom_agents.end(), [&](const auto& a) { return a.id == choice.id; });
    const std::string label = cli::session_label(Agent::Custom, choice.id, custom_agents);
    // A choice without an entry in custom_agents has no command to name, so missing_text falls
    // back to its general text.
    std::optional<std::string> command = agent == custom_agents.end() ? std::nullopt : cli::first_word(agent->command);
    // The prefix keeps a user's agent id apart from the program names that serve as ids of the
    // built-in rows.
    if (agent_row(label, "custom-" + choice.id, choice.available,
                  form.agent == Agent::Custom && form.custom_agent == choice.id, missing_text(done, command, label))) {
      form.agent = Agent::Custom;
      form.custom_agent = choice.id;
    }
  }
  ImGui::EndCombo();
}

// The pointer leads into the caller's vector and holds only while that vector is unchanged; null
// when the id is not there.
const tarnwick_core::model::Project* find_project(const std::vector<tarnwick_core::model::Project>& projects,
                                                  const std::string& id) {
  for (const auto& p : projects) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// After a change of project: a new suggestion (taken when the name was not
// edited) and the worktree choice following whether the project has git.
void project_changed(NewSessionDialog& d, const tarnwick_core::model::Project* project) {
  std::string next = suggested_name(project ? project->name : "", d.suffix);
  // Compares with the old suggestion, so it must run before d.suggested is replaced. With suffix
  // x7 and slugs shop and blog, an untouched shop-x7 becomes blog-x7, while a typed name stays.
  // The suggestion itself is renewed in both cases, since validate compares the name with it
  // later.
  if (d.form.name == d.suggested) d.form.name = next;
  d.suggested = next;
  // A project counts as having git when its default branch is set.
  if (project && !project->default_branch) {
    d.form.worktree = false;
    d.form.has_git = false;
    return;
  }
  // The default comes back only on the step from a project without git to one with it. Between two
  // projects with git the user's own choice is kept.
  if (!d.form.has_git) d.form.worktree = d.worktree_default;
  d.form.has_git = true;
}

// The scripts part of the form; an event from its two buttons.
std::optional<NewSessionEvent> scripts_ui(const ScriptsView& view, const NewSessionForm& form, bool pending,
                                          const std::expected<session::CreateParams, FormProblem>& params) {
  if (std::holds_alternative<ScriptsLoading>(view)) {
    control_ui::muted(str(tr("Reading the scripts of the repo…", "Leyendo los scripts del repo…")));
  } else if (const auto* failed = std::get_if<ScriptsFailed>(&view)) {
    error_text(failed->text);
    ImGui::TextUnformatted(str(tr("The scripts of this file do not run.", "Los scripts de este archivo no corren.")).c_str());
  }
  // Only the waiting state has commands and buttons to draw; the other states end here without an
  // event.
  const auto* waiting = std::get_if<ScriptsPending>(&view);
  if (!waiting) return std::nullopt;
  control_ui::muted(tr("Scripts of the repo", "Scripts del repo"));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  ImGui::TextUnformatted(fmt::format(fmt::runtime(tr("{} asks to run these commands in the new worktree. They run only if you "
                                                     "approve them.",
                                                     "{} pide correr estos comandos en el worktree nuevo. Solo corren si los "
                                                     "apruebas.")),
                                     ".tarnwick/config.json")
                             .c_str());
  ImGui::PopTextWrapPos();
  const auto& scripts = waiting->file.scripts;
  for (const auto& [label, list] : {std::pair{"Setup", &scripts.setup}, std::pair{"Run", &scripts.run},
                                    std::pair{"Teardown", &scripts.teardown}}) {
    if (list->empty()) continue;
    control_ui::muted(label);
    for (const auto& command : *list) ImGui::TextUnformatted(command.c_str());
  }
  std::optional<NewSessionEvent> event;
  ImGui::BeginDisabled(pending);
  // The hash ties the approval to the content listed above: scripts_view compares it with the
  // file's hash, so a changed file asks again.
  if (platform::window::widgets::button(str(tr("Approve", "Aprobar")).c_str())) event = ApproveScripts{form.project_id, waiting->file.hash};
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Sends the same parameters as the Create button at the bottom, which stays disabled while
  // scripts wait. This is therefore the way to create a session without approving them.
  ImGui::BeginDisabled(pending || !params);
  if (platform::window::widgets::button(str(tr("Create without these scripts", "Crear sin estos scripts")).c_str()) && params) {
    event = Create{*params};
  }
  ImGui::EndDisabled();
  ImGui::Dummy(ImVec2(0, 12));
  return event;
}

}  // namespace

// Why an agent row cannot be chosen: still looking, or its command is not on the PATH.
std::string missing_text(bool detection_done, std::optional<std::string> command, std::string_view label) {
  // A missing command gets the same text as a running detection, because the second text cannot be
  // written without a command name.
  if (!detection_done || !command) return str(tr("Looking for the installed agents…", "Buscando los agentes instalados…"));
  return fmt::format(fmt::runtime(tr("`{}` is not in the PATH of your login shell. Install {} or add it to that PATH, then open "
                                     "this menu again.",
                                     "`{}` no está en el PATH de tu shell de login. Instala {} o agrégalo a ese PATH y vuelve a "
                                     "abrir este menú.")),
                     *command, label);
}

// One picker row; true when chosen. An unavailable row says why on hover.
bool agent_row(const std::string& label, const std::string& id, bool available, bool selected, const std::string& why) {
  // Drawn as plain text instead of a disabled Selectable, so it cannot be chosen and its hover
  // needs no special flag.
  if (!available) {
    control_ui::muted(label);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", why.c_str());
    return false;
  }
  // Only the part after ### forms the ImGui id, so two agents with the same label remain separate
  // rows.
  return ImGui::Selectable(fmt::format("{}###{}", label, id).c_str(), selected);
}


// Decides from the form first and the load second. Without a worktree, or without git, there is
// nothing to approve, whatever the load says.
ScriptsView scripts_view(const NewSessionForm& form, const std::optional<scripts_dialog::RepoLoad>& load,
                         const std::optional<std::string>& approved) {
  if (!form.worktree || !form.has_git) return ScriptsOff{};
  // A load for another project can still be held just after a change of project; it counts as
  // loading, so its scripts are not shown under the wrong project.
  if (!load || load->key() != form.project_id) return ScriptsLoading{};
  const auto& state = load->state();
  if (std::holds_alternative<scripts_dialog::RepoLoad::Loading>(state)) return ScriptsLoading{};
  if (std::holds_alternative<scripts_dialog::RepoLoad::NoFile>(state)) return ScriptsOff{};
  if (const auto* failed = std::get_if<scripts_dialog::RepoLoad::Failed>(&state)) return ScriptsFailed{failed->text};
  const auto* file = load->file();
  // An unset approval equals no hash, so a file that was not approved goes on to ScriptsPending.
  if (file && approved == file->hash) return ScriptsOff{};
  return ScriptsPending{*file};
}

// A name can leave an empty slug; the suffix then stands alone, without a leading dash.
std::string suggested_name(std::string_view project_name, std::string_view suffix) {
  std::string slug = tarnwick_core::naming::slug(project_name);
  return slug.empty() ? std::string(suffix) : fmt::format("{}-{}", slug, suffix);
}

// Clears values that the new kind refuses, as validate would otherwise reject a choice whose
// control may no longer be drawn. The model name is left in place: model_dialog::checked ignores
// it for kinds that take none, and it is there again after switching back.
void apply_kind_rule(NewSessionForm& form) {
  if (form.model.effort && !session::accepts_effort(form.agent)) form.model.effort.reset();
  if (form.model.provider && !session::accepts_provider(form.agent)) form.model.provider.reset();
}

// The last test is needed although auto mode is tested already. Codex with auto mode on and a
// control ticked has no auto mode in effect, so the earlier test passes and only no_control
// refuses it.
bool auto_respond_allowed(const NewSessionForm& form) {
  return (form.agent == Agent::ClaudeCode || form.agent == Agent::Codex) && !auto_mode_in_effect(form) && form.worktree &&
         form.has_git && (form.agent != Agent::Codex || no_control(form));
}

// Stops at the first problem, so the order here decides which one the user sees: name, then model
// and effort, then provider. Flags that do not fit the form, such as a worktree without git, are
// switched off instead of reported.
std::expected<session::CreateParams, FormProblem> validate(const NewSessionForm& form, std::string_view suggested) {
  std::string name(platform::text::trim(form.name));
  // The text is empty because show displays no message for this kind; it only disables Create.
  if (name.empty()) return std::unexpected(FormProblem{FormProblem::Kind::EmptyName, ""});
  auto model = model_dialog::checked(form.model, form.agent);
  if (!model) return std::unexpected(FormProblem{FormProblem::Kind::Model, model.error()});
  auto provider = model_dialog::checked_provider(form.model.provider, form.agent);
  if (!provider) return std::unexpected(FormProblem{FormProblem::Kind::Provider, provider.error()});
  session::CreateParams p;
  p.project_id = form.project_id;
  p.name = name;
  p.plan = form.checklist;
  // form.custom_agent can still hold an id when another kind is chosen, so it is copied for
  // Agent::Custom alone.
  if (form.agent == Agent::Custom) p.custom_agent = form.custom_agent;
  p.model = model->first;
  p.effort = model->second;
  p.provider = *provider;
  p.control = control_ui::normalized(form.control, form.agent);
  p.worktree = form.worktree && form.has_git;
  p.auto_mode = auto_mode_in_effect(form);
  p.auto_respond = form.auto_respond && auto_respond_allowed(form);
  // Compares the trimmed name, so a suggestion with spaces around it, or one typed again by hand,
  // still counts as automatic.
  p.name_auto = name == suggested;
  p.agent = form.agent;
  return p;
}

std::string create_error_text(const session::SessionError& error) {
  if (error.kind == session::SessionErrorKind::Git) {
    // The Git kind alone is not enough: the inner error must be a GitError for an existing branch,
    // or the general text below is used.
    if (const auto* git = error.inner.get<tarnwick_core::git::GitError>();
        git && git->kind == tarnwick_core::git::GitErrorKind::BranchExists) {
      return str(tr("Error: the branch already exists", "Error: la rama ya existe"));
    }
  }
  return fmt::format("Error: {}", error.text());
}

// Answers 0 for no notice, 1 for the text alone and 2 for the text with the button that switches
// to Antigravity. Gemini with the Google login gives 2 when Antigravity is offered and 1 when it
// is not; other agents give 0.
int login_notice(Agent agent, bool uses_google_login, const std::vector<Agent>& offered) {
  if (agent != Agent::Gemini || !uses_google_login) return 0;
  return std::find(offered.begin(), offered.end(), Agent::Antigravity) != offered.end() ? 2 : 1;
}

// None means that the current choice stays. A custom agent is kept once the detection has listed
// its id; otherwise its kind is tested against offered like the rest.
std::optional<Agent> fallback_agent(const NewSessionForm& form, const std::vector<Agent>& offered,
                                    const std::optional<std::vector<std::string>>& custom_found) {
  if (form.agent == Agent::Custom && form.custom_agent && custom_found &&
      std::find(custom_found->begin(), custom_found->end(), *form.custom_agent) != custom_found->end()) {
    return std::nullopt;
  }
  // An empty list leaves nothing to switch to, so the choice is kept then as well.
  if (offered.empty() || std::find(offered.begin(), offered.end(), form.agent) != offered.end()) return std::nullopt;
  return offered.front();
}

// Shape: label layout, allocation, flip on click, track, knob, label.
bool toggle(bool& value, std::string_view label) {
  const theme::ThemeColors& c = theme::current();
  const ImVec2 text = platform::window::text::measured(label, 0.0f);
  // The 38 are the track's 30 plus a gap of 8 before the label; 18 is the track's height, so a low
  // font does not shrink the click area below it.
  const ImVec2 size(text.x + 38, std::max(text.y, 18.0f));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushID(label.data(), label.data() + label.size());
  // Taken inside the PushID scope, so each label has its own stored knob position; two switches
  // with one label in the same id scope would clash.
  const ImGuiID id = ImGui::GetID("##toggle-anim");
  const bool clicked = ImGui::InvisibleButton("##toggle", size);
  ImGui::PopID();
  if (clicked) value = !value;
  // The value is flipped before this return, so leaving early skips only the animation and the
  // drawing.
  if (!ImGui::IsItemVisible()) return clicked;
  // The knob eases towards its side (cubic out, about 0.1 s).
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // Without a stored position the knob starts at the side of its current value, so a switch does
  // not slide when it is first drawn.
  float t = storage->GetFloat(id, value ? 1.0f : 0.0f);
  // The share of the way to go in this frame: at 60 frames a second it is about 0.17, so the full
  // way takes six frames.
  const float step = ImGui::GetIO().DeltaTime / 0.1f;
  t = value ? std::min(1.0f, t + step) : std::max(0.0f, t - step);
  storage->SetFloat(id, t);
  // Fast at first, slow at the end: t = 0.5 gives 1 - 0.125 = 0.875, which puts the knob's centre
  // at 9 + 12 * 0.875 = 19.5 from the left.
  const float eased = 1 - (1 - t) * (1 - t) * (1 - t);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float cy = at.y + size.y / 2;
  // Through the style's opacity, so that a switch in a disabled area fades.
  platform::window::shape::rect_filled(draw, ImVec2(at.x, cy - 9), ImVec2(at.x + 30, cy + 9),
                                       ImGui::GetColorU32((value ? c.accent : c.border).vec4()), 9);
  platform::window::shape::circle_filled(draw, ImVec2((1 - eased) * (at.x + 9) + eased * (at.x + 21), cy), 7,
                                        ImGui::GetColorU32(c.text.vec4()));
  platform::window::text::draw(draw, nullptr, 0.0f, ImVec2(at.x + 38, cy - text.y / 2),
                               ImGui::GetColorU32(ImGuiCol_Text), label);
  return clicked;
}

// Shape: heading, fields (disabled while pending), project change, problem
// line, footer; at most one event.
std::optional<NewSessionEvent> show(NewSessionDialog& d, const std::vector<tarnwick_core::model::Project>& projects,
                                    const std::vector<Agent>& offered,
                                    const std::vector<tarnwick_core::settings::CustomAgent>& custom_agents,
                                    const std::optional<std::vector<std::string>>& custom_found, int notice,
                                    const ScriptsView& scripts) {
  const bool pending = d.creating.has_value();
  NewSessionForm& f = d.form;
  // A copy, because the combo below overwrites f.project_id; the comparison after the fields needs
  // the old value.
  const std::string project_before = f.project_id;
  ImGui::PushFont(platform::window::fonts::current().heading);
  ImGui::TextUnformatted(str(tr("New session", "Nueva sesión")).c_str());
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, 12));
  // The fields scroll in a box of their own when the window is too low for
  // them, so the title above and Create and Cancel below stay in sight. The
  // box is as tall as the fields were in the last frame, at most the room
  // left under the menu bar less the title and the buttons.
  const ImGuiStyle& style = ImGui::GetStyle();
  // Taken before BeginChild, so the storage and the key belong to the outer window. The line that
  // stores the height inside the child relies on that.
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiID fields_key = ImGui::GetID("fields-height");
  const float room = ImGui::GetMainViewport()->Size.y - ImGui::GetFrameHeight() - 8 - 2 * style.WindowPadding.y -
                     ImGui::GetCursorPosY() - (8 + ImGui::GetFrameHeightWithSpacing());
  // The first frame has no stored height and takes all the room; the next one shrinks to the
  // measured fields.
  const float fields = memory->GetFloat(fields_key, room);
  // With 600 of room, fields of 400 get a box of 400 and fields of 900 get 600 and scroll; with 50
  // of room the box is still 80 high. The scrollbar's width is added so that it does not cover the
  // fields.
  ImGui::BeginChild("##fields", ImVec2(WIDTH + style.ScrollbarSize, std::max(std::min(fields, room), 80.0f)), false,
                    ImGuiWindowFlags_NoBackground);
  ImGui::BeginDisabled(pending);
  control_ui::muted(tr("Project", "Proyecto"));
  const auto* project = find_project(projects, f.project_id);
  ImGui::SetNextItemWidth(WIDTH);
  if (platform::window::widgets::begin_combo("##project", project ? project->name.c_str() : "")) {
    for (const auto& p : projects) {
      if (ImGui::Selectable(fmt::format("{}###{}", p.name, p.id).c_str(), p.id == f.project_id)) f.project_id = p.id;
    }
    ImGui::EndCombo();
  }
  ImGui::Dummy(ImVec2(0, 8));
  control_ui::muted(tr("Name", "Nombre"));
  ImGui::SetNextItemWidth(WIDTH);
  platform::window::widgets::input_text("##name", &f.name);
  ImGui::Dummy(ImVec2(0, 8));
  control_ui::muted(tr("Agent", "Agente"));
  agent_picker(f, offered, custom_agents, custom_found);
  if (notice > 0) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
    control_ui::muted(str(tr("Google no longer accepts the personal Google login in Gemini CLI. Use Antigravity, or "
                                     "set a Gemini API key or Vertex AI in Gemini.",
                                     "Google ya no acepta el login con cuenta personal de Google en Gemini CLI. Usa "
                                     "Antigravity, o configura en Gemini una API key o Vertex AI."))
                                  );
    ImGui::PopTextWrapPos();
    if (notice == 2 && platform::window::widgets::button(str(tr("Use Antigravity", "Usar Antigravity")).c_str())) f.agent = Agent::Antigravity;
  }
  // Runs after both places that can change the agent, the picker and the notice's button, and
  // before the model fields, so these never draw a leftover effort or provider in the same frame.
  apply_kind_rule(f);
  model_dialog::fields_ui(f.model, f.agent, "new_session");
  model_dialog::provider_ui(f.model, f.agent, d.providers, d.section, "new_session");
  ImGui::Dummy(ImVec2(0, 8));
  control_ui::muted("Worktree");
  ImGui::BeginDisabled(!f.has_git);
  toggle(f.worktree, tr("Create new worktree", "Crear worktree nuevo"));
  ImGui::EndDisabled();
  if (!f.has_git) control_ui::muted(str(tr("No git: the session runs in the folder", "Sin git: la sesión corre en la carpeta")));
  ImGui::Dummy(ImVec2(0, 8));
  control_ui::muted(tr("Permissions", "Permisos"));
  if (!auto_mode_blocked(f)) {
    toggle(f.auto_mode, tr("Auto mode", "Modo automático"));
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", str(tr("The agent does not ask for confirmation. Safety floor: local Claude Code only",
                                     "El agente no pide confirmación. Piso de seguridad: solo Claude Code local"))
                                  .c_str());
  } else {
    bool off = false;  // shown off; the stored choice stays
    ImGui::BeginDisabled();
    toggle(off, tr("Auto mode", "Modo automático"));
    ImGui::EndDisabled();
    control_ui::muted(str(tr("No auto mode with control: the agent asks before each action",
                                     "Sin modo automático con control: el agente pide confirmación en cada acción"))
                                  );
  }
  const bool allowed = auto_respond_allowed(f);
  // Unlike auto mode, this choice is cleared and not just shown off: it stays off when the form
  // allows it again.
  if (!allowed) f.auto_respond = false;
  ImGui::BeginDisabled(!allowed);
  toggle(f.auto_respond, tr("Auto-respond", "Responder automáticamente"));
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", str(tr("Another model answers permissions and questions. Dangerous actions still ask you.",
                                   "Otro modelo responde los permisos y las preguntas. Las acciones peligrosas te "
                                   "siguen preguntando."))
                                .c_str());
  ImGui::Dummy(ImVec2(0, 8));
  control_ui::muted("Checklist");
  ImGui::InputTextMultiline("##checklist", &f.checklist, ImVec2(WIDTH, ImGui::GetTextLineHeight() * 4 + 8));
  if (f.checklist.empty())
    control_ui::muted(str(tr("One item per line. Empty: the agent writes the plan",
                                     "Un ítem por línea. Vacío: el agente escribe el plan"))
                                  );
  ImGui::SetNextItemOpen(false, ImGuiCond_Appearing);
  if (ImGui::CollapsingHeader(fmt::format("{}###computer-control", tr("Computer control", "Control del computador")).c_str()))
    control_ui::checkboxes(f.control, f.agent, f.perms);
  ImGui::EndDisabled();
  // Must come before validate, so that the parameters carry the new project's suggested name and
  // worktree choice in this same frame.
  if (f.project_id != project_before) project_changed(d, find_project(projects, f.project_id));
  auto params = validate(f, d.suggested);
  std::optional<NewSessionEvent> event = scripts_ui(scripts, f, pending, params);
  // A stored failure takes the place of the form's own problem, so one message shows at a time.
  if (d.error) {
    error_text(*d.error);
  } else if (!params && params.error().kind != FormProblem::Kind::EmptyName) {
    error_text(params.error().text);
  }
  // The cursor is now below the last field, so its position is the full content height, scrolled
  // part included. It has to be read before EndChild, after which the cursor is the outer
  // window's.
  memory->SetFloat(fields_key, ImGui::GetCursorPosY() + style.WindowPadding.y);
  ImGui::EndChild();
  ImGui::Dummy(ImVec2(0, 8));
  // Create waits while the scripts are loading or unapproved. A file that failed to load does not
  // hold it back, because its scripts do not run.
  const bool scripts_settled = std::holds_alternative<ScriptsOff>(scripts) || std::holds_alternative<ScriptsFailed>(scripts);
  ImGui::BeginDisabled(pending || !params || !scripts_settled);
  // The primary button: filled with the text colour, its label in the panel
  // colour (the glass panel is see-through: a deep blue there).
  const theme::ThemeColors& c = theme::current();
  const theme::Rgba label = c.glass ? theme::Rgba{0x0b, 0x10, 0x22, 255} : c.panel;
  ImGui::PushStyleColor(ImGuiCol_Button, c.text.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.text.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, c.text.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, label.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  // The fixed id after ### keeps this the same button while its label changes to the pending text.
  // The test of params guards the dereference below.
  if (platform::window::widgets::button(fmt::format("{}###create", pending ? tr("Creating…", "Creando…") : tr("Create", "Crear")).c_str()) && params) {
    event = Create{*params};
  }
  // The counts must match the two style variables and four colours pushed above; a mismatch would
  // carry the button's look over to what is drawn next.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Cancel is off too while a creation runs, so the form gives no event until d.creating is
  // cleared.
  ImGui::BeginDisabled(pending);
  if (platform::window::widgets::button(fmt::format("{}###cancel", tr("Cancel", "Cancelar")).c_str())) event = Cancel{};
  ImGui::EndDisabled();
  return event;
}

}  // namespace tarnwick::new_session
