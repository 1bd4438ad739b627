// Drawing the selected session's top bar: the actions laid out from the
// right edge leftwards, then the status area (project, title, chip, agent
// and branch) in the width that is left.

#include <tarnwick_app/workspace/topbar.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/shape.hpp>
#include <platform/window/text.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/agent_logo.hpp>
#include <tarnwick_app/shell/menu.hpp>
#include <tarnwick_app/session/new_session.hpp>
#include <tarnwick_app/shell/shortcuts.hpp>
#include <tarnwick_app/shell/sun_mark.hpp>
#include <tarnwick_core/agent/agent_cli.hpp>
#include <tarnwick_core/provider/agent_error.hpp>

namespace tarnwick::topbar {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;
using tarnwick_core::settings::AppMode;
using tarnwick_core::ui_state::MainMode;
namespace cli = tarnwick_core::agent_cli;

// Lays out and draws one frame of the bar and returns at most one chosen action; no state is kept
// here between frames. `show` puts down a background item, then `bar_content` measures the status
// texts, holds width for them, and places the actions from the right while they fit. Actions that
// don't fit are collected for the popup menu, and the status area then takes the width the placed
// actions left. That order matters: measuring comes before placing, and placing before `shares`
// divides the remainder. The text, chip and agent-choice functions outside the anonymous namespace
// only compute values from their arguments, the interface language and, for `text_width`, the
// current font.
std::string str(std::string_view s) { return std::string(s); }

// A hover text whose {} is the shortcut's key hint.
std::string with_key(std::string_view text, shortcuts::Kind kind) {
  // `fmt::runtime` is needed because the text is picked by language while running, so its format
  // can't be checked when compiling.
  return fmt::format(fmt::runtime(text), shortcuts::hint(kind, 0));
}

// A font of the current context's atlas, else the default one.
ImFont* usable(ImFont* font) { return font && font->ContainerAtlas == ImGui::GetIO().Fonts ? font : nullptr; }

// Ties one font push to one pop, so an early return inside the scope, such as the one in the chip
// block of `bar_content`, still restores the font. `usable` may give null, for which ImGui pushes
// its default font, so the pop stays matched. Copying is deleted because a copy would pop a second
// time.
struct FontScope {
  explicit FontScope(ImFont* font) { ImGui::PushFont(usable(font)); }
  ~FontScope() { ImGui::PopFont(); }
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;
};

// The bar's buttons: rounded, text in the strong colour; "filled" ones are
// painted in the strong colour with the opaque background's colour as text.
struct Look {
  // `bar_button` reads this only when `filled` is false; a filled button looks the same selected
  // or not.
  bool selected = false;
  bool filled = false;
};

// Gives the width before the button exists, so that `room` can decide whether to place it. The
// `true` leaves out any part of the label after "##", which ImGui doesn't draw. A 50-point label
// with 4 points of padding gives 58. The result depends on the current font, so measure in the
// font the button is drawn in.
float button_width(const std::string& label) {
  return ImGui::CalcTextSize(label.c_str(), nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// An empty `reason`: the button can be used.
bool bar_button(const std::string& label, Look look, std::string_view hover = {}, std::string_view reason = {}) {
  const theme::ThemeColors& c = theme::current();
  // Counts the pushed colours for the single pop below: 4 for a filled button, 2 for a selected
  // one, 1 otherwise. A push added to a branch must raise the count too.
  int colours = 0;
  if (look.filled) {
    ImGui::PushStyleColor(ImGuiCol_Button, c.text.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.text.times(0.9f).vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, c.text.times(0.8f).vec4());
    // On a glass theme the text takes a fixed colour instead of `field`.
    ImGui::PushStyleColor(ImGuiCol_Text, (c.glass ? theme::rgb(0x0B1022) : c.field).vec4());
    colours = 4;
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, c.text.vec4());
    colours = 1;
    if (look.selected) {
      ImGui::PushStyleColor(ImGuiCol_Button, c.pressed.vec4());
      ++colours;
    }
  }
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::BeginDisabled(!reason.empty());
  const bool clicked = platform::window::widgets::button(label.c_str());
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(colours);
  // ImGui reports no hover on a disabled item by default; the flag is what lets the reason show on
  // a button that can't be used. The reason takes the place of the normal hover text.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    // The "%s" keeps a percent sign in the text from being read as a format, and `str` supplies
    // the terminating zero that a string_view doesn't promise.
    if (!reason.empty()) ImGui::SetTooltip("%s", str(reason).c_str());
    else if (!hover.empty()) ImGui::SetTooltip("%s", str(hover).c_str());
  }
  return clicked;
}

// Lays items out from the right edge leftwards on one row.
struct RightToLeft {
  // The right edge open to the next item; `place` has already taken the gap off it.
  float right = 0;
  float y = 0;
  float gap = 0;
  // Sets the cursor to the item's left edge, then steps past the gap. With `right` at 1000, a gap
  // of 8 and a width of 100, the item starts at 900 and `right` becomes 892. It doesn't check for
  // room, so call `room` first where the item may be left out.
  void place(float width) {
    right -= width;
    ImGui::SetCursorScreenPos(ImVec2(right, y));
    right -= gap;
  }
};

// Keeps the first action chosen, except where a later one is said to replace it.
struct Choice {
  // Assigning this directly is the way to replace an earlier choice: Resume, the agent switcher
  // and Delete do so, while the other actions go through `offer`.
  std::optional<TopbarAction> action;
  void offer(TopbarAction a) {
    if (!action) action = std::move(a);
  }
};

std::string agent_face(const Session& s, const std::vector<tarnwick_core::settings::CustomAgent>& agents) {
  return cli::session_label(s.agent, s.custom_agent, agents);
}

// Why the agent cannot be switched now, if it cannot.
std::optional<std::string> agent_reason(const AgentOptions& options) {
  using K = AgentOptions::Kind;
  if (options.kind == K::Detecting) return str(tr("Looking for the installed agents…", "Buscando los agentes instalados…"));
  if (options.kind == K::OnCloud) {
    return str(tr("Bring the session back to change its agent", "Trae la sesión a este ordenador para cambiar su agente"));
  }
  return std::nullopt;
}

// The open list's built-in rows (without the session's own kind), then custom rows.
std::optional<TopbarAction> agent_rows(const TopbarInput& in, const AgentOptions& options) {
  std::optional<TopbarAction> chosen;
  // One flag serves the built-in rows as well: the Workspace fills the installed kinds and the
  // custom ids together from the same detection result.
  const bool done = in.available_custom.has_value();
  for (const auto& row : cli::OFFER_ORDER) {
    if (row.kind == in.session.agent) continue;
    const std::string label(tarnwick_core::agent::agent_label(row.kind));
    // A kind that isn't offered still gets a row, drawn as unavailable and with the text from
    // `missing_text`.
    const bool available = std::find(options.offered.begin(), options.offered.end(), row.kind) != options.offered.end();
    if (new_session::agent_row(label, std::string(row.program), available, false,
                               new_session::missing_text(done, std::string(row.program), label))) {
      chosen = SwitchAgent{row.kind, std::nullopt};
    }
  }
  for (const auto& custom : cli::custom_choices(in.custom_agents, in.available_custom)) {
    // Only the session's own custom agent is skipped; a session on one custom agent can still move
    // to another.
    if (in.session.agent == Agent::Custom && in.session.custom_agent == custom.id) continue;
    const std::string label = cli::session_label(Agent::Custom, custom.id, in.custom_agents);
    const auto agent = std::find_if(in.custom_agents.begin(), in.custom_agents.end(),
                                    [&](const auto& a) { return a.id == custom.id; });
    // No command when the id isn't found among the configured agents, so the end iterator is never
    // dereferenced.
    const std::optional<std::string> command = agent == in.custom_agents.end() ? std::nullopt : cli::first_word(agent->command);
    // The prefix keeps a custom id that equals a built-in program's name from giving the same
    // string as that built-in row.
    if (new_session::agent_row(label, "custom-" + custom.id, custom.available, false,
                               new_session::missing_text(done, command, label))) {
      chosen = SwitchAgent{Agent::Custom, custom.id};
    }
  }
  return chosen;
}

// Shape: the closed face, disabled with its reason unless offered; open, the rows.
std::optional<TopbarAction> agent_combo(const TopbarInput& in, const AgentOptions& options, float width) {
  const std::optional<std::string> reason = agent_reason(options);
  std::optional<TopbarAction> chosen;
  ImGui::SetNextItemWidth(width);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  // Only the closed face is covered. The disabled state and the rounding are both ended before the
  // rows are drawn, so neither reaches them.
  ImGui::BeginDisabled(reason.has_value());
  const bool open = platform::window::widgets::begin_combo("##agent-switch", agent_face(in.session, in.custom_agents).c_str());
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  if (!open) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      // The temporary from `str` lives until the end of this statement, so its pointer is still
      // valid during the call.
      ImGui::SetTooltip("%s", reason ? reason->c_str()
                                     : str(tr("Switch the agent of the session", "Cambiar el agente de la sesión")).c_str());
    }
    return chosen;
  }
  chosen = agent_rows(in, options);
  // ImGui allows EndCombo only after a begin that returned true, which is why the closed case
  // returns earlier.
  ImGui::EndCombo();
  return chosen;
}

