/*
 * Draws the share modal from a ShareWindow and turns clicks into ShareAction values. show returns
 * the first action picked in a frame and, apart from the text field that writes straight into
 * editor, leaves the window's fields alone. act then carries out the actions that touch only the
 * window, while apply and apply_link store job results in the same state for the next frame to
 * show. turns and secrets are parallel lists, so a change to one must be matched at the same index
 * in the other. An edit stays in editor until Apply copies it into turns, and dirty blocks
 * selection and export until then.
 */
#include <tarnwick_app/share/share_dialog.hpp>

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs/modal.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/share/scan.hpp>

namespace tarnwick::share_dialog {

namespace {

using platform::lang::tr;
using tarnwick_core::handoff::Role;
using Kind = ShareAction::Kind;
namespace scan = tarnwick_core::share::scan;

// Makes an owned, null-terminated copy of a translated text, since the ImGui calls below take
// c_str().
std::string str(std::string_view s) { return std::string(s); }

// Wrap position 0 wraps at the window's right edge. TextUnformatted keeps a "%" in an error or a
// path from being read as a format.
void coloured(const theme::Rgba& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Picks the frame from ImGui's clock, so no state is kept: six frames a second, one turn in two
// thirds of a second. At 1.5 s, 9 % 4 = 1 gives the second glyph.
std::string spinner() {
  static constexpr const char* FRAMES[] = {"◐", "◓", "◑", "◒"};
  return FRAMES[int(ImGui::GetTime() * 6) % 4];
}

// The flag is tested again after the click, so a disabled button answers false whatever the widget
// returns.
bool coloured_button(const theme::Rgba& colour, const std::string& label, bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  const bool clicked = platform::window::widgets::button(label.c_str());
  ImGui::PopStyleColor();
  ImGui::EndDisabled();
  return clicked && enabled;
}

bool plain_button(const std::string& label, bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = platform::window::widgets::button(label.c_str());
  ImGui::EndDisabled();
  return clicked && enabled;
}

// The first line of a turn, trimmed, cut to 70 characters with "…".
std::string preview(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = tarnwick_core::agent_text::trim(line);
  // i counts bytes and chars counts code points, so the cut never lands inside a well-formed UTF-8
  // character.
  std::size_t i = 0, chars = 0;
  while (i < line.size() && chars < 70) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    // The lead byte gives the length of the sequence: "é" starts with 0xc3, below 0xe0, so i moves
    // by 2.
    i += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    ++chars;
  }
  // Reaching the end means the whole line fits, so a line of exactly 70 characters gets no "…".
  if (i >= line.size()) return std::string(line);
  return std::string(line.substr(0, i)) + "…";
}

}  // namespace

// False without a valid selection, so a true answer also proves that *selected is a valid index
// into turns; act relies on this.
bool ShareWindow::dirty() const { return selected && *selected < turns.size() && turns[*selected].text != editor; }

// An unapplied edit blocks the export because export_request takes turns, not the editor's text.
// Flagged secrets only warn and do not block.
bool ShareWindow::can_export(bool busy) const {
  return loaded && !busy && !turns.empty() && session_name && !dirty();
}

std::optional<tarnwick_core::share::exporting::ExportRequest> ShareWindow::export_request(fs::path dest,
                                                                                          bool overwrite) const {
  // Only the name and the load are checked here; an empty list or an unapplied edit must be ruled
  // out beforehand with can_export.
  if (!session_name || !loaded) return std::nullopt;
  tarnwick_core::share::exporting::ExportRequest r;
  r.session_name = *session_name;
  r.created_at = created_at;
  r.agent = agent;
  r.turns = turns;
  r.dest = std::move(dest);
  r.overwrite = overwrite;
  // The code goes along only when the box is ticked and its facts are present; while they are
  // pending or replaced by a note, r.git is left as it was constructed.
  if (include_code)
    if (const auto* facts = std::get_if<share_loader::CodeFacts>(&code))
      r.git = tarnwick_core::share::exporting::GitSource{.repo = facts->folder, .base = facts->base_ref, .branch = facts->branch};
  return r;
}

std::string expiry_text(std::int64_t expires_at, std::int64_t now) {
  // A time already past counts as 0 left, so the text never shows a negative number of days.
  const std::int64_t left = std::max<std::int64_t>(0, expires_at - now);
  // Whole days, rounded down: 172799 seconds left give 1 day, 172800 give 2.
  const std::int64_t days = left / 86400;
  if (days == 0) return str(tr("Expires in less than a day", "Caduca en menos de un día"));
  if (days == 1) return str(tr("Expires in 1 day", "Caduca en 1 día"));
  return fmt::format(fmt::runtime(tr("Expires in {} days", "Caduca en {} días")), days);
}

std::string role_text(Role role) { return str(role == Role::User ? tr("Person", "Persona") : tr("Agent", "Agente")); }

// Separators are replaced before trimming, so " a/b: c " becomes "a-b- c.tarnwick", and a name of
// blanks becomes "session.tarnwick".
std::string export_file_name(std::string_view session_name) {
  std::string name(session_name);
  for (char& c : name)
    if (c == '/' || c == ':' || c == '\\') c = '-';
  std::string trimmed(tarnwick_core::agent_text::trim(name));
  if (trimmed.empty()) trimmed = "session";
  return trimmed + ".tarnwick";
}

// Permission to overwrite holds only for the path exactly as chosen. "a.tarnwick" gives
// {"a.tarnwick", true}; "a.zip" gives {"a.zip.tarnwick", false}, because that longer name is not
// the one the user picked.
std::pair<fs::path, bool> export_target(const fs::path& chosen) {
  if (chosen.extension() == ".tarnwick") return {chosen, true};
  return {fs::path(chosen.string() + ".tarnwick"), false};
}

// The index counts from 0 and the label from 1: a flagged agent turn at index 2 reads "⚠ 3. Agent:
// …" in English.
std::string row_label(const tarnwick_core::handoff::Turn& turn, std::size_t index, bool flagged) {
  return fmt::format("{}{}. {}: {}", flagged ? "⚠ " : "", index + 1, role_text(turn.role), preview(turn.text));
}

std::optional<std::string> secrets_line(const std::vector<std::vector<SecretKind>>& secrets) {
  // Counts turns, not findings: a turn with two kinds, one with none and one with a single kind
  // give 2.
  const auto flagged = std::size_t(std::count_if(secrets.begin(), secrets.end(), [](const auto& k) { return !k.empty(); }));
  if (flagged == 0) return std::nullopt;
  if (flagged == 1)
    return "⚠ " + str(tr("1 turn looks like it holds secrets. Review it before you export. The scan does not find every secret.",
                        "1 turno parece contener secretos. Revísalo antes de exportar. El escaneo no encuentra todos los secretos."));
  return "⚠ " + fmt::format(fmt::runtime(tr("{} turns look like they hold secrets. Review them before you export. The scan "
                                            "does not find every secret.",
                                            "{} turnos parecen contener secretos. Revísalos antes de exportar. El escaneo no "
                                            "encuentra todos los secretos.")),
                            flagged);
}

// Everything not set here keeps its default: no turns, loaded false and the code state pending, so
// show draws the reading text until apply delivers the transcript.
ShareWindow fresh(std::string session_name, std::string created_at, tarnwick_core::model::Agent agent) {
  ShareWindow w;
  w.session_name = std::move(session_name);
  w.created_at = std::move(created_at);
  w.agent = agent;
  w.open = true;
  return w;
}

bool act(ShareWindow& w, const ShareAction& a) {
  switch (a.kind) {
    case Kind::Select:
      // Replacing the editor's text now would lose the edit. The action still counts as handled,
      // hence true.
      if (w.dirty()) return true;
      if (a.index < w.turns.size()) {
        w.selected = a.index;
        w.editor = w.turns[a.index].text;
      }
      return true;
    case Kind::Apply:
      // dirty also guarantees that the selection is in range, so both lists can be indexed;
      // secrets must be as long as turns.
      if (w.dirty()) {
        w.turns[*w.selected].text = w.editor;
        // Scans the new text again, so the warning goes away once the edit removes what raised it,
        // or appears if the edit adds something.
        w.secrets[*w.selected] = scan::kinds_of(scan::scan_text(w.editor));
      }
      return true;
    case Kind::Revert:
      if (w.selected && *w.selected < w.turns.size()) w.editor = w.turns[*w.selected].text;
      return true;
    case Kind::DeleteTurn:
      if (w.selected && *w.selected < w.turns.size()) {
        w.turns.erase(w.turns.begin() + std::ptrdiff_t(*w.selected));
        // Erased at the same index as the turn; otherwise every later turn would carry its
        // neighbour's warnings.
        w.secrets.erase(w.secrets.begin() + std::ptrdiff_t(*w.selected));
        w.editor.clear();
      }
      // After the erase the old index would point at the following turn, or past the end, so
      // nothing stays selected.
      w.selected.reset();
      return true;
    case Kind::IncludeCode:
      // A tick holds only while the code facts are there; a request without them leaves the choice
      // off.
      w.include_code = a.flag && std::holds_alternative<share_loader::CodeFacts>(w.code);
      return true;
    // The other kinds need jobs, the clipboard or another window, so false hands them back to the
    // caller.
    default: return false;
  }
}

void apply(ShareWindow& w, share_loader::Result result) {
  if (!result) {
    // A failure replaces the notice but leaves the turns, the selection and any edit as they were.
    w.error = result.error();
    w.notice.reset();
    return;
  }
  if (auto* exported = std::get_if<share_loader::Exported>(&*result)) {
    w.error.reset();
    w.notice = fmt::format(fmt::runtime(tr("Exported to {}.", "Exportado a {}.")), exported->path.string());
    return;
  }
  const auto& loaded = *std::get<std::shared_ptr<share_loader::Loaded>>(*result);
  w.error.reset();
  w.turns = loaded.turns;
  w.secrets = loaded.secrets;
  // The old index and editor text belong to the list just replaced; keeping them could make dirty
  // compare an edit with an unrelated turn.
  w.selected.reset();
  w.editor.clear();
  if (const auto* facts = std::get_if<share_loader::CodeFacts>(&loaded.code)) {
    w.code = *facts;
    // Code is included by default once its facts arrive; the user can untick it.
    w.include_code = true;
  } else {
    // The text says why there is no code to send; show prints it under the disabled box.
    w.code = std::get<std::string>(loaded.code);
    w.include_code = false;
  }
  w.loaded = true;
}

void apply_link(ShareWindow& w, link_loader::Result result) {
  auto entries_of = [](const std::vector<link_loader::LinkRow>& rows) {
    std::vector<LinkEntry> out;
    for (const auto& r : rows) out.push_back({r.id, r.name, r.expires_at});
    return out;
  };
  if (!result) {
    // Only the error changes: a link already created and the list of entries stay on screen.
    w.links.link_error = result.error().user_text();
    return;
  }
  w.links.link_error.reset();
  std::visit(
      [&](auto& o) {
        using O = std::decay_t<decltype(o)>;
        // The branches are chosen at compile time because the outcome types differ: Downloaded has
        // no links member, so the last branch would not compile for it.
        if constexpr (std::is_same_v<O, link_loader::Uploaded>) {
          w.links.created = CreatedLink{o.link, o.expires_at};
          w.links.entries = entries_of(o.links);
        } else if constexpr (std::is_same_v<O, link_loader::Downloaded>) {
          link_loader::remove_later(o.folder);
        } else {
          // Deleted and Listed both bring the full list, which replaces the entries. A link
          // created earlier stays shown.
          w.links.entries = entries_of(o.links);
        }
      },
      *result);
}

std::optional<ShareAction> ShareWindow::show(const ShowInputs& in) {
  const theme::ThemeColors& c = theme::current();
  std::optional<ShareAction> action;
  // The first pick of the frame wins; later ones are dropped. Nothing is carried out during
  // drawing, so turns and its indexes stay valid to the end of the frame.
  auto pick = [&](ShareAction a) {
    if (!action) action = std::move(a);
  };
  ImGui::SetNextWindowSize(ImVec2(in.width, 0));
  // Opens the popup whenever it is not open, so after a Close action the caller must stop calling
  // show or the window comes back.
  if (!ImGui::IsPopupOpen(MODAL_ID)) ImGui::OpenPopup(MODAL_ID);
  if (!app::begin_modal(MODAL_ID)) return std::nullopt;
  // Taken before the text field runs, so typing in this frame reaches the warning, the list and
  // the Apply button in the next one.
  const bool is_dirty = dirty();
  // Header.
  ImFont* heading = platform::window::fonts::current().heading;
  // A font from another atlas cannot be drawn with this context's texture. Null is pushed instead,
  // which keeps the push paired with PopFont.
  ImGui::PushFont(heading && heading->ContainerAtlas == ImGui::GetIO().Fonts ? heading : nullptr);
  ImGui::TextUnformatted(str(tr("Share session", "Compartir la sesión")).c_str());
  ImGui::PopFont();
  if (session_name) {
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextUnformatted(session_name->c_str());
    ImGui::PopStyleColor();
  }
  if (in.busy) {
    ImGui::SameLine();
    ImGui::TextUnformatted(spinner().c_str());
  }
  if (error) coloured(c.danger, *error);
  if (notice) coloured(c.success, *notice);
  if (auto line = secrets_line(secrets)) coloured(c.text, *line);
  if (is_dirty)
    coloured(c.text, "⚠ " + str(tr("Apply or revert the edit before you pick another turn or export.",
                                   "Aplica o revierte la edición antes de elegir otro turno o exportar.")));
  ImGui::Dummy(ImVec2(0, 8));
  // The two columns.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float avail = ImGui::GetContentRegionAvail().x;
  const float left_w = avail * 0.38f;
  // With 800 available and a spacing of 8, the list gets 304 and the editor 488. The floor of 0
  // matters because ImGui reads a negative child width as an offset from the right edge.
  const float right_w = std::max(0.0f, avail - left_w - spacing);
  const bool columns_on = loaded && !in.busy;
  // An unapplied edit locks the list but not the editor, where Apply and Revert must stay within
  // reach.
  ImGui::BeginDisabled(!columns_on || is_dirty);
  ImGui::BeginChild("##share-turns", ImVec2(left_w, in.column_height), true);
  if (!loaded) {
    ImGui::TextUnformatted(str(tr("Reading the transcript…", "Leyendo la transcripción…")).c_str());
  } else if (turns.empty()) {
    ImGui::TextUnformatted(str(tr("No turns left.", "No quedan turnos.")).c_str());
  } else {
    ImGuiListClipper clipper;
    // The clipper draws only the visible rows and needs them all equally high: the frame height
    // given to each Selectable below plus the item spacing makes up this step.
    clipper.Begin(int(turns.size()), ImGui::GetFrameHeightWithSpacing());
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const std::size_t k = std::size_t(i);
        const bool flagged = k < secrets.size() && !secrets[k].empty();
        const std::string label = row_label(turns[k], k, flagged) + "##turn" + std::to_string(i);
        if (ImGui::Selectable(label.c_str(), selected == k, 0, ImVec2(0, ImGui::GetFrameHeight())))
          pick({.kind = Kind::Select, .index = k});
      }
    }
  }
  ImGui::EndChild();
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(!columns_on);
  ImGui::BeginChild("##share-editor", ImVec2(right_w, in.column_height), true);
  if (!selected || *selected >= turns.size()) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextWrapped("%s", str(tr("Pick a turn to read, edit, or delete it.", "Elige un turno para leerlo, editarlo o borrarlo.")).c_str());
    ImGui::PopStyleColor();
  } else {
    const std::size_t k = *selected;
    control_ui::muted(role_text(turns[k].role));
    if (k < secrets.size())
      for (SecretKind kind : secrets[k])
        coloured(c.text, "⚠ " + fmt::format(fmt::runtime(tr("Possible secret: {}", "Posible secreto: {}")), scan::kind_label(kind)));
    if (theme::accent_button(str(tr("Apply", "Aplicar")), is_dirty)) pick({.kind = Kind::Apply});
    ImGui::SameLine();
    if (plain_button(str(tr("Revert", "Revertir")), is_dirty)) pick({.kind = Kind::Revert});
    ImGui::SameLine();
    if (coloured_button(c.danger, str(tr("Delete turn", "Borrar el turno")))) pick({.kind = Kind::DeleteTurn});
    ImGui::SameLine();
    // Waits until the edit is applied or reverted, so that the turn and the editor hold the same
    // text.
    if (plain_button(str(tr("Save as prompt", "Guardar como prompt")), !is_dirty)) pick({.kind = Kind::SaveAsPrompt});
    ImFont* mono = platform::window::fonts::current().mono;
    ImGui::PushFont(mono && mono->ContainerAtlas == ImGui::GetIO().Fonts ? mono : nullptr);
    // Writes into editor directly and leaves turns untouched; that difference is what dirty
    // reports.
    ImGui::InputTextMultiline("##share-edit", &editor, ImVec2(-1, ImGui::GetTextLineHeight() * 16));
    ImGui::PopFont();
  }
  ImGui::EndChild();
  ImGui::EndDisabled();
  ImGui::Dummy(ImVec2(0, 8));
  // What travels.
  ImGui::BeginDisabled(!columns_on);
  bool always = true;
  ImGui::BeginDisabled(true);
  ImGui::Checkbox(str(tr("Conversation (always included)", "Conversación (siempre incluida)")).c_str(), &always);
  ImGui::EndDisabled();
  const bool facts = std::holds_alternative<share_loader::CodeFacts>(code);
  // A copy, so the click changes only this local; include_code follows once act accepts the
  // action.
  bool code_box = include_code;
  ImGui::BeginDisabled(!facts);
  if (ImGui::Checkbox(str(tr("Code", "Código")).c_str(), &code_box)) pick({.kind = Kind::IncludeCode, .flag = code_box});
  ImGui::EndDisabled();
  if (const auto* f = std::get_if<share_loader::CodeFacts>(&code)) {
    coloured(c.text_muted,
             fmt::format(fmt::runtime(tr("The code holds the commits since {}, the uncommitted changes, and the untracked files "
                                         "that git does not ignore. The secret scan does not read the code.",
                                         "El código incluye los commits desde {}, los cambios sin commit y los archivos sin "
                                         "seguimiento que git no ignora. El escaneo de secretos no lee el código.")),
                         f->base_ref));
  } else if (const auto* note = std::get_if<std::string>(&code)) {
    coloured(c.text_muted, *note);
  }
  ImGui::EndDisabled();
  ImGui::Dummy(ImVec2(0, 8));
  // Links.
  if (in.link_running) {
    ImGui::TextUnformatted(spinner().c_str());
    if (in.progress) {
      ImGui::SameLine();
      ImGui::TextUnformatted(link_loader::progress_text(*in.progress).c_str());
    }
    ImGui::SameLine();
    // Sits outside the disabled blocks, so a running link job can be cancelled even while the
    // columns are locked.
    if (coloured_button(c.text, str(tr("Cancel", "Cancelar")) + "##cancel-link")) pick({.kind = Kind::CancelLink});
  }
  if (links.link_error) coloured(c.danger, *links.link_error);
  if (links.created) {
    // The entries below keep only id, name and expiry, so the full link can be shown only from
    // created.
    const std::string text = links.created->link.format();
    ImFont* mono = platform::window::fonts::current().mono;
    ImGui::PushFont(mono && mono->ContainerAtlas == ImGui::GetIO().Fonts ? mono : nullptr);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopFont();
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextUnformatted(expiry_text(links.created->expires_at, in.now).c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine();
    if (theme::accent_button(str(tr("Copy link", "Copiar el enlace")))) pick({.kind = Kind::CopyLink});
    coloured(c.text, "⚠ " + str(tr("Anyone with this link can read the session until it expires or you delete it. Copy it "
                                   "now: tarnwick does not show it again.",
                                   "Cualquiera con este enlace puede leer la sesión hasta que caduque o lo borres. Cópialo "
                                   "ahora: tarnwick no lo vuelve a mostrar.")));
  }
  control_ui::muted(tr("My links", "Mis enlaces"));
  if (links.entries.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextUnformatted(str(tr("No links yet.", "Todavía no hay enlaces.")).c_str());
    ImGui::PopStyleColor();
  } else {
    const float row_h = ImGui::GetFrameHeightWithSpacing();
    // Grows with the rows up to 90, then scrolls: with rows of 24, two give 56, while four would
    // give 104 and are held at 90.
    ImGui::BeginChild("##share-links", ImVec2(0, std::min(90.0f, row_h * float(links.entries.size()) + 8)), false);
    for (const LinkEntry& e : links.entries) {
      // The delete buttons share one label, so the link's id is what tells ImGui which row was
      // clicked.
      ImGui::PushID(e.id.c_str());
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(e.name.c_str());
      ImGui::SameLine();
      ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
      ImGui::TextUnformatted(expiry_text(e.expires_at, in.now).c_str());
      ImGui::PopStyleColor();
      ImGui::SameLine();
      if (coloured_button(c.danger, str(tr("Delete link", "Borrar el enlace")), !in.link_running))
        pick({.kind = Kind::DeleteLink, .id = e.id});
      ImGui::PopID();
    }
    ImGui::EndChild();
  }
  ImGui::Dummy(ImVec2(0, 8));
  // Footer.
  if (plain_button(str(tr("Close", "Cerrar")), !in.exporting)) pick({.kind = Kind::Close});
  ImGui::SameLine();
  // Asks dirty again after the text field has run, so an edit typed in this very frame already
  // blocks the export.
  const bool exportable = can_export(in.busy);
  if (theme::accent_button(str(tr("Export…", "Exportar…")), exportable && !in.exporting)) pick({.kind = Kind::Export});
  ImGui::SameLine();
  const bool linkable = exportable && !in.blocker && !in.link_running;
  ImGui::BeginDisabled(!linkable);
  if (platform::window::widgets::button(str(tr("Create link", "Crear un enlace")).c_str()) && linkable) pick({.kind = Kind::CreateLink});
  ImGui::EndDisabled();
  // ImGui ignores hovering over disabled items by default; the flag lets the tooltip explain why
  // the button is grey.
  if (in.blocker && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", in.blocker->c_str());
  // A button pressed in the same frame goes first, and a running export keeps the window open, as
  // it does for the Close button.
  if (!action && !in.exporting && app::close_requested()) action = ShareAction{.kind = Kind::Close};
  if (action && action->kind == Kind::Close) ImGui::CloseCurrentPopup();
  // After the close check: Escape that closes the window over this one
  // must not close this one as well.
  if (in.over) in.over();
  app::end_modal();
  return action;
}

}  // namespace tarnwick::share_dialog
