// The Settings dialog's frame: the heading, the page menu (the page with a
// problem marked), the page itself in a scroll area that slides in on a
// change, the problem and host message, and Save / Cancel.

#include <tarnwick_app/settings/settings_dialog.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdlib>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/motion.hpp>
#include <platform/window/wake.hpp>
#include <platform/window/text.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/settings/fly_section.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs/mode_chooser.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/provider/agent_error.hpp>

namespace tarnwick::settings_dialog {
namespace {

using platform::lang::tr;
using tarnwick_core::notch_link::HooksAction;

// WIDTH is the sum of the menu's 140, the gap of 16 that show puts after it and the pane's 480.
// SLIDE is how far from its place a new page starts.
constexpr float WIDTH = 636, MENU_WIDTH = 140, PANE_WIDTH = 480, SLIDE = 22;

std::string str(std::string_view s) { return std::string(s); }

// What a page hands up to the frame.
struct HostAction {
  // The kind decides which other fields count: host_id for the login actions, hooks for Hooks, fly
  // for Fly and section for PemmaSettings. The rest keep their defaults.
  SettingsEvent::Kind kind;
  std::string host_id;
  HooksAction hooks = HooksAction::Install;
  std::optional<fly_section::FlyAction> fly{};
  std::string section{};
};

using control_ui::section_title;
void gap(float points = 8) { ImGui::Dummy(ImVec2(0, points)); }

// "On" stores null, "Off" false; a stored true selects neither.
void on_off(std::string_view label, std::optional<bool>& value, std::string_view on_es, std::string_view off_es) {
  // The Spanish words come from the caller because they must agree with the label in gender and
  // number: Activado, Activada, Activadas.
  control_ui::muted(label);
  // The segments are numbered from zero in every group, so the label must scope their ids or two
  // groups on one page would clash.
  ImGui::PushID(label.data(), label.data() + label.size());
  segmented_clicked<std::optional<bool>>({{std::nullopt, str(tr("On", on_es))}, {false, str(tr("Off", off_es))}}, value);
  ImGui::PopID();
}

void show_hide(std::string_view label, std::optional<bool>& value) {
  control_ui::muted(label);
  ImGui::PushID(label.data(), label.data() + label.size());
  // Unlike in on_off, an absent value is a choice of its own here, and a stored true is shown as
  // chosen.
  segmented_clicked<std::optional<bool>>({{true, str(tr("Show", "Mostrar"))},
                                          {false, str(tr("Hide", "Ocultar"))},
                                          {std::nullopt, str(tr("No preference", "Sin preferencia"))}},
                                         value);
  ImGui::PopID();
}

std::string agent_label_text(Agent a) { return str(tarnwick_core::agent::agent_label(a)); }

void default_agent_combo(std::optional<Agent>& value) {
  static constexpr std::array<Agent, 7> CHOICES = {Agent::ClaudeCode, Agent::Codex, Agent::Cursor,    Agent::Gemini,
                                                   Agent::OpenCode,   Agent::Grok,  Agent::Antigravity};
  const std::string none = str(tr("No preference", "Sin preferencia"));
  // The face comes from the stored value, not from CHOICES, so an agent outside the list is still
  // named.
  const std::string face = value ? agent_label_text(*value) : none;
  ImGui::SetNextItemWidth(260);
  // EndCombo may be called only when the combo is open, hence the early return.
  if (!platform::window::widgets::begin_combo("##settings_default_agent", face.c_str())) return;
  for (Agent a : CHOICES)
    if (ImGui::Selectable(agent_label_text(a).c_str(), value == a)) value = a;
  if (ImGui::Selectable(none.c_str(), !value)) value.reset();
  ImGui::EndCombo();
}

// True when the item just drawn has the keyboard's or the pointer's hold.
bool held() { return ImGui::IsItemActive() || ImGui::IsItemFocused(); }

// Draws a block unless it is out of view with a known height, which then
// only keeps its place; `known` takes the height drawn.
template <typename Draw>
void block_in_view(float& known, std::size_t& drawn, Draw&& draw) {
  // A known height of zero means not measured yet, so the block is drawn whatever its place. The
  // rectangle is tested from the cursor down.
  if (known > 0 && !ImGui::IsRectVisible(ImVec2(ImGui::GetContentRegionAvail().x, known))) {
    // The measured height includes the spacing after the last item, and Dummy adds that spacing
    // itself. With 108 known and a spacing of 8, a spacer of 100 moves the cursor by 108, and the
    // blocks below do not jump.
    ImGui::Dummy(ImVec2(0, known - ImGui::GetStyle().ItemSpacing.y));
    return;
  }
  const float top = ImGui::GetCursorPosY();
  draw();
  // Measured again on every draw, so a block whose content grew while in view corrects its own
  // height.
  known = ImGui::GetCursorPosY() - top;
  ++drawn;
}

// Rows out of view, stepped over in one move: a run of them takes one
// spacer of their heights.
class StepOver {
 public:
  /// True when a row `height` tall at the cursor (past the rows stepped over) would show.
  bool visible(float width, float height) const {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The cursor has not moved for the rows stepped over, so their total is added: after three
    // skipped rows of 30 the fourth is tested 90 points below the cursor.
    return ImGui::IsRectVisible(ImVec2(at.x, at.y + skipped_), ImVec2(at.x + width, at.y + skipped_ + height));
  }
  void add(float height) { skipped_ += height; }
  /// Takes the room of the rows stepped over.
  void done() {
    // One spacer stands for the whole run, so the item spacing is taken off once, not once per
    // row.
    if (skipped_ > 0) ImGui::Dummy(ImVec2(0, skipped_ - ImGui::GetStyle().ItemSpacing.y));
    // Back to zero, so the next run starts its own count and a second call to done adds nothing.
    skipped_ = 0;
  }