// The switcher as a submenu of the more-actions menu, for a bar too narrow for its face.
std::optional<TopbarAction> agent_menu(const TopbarInput& in, const AgentOptions& options) {
  const std::optional<std::string> reason = agent_reason(options);
  const std::string label = str(tr("Switch agent", "Cambiar de agente"));
  // A submenu that can't be used becomes a plain disabled entry, which can still show the reason
  // as its tooltip.
  if (reason) {
    ImGui::MenuItem(label.c_str(), nullptr, false, false);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", reason->c_str());
    return std::nullopt;
  }
  std::optional<TopbarAction> chosen;
  if (ImGui::BeginMenu(label.c_str())) {
    chosen = agent_rows(in, options);
    ImGui::EndMenu();
  }
  return chosen;
}

// The three dots of the more-actions button, over the last item.
void dots() {
  // Reads the rectangle of the item submitted last, so the call belongs right after the button,
  // before another item is added. The dots sit 5 points apart around its centre.
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
  const ImU32 colour = theme::current().text_muted.u32();
  for (float dx : {-5.0f, 0.0f, 5.0f}) ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(centre.x + dx, centre.y), 1.5f, colour);
}

// An action that found no room in the bar: an entry of the more-actions menu.
struct Overflow {
  // Label and reason are owned strings because the entry outlives the `action_button` call that
  // made it; the reason passed there can be a view of a temporary.
  std::string label;
  TopbarAction action;
  std::string reason;  // empty: can be chosen
  // Shown as the entry's check mark, in place of the button's pressed colour.
  bool selected = false;
};

