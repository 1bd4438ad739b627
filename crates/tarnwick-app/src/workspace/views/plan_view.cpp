/*
 * Draws an open plan with ImGui as a header, a title with progress, and a scrolling body that is
 * either checklist rows or the laid-out Markdown. The caller owns the mode and the cache and
 * passes both in on each call; a click on a header choice writes the mode before the body reads
 * it, so the body switches in the same frame. Results go back as a bool for the way back and an
 * optional link, leaving the caller to act on them.
 */
#include <tarnwick_app/workspace/views/plan_view.hpp>

#include <tarnwick_app/workspace/views/plan_markdown.hpp>

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <platform/window/shape.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/viewer/doc_markdown.hpp>
#include <tarnwick_app/viewer/doc_view.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>

namespace tarnwick::plan_view {

namespace {

using platform::lang::tr;
using tarnwick_core::progress::ChecklistItem;
using tarnwick_core::progress::ItemState;

// The text goes out unformatted, so a "%" in a plan item is drawn as it stands.
void coloured(const theme::Rgba& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

// "Back to terminal (Esc)" as a link; true when clicked.
bool back_link() {
  const std::string label(tr("Back to terminal (Esc)", "Volver a la terminal (Esc)"));
  coloured(theme::current().accent, label);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return ImGui::IsItemClicked(ImGuiMouseButton_Left);
}

}  // namespace

// Goes through the list once per wanted state, so an item in progress wins even behind an open
// one: for Done, Open, InProgress the result is 2, not 1. An empty list, or one with neither
// state, gives nullopt.
std::optional<std::size_t> current_item(const std::vector<ChecklistItem>& items) {
  for (ItemState wanted : {ItemState::InProgress, ItemState::Open}) {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].state == wanted) return i;
  }
  return std::nullopt;
}

void checklist_rows(const std::vector<ChecklistItem>& items) {
  const theme::ThemeColors& c = theme::current();
  const std::optional<std::size_t> current = current_item(items);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ChecklistItem& item = items[i];
    ImGui::PushID(int(i));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float height = ImGui::GetTextLineHeight() + 8;
    // Drawn before the row's text so that the fill lies beneath it. With no current item the
    // comparison is false for each index.
    if (current == i) platform::window::shape::rect_filled(draw, at, ImVec2(at.x + width, at.y + height), c.hover.u32(), 4);
    ImGui::SetCursorScreenPos(ImVec2(at.x + 4, at.y + 4));
    const char* glyph = item.state == ItemState::Done ? "✓" : item.state == ItemState::InProgress ? "◐" : "○";
    coloured(item.state == ItemState::Done ? c.success : item.state == ItemState::InProgress ? c.text : c.text_muted,
             glyph);
    ImGui::SameLine();
    coloured(c.text_muted, fmt::format("{}.", i + 1));
    ImGui::SameLine();
    coloured(c.text, item.text);
    // Returns to the row's left edge below its full height; the Dummy then makes the window count
    // that space, which moving the cursor alone does not.
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + height));
    ImGui::Dummy(ImVec2(width, 2));
    ImGui::PopID();
  }
}

// Header row, title with its progress, separator, then the body of the mode
// in a scroll area.
bool show(const tarnwick_core::progress::PickedPlan& plan, PlanMode& mode, MarkdownCache& cache, std::string_view full,
          std::optional<std::string>* link) {
  const theme::ThemeColors& c = theme::current();
  const bool back = back_link();
  ImGui::SameLine(0, 18);
  // Each label as wide as its text, so the two sit side by side.
  auto choice = [&](std::string_view text, const char* id, PlanMode value) {
    // ImGui takes the ID from the part after "###", so it stays the same when the language changes
    // the label. The true passed to CalcTextSize leaves that part out of the width.
    const std::string label = fmt::format("{}###{}", text, id);
    const ImVec2 size(ImGui::CalcTextSize(label.c_str(), nullptr, true).x, 0);
    if (ImGui::Selectable(label.c_str(), mode == value, 0, size)) mode = value;
  };
  choice("Checklist", "plan-checklist", PlanMode::Checklist);
  ImGui::SameLine();
  choice(tr("Full", "Completo"), "plan-full", PlanMode::Full);
  ImGui::Dummy(ImVec2(0, 4));
  const std::string name = plan.path.has_filename() ? plan.path.filename().string() : plan.path.string();
  coloured(c.text, fmt::format("{} · {}", platform::utf8::lossy(name), progress_view::progress_label(plan.checklist.items)));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", platform::utf8::lossy(plan.path.string()).c_str());
  ImGui::Separator();
  // The fixed scrollbar keeps the Full body's width independent of the text's length; a changed
  // width would make the cache lay the document out again.
  ImGui::BeginChild("##plan-body", ImVec2(0, 0), false,
                    mode == PlanMode::Full ? ImGuiWindowFlags_AlwaysVerticalScrollbar : ImGuiWindowFlags_None);
  if (mode == PlanMode::Checklist) {
    checklist_rows(plan.checklist.items);
  } else {
    // Outside pictures never load; relative ones come from the plan's folder.
    const std::string text = full.empty() ? doc_markdown::neutralize_images(plan.text) : std::string(full);
    auto clicked = cache.show("plan/" + platform::utf8::lossy(plan.path.string()), text, doc_view::base_address(plan.path));
    // Without a click, `link` keeps what the caller had in it.
    if (clicked && link) *link = std::move(clicked);
  }
  ImGui::EndChild();
  return back;
}

}  // namespace tarnwick::plan_view