 private:
  float skipped_ = 0;
};

// The rows in view (and the focused one with its neighbours, so Tab finds
// the next field) are drawn; the others take a drawn row's height.
void windows_rows(std::vector<WindowRow>& rows, SettingsDialog::GeneralBlocks& blocks) {
  // The erase waits until after the loop; done inside it, the rows behind would shift under the
  // index.
  std::optional<std::size_t> remove;
  const float width = ImGui::GetContentRegionAvail().x;
  const std::string model_hint = str(tr("model", "modelo"));
  const std::string delete_label = fmt::format("{}###delete", tr("Delete", "Borrar"));
  // The focus found in the last frame decides which rows must be drawn in this one; blocks.live is
  // then cleared and found anew from the fields drawn.
  const std::optional<std::size_t> live = blocks.live;
  blocks.live.reset();
  StepOver skipped;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Written as i + 1 >= live because live - 1 would wrap round at zero. A live row of 3 keeps
    // rows 2, 3 and 4; a live row of 0 keeps 0 and 1.
    const bool near_live = live && i + 1 >= *live && i <= *live + 1;
    // With no known row height the first row is drawn and measured, and from the second row on
    // that height already allows skipping.
    if (blocks.row > 0 && !near_live && !skipped.visible(width, blocks.row)) {
      skipped.add(blocks.row);
      continue;
    }
    // The spacer for the rows above has to be placed before this row reads the cursor, or the row
    // would be drawn too high.
    skipped.done();
    const float top = ImGui::GetCursorPosY();
    ImGui::PushID(static_cast<int>(i));
    // Of the 190 points left over, the tokens field takes 110 and the Delete button with the
    // spacing gets the other 80.
    ImGui::SetNextItemWidth(width - 190);
    platform::window::widgets::input_text_with_hint("##model", model_hint.c_str(), &rows[i].model);
    // held looks at the item drawn last, so it is asked right after each field, before the next
    // one is drawn.
    bool focus = held();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(110);
    platform::window::widgets::input_text_with_hint("##tokens", "tokens", &rows[i].tokens);
    focus |= held();
    ImGui::SameLine();
    if (platform::window::widgets::button(delete_label.c_str())) remove = i;
    ImGui::PopID();
    blocks.row = ImGui::GetCursorPosY() - top;
    ++blocks.drawn;
    if (focus) blocks.live = i;
  }
  skipped.done();
  if (remove) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*remove));
}

// The On/Off sections at the end of the General page: title, field, the
// Spanish words of the switch, and the note under it.
struct Switch {
  // Each pair holds the English text first and the Spanish one second, the order in which
  // general_page passes them to tr.
  std::array<std::string_view, 2> title, label;
  std::string_view on_es, off_es;
  std::array<std::string_view, 2> note;
  // A pointer to the form's member, not to a value, which lets the table be a constant and still
  // edit whichever form is being drawn.
  std::optional<bool> SettingsForm::*value;
};
// The order here is the order on the page, and entry i keeps its height in slot 4 + i of the
// page's block heights.
constexpr std::array<Switch, 4> GENERAL_SWITCHES = {{
    {{"Turn status", "Estado del turno"},
     {"Analyze each finished turn", "Analizar cada turno terminado"},
     "Activado",
     "Desactivado",
     {"Each analysis is one call of the session's agent CLI (Claude Code or Codex) in the background. It uses your "
      "own plan.",
      "Cada análisis es una llamada al CLI del agente de la sesión (Claude Code o Codex) en segundo plano. Usa tu "
      "propio plan."},
     &SettingsForm::turn_status},
    {{"Anonymous usage", "Uso anónimo"},
     {"Send a daily summary", "Enviar un resumen diario"},
     "Activado",
     "Desactivado",
     {"Sends a random ID, the app version and counts of sessions, features and tokens per model. It never sends "
      "prompts, project names or paths.",
      "Envía un ID aleatorio, la versión de la app y conteos de sesiones, funciones y tokens por modelo. Nunca envía "
      "prompts, nombres de proyectos ni rutas."},
     &SettingsForm::telemetry},
    {{"Knowledge base", "Base de conocimiento"},
     {"Map each project", "Mapear cada proyecto"},
     "Activada",
     "Desactivada",
     {"A map of the files and symbols of each project, for the agents. The map stays on this computer.",
      "Un mapa de los archivos y símbolos de cada proyecto, para los agentes. El mapa queda en este ordenador."},
     &SettingsForm::knowledge_base},
    {{"Writing rule", "Regla de redacción"},
     {"Clean comments", "Comentarios limpios"},
     "Activada",
     "Desactivada",
     {"Every agent writes comments and docs without plan sections, review rounds or the story of the change. It "
      "applies to new sessions, and to resumed Claude Code, Codex and Grok sessions.",
      "Cada agente escribe comentarios y docs sin secciones de planes, rondas de revisión ni la historia del cambio. "
      "Aplica a las sesiones nuevas y a las sesiones reanudadas de Claude Code, Codex y Grok."},
     &SettingsForm::writing_rule},
}};