// The status area's widths in the current fonts.
struct StatusWidths {
  Widths widths;
  float logo = 0;
};

// Each text is measured in the font `bar_content` later draws it in: project and separator in the
// surrounding font, chip word and subtitle in the small one, the title in the heading font. Change
// a font in one place and the other must follow, or texts will overlap or be cut too early. The
// logo is as tall as the small font.
StatusWidths status_widths(const TopbarInput& in, const std::string& title, const Chip& shown_chip,
                           const std::string& subtitle) {
  const auto& fonts = platform::window::fonts::current();
  StatusWidths out;
  out.widths.separator = text_width("/");
  out.widths.project = text_width(in.project_name);
  {
    FontScope small(fonts.small);
    out.widths.chip_word = text_width(shown_chip.word);
    out.widths.subtitle = text_width(subtitle);
    out.logo = ImGui::GetFontSize();
  }
  {
    FontScope heading(fonts.heading);
    out.widths.title = text_width(title);
  }
  return out;
}

// Shape: the width held for the status area before any action is placed:
// its fixed parts and the title's share (the whole title, or two fifths
// of the bar and at least 160 points of it).
float status_reserve(float width, const StatusWidths& s, float gap) {
  // The same fixed sum as in `shares`; the two must stay equal, or the title would not get the
  // width held for it here.
  const float fixed = 5 * gap + s.widths.separator + (s.widths.chip_word + 30 + 8) + s.logo;
  // In a bar 1000 wide, a title of 500 is held 400 and one of 300 is held whole. The project name
  // and subtitle get nothing held; they live on what the actions leave.
  const float title = std::min(s.widths.title, std::max(0.4f * width, 160.0f));
  // Capped at the bar's width. At the cap `room` is false for a button of any positive width, so
  // the actions go to the menu.
  return std::min(fixed + title, width);
}

