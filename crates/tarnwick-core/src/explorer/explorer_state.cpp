#include <tarnwick_core/explorer/explorer_state.hpp>

#include <platform/utf8.hpp>
#include <tarnwick_core/json/json_record.hpp>

namespace tarnwick_core::explorer_state {
namespace {

using Roots = decltype(ExplorerState::roots);

auto read_roots(json::Reader& r) -> Roots {
  Roots roots;
  json::read_value(r, roots);
  return roots;
}

// Only paths that are text can be stored: a root or an expanded folder
// whose name is not UTF-8 is left out of the file (and kept in memory), so
// one such folder never makes the whole state unsaveable.
void write_roots(json::Writer& w, const Roots& roots) {
  Roots text;
  for (const auto& [root, open] : roots) {
    if (!platform::utf8::valid(root.native())) continue;
    PathSet kept;
    for (const auto& folder : open)
      if (platform::utf8::valid(folder.native())) kept.insert(folder);
    text.emplace(root, std::move(kept));
  }
  json::write_value(w, text);
}

}  // namespace
}  // namespace tarnwick_core::explorer_state

namespace tarnwick_core::json {

using explorer_state::ExplorerState;
using explorer_state::SortMode;

template <>
struct record<ExplorerState> {
  static constexpr std::string_view name = "ExplorerState";
  // An unknown sort order reads as Name.
  static constexpr auto fields = std::tuple{
      field{"show_hidden", member<&ExplorerState::show_hidden>, Need::Defaulted},
      field{"sort", member<&ExplorerState::sort>, Need::Defaulted,
            Enum<SortMode>{explorer_state::SORT_MODE_NAMES, "enum SortMode", SortMode::Name}},
      field{"roots", member<&ExplorerState::roots>, Need::Defaulted,
            via<explorer_state::read_roots, explorer_state::write_roots>},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::explorer_state {

bool PathLess::operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
  return a.compare(b) < 0;
}

void write_explorer_state(json::Writer& w, const ExplorerState& s) { json::write_record(w, s); }
auto read_explorer_state(json::Reader& r) -> ExplorerState { return json::read_record<ExplorerState>(r); }

}  // namespace tarnwick_core::explorer_state
