// The prompt library window's state changes and its one frame of drawing:
// header and lines, the list and form columns, then the footer or the
// deletion's confirmation row.

#include <tarnwick_app/settings/prompts_window.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <functional>

#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::prompts_window {
namespace {

using platform::lang::tr;
using namespace prompts_loader;

std::string str(std::string_view s) { return std::string(s); }

// A column of exactly `width` by `height` whose contents are greyed out
// unless `enabled`.
void column(const char* id, float width, float height, bool enabled, const std::function<void()>& contents) {
  // EndChild must follow BeginChild whatever that returned, so the result is dropped and the
  // contents run even when the column is clipped.
  ImGui::BeginChild(id, ImVec2(width, height), false);
  ImGui::BeginDisabled(!enabled);
  contents();
  ImGui::EndDisabled();
  ImGui::EndChild();
}

// A button, greyed out unless `enabled`; true when activated this frame.
bool button(bool enabled, const std::string& label, bool primary = false, const theme::Rgba* fill = nullptr) {
  const theme::ThemeColors& c = theme::current();
  int colours = 0;
  // A filled button pushes exactly three colours and a plain one none; the count lets the one
  // PopStyleColor below match both. Hover repeats the base fill, so a filled button looks the same
  // under the pointer.
  if (primary || fill) {
    const ImVec4 base = fill ? fill->vec4() : c.accent.vec4();
    ImGui::PushStyleColor(ImGuiCol_Button, base);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, base);
    ImGui::PushStyleColor(ImGuiCol_Text, c.on_accent.vec4());
    colours = 3;
  }
  ImGui::BeginDisabled(!enabled);
  const bool pressed = platform::window::widgets::button(label.c_str());
  ImGui::EndDisabled();
  ImGui::PopStyleColor(colours);
  return pressed && enabled;
}

float button_width(const std::string& label) {
  // The third argument stops measuring at "##", so the "###" id in a footer label adds no width.
  // The padding counts twice, for the left and right edges.
  return ImGui::CalcTextSize(label.c_str(), nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}

bool has_insert_text(std::string_view body) { return !insert_text(body).empty(); }

void lines(const PromptsWindow& w, float width) {
  // The wrap position is measured from the window's left edge, not from the cursor, so the
  // cursor's x is added to get a block of the given width.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  if (w.error) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::current().danger.vec4());
    ImGui::TextWrapped("%s", w.error->c_str());
    ImGui::PopStyleColor();
  }
  if (w.notice) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
    ImGui::TextWrapped("%s", w.notice->c_str());
    ImGui::PopStyleColor();
  }
  ImGui::PopTextWrapPos();
}

void list(const PromptsWindow& w, PromptsAction& action) {
  if (w.prompts.empty()) {
    ImGui::PushTextWrapPos(0);
    control_ui::muted(tr("No prompts yet. Write one and press Save.", "Aún no hay prompts. Escribe uno y pulsa Guardar."));
    ImGui::PopTextWrapPos();
    return;
  }
  // The theme's rest fill for rows is the window's own colour, so the chosen
  // row takes the pressed fill and a hovered one the hover fill.
  const theme::ThemeColors& c = theme::current();
  ImGui::PushStyleColor(ImGuiCol_Header, c.pressed.vec4());
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, c.hover.vec4());
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, c.pressed.vec4());
  for (const auto& p : w.prompts) {
    // The rows share the label "##row", so the prompt's id is what keeps their widget ids apart.
    ImGui::PushID(p.id.c_str());
    // The title is drawn as text: in a label a "##" (a Markdown heading)
    // would end what is shown.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::Selectable("##row", w.selected == p.id)) action = {ActionKind::Select, p.id};
    // Uses the position saved before Selectable moved the cursor. The text colour is looked up
    // through the style, so the title fades with the row when the column is disabled.
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), p.title.data(), p.title.data() + p.title.size());
    ImGui::PopID();
  }
  ImGui::PopStyleColor(3);
}

void form(PromptsWindow& w) {
  control_ui::muted(tr("Title", "Título"));
  ImGui::SetNextItemWidth(-1);
  platform::window::widgets::input_text("##prompt-title", &w.title);
  ImGui::Dummy(ImVec2(0, 8));
  control_ui::muted(tr("Body", "Cuerpo"));
  ImGui::InputTextMultiline("##prompt-body", &w.body, ImVec2(-1, -1));
}

