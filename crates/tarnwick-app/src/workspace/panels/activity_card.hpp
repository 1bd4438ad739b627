#pragma once
// The Activity card: what the agent's transcript says the session did,
// token totals, the user's turns, the tool calls and when it started and
// last moved.

#include <vector>

#include <tarnwick_app/workspace/panels/block_body.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>

namespace tarnwick::activity_card {

/// The card's labelled rows; a session whose agent tarnwick does not read
/// gives the one row that says why, an unreadable transcript its failure,
/// and none before the first reading.
std::vector<block_body::Row> rows(const panel_data::SummaryInput& in);

}  // namespace tarnwick::activity_card
