/*
 * Draws an immediate-mode copy button and hands web addresses to the desktop's opener. The button
 * keeps no object of its own: the time of the last click lives in the window's ImGui storage under
 * an ID hashed from the copied text, and later frames read it back to choose between check mark,
 * copy glyph and nothing. Opening an address runs one child process to its end and turns a
 * refusal, a failed start or a bad exit into a message; nullopt means success.
 */
#include <tarnwick_app/workspace/panels/panel_actions.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <platform/utf8.hpp>
#include <platform/window/shape.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick::panel_actions {
namespace {

using platform::lang::tr;

// The two overlapping squares of the copy glyph around `c`.
void copy_glyph(ImDrawList* draw, ImVec2 c, ImU32 outline, ImU32 fill) {
  const ImVec2 back(c.x - 5, c.y - 5), front(c.x - 2, c.y - 2);
  platform::window::shape::rect(draw, ImVec2(back.x + 0.5f, back.y + 0.5f), ImVec2(back.x + 7.5f, back.y + 7.5f), outline, 1);
  // Filled after the back square's outline and before the front one's, so the front square hides
  // the corner it overlaps.
  platform::window::shape::rect_filled(draw, front, ImVec2(front.x + 8, front.y + 8), fill, 1);
  platform::window::shape::rect(draw, ImVec2(front.x + 0.5f, front.y + 0.5f), ImVec2(front.x + 7.5f, front.y + 7.5f), outline, 1);
}

// The exit status as the system describes it.
std::string status_text(const platform::process::Output& out) {
  if (out.signal != 0) return fmt::format("signal {}", out.signal);
  return fmt::format("exit status {}", out.exit_code);
}

}  // namespace

bool copy_button(const ImRect& hover, const ImRect& button, std::string_view text) {
  const theme::ThemeColors& c = theme::current();
  ImGui::PushID("panel_copy");
  ImGui::PushID(text.data(), text.data() + text.size());
  const ImGuiID id = ImGui::GetID("button");
  ImGui::PopID();
  ImGui::PopID();
  // The button is placed by absolute position, so the layout cursor is saved here and put back
  // afterwards; otherwise the caller's next item would start from the button.
  const ImVec2 keep = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(button.Min);
  ImGui::PushID(int(id));
  const bool clicked = ImGui::InvisibleButton("##copy", button.GetSize());
  ImGui::PopID();
  const bool over = ImGui::IsItemHovered();
  ImGui::SetCursorScreenPos(keep);
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const double now = ImGui::GetTime();
  if (clicked) {
    // The clipboard call needs a terminating zero, which a string_view does not promise.
    const std::string owned(text);
    ImGui::SetClipboardText(owned.c_str());
    memory->SetFloat(id, float(now));
  }
  // Read after the click has been stored, so the check mark shows in the click's own frame; -1
  // stands for not copied yet.
  const float* copied_at = memory->GetFloatRef(id, -1);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre = button.GetCenter();
  const double left = *copied_at >= 0 ? COPIED_SECONDS - (now - double(*copied_at)) : -1;
  if (left > 0) {
    const ImVec2 points[] = {ImVec2(centre.x - 5, centre.y), ImVec2(centre.x - 5.0f / 3, centre.y + 3.5f),
                             ImVec2(centre.x + 5, centre.y - 3.5f)};
    draw->AddPolyline(points, 3, c.success.u32(), 0, 1.5f);
    ImGui::SetTooltip("%s", std::string(tr("Copied", "Copiado")).c_str());
    // A click at 8.0 s seen at 8.5 s leaves 1.0 s, so a frame is requested in 1000 ms to take the
    // mark down without user input. Rounding up keeps that frame from being asked for too early.
    app::request_repaint_after(std::chrono::milliseconds(std::int64_t(std::ceil(left * 1000))));
  } else if (ImGui::IsMouseHoveringRect(hover.Min, hover.Max)) {
    copy_glyph(draw, centre, over ? c.text.u32() : c.text_muted.u32(), c.panel.u32());
    if (over) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ImGui::SetTooltip("%s", std::string(tr("Copy", "Copiar")).c_str());
    }
  }
  return clicked;
}

std::optional<std::string> open_url(std::string_view address) {
  if (!address.starts_with("https://")) {
    return fmt::format(fmt::runtime(tr("Error: not opened, the address is not https: {}",
                                       "Error: no se abrió, la dirección no es https: {}")),
                       address);
  }
  platform::process::Command open;
  open.argv = {"xdg-open", std::string(address)};
  auto ran = platform::process::run(open);
  if (!ran) {
    return fmt::format(fmt::runtime(tr("Could not run xdg-open: {}", "No se pudo ejecutar xdg-open: {}")),
                       ran.error().text());
  }
  if (ran->ok()) return std::nullopt;
  const std::string err(tarnwick_core::agent_text::trim(platform::utf8::lossy(ran->err)));
  return fmt::format(fmt::runtime(tr("xdg-open {} failed ({}): {}", "xdg-open {} falló ({}): {}")), address,
                     status_text(*ran), err);
}

}  // namespace tarnwick::panel_actions