// Shape: the actions from the right edge (each under its condition) while
// they leave the status area its share; those that do not fit are entries of
// the more-actions menu. Then the status area left to right in the width
// left over.
std::optional<TopbarAction> bar_content(const TopbarInput& in, ImVec2 origin, float width, float height) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float frame = ImGui::GetFrameHeight();
  // Centres a frame-high row; with the height `show` passes, that leaves 8 points above and below.
  const float y = origin.y + (height - frame) / 2;
  RightToLeft row{origin.x + width, y, style.ItemSpacing.x};
  const bool chat = in.main_mode == MainMode::Chat;
  const std::string title = titles::display_name(in.session, in.titles);
  const Chip shown_chip = chip(in.status, agent_missing(in.session, in.installed_agents, in.available_custom));
  const std::string subtitle = subtitle_text(in.session, in.custom_agents);
  const StatusWidths measured = status_widths(in, title, shown_chip, subtitle);
  const float more_w = std::max(26.0f, frame);
  // In the chat the more-actions button shows only for actions that did not fit.
  const float held = status_reserve(width, measured, style.ItemSpacing.x) + (chat ? more_w + style.ItemSpacing.x : 0);
  // True when an item of width `w` would still end to the right of the held width. A failed test
  // leaves the row as it was, so a narrower action that comes later can still be placed after a
  // wider one went to the menu.
  auto room = [&](float w) { return row.right - w >= origin.x + held; };
  std::vector<Overflow> overflow;
  Choice choice;
  auto more_button = [&] {
    row.place(more_w);
    if (platform::window::widgets::button("##more", ImVec2(more_w, frame))) ImGui::OpenPopup("topbar-more");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", str(tr("More actions", "Más acciones")).c_str());
    dots();
  };
  // A button where it fits, else an entry of the more-actions menu.
  auto action_button = [&](const std::string& label, Look look, std::string_view hover, std::string_view reason,
                           TopbarAction action, bool first) {
    const float w = button_width(label);
    if (!room(w)) {
      // The reason is copied here because callers pass views of temporaries that end with the
      // call.
      overflow.push_back({label, std::move(action), str(reason), look.selected});
      return;
    }
    row.place(w);
    if (bar_button(label, look, hover, reason)) {
      // `first` makes the action replace whatever was chosen before; otherwise an earlier choice
      // stands.
      if (first) choice.action = std::move(action);
      else choice.offer(std::move(action));
    }
  };
  // Outside the chat the menu also holds Delete, so its button is placed without a room test, at
  // the far right.
  if (!chat) more_button();
  if (in.status == app::Status::Resumable) {
    action_button(str(tr("Resume", "Reanudar")), {.filled = true}, {}, {}, ResumeSession{}, true);
  }
  // Computed once and shared by the room test, the combo and the submenu, so all three agree
  // within the frame.
  const AgentOptions options = agent_options(in.session, in.installed_agents);
  bool agent_in_menu = false;
  if (!chat && options.kind != AgentOptions::Kind::NoSwitcher) {
    // As wide as the agent's name and the arrow: the status area keeps the rest.
    const float combo = button_width(agent_face(in.session, in.custom_agents)) + frame;
    if (room(combo)) {
      row.place(combo);
      // A pick replaces an earlier choice; without a pick the choice is left alone.
      if (auto picked = agent_combo(in, options, combo)) choice.action = std::move(picked);
    } else {
      agent_in_menu = true;
    }
  }
  if (!chat) {
    const bool kb_showing = in.views.kb == KbButton::Showing;
    if (in.views.kb != KbButton::Off) {
      const std::string_view missing = menu::unbuilt(menu::AppCommand::ShowKnowledgeBase, platform::lang::spanish()).value_or("");
      action_button(str(tr("Knowledge Base", "Base de conocimiento")), {.selected = kb_showing},
                    tr("View the project map", "Ver el mapa del proyecto"), missing, ShowKnowledgeBase{}, false);
    }
    // The count comes only with a loaded diff view of this session, so the label and its width can
    // change from one frame to the next, and with them what fits.
    const std::string changes =
        in.views.changed_files
            ? fmt::format(fmt::runtime(tr("Changes ({})", "Cambios ({})")), *in.views.changed_files)
            : str(tr("Changes", "Cambios"));
    // The knowledge base takes precedence over the diff: with both open only its button is marked.
    // Terminal is marked when neither of them nor the plan is open, so no two of the three are
    // marked together.
    action_button(changes, {.selected = in.views.diff_open && !kb_showing},
                  with_key(tr("View the session changes ({})", "Ver los cambios de la sesión ({})"),
                           shortcuts::Kind::TerminalOrDiff),
                  shortcuts::unbuilt(shortcuts::Kind::TerminalOrDiff, platform::lang::spanish()).value_or(""),
                  ShowChanges{}, false);
    action_button("Terminal", {.selected = !in.views.diff_open && !in.views.plan_open && !kb_showing}, {}, {},
                  ShowTerminal{}, false);
  }
  // Without a voice report neither button appears. The same action is sent whether the button
  // reads start or stop; telling the two apart is left to whoever carries it out.
  if (in.voice) {
    const std::string read = str(in.voice->read.active ? tr("Stop reading", "Detener lectura") : tr("Read", "Leer"));
    action_button(read, {.selected = in.voice->read.active},
                  with_key(tr("Read the last reply aloud ({})", "Leer en voz alta la última respuesta ({})"),
                           shortcuts::Kind::ReadReply),
                  in.voice->read.reason.value_or(""), ReadAloud{}, false);
    const std::string dictate =
        str(in.voice->dictation.active ? tr("Stop dictation", "Detener dictado") : tr("Dictate", "Dictar"));
    action_button(dictate, {.selected = in.voice->dictation.active},
                  with_key(tr("Dictate to the session ({})", "Dictar a la sesión ({})"), shortcuts::Kind::Dictation),
                  in.voice->dictation.reason.value_or(""), Dictate{}, false);
  }
  if (in.app_mode) {
    // The label names the mode in force, while the hover text names the one a click leads to.
    const bool dev = *in.app_mode == AppMode::Development;
    const std::string label = str(dev ? tr("Development mode", "Modo desarrollo") : tr("Vibecoding mode", "Modo vibecoding"));
    action_button(label, {}, dev ? tr("Switch to vibecoding mode", "Cambiar a modo vibecoding")
                                 : tr("Switch to development mode", "Cambiar a modo desarrollo"),
                  {}, ToggleAppMode{}, false);
  }
  if (in.has_run_script) {
    action_button("Run", {}, tr("Run the project run script in a new terminal",
                                "Ejecutar el script de run del proyecto en una terminal nueva"),
                  {}, RunProject{}, false);
  }
  // Placed last of the actions, so it gets only the room the others left and otherwise becomes a
  // menu entry.
  if (in.update_version) {
    const std::string label =
        fmt::format(fmt::runtime(tr("v{} available · See changes", "v{} disponible · Ver cambios")), *in.update_version);
    action_button(label, {.filled = true}, {}, {}, ShowUpdate{}, false);
  }
  if (chat && !overflow.empty()) more_button();
  // Must be reached under the same ID stack as the OpenPopup in `more_button`, since ImGui derives
  // the popup's identity from it. The entries are rebuilt from this frame's overflow.
  if (ImGui::BeginPopup("topbar-more")) {
    for (const Overflow& o : overflow) {
      // `o` is const, so the action is copied into the choice. An entry with a reason is disabled
      // and can't be chosen.
      if (ImGui::MenuItem(o.label.c_str(), nullptr, o.selected, o.reason.empty())) choice.offer(o.action);
      if (!o.reason.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("%s", o.reason.c_str());
      }
    }
    if (agent_in_menu) {
      if (auto picked = agent_menu(in, options)) choice.action = std::move(picked);
    }
    if (!overflow.empty() || agent_in_menu) ImGui::Separator();
    // Assigned directly, so it wins over anything chosen earlier in the frame. The chat has no
    // Delete entry.
    if (!chat && ImGui::MenuItem(str(tr("Delete…", "Borrar…")).c_str())) choice.action = DeleteSession{};
    ImGui::EndPopup();
  }
  // The status area.
  const theme::ThemeColors& c = theme::current();
  const auto& fonts = platform::window::fonts::current();
  const Widths& widths = measured.widths;
  const float logo = measured.logo;
  const float gap = style.ItemSpacing.x;
  // `row.right` already has a gap taken off after the last placed item, so the status area can't
  // touch the actions. It may lie left of the origin in a very narrow bar, hence the lower bound
  // of 0.
  const Shares share = shares(std::max(row.right - origin.x, 0.0f), widths, gap, logo);
  // The names are cut first; a part that does not fit whole before the
  // actions, with the names at nothing, is left out with all after it.
  const float limit = row.right;
  float x = origin.x;
  auto fits = [&](float w) { return x + w <= limit; };
  // Puts the cursor at `x`, centred for the current font's line height, then moves `x` past the
  // item and a gap. Call it after pushing the font and before drawing; the item is drawn at the
  // cursor, no longer at `x`.
  auto text_at = [&](float w) {
    ImGui::SetCursorScreenPos(ImVec2(x, origin.y + (height - ImGui::GetTextLineHeight()) / 2));
    x += w + gap;
  };
  text_at(share.project);
  // With a share of 0 nothing is painted, but `x` has still moved on by one gap, as the fixed sum
  // expects.
  truncated(in.project_name, share.project, c.text_muted);
  // Leaving early affects only the drawing: an action chosen above is still returned.
  if (!fits(widths.separator)) return choice.action;
  text_at(widths.separator);
  ImGui::PushStyleColor(ImGuiCol_Text, c.text_faint.vec4());
  ImGui::TextUnformatted("/");
  ImGui::PopStyleColor();
  {
    FontScope heading(fonts.heading);
    text_at(share.title);
    // Passing a tooltip makes project and title show on hover even when the title isn't cut.
    truncated(title, share.title, c.text, fmt::format("{} / {}", in.project_name, title));
  }
  // The chip: a rounded frame holding the mark and its word.
  {
    FontScope small(fonts.small);
    // The extra width is 8 before the mark, 16 for the mark, 6 between mark and word, and 8 after
    // the word. The mark's centre at 8 + 8 and the word's start at 8 + 16 + 6 below rely on the
    // same split.
    const float chip_w = widths.chip_word + 30 + 8;
    if (!fits(chip_w)) return choice.action;
    // At least 20 high, so that the 16-point mark keeps 2 points above and below; at 20 the
    // rounding of 10 makes the ends half circles.
    const float chip_h = std::max(16.0f, ImGui::GetTextLineHeight()) + 4;
    const ImVec2 min(x, origin.y + (height - chip_h) / 2);
    const theme::Rgba fill = chip_fill(sun_mark::row_style(shown_chip.row).colour, c.surface);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    platform::window::shape::rect_filled(draw, min, ImVec2(min.x + chip_w, min.y + chip_h), fill.u32(), 10);
    sun_mark::paint(draw, shown_chip.row, fill, ImVec2(min.x + 8 + 8, min.y + chip_h / 2), ImGui::GetTime(), 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(min.x + 8 + 16 + 6, min.y + (chip_h - ImGui::GetTextLineHeight()) / 2));
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextUnformatted(shown_chip.word.c_str());
    ImGui::PopStyleColor();
    x += chip_w + gap;
    // Logo and subtitle are drawn together or not at all. The block is still inside the small
    // font's scope, which is the font the subtitle was measured in.
    if (share.subtitle > 0 && fits(logo + gap + share.subtitle)) {
      agent_logo::show_session(draw, in.session.agent, in.session.custom_agent, in.custom_agents, nullptr,
                               ImVec2(x + logo / 2, origin.y + height / 2), logo);
      x += logo + gap;
      text_at(share.subtitle);
      truncated(subtitle, share.subtitle, c.text_faint);
    }
  }
  return choice.action;
}

}  // namespace

