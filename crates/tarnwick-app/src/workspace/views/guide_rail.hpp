#pragma once
// The guide rail of a guided session, drawn in the stage rail above its
// chat: the six stage pills, the addresses its preview serves and the
// checklist of its plan.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_app/workspace/views/stage_rail.hpp>
#include <tarnwick_core/project/guide.hpp>

namespace tarnwick::guide_rail {

/// The colour role of a rail text.
enum class Tone { Highlight, Secondary, Muted, Error, Success };

/// One stage pill: "● Build" for the current stage, "✓ Idea" before it, the
/// bare label after it.
struct Pill {
  std::string text;
  bool current = false;
  Tone tone = Tone::Muted;  ///< the text's; the outline is the highlight's for the current pill, else the outline colour
  bool operator==(const Pill&) const = default;
};

/// One line of the rail.
struct Line {
  std::string text;
  Tone tone = Tone::Muted;
  bool operator==(const Line&) const = default;
};

/// The stage's pill label in the interface language.
std::string_view label(tarnwick_core::guide::Stage stage);

/// The six pills, in stage order, for the current `stage`.
std::vector<Pill> pill_row(tarnwick_core::guide::Stage stage);

/// The preview lines: at the build and preview stages only; the local
/// addresses of the listening ports (ascending, each once), or what stands
/// for them.
std::vector<Line> preview_lines(tarnwick_core::guide::Stage stage, const stage_rail::Ports* ports);

/// The plan line at the build stage when there is no checklist to show (not
/// read yet, failed, no plan); none at other stages or with a checklist.
std::optional<Line> plan_line(tarnwick_core::guide::Stage stage, const stage_rail::Plan* plan);

/// Draws one pill at the cursor.
void pill(const Pill& pill);
/// Draws the pills in one row.
void pills(tarnwick_core::guide::Stage stage);
/// Draws the preview lines.
void preview_rows(tarnwick_core::guide::Stage stage, const stage_rail::Ports* ports);
/// Draws the plan section at the build stage: its line, or the checklist
/// folded under its progress text.
void plan_rows(tarnwick_core::guide::Stage stage, const stage_rail::Plan* plan);
/// Draws the checklist's items in a scroll area at most 160 points high.
void plan_items(const tarnwick_core::progress::Checklist& checklist);

/// The whole rail: pills, preview, plan (the stage rail's content).
void show(tarnwick_core::guide::Stage stage, const stage_rail::Ports* ports, const stage_rail::Plan* plan);

}  // namespace tarnwick::guide_rail
