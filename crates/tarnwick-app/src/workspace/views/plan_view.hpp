#pragma once
// A session's plan file in place of its main area: a header row (the way
// back and the choice between the checklist and the whole file), the file's
// name with its progress, and the checklist with the current item marked.
// The whole file is shown as a Markdown document (Mermaid blocks as their code).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_core/conversations/progress.hpp>

namespace tarnwick::plan_view {

/// How the plan is shown.
enum class PlanMode : std::uint8_t { Full, Checklist };

/// What the owner of the view keeps across frames beside the open plan.
struct Kept {
  PlanMode mode = PlanMode::Full;
};


/// The current item: the first in progress, else the first open one.
std::optional<std::size_t> current_item(const std::vector<tarnwick_core::progress::ChecklistItem>& items);

/// The checklist's rows: state glyph, number, text; the current one filled.
void checklist_rows(const std::vector<tarnwick_core::progress::ChecklistItem>& items);

/// Draws the plan view into the rest of the current window; may change
/// `mode`. True in the frame the user clicked the way back.
bool show(const tarnwick_core::progress::PickedPlan& plan, PlanMode& mode);

}  // namespace tarnwick::plan_view
