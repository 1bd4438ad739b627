// The document viewer's pane: the header (the title, which drags the file
// out of the window, Share and Close), a separator and the body in a scroll
// area of the document's own.

#include <tarnwick_app/viewer/doc_view.hpp>

#include <algorithm>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/views/plan_markdown.hpp>

namespace tarnwick::doc_view {
namespace {

using platform::lang::tr;

// Passing the text through "%s" keeps percent signs in a message or path from being read as format
// directives. The colour is popped again, so later widgets are unaffected.
void coloured_wrapped(const theme::Rgba& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// A path ending in a separator has an empty file name, and then the whole path serves as the
// title. "/docs/a.md" gives "a.md".
std::string title_of(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  const bool normal = !name.empty() && name != "." && name != "..";
  return platform::utf8::lossy((normal ? name : path).string());
}

}  // namespace

std::optional<DocEvent> DocViewer::share_button() {
  const bool loaded = std::holds_alternative<Loaded>(state);
  // ImGui derives the button's identity from the part after "###" alone, so it stays the same when
  // the label's language changes.
  const std::string label = std::string(tr("Share", "Compartir")) + "###doc-share";
  ImGui::BeginDisabled(!loaded);
  const bool clicked = platform::window::widgets::button(label.c_str());
  ImGui::EndDisabled();
  // Describes the last item, so it must be read before another widget is drawn; the Share event
  // carries it along with the path.
  const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", loaded ? tr("Share the file on disk (Email, Copy, Show in the file manager)",
                                        "Compartir el archivo del disco (Correo, Copiar, Mostrar en el gestor de archivos)")
                                         .data()
                                   : tr("Only a loaded document can be shared", "Solo se puede compartir un documento cargado")
                                         .data());
  if (clicked && loaded) return Share{path, rect};
  return std::nullopt;
}

// Draws one row and returns at most one event per frame. It reads and updates `dragging`, which
// makes a drag out of the window report once.
std::optional<DocEvent> DocViewer::header() {
  const theme::ThemeColors& c = theme::current();
  const std::string title = title_of(path);
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string share(tr("Share", "Compartir"));
  // Two buttons have four side paddings and one gap between them. With label widths 40 and 8,
  // padding 4 and spacing 8 that is 72, which leaves 220 of 300 for the title after another gap.
  const float buttons = ImGui::CalcTextSize(share.c_str()).x + ImGui::CalcTextSize("×").x + 4 * style.FramePadding.x +
                        style.ItemSpacing.x;
  const float room = std::max(ImGui::GetContentRegionAvail().x - buttons - style.ItemSpacing.x, 1.0f);
  // The title: a label that senses a drag.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 text = ImGui::CalcTextSize(title.c_str());
  const float line = ImGui::GetFrameHeight();
  // ImGui refuses an item of zero size, hence the minimum of 1. The button takes the title's width
  // up to the room, so empty space beside a short title does not start a drag.
  ImGui::InvisibleButton("doc-title", ImVec2(std::max(std::min(text.x, room), 1.0f), line));
  const bool held = ImGui::IsItemActive();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", platform::utf8::lossy(path.string()).c_str());
  // A title wider than its room is cut here instead of running under the buttons.
  ImGui::GetWindowDrawList()->PushClipRect(at, ImVec2(at.x + room, at.y + line), true);
  ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, at.y + (line - text.y) / 2), c.text.u32(), title.c_str());
  ImGui::GetWindowDrawList()->PopClipRect();
  std::optional<DocEvent> drag;
  // The drag must have begun on the title, and the document must be loaded.
  if (held && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && std::holds_alternative<Loaded>(state) && !dragging) {
    const ImGuiViewport* view = ImGui::GetMainViewport();
    const ImVec2 m = ImGui::GetIO().MousePos;
    // An invalid mouse position counts as outside. The right and bottom edges do too: in a window
    // 800 wide starting at 0, x = 800 is out.
    const bool out = !ImGui::IsMousePosValid() || m.x < view->Pos.x || m.y < view->Pos.y ||
                     m.x >= view->Pos.x + view->Size.x || m.y >= view->Pos.y + view->Size.y;
    if (out) {
      dragging = true;
      drag = Drag{path};
    }
  }
  // Releasing the title arms the next drag; until then `dragging` suppresses further events.
  if (!held) dragging = false;
  // Share and Close at the end of the row.
  ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - buttons, 0.0f));
  std::optional<DocEvent> inner = share_button();
  ImGui::SameLine();
  if (platform::window::widgets::button("×###doc-close")) inner = Close{};
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr("Close the document (Ctrl+Shift+Alt+O)", "Cerrar el documento (Ctrl+Shift+Alt+O)").data());
  // A button's event takes precedence over a drag from the same frame.
  if (inner) return inner;
  return drag;
}

std::filesystem::path link_target(const std::filesystem::path& document, std::string_view link) {
  // The path ends at whichever of "#" and "?" comes first, so "b.md?x#top" gives "b.md". When
  // neither occurs, the whole link is kept.
  link = link.substr(0, std::min(link.find('#'), link.find('?')));
  return document.parent_path() / std::filesystem::path(link);
}

// Called once per frame inside an open ImGui window. The header comes first, and its event wins
// over a link followed in the body.
std::optional<DocEvent> DocViewer::show(plan_view::MarkdownCache& cache) {
  const theme::ThemeColors& c = theme::current();
  std::optional<DocEvent> event = header();
  ImGui::Separator();
  if (!texture)
    if (auto* loaded = std::get_if<Loaded>(&state))
      if (auto* picture = std::get_if<pictures::Pixels>(&loaded->body); picture && !picture->rgba.empty()) {
        // The upload happens once. On success the pixels are dropped, since the texture now holds
        // the picture; on failure they stay and the next frame tries again.
        texture = pictures::make_texture(*picture);
        if (texture) {
          picture->rgba.clear();
          picture->rgba.shrink_to_fit();
        }
      }
  // ImGui remembers scroll positions by this name, so including the path gives each document its
  // own.
  const std::string id = "doc_view" + platform::utf8::lossy(path.string());
  // The scroll bar is always there, so a long document is laid out once,
  // not again when the bar appears.
  ImGui::BeginChild(id.c_str(), ImVec2(0, 0), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysVerticalScrollbar);
  if (std::holds_alternative<Loading>(state)) {
    coloured_wrapped(c.text_muted, std::string(tr("Loading…", "Cargando…")));
  } else if (const auto* failed = std::get_if<Failed>(&state)) {
    coloured_wrapped(c.danger, failed->message);
  } else if (const auto* loaded = std::get_if<Loaded>(&state)) {
    if (const auto* text = std::get_if<std::string>(&loaded->body)) {
      // The text is drawn even when the header already gave an event; only the link is then
      // ignored.
      if (auto link = cache.show("doc_view/" + platform::utf8::lossy(path.string()), *text, base); link && !event)
        event = Follow{link_target(path, *link)};
    } else if (texture) {
      const float room = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
      ImVec2 size = texture->size;
      // Pictures are shrunk to the width but not enlarged, with the proportions kept: 1600 by 900
      // in a room of 800 becomes 800 by 450.
      if (size.x > room) size = ImVec2(room, size.y * room / size.x);
      ImGui::Image(texture->id, size);
    }
  }
  // ImGui requires this after BeginChild whatever that returned, so every branch above must reach
  // it.
  ImGui::EndChild();
  return event;
}

}  // namespace tarnwick::doc_view
