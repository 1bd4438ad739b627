#pragma once
// The header of a panel built from blocks: the session's state with the
// agent's name and logo, the context line, chips that lead to blocks, and
// the toolbar with Reset, fold all and the filter, closed by a line. The
// panel builds the model every frame and applies the one action it returns.

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tarnwick_app/shell/agent_logo.hpp>
#include <tarnwick_app/workspace/panels/panel_blocks.hpp>
#include <tarnwick_app/workspace/panels/panel_summary.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::panel_header {

/// A clickable chip that leads to a block.
struct Chip {
  std::string text;
  panel_summary::Tone tone = panel_summary::Tone::Muted;
  panel_blocks::Block block = panel_blocks::Block::Status;
  bool operator==(const Chip&) const = default;
};

/// The context line: its text, and the bar's fraction when there is one.
struct ContextLine {
  std::string text;
  std::optional<float> fraction;
  bool operator==(const ContextLine&) const = default;
};

/// The state at the left of the state line.
enum class HeaderState : std::uint8_t { Working, Finished, WaitingReply, Stopped, Resumable };
/// How a finished turn reads: by whether the branch has changes.
enum class FinishNote : std::uint8_t { NoChanges, AwaitsReview, Plain };

struct HeaderModel {
  std::string title;  ///< right-hand title: the agent's name (and " · " model)
  std::vector<Chip> chips;
  std::optional<std::string> detail;  ///< after the state text and " · "
  std::optional<ContextLine> context;
  std::optional<HeaderState> state;
  FinishNote finish = FinishNote::Plain;
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode;
  std::optional<agent_logo::Face> face;  ///< drawn in place of the agent kind's logo (custom agents)
};

struct ShowBlock {
  panel_blocks::Block block;
  bool operator==(const ShowBlock&) const = default;
};
struct ToggleFold {
  bool operator==(const ToggleFold&) const = default;
};
struct Reset {
  bool operator==(const Reset&) const = default;
};
/// What the user asked for in one frame.
using HeaderAction = std::variant<ShowBlock, ToggleFold, Reset>;

/// A framed button lettered in the theme's text colour, corners of 6 points.
bool framed_button(const std::string& label);

/// The state's text ("Working", "Waits for your review", …).
std::string state_text(HeaderState state, FinishNote finish);
/// The sun-mark row that stands for a state.
std::uint8_t state_row(HeaderState state);

/// Draws the header across the available width; a clicked chip wins over
/// the toolbar. Empties `filter` when Escape took the field's focus.
std::optional<HeaderAction> show(HeaderModel model, std::string& filter, bool all_folded);

/// The state line; true when its mark moves (a repaint is due in 150 ms).
bool state_line(const HeaderModel& model);
void context_line(const ContextLine& context);
/// The chips, wrapped onto further rows; the block of a clicked chip.
std::optional<panel_blocks::Block> chip_line(const std::vector<Chip>& chips);
/// Reset, fold all and the filter field: the action and the field's rectangle.
std::pair<std::optional<HeaderAction>, ImRect> toolbar_line(std::string& filter, bool all_folded);

}  // namespace tarnwick::panel_header
