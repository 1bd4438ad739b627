#pragma once
// A session's plan file in place of its main area: a header row (the way
// back and the choice between the checklist and the whole file), the file's
// name with its progress, and the checklist with the current item marked.
// The whole file is shown as a Markdown document (Mermaid blocks as their code).

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/views/plan_markdown.hpp>
#include <tarnwick_core/conversations/progress.hpp>

namespace tarnwick::plan_view {

/// How the plan is shown.
enum class PlanMode : std::uint8_t { Full, Checklist };

/// The plan's text with its Mermaid blocks made pictures, for one text and
/// one light or dark look.
struct DiagramMemo {
  std::uint64_t hash = 0;
  bool dark = false;
  std::string text;
  std::vector<std::string> uris;
};

/// What the owner of the view keeps across frames beside the open plan:
/// the mode, the memo drawn (rewritten on a job when the text or the look
/// changes; the old one is drawn until the new one lands).
struct Kept {
  PlanMode mode = PlanMode::Full;
  std::optional<DiagramMemo> memo;
  std::optional<std::pair<std::uint64_t, bool>> asked;  ///< what the job in flight rewrites
  std::shared_ptr<void> job;                            ///< the rewrite job (a task of plan_host.cpp)
};


/// The current item: the first in progress, else the first open one.
std::optional<std::size_t> current_item(const std::vector<tarnwick_core::progress::ChecklistItem>& items);

/// The checklist's rows: state glyph, number, text; the current one filled.
void checklist_rows(const std::vector<tarnwick_core::progress::ChecklistItem>& items);

/// Draws the plan view into the rest of the current window; may change
/// `mode`. True in the frame the user clicked the way back.
/// `full` is the text the Full mode draws; empty: the plan's own text with
/// its outside pictures made safe. The Markdown is laid out in `cache`; a
/// relative link the user clicked is put in `link`, as written.
bool show(const tarnwick_core::progress::PickedPlan& plan, PlanMode& mode, MarkdownCache& cache,
          std::string_view full = {}, std::optional<std::string>* link = nullptr);

}  // namespace tarnwick::plan_view