// Shape: the blocks (language to the new-session defaults; the context
// windows' heading, rows and "Add model"; the debate; each switch), each
// drawn only in view once its height is known.
void general_page(SettingsDialog& d) {
  SettingsForm& f = d.form;
  auto& blocks = d.general_blocks;
  // What can change a block's height without the block being drawn: the font size, the width and
  // language that decide the wrapping, and whether the line for an empty window list is shown.
  const std::array<float, 4> key = {ImGui::GetFontSize(), ImGui::GetContentRegionAvail().x,
                                    platform::lang::spanish() ? 1.0f : 0.0f, f.windows.empty() ? 1.0f : 0.0f};
  // On a change the heights go back to zero, so all blocks are drawn and measured again. The live
  // row is carried over; otherwise a row being edited out of view could be skipped and lose the
  // focus.
  if (blocks.key != key) blocks = {key, {}, 0, blocks.live, 0};
  blocks.drawn = 0;
  block_in_view(blocks.height[0], blocks.drawn, [&] {
    section_title(tr("Language", "Idioma"));
    language_selector(f.language);
    gap();
    section_title(tr("Appearance", "Apariencia"));
    control_ui::muted(tr("Theme", "Tema"));
    // A click applies the theme at once, before Save, so the dialog itself shows the choice. The
    // first segment stores no value, which value_or turns into Solar for the call.
    if (segmented_clicked<std::optional<st::UiTheme>>({{std::nullopt, "Solar"},
                                                       {st::UiTheme::Mono, str(tr("Black and white", "Blanco y negro"))},
                                                       {st::UiTheme::Glass, "Liquid Glass"}},
                                                      f.ui_theme))
      theme::set(theme::UiTheme(static_cast<std::uint8_t>(f.ui_theme.value_or(st::UiTheme::Solar))));
    gap();
    section_title(tr("New session", "Nueva sesión"));
    control_ui::muted(tr("Default agent", "Agente por defecto"));
    default_agent_combo(f.default_agent);
    control_ui::muted(tr("Default worktree", "Worktree por defecto"));
    ImGui::PushID("worktree");
    segmented_clicked<std::optional<bool>>({{true, str(tr("Yes", "Sí"))},
                                            {false, "No"},
                                            {std::nullopt, str(tr("No preference", "Sin preferencia"))}},
                                           f.default_worktree);
    ImGui::PopID();
    gap();
  });
  // Just the heading and its notes form a block here. The rows are drawn outside any block, since
  // windows_rows does its own skipping row by row.
  block_in_view(blocks.height[1], blocks.drawn, [&] {
    section_title(tr("Claude context windows", "Ventanas de contexto de Claude"));
    fly_section::hint(tr("The name must match the «Model» in the metrics panel exactly.",
                         "El nombre debe coincidir exacto con el «Modelo» del panel de métricas."));
    if (f.windows.empty()) control_ui::muted(tr("No windows configured.", "Sin ventanas configuradas."));
  });
  windows_rows(f.windows, blocks);
  block_in_view(blocks.height[2], blocks.drawn, [&] {
    // Runs after the rows were drawn, so the new empty row first appears in the next frame.
    if (platform::window::widgets::button(fmt::format("{}###add-model", tr("Add model", "Añadir modelo")).c_str())) f.windows.push_back({});
    gap();
  });
  block_in_view(blocks.height[3], blocks.drawn, [&] {
    section_title(tr("Model debate", "Debate de modelos"));
    on_off(tr("Automatic debate", "Debate automático"), f.debate_auto, "Activado", "Desactivado");
    fly_section::hint(tr("When a plan is ready, the app asks before each debate.",
                         "Cuando un plan está listo, la app pregunta antes de cada debate."));
    control_ui::muted(tr("Reviewers", "Revisores"));
    reviewer_boxes(f.debate_reviewers);
    fly_section::hint(fmt::format(fmt::runtime(tr("Up to {}. Only the agents that passed the reviewer test.",
                                                  "Hasta {}. Solo los agentes que pasaron la prueba de revisor.")),
                                  MAX_REVIEWERS));
  });
  // The four fixed blocks above plus one slot per switch. Adding a switch fails to compile until
  // the array of heights grows with it.
  static_assert(std::tuple_size_v<decltype(blocks.height)> == 4 + GENERAL_SWITCHES.size());
  for (std::size_t i = 0; i < GENERAL_SWITCHES.size(); ++i) {
    const Switch& sw = GENERAL_SWITCHES[i];
    block_in_view(blocks.height[4 + i], blocks.drawn, [&] {
      gap();
      section_title(tr(sw.title[0], sw.title[1]));
      // The member pointer is applied to this dialog's form, so the switch edits the form field
      // directly.
      on_off(tr(sw.label[0], sw.label[1]), f.*sw.value, sw.on_es, sw.off_es);
      fly_section::hint(tr(sw.note[0], sw.note[1]));
    });
  }
}

// The texts every machine row shows, made once per frame.
struct RowTexts {
  std::string name, user, port, key, remove, sign_in, check_login;
};

RowTexts row_texts() {
  // The values fill RowTexts by position, and as all its members are strings a wrong order would
  // compile.
  return {str(tr("name", "nombre")),
          str(tr("user", "usuario")),
          str(tr("port", "puerto")),
          str(tr("private key file (optional), e.g. ~/.ssh/id_ed25519",
                 "archivo de clave privada (opcional), p. ej. ~/.ssh/id_ed25519")),
          fmt::format("{}###delete", tr("Delete", "Borrar")),
          fmt::format("{}###sign-in", tr("Sign in to Claude", "Iniciar sesión en Claude")),
          fmt::format("{}###check-login", tr("Check login", "Comprobar login"))};
}

std::optional<HostAction> login_row(const std::string& host_id, const LoginCheck* check, const RowTexts& texts) {
  std::optional<HostAction> action;
  // A null check means no login check is known for this host: both buttons are enabled and no text
  // follows. That makes the row shorter, which cloud_page accounts for with a separate height.
  const bool checking = check && check->checking;
  ImGui::BeginDisabled(checking);
  if (platform::window::widgets::small_button(texts.sign_in.c_str())) action = HostAction{SettingsEvent::Kind::SignIn, host_id};
  ImGui::SameLine();
  if (platform::window::widgets::small_button(texts.check_login.c_str())) action = HostAction{SettingsEvent::Kind::CheckLogin, host_id};
  ImGui::EndDisabled();
  if (check) {
    // While a check runs, login_text gets no value, so the result of an earlier check is not shown
    // as if it were the current one.
    control_ui::muted(login_text(checking ? std::nullopt : std::optional(check->result)));
  }
  return action;
}

// The row's fields; true when one of them has the focus.
bool host_row_fields(HostRow& row, bool fly, bool& remove, const RowTexts& texts) {
  const float width = ImGui::GetContentRegionAvail().x;
  // Leaves 80 points for the Delete button or the Fly.io label on the same line.
  ImGui::SetNextItemWidth(width - 80);
  platform::window::widgets::input_text_with_hint("##name", texts.name.c_str(), &row.name);
  bool focus = held();
  ImGui::SameLine();
  // A Fly.io machine has no Delete button here, and its user, host and port are disabled below.
  // The name stays editable, and so does the key field that cloud_page draws after this.
  if (fly) {
    ImGui::TextColored(theme::current().accent.vec4(), "Fly.io");
  } else if (platform::window::widgets::small_button(texts.remove.c_str())) {
    // Just a request: the row is still being drawn, so cloud_page erases it after its loop.
    remove = true;
  }
  focus |= held();
  ImGui::BeginDisabled(fly);
  ImGui::SetNextItemWidth(100);
  platform::window::widgets::input_text_with_hint("##user", texts.user.c_str(), &row.user);
  focus |= held();
  ImGui::SameLine();
  control_ui::muted("@");
  ImGui::SameLine();
  // The row minus the user and port fields, and the "@" and ":" labels with their spacing.
  ImGui::SetNextItemWidth(width - 195 -
                          2 * (platform::window::text::measured("@", 0.0f).x + 2 * ImGui::GetStyle().ItemSpacing.x));
  platform::window::widgets::input_text_with_hint("##host", "host", &row.host);
  focus |= held();
  ImGui::SameLine();
  control_ui::muted(":");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(55);
  platform::window::widgets::input_text_with_hint("##port", texts.port.c_str(), &row.port);
  focus |= held();
  ImGui::EndDisabled();
  return focus;
}

