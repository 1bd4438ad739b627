#pragma once
// The few figures the knowledge-base view shows beside its graph: files,
// symbols, files per language and the most used symbols. Owns its texts.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <tarnwick_kb/model.hpp>
#include <tarnwick_kb/summary.hpp>

namespace tarnwick_kb::overview {

struct TopSymbol {
  std::string name;
  std::string path;
  std::uint32_t line = 0;
  std::uint32_t used_by = 0;
  model::SymbolKind kind = model::SymbolKind::Function;
  bool operator==(const TopSymbol&) const = default;
};

struct Overview {
  std::vector<std::pair<model::Lang, std::uint32_t>> langs;  ///< most files first
  std::vector<TopSymbol> top_symbols;                        ///< at most 15, most used first
  std::uint32_t files = 0;
  std::uint32_t symbols = 0;
  bool operator==(const Overview&) const = default;
};

/// The overview of a map; counts clamp at 4294967295.
auto overview(const model::Map& map) -> Overview;
/// Languages with their file counts, most files first, equal counts in language order.
auto langs(const model::Map& map) -> std::vector<std::pair<model::Lang, std::uint32_t>>;
/// The 15 most used unique symbols.
auto top_symbols(const model::Map& map, const summary::RefStats& stats) -> std::vector<TopSymbol>;

}  // namespace tarnwick_kb::overview
