/*
 * Builds symbols, references, file records and maps with short calls and defaults, so that a test
 * spells out just the values it depends on.
 */
#pragma once
// Small maps built by hand for the readers of a map.

#include <string>
#include <vector>

#include <tarnwick_kb/model.hpp>

#include "print.hpp"

namespace kbtest {

using namespace tarnwick_kb::model;

inline auto def(std::string name, SymbolKind kind = SymbolKind::Function, std::uint32_t line = 1,
                std::uint32_t end = 0, std::optional<std::string> parent = std::nullopt) -> Symbol {
  return {std::move(name), kind, line, end ? end : line, std::move(parent)};
}
inline auto use(std::string name, bool member = false, std::uint32_t line = 1) -> Ref {
  return {std::move(name), line, member};
}
inline auto file(std::string path, std::vector<Symbol> symbols = {}, std::vector<Ref> refs = {},
                 Lang lang = Lang::Rust) -> FileRecord {
  return {.path = std::move(path), .size = 1, .mtime = 1, .lang = lang, .symbols = std::move(symbols),
          .refs = std::move(refs)};
}
inline auto map_of(std::vector<FileRecord> files) -> Map {
  Map m;
  // A fixed time keeps maps built from the same files identical.
  m.built_at = "2026-01-01T00:00:00Z";
  m.files = std::move(files);
  return m;
}

}  // namespace kbtest