// Shape: per row, its stored twin and shape; a row out of view (and not
// next to the focused one) takes its shape's height, any other is drawn
// and measured; then the removals and "Add machine".
std::optional<HostAction> cloud_page(SettingsDialog& d) {
  section_title(tr("Cloud", "Nube"));
  fly_section::hint(tr("Linux machines reached with your ssh. Only the key path is saved.",
                       "Máquinas Linux a las que llegas con tu ssh. Solo se guarda la ruta de la clave."));
  auto& rows = d.form.hosts;
  if (rows.empty()) control_ui::muted(tr("No machines configured.", "Sin máquinas configuradas."));
  auto& drawn = d.host_rows;
  // Heights measured with another font size are useless and are dropped, while the focused row's
  // id is moved into the new record so that the row stays drawn.
  if (drawn.font_size != ImGui::GetFontSize()) drawn = {ImGui::GetFontSize(), {}, std::move(drawn.live), 0};
  std::optional<std::size_t> live;
  // The focus is remembered by id, not by index, so it still finds its row after another one was
  // removed. An empty id means no focus, and the loop then does not run.
  for (std::size_t i = 0; i < rows.size() && !drawn.live.empty(); ++i)
    if (rows[i].id == drawn.live) live = i;
  drawn.live.clear();
  drawn.drawn = 0;
  const RowTexts texts = row_texts();
  StepOver skipped;
  std::optional<HostAction> action;
  // One flag per row, as erasing during the loop would shift the rows that are still to be drawn.
  std::vector<bool> removed(rows.size(), false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Rows keep the stored order unless one was added or removed: its own place first.
    const st::CloudHost* stored = nullptr;
    // The check at the same index spares a search through all stored hosts for each row. If
    // neither way finds the id, stored stays null: the row was added in this dialog.
    if (i < d.opened.hosts.size() && d.opened.hosts[i].id == rows[i].id) {
      stored = &d.opened.hosts[i];
    } else {
      for (const auto& h : d.opened.hosts)
        if (h.id == rows[i].id) stored = &h;
    }
    // A row without a stored host gets no sign-in buttons, whatever its fields hold.
    const bool signs_in = stored && rows[i].shows(*stored);
    const auto found = signs_in ? d.login_checks.find(rows[i].id) : d.login_checks.end();
    // Shape 0 has no login buttons, 1 has the buttons alone and 2 has the buttons and a status
    // text. Each has its own height, so a skipped row takes the room of its own shape.
    const std::size_t shape = !signs_in ? 0 : found == d.login_checks.end() ? 1 : 2;
    const float known = drawn.height[shape];
    const bool near_live = live && i + 1 >= *live && i <= *live + 1;
    // Until a shape has been measured once, rows of that shape are drawn even when out of view.
    if (known > 0 && !near_live && !skipped.visible(ImGui::GetContentRegionAvail().x, known)) {
      skipped.add(known);
      continue;
    }
    skipped.done();
    const float top = ImGui::GetCursorPosY();
    // The id, not the index, so that a field keeps its focus and edit state when a row above is
    // removed.
    ImGui::PushID(rows[i].id.c_str());
    bool remove = false;
    bool focus = host_row_fields(rows[i], stored && stored->fly, remove, texts);
    removed[i] = remove;
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    platform::window::widgets::input_text_with_hint("##key", texts.key.c_str(), &rows[i].key);
    focus |= held();
    if (signs_in) {
      if (auto a = login_row(rows[i].id, found == d.login_checks.end() ? nullptr : &found->second, texts)) action = a;
    }
    // Part of the row on purpose: the gap belongs to the measured height, so a skipped row leaves
    // it out as well.
    gap();
    ImGui::PopID();
    drawn.height[shape] = ImGui::GetCursorPosY() - top;
    ++drawn.drawn;
    if (focus) drawn.live = rows[i].id;
  }
  skipped.done();
  // From the back, so an erase does not move the rows still to be checked: with rows 0 and 2 of
  // three marked, 2 goes first and 0 is still in its place. With no rows the loop does not run.
  for (std::size_t i = rows.size(); i-- > 0;)
    if (removed[i]) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
  if (platform::window::widgets::button(fmt::format("{}###add-machine", tr("Add machine", "Añadir máquina")).c_str())) {
    HostRow row;
    // The row needs an id at once: it keys the row's widgets, the remembered focus and the lookup
    // among the stored hosts.
    row.id = tarnwick_core::agent_text::format_uuid(tarnwick_core::agent_text::new_uuid_v4());
    // The standard ssh port, as text because the field edits text.
    row.port = "22";
    rows.push_back(row);
  }
  if (d.fly_section) {
    // A Fly.io action wins over a row's in the same frame.
    if (auto fly = fly_section::show(*d.fly_section, {d.opened.hosts, d.opened.fly_pending, d.opened.in_use}))
      action = HostAction{SettingsEvent::Kind::Fly, {}, HooksAction::Install, std::move(fly)};
  }
  return action;
}

void terminal_page(SettingsForm& f) {
  section_title("Terminal");
  control_ui::muted(tr("Font size", "Tamaño de fuente"));
  ImGui::SetNextItemWidth(110);
  platform::window::widgets::input_text_with_hint("##font-size", str(tr("no setting", "sin ajuste")).c_str(), &f.font_size);
  ImGui::SameLine();
  fly_section::hint(fmt::format(fmt::runtime(tr("points, from {} to {}", "puntos, de {} a {}")), MIN_FONT, MAX_FONT));
  show_hide(tr("tmux status bar", "Barra de estado de tmux"), f.show_tmux_status);
  control_ui::muted(tr("Window zoom", "Zoom de la ventana"));
  zoom_field(f.zoom);
  // The 50 and 200 in the text repeat the limits written out in zoom_field; a change there must be
  // made here too.
  fly_section::hint(fmt::format(fmt::runtime(tr("{}–{}%. Also with Ctrl+=, Ctrl+- and Ctrl+0.",
                                                "{}–{} %. También con Ctrl+=, Ctrl+- y Ctrl+0.")),
                                50, 200));
}