void footer(const PromptsWindow& w, float width, const Flags& f, PromptsAction& action) {
  // No job of this opening runs and no picker is shown. Delete and Export also need a selected
  // prompt, as the form may hold one that was not stored yet.
  const bool idle = !f.loading && !f.picking;
  const bool chosen = w.selected.has_value();
  const float left = ImGui::GetCursorPosX();
  if (button(idle, fmt::format("{}###prompts-new", tr("New", "Nuevo")))) action = {ActionKind::New, {}};
  ImGui::SameLine();
  if (button(idle, fmt::format("{}###prompts-save", tr("Save", "Guardar")), true)) action = {ActionKind::Save, {}};
  ImGui::SameLine();
  if (button(idle && chosen, fmt::format("{}###prompts-delete", tr("Delete", "Borrar")))) {
    action = {ActionKind::Delete, {}};
  }
  ImGui::SameLine();
  if (button(idle && chosen, fmt::format("{}###prompts-export", tr("Export…", "Exportar…")))) {
    action = {ActionKind::Export, {}};
  }
  ImGui::SameLine();
  if (button(idle, fmt::format("{}###prompts-import", tr("Import…", "Importar…")))) action = {ActionKind::Import, {}};
  const std::string close = fmt::format("{}###prompts-close", tr("Close", "Cerrar"));
  const std::string insert = fmt::format("{}###prompts-insert", tr("Insert", "Insertar"));
  const float right = button_width(close) + ImGui::GetStyle().ItemSpacing.x + button_width(insert);
  const float after = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetStyle().ItemSpacing.x;
  // Close and Insert are pushed to the right edge, but not onto Import. With left 8, width 800 and
  // right 150 they start at 658; if Import and its spacing end at 700, they start at 700.
  ImGui::SameLine(std::max(after, left + width - right));
  // Close tests writing, not loading: a job that only reads does not hold the window open, a
  // store-changing one does.
  if (button(!f.writing && !f.picking, close)) action = {ActionKind::Close, {}};
  ImGui::SameLine();
  if (button(idle && f.insert_target && has_insert_text(w.body), insert, true)) action = {ActionKind::Insert, {}};
}

void confirm_delete(const PromptsWindow& w, const Flags& f, PromptsAction& action) {
  ImGui::AlignTextToFramePadding();
  // fmt::runtime is needed because tr picks the format while running; both translations must keep
  // exactly one "{}". TextUnformatted leaves a percent sign in the title alone.
  ImGui::TextUnformatted(fmt::format(fmt::runtime(tr("Delete «{}»? This cannot be undone.",
                                                     "¿Borrar «{}»? No se puede deshacer.")),
                                     w.title)
                             .c_str());
  ImGui::SameLine();
  if (button(!f.loading, fmt::format("{}###prompts-confirm", tr("Delete", "Borrar")), false,
             &theme::current().danger)) {
    action = {ActionKind::ConfirmDelete, {}};
  }
  ImGui::SameLine();
  if (button(true, fmt::format("{}###prompts-cancel", tr("Cancel", "Cancelar")))) {
    action = {ActionKind::CancelDelete, {}};
  }
}

}  // namespace

void clear_form(PromptsWindow& w) {
  w.selected.reset();
  w.title.clear();
  w.body.clear();
  w.confirm_delete = false;
}

void select(PromptsWindow& w, const std::string& id) {
  auto found = std::find_if(w.prompts.begin(), w.prompts.end(), [&](const Prompt& p) { return p.id == id; });
  if (found == w.prompts.end()) return;
  w.selected = found->id;
  w.title = found->title;
  w.body = found->body;
  w.confirm_delete = false;
  w.notice.reset();
}

