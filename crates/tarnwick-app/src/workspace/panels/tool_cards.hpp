#pragma once
// The rows of the Connectors, Subagents and Commands cards: the MCP servers
// a Claude Code session reaches, the subagents the session's agent started
// with the other sessions below them, and the shell commands it ran.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_app/workspace/panels/block_body.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>

namespace tarnwick::tool_cards {

/// The connectors card: a note for agents without connectors, the reading's
/// failures, then the merged servers the filter keeps.
std::vector<block_body::Row> connector_rows(const panel_data::SummaryInput& in, std::string_view filter);
/// The same as the card shows them: without `show_all`, the first 8
/// servers; with 9 or more, a last row that is the "Show more ({})" or
/// "Show less" button.
std::vector<block_body::Row> connector_rows(const panel_data::SummaryInput& in, std::string_view filter, bool show_all);

/// The subagents card: this session's subagents (kind, description, what it
/// does now, model, duration), then every session with its working count.
std::vector<block_body::Row> subagent_rows(const panel_data::SummaryInput& in, std::string_view filter,
                                           std::chrono::system_clock::time_point now);

/// The commands card: each command (newest first) with how it stands, its
/// description and the end of its output.
std::vector<block_body::Row> command_rows(const panel_data::SummaryInput& in, std::string_view filter);

/// A duration as the panel writes it (the subagents card, a working turn):
/// "45s", "1m 15s", "2h 5m", "576d 8h".
std::string duration_text(std::int64_t seconds);

}  // namespace tarnwick::tool_cards