void notch_combo(const char* id, std::string& value, const std::vector<std::pair<std::string, std::string>>& options) {
  std::string face;
  for (const auto& [v, label] : options)
    if (v == value) face = label;
  ImGui::SetNextItemWidth(260);
  if (!platform::window::widgets::begin_combo(id, face.c_str())) return;
  for (std::size_t i = 0; i < options.size(); ++i) {
    // The index tells options apart even when two of them have the same label.
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(options[i].second.c_str(), options[i].first == value)) value = options[i].first;
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

void notch_settings_block(bool enabled, st::NotchSettings& n) {
  ImGui::BeginDisabled(!enabled);
  control_ui::muted(tr("Sound", "Sonido"));
  ImGui::Checkbox(str(tr("Play a sound", "Reproducir un sonido")).c_str(), &n.sound);
  gap();
  control_ui::muted(tr("Volume", "Volumen"));
  // A stored volume above 100 is shown as 100, but the field is written only when the slider
  // moves, so opening the page does not change the form.
  int volume = std::min<int>(n.volume_percent, 100);
  ImGui::SetNextItemWidth(260);
  // The label is a printf format for the slider, hence the doubled percent sign. The clamp below
  // is needed because ImGui accepts a typed number outside the slider's range.
  if (ImGui::SliderInt("##volume", &volume, 0, 100, str(tr("%d%%", "%d %%")).c_str()))
    n.volume_percent = static_cast<std::uint8_t>(std::clamp(volume, 0, 100));
  gap();
  control_ui::muted(tr("Alerts", "Avisos"));
  ImGui::PushID("alerts-to");
  segmented_clicked<st::AlertsTo>({{st::AlertsTo::Notch, "Notch"},
                                   {st::AlertsTo::Macos, "macOS"},
                                   {st::AlertsTo::Both, str(tr("Both", "Los dos"))}},
                                  n.alerts_to);
  ImGui::PopID();
  ImGui::Checkbox(str(tr("Show the alerts of other sessions", "Mostrar los avisos de otras sesiones")).c_str(), &n.alerts);
  gap();
  control_ui::muted(tr("Open", "Abrir"));
  ImGui::Checkbox(str(tr("Open on hover", "Abrir al pasar el ratón")).c_str(), &n.open_on_hover);
  gap();
  // The lower limit of 1 keeps zero out of both times. AlwaysClamp applies the limits to typed
  // numbers too, not just to dragging.
  const std::uint32_t low = 1, high = UINT32_MAX;
  control_ui::muted(tr("Close after", "Cerrar después de"));
  ImGui::SetNextItemWidth(120);
  ImGui::DragScalar("##close-after", ImGuiDataType_U32, &n.close_after_s, 1.0f, &low, &high, "%u s",
                    ImGuiSliderFlags_AlwaysClamp);
  gap();
  control_ui::muted(tr("Hide when you are away for", "Ocultar si no estás durante"));
  ImGui::SetNextItemWidth(120);
  ImGui::DragScalar("##hide-after", ImGuiDataType_U32, &n.hide_after_min, 1.0f, &low, &high, "%u min",
                    ImGuiSliderFlags_AlwaysClamp);
  gap();
  control_ui::muted(tr("Display", "Pantalla"));
  std::vector<std::pair<std::string, std::string>> displays = {
      {"notch", "Notch"},
      {"menuBar", str(tr("Menu bar", "Barra de menús"))},
      {"followMouse", str(tr("Follow the mouse", "Sigue al ratón"))}};
  // A stored display that is none of the three known ones joins the list under its own name, so
  // the combo can show it and the user can come back to it while the value is kept.
  if (std::none_of(displays.begin(), displays.end(), [&](const auto& o) { return o.first == n.display; }))
    displays.emplace_back(n.display, n.display);
  notch_combo("##settings_notch_display", n.display, displays);
  gap();
  control_ui::muted(tr("Placement", "Posición"));
  notch_combo("##settings_notch_placement", n.placement,
              {{"notch", "Notch"},
               {"topLeft", str(tr("Top left", "Arriba a la izquierda"))},
               {"topRight", str(tr("Top right", "Arriba a la derecha"))},
               {"bottomLeft", str(tr("Bottom left", "Abajo a la izquierda"))},
               {"bottomRight", str(tr("Bottom right", "Abajo a la derecha"))}});
  gap();
  control_ui::muted(tr("Dictation", "Dictado"));
  ImGui::Checkbox(str(tr("Dictation key", "Dictado con tecla")).c_str(), &n.dictation_key_enabled);
  gap();
  control_ui::muted(tr("Key", "Tecla"));
  // Nested inside the block's own disabling: ImGui keeps the outer state, so the key choice is
  // enabled only with both the notch and the dictation key on.
  ImGui::BeginDisabled(!n.dictation_key_enabled);
  ImGui::PushID("dictation-key");
  segmented_clicked<st::DictationKey>({{st::DictationKey::RightOption, str(tr("Right Alt", "Alt derecha"))},
                                       {st::DictationKey::RightCommand, str(tr("Right Super", "Super derecho"))},
                                       {st::DictationKey::RightControl, str(tr("Right Ctrl", "Ctrl derecho"))},
                                       {st::DictationKey::Fn, "fn"}},
                                      n.dictation_key);
  ImGui::PopID();
  ImGui::EndDisabled();
  gap();
  // Closes the BeginDisabled at the top of the function.
  ImGui::EndDisabled();
}

std::optional<HooksAction> hooks_block(bool notch_on, const HooksStatus& status) {
  std::string line;
  // The pair holds whether the hooks are installed and an optional error text. The error is looked
  // at first, so it hides the installed flag.
  if (!status) line = str(tr("Unknown", "Desconocido"));
  else if (status->second) line = "Error: " + *status->second;
  else line = str(status->first ? tr("Installed", "Instalados") : tr("Not installed", "No instalados"));
  control_ui::muted(line);
  if (!status) fly_section::hint(tr("Start the notch to change the hooks.", "Enciende el notch para cambiar los hooks."));
  std::optional<HooksAction> action;
  // An error does not disable the buttons, so installing can be tried again; a missing status
  // does.
  ImGui::BeginDisabled(!notch_on || !status);
  if (platform::window::widgets::button(fmt::format("{}###install-hooks", tr("Install hooks", "Instalar hooks")).c_str()))
    action = HooksAction::Install;
  ImGui::SameLine();
  if (platform::window::widgets::button(fmt::format("{}###remove-hooks", tr("Remove hooks", "Quitar hooks")).c_str()))
    action = HooksAction::Uninstall;
  ImGui::EndDisabled();
  gap();
  return action;
}

std::optional<HostAction> notch_page(SettingsDialog& d) {
  section_title("Notch");
  on_off("Notch", d.form.notch, "Activado", "Desactivado");
  // An absent setting compares unequal to false, so the notch counts as on unless it was switched
  // off, in line with on_off storing nothing for On.
  const bool on = d.form.notch != false;
  notch_settings_block(on, d.form.notch_settings);
  section_title(tr("Approve permissions from the notch", "Aprobar permisos desde el notch"));
  fly_section::hint(tr("The buttons write in ~/.claude/settings.json.", "Los botones escriben en ~/.claude/settings.json."));
  control_ui::muted("Hooks");
  // Returns at once with the pressed hooks button; all ids and disabled states are closed by then,
  // so the page can end here for this frame.
  if (auto hooks = hooks_block(on, d.hooks_status)) return HostAction{SettingsEvent::Kind::Hooks, {}, *hooks};
  // The other agents' relays, the status line and the plan switches live in Pemma's own window.
  ImGui::BeginDisabled(!on || !d.hooks_status);
  const bool open = platform::window::widgets::button(
      fmt::format("{}###open-pemma-settings", tr("Open Pemma settings\u2026", "Abrir los ajustes de Pemma\u2026")).c_str());
  ImGui::EndDisabled();
  // The hooks value is a filler to reach the fields behind it; this kind uses the section name.
  if (open) return HostAction{SettingsEvent::Kind::PemmaSettings, {}, HooksAction::Install, std::nullopt, "agents"};
  return std::nullopt;
}

std::optional<HostAction> sections(SettingsDialog& d, const std::vector<tarnwick_core::model::Session>& sessions) {
  SettingsForm& f = d.form;
  // Most pages edit the form or their own section in place. Cloud and Notch may also return an
  // action that show passes on as an event.
  switch (d.page) {
    case SettingsPage::General: general_page(d); break;
    case SettingsPage::Agents: custom_agents_section::draw(*d.custom_agents_section, f.custom_agents, sessions); break;
    case SettingsPage::Providers: provider_section::draw_page(*d.provider_section, f.providers); break;
    case SettingsPage::Plugins: plugins_section::show(*d.plugins_section); break;
    case SettingsPage::Cloud: return cloud_page(d);
    case SettingsPage::Terminal: terminal_page(f); break;
    case SettingsPage::Files:
      section_title(tr("Files", "Archivos"));
      show_hide(tr("File explorer", "Explorador de archivos"), f.file_explorer);
      break;
    case SettingsPage::Notifications:
      section_title(tr("Notifications", "Notificaciones"));
      on_off(tr("When a session needs you", "Cuando una sesión te necesita"), f.notifications, "Activadas", "Desactivadas");
      on_off(tr("Sound", "Sonido"), f.notification_sound, "Activadas", "Desactivadas");
      break;
    case SettingsPage::Voice: {
      // True while the conversion's problem belongs to the Voice page. The result was brought up
      // to date at the top of show, so it is the one the menu's mark is based on.
      const bool force = d.converted && std::holds_alternative<SettingsProblem>(d.converted->result) &&
                         std::get<SettingsProblem>(d.converted->result).page() == SettingsPage::Voice;
      if (d.voice_section) voice::settings_section::show(*d.voice_section, f, force);
      break;
    }
    case SettingsPage::Notch: return notch_page(d);
  }
  return std::nullopt;
}

// Ends a widget's label formatted into a buffer of the frame's (no string
// made per frame); a label longer than the buffer keeps its start.
template <typename Result>
void labelled(const Result& formatted) {
  *formatted.out = '\0';
}

void menu(SettingsDialog& d, const std::optional<SettingsPage>& marked) {
  ImGui::BeginGroup();
  for (SettingsPage page : MENU) {
    // Taken before the button, which may change d.page. Testing the page again for the pop would
    // then unbalance the colour stack.
    const bool selected = d.page == page;
    if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    char id[96];
    // One byte less than the buffer is offered, which leaves room for the null that labelled
    // writes. The id after "###" does not contain the mark, so the button stays the same when the
    // mark appears.
    labelled(fmt::format_to_n(id, sizeof id - 1, "{}{}###page-{}", page_label(page),
                                  marked == page ? " \u2022" : "", static_cast<int>(page)));
    if (marked == page) ImGui::PushStyleColor(ImGuiCol_Text, theme::current().danger.vec4());
    if (platform::window::widgets::button(id, ImVec2(MENU_WIDTH, 0))) d.page = page;
    if (marked == page) ImGui::PopStyleColor();
    if (selected) ImGui::PopStyleColor();
  }
  ImGui::EndGroup();
}

std::optional<HostAction> pane(SettingsDialog& d, const std::vector<tarnwick_core::model::Session>& sessions) {
  // The new page slides in from the side of the menu it came from.
  float direction = 0;
  // On the first frame shown_page is empty, so the page the dialog opens on is not treated as a
  // change.
  if (d.shown_page && *d.shown_page != d.page) {
    const auto at = [](SettingsPage p) { return std::find(MENU.begin(), MENU.end(), p) - MENU.begin(); };
    // A page further down the menu gets -1 and starts 22 points above its place; one further up
    // gets 1 and starts 22 points below.
    direction = at(d.page) > at(*d.shown_page) ? -1.0f : 1.0f;
    d.slide = 0;
  }
  // direction is nonzero only in the frame of the change, so the side is stored for the frames in
  // which the slide goes on.
  if (direction != 0) d.slide_from = direction;
  d.shown_page = d.page;
  if (d.slide < 1) {
    // The slide lasts a sixth of a second whatever the frame rate: at 60 frames a second it grows
    // by 0.1 and ends after about ten frames.
    d.slide = std::min(1.0f, d.slide + ImGui::GetIO().DeltaTime * 6.0f);
    // Asked for while the slide runs, so the animation goes on without any input from the user.
    platform::window::wake::request();
  }
  // A window 600 high gives a pane of 350; 900 is held at 440 and 300 at 100.
  const float height = std::min(440.0f, std::max(100.0f, ImGui::GetMainViewport()->Size.y - 250));
  ImGui::BeginChild("settings-pane", ImVec2(PANE_WIDTH, height), false);
  // Multiplies the style's own alpha, so an already faded dialog stays faded. The page begins at a
  // twentieth of that and reaches all of it at the end of the slide.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * std::max(0.05f, d.slide));
  // Reduced motion: the page fades in where it stands.
  if (!platform::window::motion::REDUCED.load()) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (1 - d.slide) * SLIDE * d.slide_from);
  // Pages share labels such as "##key" or "###delete" in one child window; the page number keeps
  // their ids apart.
  ImGui::PushID(static_cast<int>(d.page));
  auto action = sections(d, sessions);
  ImGui::PopID();
  ImGui::PopStyleVar();
  ImGui::EndChild();
  return action;
}

}  // namespace

