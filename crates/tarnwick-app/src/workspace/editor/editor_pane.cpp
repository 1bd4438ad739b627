// The editor pane: header (name, unsaved mark, Save, close), notices, the
// change-on-disk banner, and the body: ImGui's multi-line field with its own
// glyphs transparent and the coloured sections painted at the same offsets,
// beside a line-number gutter. ImGui keeps the cursor, selection, clipboard
// and undo; the pane draws the caret, which ImGui paints in the text colour.

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <platform/window/fonts.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/editor/editor.hpp>

namespace tarnwick::editor_view {

namespace highlight = tarnwick_core::highlight;
using platform::lang::tr;

// The header's extern declaration is what lets other files link to this constant. ImWchar is two
// bytes wide unless ImGui is built with IMGUI_USE_WCHAR32.
const std::size_t TEXT_AREA_CHAR_SIZE = sizeof(ImWchar);

namespace {

// ImGui's text calls need a null-terminated string, which a string_view does not promise; the
// temporary lives until the call it is passed to has returned.
std::string str(std::string_view s) { return std::string(s); }

// CallbackAlways makes ImGui call this while the field is active. The position is a byte offset
// into the UTF-8 text, so it can index the buffer directly; once the field is inactive, `cursor_`
// keeps its last value.
int remember_cursor(ImGuiInputTextCallbackData* data) {
  auto* cursor = static_cast<int*>(data->UserData);
  *cursor = data->CursorPos;
  return 0;
}

// Counts decimal digits by dividing by ten: 9 gives 1, 10 gives 2, 1234 gives 4, and 0 still gives
// 1.
std::uint32_t digits(std::size_t n) {
  std::uint32_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// Plain text takes the caller's colour; other roles index the palette by enum value, so the two
// must keep the same order. Entries are packed as 0xRRGGBB: 0x1E90FF becomes red 30, green 144,
// blue 255, fully opaque.
ImU32 colour_of(const highlight::Palette& palette, highlight::Role role, ImU32 plain) {
  if (role == highlight::Role::Plain) return plain;
  const std::uint32_t hex = palette.colours[std::size_t(role)];
  return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, 255);
}

// The code theme of the style in force: the monospace font, and the dark or
// light syntax theme after the interface theme's base.
highlight_worker::Theme code_theme(ImFont* font) {
  const char* family = font ? font->GetDebugName() : "";
  return highlight_worker::theme_for(font ? font->FontSize : 0.0f, family ? family : "", !theme::current().light);
}

}  // namespace

// Replies are applied before anything is drawn, so the frame shows the newest state. Clicks and
// the shortcut are only noted while drawing and carried out at the very end.
PaneEvents Editor::show() {
  PaneEvents events;
  const theme::ThemeColors& c = theme::current();
  pump();
  // An idle window may draw no frames, and `check_disk` runs only from here, so a frame is
  // requested in time for the next check.
  app::request_repaint_after(std::chrono::milliseconds(2000));
  check_disk(ImGui::GetTime());
  std::optional<Action> header_action, banner_action, body_action;

  // Header row.
  {
    // A path that ends in a separator has an empty file name, so the whole path is shown instead.
    // Names on disk need not be valid UTF-8, hence the lossy conversion.
    fs::path name = path_.filename();
    const std::string shown = platform::utf8::lossy(name.empty() ? path_.native() : name.native());
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(shown.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", (root_ / path_).c_str());
    if (dirty()) {
      ImGui::SameLine();
      ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
      ImGui::TextUnformatted("●");
      ImGui::PopStyleColor();
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", str(tr("Unsaved changes", "Cambios sin guardar")).c_str());
    }
    const std::string save = str(tr("Save", "Guardar"));
    const float close_w = ImGui::CalcTextSize("×").x + ImGui::GetStyle().FramePadding.x * 2;
    const float save_w = ImGui::CalcTextSize(save.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Right-aligns both buttons: with a right edge of 400, widths 50 and 20 and a spacing of 8,
    // Save starts at 322 and the close button at 380. The max stops the offset from falling left
    // of the row's start in a very narrow pane.
    ImGui::SameLine(std::max(right - close_w - save_w - ImGui::GetStyle().ItemSpacing.x, ImGui::GetCursorPosX()));
    const bool can_save = dirty() && !read_only() && save_status_ != SaveStatus::Saving;
    // `can_save` is tested again after the click, so a greyed-out button can not start a save
    // whatever the helper returns.
    if (theme::accent_button(save, can_save) && can_save) header_action = Action::Save;
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", str(tr("Save the file (Ctrl+Shift+S)", "Guardar el archivo (Ctrl+Shift+S)")).c_str());
    ImGui::SameLine();
    if (ImGui::Button("×")) events.close = true;
    // The item rectangle belongs to the last item submitted, so it has to be read before another
    // widget follows the button.
    close_rect_ = Box{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y};
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", str(tr("Close the editor", "Cerrar el editor")).c_str());
  }
  ImGui::Separator();
  for (const std::optional<std::string>* notice : {&worker_error_, &save_error_, &disk_error_})
    if (*notice) ImGui::TextWrapped("⚠ %s", (*notice)->c_str());
  if (banner_) {
    // A refused save offers to overwrite or reload; a change merely noticed on disk offers to
    // reload or keep the buffer, since no write is waiting for an answer.
    const bool refused = std::holds_alternative<SaveRefused>(*banner_);
    ImGui::PushStyleColor(ImGuiCol_Text, c.text.vec4());
    ImGui::TextWrapped("⚠ %s", refused ? str(tr("The file changed on disk. Nothing was written", "El archivo cambió en el disco. No se escribió nada")).c_str()
                                       : str(tr("The file changed on disk", "El archivo cambió en el disco")).c_str());
    ImGui::PopStyleColor();
    if (refused) {
      if (ImGui::Button(str(tr("Overwrite", "Sobrescribir")).c_str())) banner_action = Action::Overwrite;
      ImGui::SameLine();
      if (ImGui::Button(str(tr("Reload", "Recargar")).c_str())) banner_action = Action::Reload;
    } else {
      if (ImGui::Button(str(tr("Reload", "Recargar")).c_str())) banner_action = Action::Reload;
      ImGui::SameLine();
      if (ImGui::Button(str(tr("Keep mine", "Conservar el mío")).c_str())) banner_action = Action::KeepMine;
    }
  }

  // Body.
  if (std::holds_alternative<Loading>(state_)) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextUnformatted(str(tr("Loading…", "Cargando…")).c_str());
    ImGui::PopStyleColor();
  } else if (const Failed* failed = std::get_if<Failed>(&state_)) {
    ImGui::TextWrapped("⚠ %s", failed->sentence.c_str());
    if (ImGui::Button(str(tr("Show in the file manager", "Mostrar en el gestor de archivos")).c_str())) events.reveal = true;
  } else {
    // Ready is the only alternative left here. `r` points into `state_`, so nothing may replace
    // the state until the body has been drawn.
    Ready& r = std::get<Ready>(state_);
    if (r.read_only) ImGui::TextWrapped("⚠ %s", r.read_only->c_str());
    const bool large = r.buffer.size() > highlight::COLOUR_LIMIT;
    // A file without an extension is not coloured at any size, so it gets no notice that colouring
    // is off.
    if (large && ext_) {
      ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
      ImGui::TextUnformatted(str(tr("Large file: syntax highlighting is off", "Archivo grande: el resaltado de sintaxis está apagado")).c_str());
      ImGui::PopStyleColor();
    }
    ImFont* mono = platform::window::fonts::current().mono;
    // The colours of the newest answer, moved onto the text as it is now.
    std::optional<std::vector<highlight::Section>> sections;
    // Called before the monospace font is pushed, so the font is passed explicitly. No sections
    // means that the field draws its own visible glyphs this frame.
    if (colors_ && !large) sections = text_edit(*colors_, r.buffer, code_theme(mono ? mono : ImGui::GetFont()));
    const bool coloured = sections.has_value();
    // The palette follows the theme the answer was made for, not the current one, so after a theme
    // switch old sections keep their matching colours until a new answer comes. Testing `coloured`
    // first guards the access to `latest`.
    const highlight::Palette& palette =
        coloured && !colors_->latest->theme.dark ? highlight::light_palette() : highlight::dark_palette();
    // From here to the matching PopFont, text is measured and drawn in this font; gutter, field
    // and painted sections must share it to line up.
    if (mono) ImGui::PushFont(mono);
    ImFont* font = ImGui::GetFont();
    const float line_h = ImGui::GetFontSize();
    // Line starts (bytes) and the longest line, for the gutter and the layout.
    std::vector<std::size_t> starts;
    std::size_t longest = 0;
    // Records where each line begins: "a\nbc" gives starts 0 and 2 and a longest line of 2.
    // `starts` holds at least the 0, even for an empty buffer, which the lookups below rely on.
    // Lengths are bytes, so multi-byte characters count more than once.
    auto measure = [&] {
      starts.assign(1, 0);
      longest = 0;
      for (std::size_t i = 0; i < r.buffer.size(); ++i)
        if (r.buffer[i] == '\n') {
          longest = std::max(longest, i - starts.back());
          starts.push_back(i + 1);
        }
      longest = std::max(longest, r.buffer.size() - starts.back());
    };
    measure();
    // The gutter is as wide as the highest line number written in zeros: 120 lines reserve the
    // width of "000".
    const std::string zeros(digits(starts.size()), '0');
    const float gutter = ImGui::CalcTextSize(zeros.c_str()).x;
    const float advance = ImGui::CalcTextSize("0").x;
    const ImGuiStyle& style = ImGui::GetStyle();

    // Ctrl+Shift+S while the text area has the keyboard saves.
    const std::string area_id = fmt::format("##editor_view_text{}{}", owner_, path_.string());
    const ImGuiID text_id = ImGui::GetID(area_id.c_str());
    ImGui::BeginChild(fmt::format("editor_view{}", path_.string()).c_str(), ImVec2(0, 0), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    // ImGui hashes a label with the id of the window it is in, so the field's id has to be
    // computed inside this child. Read before the field is submitted, it tells whether the field
    // already had the keyboard.
    const bool focused_before = ImGui::GetActiveID() == ImGui::GetID(area_id.c_str());
    if (focused_before && ImGui::GetIO().KeyCtrl && ImGui::GetIO().KeyShift && !ImGui::GetIO().KeyAlt &&
        ImGui::IsKeyPressed(GLFW_KEY_S, false))
      body_action = Action::Save;
    (void)text_id;
    // Must come before the field is submitted: an active field edits a copy of its own and could
    // write the old text back over the newly loaded buffer.
    if (fresh_) {
      fresh_ = false;
      // A new load: ImGui's copy and undo history of the old text go.
      if (ImGui::GetActiveID() == ImGui::GetID(area_id.c_str())) ImGui::ClearActiveID();
    }
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The field is made as large as its whole text, leaving the scrolling to the surrounding
    // child. The painted text can then start from the field's corner without knowing an inner
    // scroll offset.
    const float width = std::max(ImGui::GetContentRegionAvail().x - gutter - style.ItemSpacing.x,
                                 float(longest + 4) * advance + style.FramePadding.x * 2);
    const float height = std::max(ImGui::GetContentRegionAvail().y, float(starts.size() + 1) * line_h + style.FramePadding.y * 2);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + gutter + style.ItemSpacing.x, origin.y));
    // A zero alpha hides the field's glyphs but keeps its layout, selection and editing. The pop
    // after the field must count the same `coloured`.
    if (coloured) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    const int cursor_before = cursor_;
    // The imgui_stdlib overload resizes the std::string through a callback of its own and passes
    // other events on to `remember_cursor`.
    const bool edited = ImGui::InputTextMultiline(area_id.c_str(), &r.buffer, ImVec2(width, height),
                                                  ImGuiInputTextFlags_AllowTabInput | ImGuiInputTextFlags_CallbackAlways |
                                                      (r.read_only ? ImGuiInputTextFlags_ReadOnly : 0),
                                                  remember_cursor, &cursor_);
    // The lines as they are after this frame's typing.
    if (edited) measure();
    if (edited && coloured) {
      // Typed this frame: the colours move onto the new text (plain where
      // none can be had any more, since the field's own glyphs are hidden).
      sections = text_edit(*colors_, r.buffer, code_theme(mono ? mono : ImGui::GetFont()));
      if (!sections) sections.emplace();
    }
    ImGui::PopStyleColor(coloured ? 2 : 1);
    const bool active = ImGui::IsItemActive();
    events.focused = active;
    {
      ImRect shown(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      shown.ClipWith(ImRect(ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                                                           ImGui::GetWindowPos().y + ImGui::GetWindowSize().y)));
      text_rect_ = Box{shown.Min.x, shown.Min.y, shown.Max.x, shown.Max.y};
    }
    // The spot of the field's first glyph. It moves with the child's scrolling, so window edges
    // minus this point give positions in the text.
    const ImVec2 text_min(ImGui::GetItemRectMin().x + style.FramePadding.x, ImGui::GetItemRectMin().y + style.FramePadding.y);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float top = ImGui::GetWindowPos().y, bottom = top + ImGui::GetWindowSize().y;
    // Only visible lines are painted. Scrolled by 100 with a line height of 16, the first is 6; a
    // bottom edge at 500 gives 31, and the 2 makes an exclusive end with a line to spare. The max
    // avoids casting a negative float to an unsigned type.
    const std::size_t first = std::size_t(std::max(0.0f, (top - text_min.y) / line_h));
    const std::size_t last = std::min(starts.size(), std::size_t(std::max(0.0f, (bottom - text_min.y) / line_h)) + 2);
    // Line numbers, right-aligned in the gutter.
    for (std::size_t line = first; line < last; ++line) {
      const std::string number = std::to_string(line + 1);
      const float w = ImGui::CalcTextSize(number.c_str()).x;
      draw->AddText(ImVec2(origin.x + gutter - w, text_min.y + float(line) * line_h), c.text_faint.u32(), number.c_str());
    }
    // The coloured text over the field's transparent glyphs.
    if (coloured) {
      const std::vector<highlight::Section>& shown = *sections;
      const ImU32 plain = colour_of(palette, highlight::Role::Plain, c.text.u32());
      // Skips to the first section that ends after the first visible line's start. The binary
      // search needs the sections in ascending order.
      auto section = std::lower_bound(shown.begin(), shown.end(), starts[std::min(first, starts.size() - 1)],
                                      [](const highlight::Section& s, std::size_t at) { return s.end <= at; });
      for (std::size_t line = first; line < last; ++line) {
        const std::size_t begin = starts[line];
        const std::size_t end = line + 1 < starts.size() ? starts[line + 1] - 1 : r.buffer.size();
        const char* text = r.buffer.data();
        float x = text_min.x;
        const float y = text_min.y + float(line) * line_h;
        std::size_t at = begin;
        // Paints the bytes from `at` up to `to` and advances `x` by their measured width, so the
        // next piece continues where this one ended. An empty stretch does nothing.
        auto paint = [&](std::size_t to, ImU32 colour) {
          if (to <= at) return;
          draw->AddText(font, line_h, ImVec2(x, y), colour, text + at, text + to);
          x += font->CalcTextSizeA(line_h, FLT_MAX, 0, text + at, text + to).x;
          at = to;
        };
        // With a line over bytes 0 to 10 and a section from 4 to 7, this paints 0 to 4 plain, 4 to
        // 7 coloured and 7 to 10 plain. A section that runs past the line's end stays current and
        // continues on the next line.
        while (at < end) {
          while (section != shown.end() && section->end <= at) ++section;
          if (section == shown.end() || section->start >= end) {
            paint(end, plain);
            break;
          }
          paint(std::max(at, section->start), plain);
          paint(std::min(end, section->end), colour_of(palette, section->role, plain));
        }
      }
      // The caret, which the field drew in its (transparent) text colour.
      if (active && std::fmod(ImGui::GetTime(), 1.2) < 0.8) {
        // The stored cursor can lie beyond a buffer that has since become shorter, so it is
        // clamped before it is used as an index.
        const std::size_t pos = std::min<std::size_t>(std::size_t(std::max(cursor_, 0)), r.buffer.size());
        const auto line_it = std::upper_bound(starts.begin(), starts.end(), pos) - 1;
        const std::size_t line = std::size_t(line_it - starts.begin());
        const float x = text_min.x + font->CalcTextSizeA(line_h, FLT_MAX, 0, r.buffer.data() + *line_it, r.buffer.data() + pos).x;
        const float y = text_min.y + float(line) * line_h;
        draw->AddLine(ImVec2(x, y), ImVec2(x, y + line_h - 1), c.text.u32());
      }
    }
    // Keep the caret in view of the scroll area when it moved.
    if (active && cursor_ != cursor_before) {
      const std::size_t pos = std::min<std::size_t>(std::size_t(std::max(cursor_, 0)), r.buffer.size());
      const std::size_t line = std::size_t(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
      const float y = text_min.y + float(line) * line_h;
      // Scrolls by just the missing distance: a caret line at 84 under a top edge of 100 moves the
      // view up by 16. As this runs only when the cursor moved, the user can still scroll away
      // from it.
      if (y < top) ImGui::SetScrollY(ImGui::GetScrollY() - (top - y));
      else if (y + line_h > bottom - style.ScrollbarSize) ImGui::SetScrollY(ImGui::GetScrollY() + (y + line_h - bottom + style.ScrollbarSize));
    }
    ImGui::EndChild();
    if (mono) ImGui::PopFont();
  }
  // At most one action runs per frame: the shortcut goes before the banner, and the banner before
  // the header.
  const std::optional<Action> action = body_action ? body_action : banner_action ? banner_action : header_action;
  if (action) apply(*action);
  return events;
}

}  // namespace tarnwick::editor_view
