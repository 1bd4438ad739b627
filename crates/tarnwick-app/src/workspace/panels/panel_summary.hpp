#pragma once
// The one-line summary beside a block's title, from the session's readings.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/panel_blocks.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>

namespace tarnwick::panel_summary {

/// The colour of a summary or a header chip.
enum class Tone : std::uint8_t { Muted, Good, Strong, Bad, Faint };

/// The theme colour of a tone.
theme::Rgba colour(Tone tone);

struct Summary {
  std::string text;
  Tone tone = Tone::Muted;
  bool operator==(const Summary&) const = default;
};

/// A Claude Code session's merged connectors with a live list: (all, failing).
std::optional<std::pair<std::size_t, std::size_t>> connector_counts(const panel_data::SummaryInput& in);

/// The share of the window ("12.5%"), or "{n} tokens" without a window.
std::string context(std::uint64_t tokens, std::optional<std::uint64_t> window);

/// The context window that applies to the session's agent: the settings'
/// entry of the model for Claude Code, the reported one for Codex.
std::optional<std::uint64_t> context_window(const panel_data::SummaryInput& in);

/// The summary of a block; none when the block shows none.
std::optional<Summary> block_summary(panel_blocks::Block block, const panel_data::SummaryInput& in);

}  // namespace tarnwick::panel_summary