template <typename T>
bool segmented_clicked(const std::vector<std::pair<T, std::string>>& options, T& value) {
  // Also keeps the width below from dividing by zero.
  if (options.empty()) return false;
  const float n = static_cast<float>(options.size());
  // The segments share the width left by the gaps of 4 between them: three in 480 points get (480
  // - 8) / 3, about 157 each. The 4 must equal the item spacing pushed below, or the row would not
  // fit.
  const float width = (ImGui::GetContentRegionAvail().x - 4 * (n - 1)) / n;
  bool clicked = false;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    // Kept in a constant because a click changes value before the colours are popped; the four
    // pops must match what was pushed for this segment.
    const bool selected = options[i].first == value;
    if (selected) {
      // Accent in every state: the hover colour under the on-accent label is unreadable in some themes.
      for (ImGuiCol col : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive}) {
        ImGui::PushStyleColor(col, theme::current().accent.vec4());
      }
      ImGui::PushStyleColor(ImGuiCol_Text, theme::current().on_accent.vec4());
    }
    char id[128];
    labelled(fmt::format_to_n(id, sizeof id - 1, "{}###seg{}", options[i].second, i));
    // A click on the segment already chosen also returns true, so callers must not take the result
    // as proof of a change.
    if (platform::window::widgets::button(id, ImVec2(width, 0))) {
      value = options[i].first;
      clicked = true;
    }
    if (selected) ImGui::PopStyleColor(4);
  }
  ImGui::PopStyleVar();
  return clicked;
}
// The template's body is in this source file, so other files can use it just for the types
// instantiated here; a new option type needs its own line.
template bool segmented_clicked(const std::vector<std::pair<std::optional<bool>, std::string>>&, std::optional<bool>&);
template bool segmented_clicked(const std::vector<std::pair<std::optional<st::UiTheme>, std::string>>&,
                                std::optional<st::UiTheme>&);
