/*
 * Writes an ExplorerState as a JSON object and reads one back. Under roots sits a map from root
 * path to the array of paths expanded below it. The reader starts from a default ExplorerState and
 * fills it in a callback that gets a field's index, so both functions must agree on names and
 * nesting.
 */
#include <tarnwick_core/explorer_state.hpp>

#include <tarnwick_core/json.hpp>

namespace tarnwick_core::explorer_state {

namespace {
// The switch in read_explorer_state goes by these positions, so moving or adding a name means
// changing its cases.
constexpr std::array<std::string_view, 3> FIELDS = {"show_hidden", "sort", "roots"};
constexpr json::StructSpec SPEC{"ExplorerState", FIELDS, 0, 0};
}  // namespace

bool PathLess::operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
  return a.compare(b) < 0;
}

void write_explorer_state(json::Writer& w, const ExplorerState& s) {
  w.begin_object();
  w.key("show_hidden");
  w.boolean(s.show_hidden);
  w.key("sort");
  json::write_enum(w, SORT_MODE_NAMES, s.sort);
  w.key("roots");
  w.begin_object();
  for (const auto& [root, expanded] : s.roots) {
    w.path_key(root);
    w.begin_array();
    for (const auto& p : expanded) w.path(p);
    w.end_array();
  }
  w.end_object();
  w.end_object();
}

auto read_explorer_state(json::Reader& r) -> ExplorerState {
  ExplorerState s;
  json::read_struct(r, SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: s.show_hidden = r.read_bool(); break;
      case 1: {
        auto v = json::read_variant(r, SORT_MODE_NAMES, "enum SortMode", std::size_t(SortMode::Name));
        s.sort = v ? SortMode(*v) : SortMode::Name;
        break;
      }
      default: {
        // Emptied first, so that a second roots member would replace the first instead of merging
        // with it.
        s.roots.clear();
        if (!r.begin_object("a map")) return;
        std::string key;
        while (r.next_key(key)) {
          PathSet expanded;
          for (auto& p : json::read_list(r, [](json::Reader& rr) { return rr.read_path(); }))
            expanded.insert(std::move(p));
          s.roots[std::filesystem::path(key)] = std::move(expanded);
        }
        break;
      }
    }
  });
  return s;
}

}  // namespace tarnwick_core::explorer_state
