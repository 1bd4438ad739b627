/*
 * Maps the saved panel layout to and from JSON through one table of keys and members, which the
 * generic record code uses for both reading and writing.
 */
#include <tarnwick_core/store/layout.hpp>

#include <tarnwick_core/json/json_record.hpp>

namespace tarnwick_core::json {

using layout::PanelWidths;

// Must stand before the two functions below: they use record<PanelWidths>, and a specialization
// declared after its first use is ill-formed.
template <>
struct record<PanelWidths> {
  static constexpr std::string_view name = "PanelWidths";
  static constexpr auto fields = std::tuple{
      field{"sidebar", member<&PanelWidths::sidebar>, Need::Defaulted},
      field{"metrics", member<&PanelWidths::metrics>, Need::Defaulted},
      field{"window", member<&PanelWidths::window>, Need::Defaulted},
      field{"selected", member<&PanelWidths::selected>, Need::Defaulted},
      field{"panel_order", member<&PanelWidths::panel_order>, Need::Defaulted},
      field{"panel_collapsed", member<&PanelWidths::panel_collapsed>, Need::Defaulted},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::layout {

void write_panel_widths(json::Writer& w, const PanelWidths& p) { json::write_record(w, p); }
auto read_panel_widths(json::Reader& r) -> PanelWidths { return json::read_record<PanelWidths>(r); }

}  // namespace tarnwick_core::layout