template bool segmented_clicked(const std::vector<std::pair<st::AlertsTo, std::string>>&, st::AlertsTo&);
template bool segmented_clicked(const std::vector<std::pair<st::DictationKey, std::string>>&, st::DictationKey&);
template bool segmented_clicked(const std::vector<std::pair<std::optional<st::VoiceEngine>, std::string>>&,
                                std::optional<st::VoiceEngine>&);
template bool segmented_clicked(const std::vector<std::pair<std::optional<st::VoiceReadMode>, std::string>>&,
                                std::optional<st::VoiceReadMode>&);

void zoom_field(std::uint16_t& zoom) {
  // The buttons work from the zoom as it was when the row began, even if one of them changes it.
  const int z = zoom;
  // Disabled at 50 and below. The step brings the value into range first and then takes off 10,
  // with 50 as the floor: 240 gives 190 and 55 gives 50.
  ImGui::BeginDisabled(z < 51);
  if (platform::window::widgets::button("-###zoom-out"))  // the interface font has no U+2212
    zoom = static_cast<std::uint16_t>(std::max(50, std::min(std::max(z, 50), 200) - 10));
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::TextUnformatted(fmt::format(fmt::runtime(tr("{}%", "{} %")), zoom).c_str());
  ImGui::SameLine();
  ImGui::BeginDisabled(z >= 200);
  // Capped at 190 before adding 10, so the result is at most 200: 195 gives 200, and 30 is first
  // raised to 50 and gives 60.
  if (platform::window::widgets::button("+###zoom-in")) zoom = static_cast<std::uint16_t>(std::min(std::max(z, 50), 190) + 10);
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Takes the zoom a fresh Settings object has.
  if (platform::window::widgets::button(fmt::format("{}###zoom-reset", tr("100%", "100 %")).c_str())) zoom = st::Settings{}.zoom_percent;
}

void reviewer_boxes(std::vector<Agent>& reviewers) {
  // A chosen reviewer outside REVIEWERS is added as a candidate, so it can be seen and unticked;
  // once unticked, it is gone from the next frame on. The copy also lets the loop change reviewers
  // safely.
  std::vector<Agent> candidates(REVIEWERS.begin(), REVIEWERS.end());
  for (Agent a : reviewers)
    if (std::find(candidates.begin(), candidates.end(), a) == candidates.end()) candidates.push_back(a);
  for (Agent a : candidates) {
    bool checked = std::find(reviewers.begin(), reviewers.end(), a) != reviewers.end();
    // At the limit just the unticked boxes are disabled, so a reviewer can still be taken out to
    // make room.
    ImGui::BeginDisabled(!checked && reviewers.size() >= MAX_REVIEWERS);
    // Checkbox has already flipped checked when it returns true, so it holds the wanted state. New
    // reviewers go to the end, which keeps them in the order they were ticked.
    if (ImGui::Checkbox(fmt::format("{}###reviewer-{}", agent_label_text(a), static_cast<int>(a)).c_str(), &checked)) {
      if (checked) reviewers.push_back(a);
      else reviewers.erase(std::remove(reviewers.begin(), reviewers.end(), a), reviewers.end());
    }
    ImGui::EndDisabled();
  }
}

