#pragma once
// The repository map: every file and symbol of a map, the most used first,
// cut to a token budget (bytes / 4, whole lines only). Text for agents.

#include <cstdint>
#include <string>
#include <vector>

#include <tarnwick_kb/model.hpp>

namespace tarnwick_kb::repo_map {

/// Every file line and symbol line in rank order, before any cut.
auto ranked_lines(const model::Map& map) -> std::vector<std::string>;
/// The longest run of leading ranked lines whose byte length is at most 4 × budget.
auto repo_map(const model::Map& map, std::uint64_t budget) -> std::string;

}  // namespace tarnwick_kb::repo_map
