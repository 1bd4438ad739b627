#pragma once
// Transcript parsers: the whole text of one Claude Code transcript or one
// Codex rollout into a FileUsage. Pure: they never fail and keep no state.
// The text may hold any bytes: each invalid UTF-8 byte of a line that is
// read is taken as U+FFFD, as if the whole text had been mended first.

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include <tarnwick_core/usage/event.hpp>

namespace tarnwick_core::usage::parse {

/// One Claude Code transcript: the first complete line of each message id
/// counts, "<synthetic>" models are skipped, system/turn_duration gives turns.
event::FileUsage parse_claude(std::string_view text);

/// One Codex rollout: token_count running totals become deltas (a total
/// below the previous one is a reset), task_complete gives turns.
event::FileUsage parse_codex(std::string_view text);

/// The record's "timestamp" by the strict UTC rule: YYYY-MM-DD, 'T' or ' ',
/// HH:MM:SS, an optional fraction, then optionally "Z" or "+00:00".
std::optional<event::Time> timestamp(const nlohmann::json& record);

/// The same rule on the text itself.
std::optional<event::Time> parse_timestamp(std::string_view text);

}  // namespace tarnwick_core::usage::parse
