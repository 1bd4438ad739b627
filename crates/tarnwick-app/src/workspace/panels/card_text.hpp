#pragma once
// The short texts of the Activity and Context cards: token counts in
// thousands or millions, transcript time stamps, a category's share, the
// coloured segments of a /context breakdown, and whether /context (or
// /compact) may be sent to a session now.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/metrics/context.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::session_view {

/// Below 1000 the count itself; else one decimal and "k" or "M", a ".0"
/// dropped ("1.5k", "2M"; "1,5k" in Spanish).
std::string short_tokens(std::uint64_t count);

/// One category's part of the window bar.
struct Segment {
  std::size_t position = 0;  ///< the category's place among all the breakdown's categories
  float share = 0;           ///< of the window, 0 to 1
  bool operator==(const Segment&) const = default;
};

/// The categories that fill the window, deferred ones and "Free space"
/// left out, their shares capped so they never add up past 1; none for a
/// window of 0.
std::vector<Segment> segments(const tarnwick_core::metrics::context::ContextBreakdown& breakdown);

/// The colour of the n-th segment: accent, success, text, secondary, faint, again.
theme::Rgba segment_color(std::size_t n);

}  // namespace tarnwick::session_view

namespace tarnwick::metrics_panel {

/// A transcript time stamp as "2025-01-31 14:05:09", with " UTC" when it
/// ends in "Z"; any other text unchanged.
std::string short_timestamp(std::string_view stamp);

/// Tenths of a percent as "12.5%" ("12,5 %" in Spanish).
std::string share_text(std::uint32_t tenths);

}  // namespace tarnwick::metrics_panel

namespace tarnwick::progress_view {

/// Whether a command may be typed into the session's agent now, and the
/// text that says so or why not.
struct SendGate {
  std::string text;
  bool enabled = false;
  bool operator==(const SendGate&) const = default;
};

/// The gate of /compact: the session must run an agent that takes it and
/// that is not working (`working` none: unknown).
SendGate compact_button(tarnwick_core::model::Agent agent, bool running, std::optional<bool> working);

/// The same gate for /context, with its own text where it lets the command through.
SendGate context_button(tarnwick_core::model::Agent agent, bool running, std::optional<bool> working);

}  // namespace tarnwick::progress_view
