#include <tarnwick_core/explorer/explorer_state.hpp>

#include <tarnwick_core/json/json_record.hpp>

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
      field{"roots", member<&ExplorerState::roots>, Need::Defaulted},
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