bool language_selector(std::optional<Lang>& language) {
  const std::optional<Lang> before = language;
  const auto label = [](std::optional<Lang> l) {
    // Automatic is translated, while the two languages are named in their own words, so they can
    // be recognised in either interface language.
    if (!l) return str(tr("Automatic", "Automático"));
    return str(*l == Lang::Es ? "Español" : "English");
  };
  ImGui::SetNextItemWidth(260);
  if (platform::window::widgets::begin_combo("##settings_language", label(language).c_str())) {
    for (std::optional<Lang> choice : {std::optional<Lang>(), std::optional(Lang::Es), std::optional(Lang::En)})
      if (ImGui::Selectable(label(choice).c_str(), language == choice)) language = choice;
    ImGui::EndCombo();
  }
  // Choosing the current language again does nothing. A real change is applied at once, before
  // Save, which is why show puts the opening language back on Cancel.
  if (language == before) return false;
  mode_view::apply_language(language);
  platform::window::wake::request();
  return true;
}

SettingsDialog open(const st::Settings& settings, std::vector<std::pair<std::string, std::string>> in_use,
                    SettingsPage page) {
  SettingsDialog d;
  d.form = form_of(settings);
  d.page = page;
  d.language_at_open = settings.language;
  d.opened.hosts = settings.cloud_hosts;
  d.opened.fly_pending = settings.fly_pending;
  // Has to follow the assignment of the hosts: set_in_use drops the entries whose host is not in
  // d.opened.hosts, and with no hosts it would drop them all.
  set_in_use(d, std::move(in_use));
  return d;
}

bool set_in_use(SettingsDialog& d, std::vector<std::pair<std::string, std::string>> in_use) {
  // The first string of an entry is a host's id. Entries for hosts the dialog was not opened with
  // are removed before the comparison, so they do not count as a change.
  std::erase_if(in_use, [&](const auto& use) {
    return std::none_of(d.opened.hosts.begin(), d.opened.hosts.end(),
                        [&](const st::CloudHost& h) { return h.id == use.first; });
  });
  if (in_use == d.opened.in_use) return false;
  // d.opened is part of what converted compares, so a new list makes the next frame convert the
  // form again.
  d.opened.in_use = std::move(in_use);
  return true;
}

const std::variant<st::Settings, SettingsProblem>& converted(SettingsDialog& d) {
  // True just for the call that first sees a changed form: the conversion below stores that form,
  // and the next call finds them equal. The very first call has nothing to compare with and gives
  // false.
  d.edited = d.converted && d.converted->form != d.form;
  // The result is kept with the form and the opening data it came from and reused while both are
  // equal, so an idle dialog does not convert on every frame.
  if (!d.converted || d.edited || d.converted->opened != d.opened) {
    const char* home_env = std::getenv("HOME");
    // getenv returns null when HOME is not set, and a string must not be built from null; convert
    // then gets no home.
    const std::optional<std::string> home = home_env ? std::optional<std::string>(home_env) : std::nullopt;
    d.converted = SettingsDialog::Converted{d.form, d.opened, convert(d.form, d.opened, home)};
  }
  return d.converted->result;
}

// Shape: convert; heading, menu and pane, the problem and message, footer;
// the event (footer, then the page's, then the close request); Cancel puts
// the opening language back.
std::optional<SettingsEvent> show(SettingsDialog& d, bool close,
                                  const std::vector<tarnwick_core::model::Session>& sessions) {
  // Judges the form as it stands before this frame's widgets run. What the pages change below
  // shows up in the menu's mark, the problem line and the Save button in the next frame.
  const auto& result = converted(d);
  const auto* problem = std::get_if<SettingsProblem>(&result);
  ImGui::BeginGroup();
  ImGui::PushFont(platform::window::fonts::current().heading);
  ImGui::TextUnformatted(tr("Settings", "Ajustes").data());
  ImGui::PopFont();
  // Also holds the group at its full width, whatever the page draws.
  ImGui::Dummy(ImVec2(WIDTH, 12));
  menu(d, problem ? std::optional(problem->page()) : std::nullopt);
  ImGui::SameLine(0, 16);
  auto action = pane(d, sessions);
  gap(12);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  if (problem) control_ui::error_line(problem->text());
  if (d.message) control_ui::error_line(*d.message);
  ImGui::PopTextWrapPos();
  gap();
  std::optional<SettingsEvent> event;
  const bool save = theme::accent_button(fmt::format("{}###settings-save", tr("Save", "Guardar")), problem == nullptr);
  ImGui::SameLine();
  const bool cancel = platform::window::widgets::button(fmt::format("{}###settings-cancel", tr("Cancel", "Cancelar")).c_str());
  ImGui::EndGroup();
  // The order decides when several things happen in one frame: Save, Cancel, the page's action,
  // then the close gesture. Save is tested against the problem again, so std::get finds settings
  // in the result.
  if (save && !problem) {
    // The event gets its own copy of the settings, independent of the result kept in the dialog.
    event = SettingsEvent{SettingsEvent::Kind::Save, std::make_shared<st::Settings>(std::get<st::Settings>(result))};
  } else if (cancel) {
    event = SettingsEvent{SettingsEvent::Kind::Cancel};
  } else if (action) {
    event = SettingsEvent{action->kind, nullptr, action->host_id, action->hooks, std::move(action->fly),
                          std::move(action->section)};
  } else if (close) {
    event = SettingsEvent{SettingsEvent::Kind::Cancel};
  }
  // Covers the Cancel button and the close gesture alike, since both give the same kind. Without a
  // language change there is nothing to put back.
  if (event && event->kind == SettingsEvent::Kind::Cancel && d.form.language != d.language_at_open)
    mode_view::apply_language(d.language_at_open);
  return event;
}

}  // namespace tarnwick::settings_dialog