AgentOptions agent_options(const Session& session, const std::optional<std::vector<Agent>>& installed) {
  using K = AgentOptions::Kind;
  // The order of the tests decides the answer: a terminal has no switcher even on a cloud machine,
  // and a cloud session says so even while the look-up is still running.
  if (session.agent == Agent::Shell) return {K::NoSwitcher, {}};
  if (session.remote) return {K::OnCloud, {}};
  if (!installed) return {K::Detecting, {}};
  std::vector<Agent> offered = cli::offered(installed);
  // Offered can end up with an empty list; the switcher then still opens, with its built-in rows
  // unavailable.
  std::erase(offered, session.agent);
  return {K::Offered, std::move(offered)};
}

// A Claude session on the branch "fix" gives "claude · fix"; without a worktree the second part is
// the translated "project root". A new agent kind needs a case here, or the text would start with
// the separator.
std::string subtitle_text(const Session& session, const std::vector<tarnwick_core::settings::CustomAgent>& custom_agents) {
  std::string agent;
  switch (session.agent) {
    case Agent::ClaudeCode: agent = "claude"; break;
    case Agent::Codex: agent = "codex"; break;
    case Agent::Shell: agent = "terminal"; break;
    case Agent::Cursor: agent = "cursor"; break;
    case Agent::Gemini: agent = "gemini"; break;
    case Agent::OpenCode: agent = "opencode"; break;
    case Agent::Grok: agent = "grok"; break;
    case Agent::Antigravity: agent = "antigravity"; break;
    case Agent::Custom: agent = cli::session_label(Agent::Custom, session.custom_agent, custom_agents); break;
  }
  const std::string where = session.worktree ? session.worktree->branch : str(tr("project root", "raíz del proyecto"));
  return agent + " · " + where;
}