void receive(PromptsWindow& w, const Result& result) {
  if (!result) {
    // A failure leaves the list, the selection and the typed text as they were, so the user can
    // try again.
    w.notice.reset();
    w.error = result.error();
    return;
  }
  w.error.reset();
  // One overload per outcome: std::visit does not compile when an alternative of the result has no
  // overload here.
  struct Apply {
    PromptsWindow& w;
    void operator()(const Listed& o) const {
      w.prompts = o.prompts;
      if (!w.selected) return;
      // Refers to the string inside w.selected, which clear_form destroys, so it is read only
      // before that call. While the selected prompt is still listed, the form and its unsaved
      // edits stay untouched.
      const std::string& id = *w.selected;
      if (std::none_of(w.prompts.begin(), w.prompts.end(), [&](const Prompt& p) { return p.id == id; })) {
        clear_form(w);
      }
    }
    void operator()(const Saved& o) const {
      w.prompts = o.prompts;
      select(w, o.id);
      // Set after select, which clears the notice.
      w.notice = str(tr("Saved.", "Guardado."));
    }
    void operator()(const Deleted& o) const {
      w.prompts = o.prompts;
      clear_form(w);
    }
    void operator()(const Exported& o) const {
      w.notice = fmt::format(fmt::runtime(tr("Exported to {}.", "Exportado a {}.")), o.destination.string());
    }
    void operator()(const TranscriptText& o) const {
      // Drops the selection first, so the transcript becomes the body of a new prompt instead of
      // replacing the selected one's text.
      clear_form(w);
      w.body = o.text;
    }
  };
  std::visit(Apply{w}, *result);
}

void start(PromptsWindow& w, PromptsLoader& loader, Job job) {
  // An earlier error stays until receive gets an outcome or a failed start overwrites it.
  w.notice.reset();
  auto started = loader.request(std::move(job));
  if (!started) {
    w.error = fmt::format(fmt::runtime(tr("Could not start the prompts thread: {}",
                                          "No se pudo iniciar el hilo de prompts: {}")),
                          started.error());
  }
}

std::string_view insert_text(std::string_view body) {
  // For "hello\r\n\n" the last kept character is at 4, so five characters remain. A body of line
  // ends alone gives an empty view; spaces are kept. The view points into body and must not
  // outlive it.
  const auto end = body.find_last_not_of("\r\n");
  return end == std::string_view::npos ? std::string_view() : body.substr(0, end + 1);
}

// 1000 gives 920, and 1200 gives 960 instead of 1120.
float window_width(float width) { return std::min(width - 80, 960.0f); }
// 600 gives 330, and 380 gives 120 instead of 110.
float column_height(float height) { return std::max(height - 270, 120.0f); }

// Shape: heading and spinner, the lines, the two columns, the footer or the
// confirmation row, then the close gesture.
PromptsAction show(PromptsWindow& w, float width, float column_h, const Flags& f, bool close) {
  PromptsAction action;
  ImGui::TextUnformatted("Prompts");
  if (f.loading) {
    static constexpr const char* FRAMES[] = {"◐", "◓", "◑", "◒"};
    ImGui::SameLine();
    // Eight steps a second, so the four signs go round twice. At 1.3 s the product is 10.4, cut to
    // 10, and 10 % 4 picks the third sign.
    control_ui::muted(FRAMES[static_cast<int>(ImGui::GetTime() * 8) % 4]);
  }
  lines(w, width);
  ImGui::Dummy(ImVec2(0, 8));
  const float list_w = width * 0.3f;
  // A width of 900 with spacing 8 gives 270 for the list and 622 for the form. The floor of zero
  // matters because ImGui reads a negative child width as a distance from the right edge.
  const float form_w = std::max(0.0f, width - list_w - ImGui::GetStyle().ItemSpacing.x);
  // Both columns are greyed out during a job, so its answer does not overwrite text being typed
  // meanwhile.
  column("##prompts-list", list_w, column_h, !f.loading, [&] { list(w, action); });
  ImGui::SameLine();
  column("##prompts-form", form_w, column_h, !f.loading, [&] { form(w); });
  ImGui::Dummy(ImVec2(0, 8));
  if (w.confirm_delete) confirm_delete(w, f, action);
  else footer(w, width, f, action);
  // The gesture obeys the same two conditions as the Close button and gives way to a button or row
  // pressed in this frame.
  if (action.kind == ActionKind::None && close && !f.writing && !f.picking) action.kind = ActionKind::Close;
  return action;
}

}  // namespace tarnwick::prompts_window