Chip chip(std::optional<app::Status> status, bool agent_missing) {
  if (!status) return {str(tr("Checking…", "Comprobando…")), 7};
  // Only Active is replaced; a resumable or stopped session keeps its own word even when its agent
  // is missing.
  if (agent_missing && *status == app::Status::Active) return {str(tr("Agent not found", "Agente no encontrado")), 6};
  switch (*status) {
    case app::Status::Active: return {str(tr("Active", "Activa")), 4};
    case app::Status::Resumable: return {str(tr("Resumable", "Reanudable")), 5};
    case app::Status::Stopped: break;
  }
  return {str(tr("Stopped", "Detenida")), 6};
}

bool agent_missing(const Session& session, const std::optional<std::vector<Agent>>& installed,
                   const std::optional<std::vector<std::string>>& custom_found) {
  if (session.agent == Agent::Shell || session.remote) return false;
  if (session.agent == Agent::Custom) {
    // Without a finished look-up, or without a custom id on the session, the answer is false:
    // unknown doesn't count as missing.
    return custom_found && session.custom_agent &&
           std::find(custom_found->begin(), custom_found->end(), *session.custom_agent) == custom_found->end();
  }
  return installed && std::find(installed->begin(), installed->end(), session.agent) == installed->end();
}

theme::Rgba chip_fill(theme::Rgba tint, theme::Rgba card_fill) {
  const theme::Rgba t = tint.times(0.15f);
  auto over = [&](std::uint8_t top, std::uint8_t under) {
    // The tint's channel is added unscaled, so it is taken as already multiplied by its alpha, and
    // the card shows through by the rest. With a tint alpha of 38, a tint channel of 30 over a
    // card channel of 100 gives 30 + 85 = 115. The cap at 255 keeps the narrowing to 8 bits from
    // wrapping round.
    const long v = top + std::lround(under * (255.0 - t.a) / 255.0);
    return std::uint8_t(std::min(v, 255L));
  };
  return {over(t.r, card_fill.r), over(t.g, card_fill.g), over(t.b, card_fill.b), over(t.a, card_fill.a)};
}

Shares shares(float available, const Widths& w, float gap, float logo) {
  // Five gaps follow the project, the separator, the title, the chip and the logo. With a gap of
  // 8, a separator of 6, a chip word of 40 and a logo of 13 this is 40 + 6 + 78 + 13 = 137.
  const float fixed = 5 * gap + w.separator + (w.chip_word + 30 + 8) + logo;
  float left = std::max(available - fixed, 0.0f);
  Shares out;
  // Continuing with 400 available, 263 is left: a title of 200 and a project of 50 are given
  // whole, leaving 13.
  out.title = std::min(w.title, left);
  left -= out.title;
  out.project = std::min(w.project, left);
  left -= out.project;
  // A subtitle of 80 doesn't fit in 13 and gets 0, which also hides the logo in `bar_content`.
  // From 32 points upward it would be cut to what is left instead; less than that is not worth a
  // cut text.
  if (w.subtitle <= left) out.subtitle = w.subtitle;
  else if (left >= 32) out.subtitle = left;
  return out;
}

float text_width(std::string_view text) {
  // The `false` counts text after "##" as well, since a project name or title may contain it and
  // is drawn as it stands.
  return ImGui::CalcTextSize(text.data(), text.data() + text.size(), false).x;
}

bool truncated(std::string_view text, float max_width, theme::Rgba colour, std::string_view tooltip) {
  // Taken before the Dummy, which moves the cursor; the text is painted at this spot afterwards.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float full = text_width(text);
  const float width = std::max(std::min(full, max_width), 0.0f);
  const ImVec2 size(width, ImGui::GetTextLineHeight());
  // The text goes straight to the draw list, so this empty item is what takes up the space and
  // answers the hover test.
  ImGui::Dummy(size);
  const bool hovered = ImGui::IsItemHovered();
  if (width <= 0) return hovered;
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  const ImVec2 text_size(full, size.y);
  platform::window::text::ellipsis(ImGui::GetWindowDrawList(), at, ImVec2(at.x + width, at.y + size.y), at.x + width,
                                   at.x + width, text, text_size);
  ImGui::PopStyleColor();
  // A text 120 wide with a limit of 80 is cut and shows itself whole in the tooltip; at a limit of
  // 120 it is not cut and shows only a tooltip that was passed in.
  const bool cut = full > max_width;
  if (hovered && (cut || !tooltip.empty())) {
    const std::string tip = str(tooltip.empty() ? text : tooltip);
    ImGui::SetTooltip("%s", tip.c_str());
  }
  return hovered;
}

// Shape: the bar's background senses drags (the host's title-bar strip),
// then its content, then its lower edge.
Shown show(const TopbarInput& input, const std::function<void()>& title_bar) {
  // ImGui asserts on an invisible button of zero width, hence the lower bound.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float height = ImGui::GetFrameHeight() + 16;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Keeps the bar's widget ids apart from equal ones elsewhere in the window; the early returns in
  // `bar_content` stay inside this push and pop.
  ImGui::PushID("topbar");
  // The buttons drawn over the background take the pointer from it.
  ImGui::InvisibleButton("bar", ImVec2(width, height), ImGuiButtonFlags_AllowItemOverlap);
  ImGui::SetItemAllowOverlap();
  if (title_bar) title_bar();
  Shown shown;
  // The content is inset by 14 points on each side, while the background and its drag area span
  // the full width.
  shown.action = bar_content(input, ImVec2(origin.x + 14, origin.y), width - 28, height);
  ImGui::PopID();
  // Drawing the content left the cursor wherever the last item was, so it is set to the bar's
  // lower edge for whatever is drawn next.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + height));
  shown.bottom = origin.y + height;
  return shown;
}

}  // namespace tarnwick::topbar
