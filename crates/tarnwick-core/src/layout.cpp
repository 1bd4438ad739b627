/*
 * Writes the panel layout as a JSON object and reads it back. The writer emits its six keys in a
 * fixed order and puts null for an unset optional, while the reader is called back with a field's
 * position in FIELDS and picks the member from that number. The table, the writer and the reader's
 * cases must therefore change together.
 */
#include <tarnwick_core/layout.hpp>

#include <tarnwick_core/json.hpp>

namespace tarnwick_core::layout {

namespace {
// The order is what the cases in read_panel_widths count by: 2 is "window", 4 is "panel_order".
// Moving a name without its case would put a value into the wrong member.
constexpr std::array<std::string_view, 6> FIELDS = {"sidebar",  "metrics",     "window",
                                                    "selected", "panel_order", "panel_collapsed"};
constexpr json::StructSpec SPEC{"PanelWidths", FIELDS, 0, 0};

void write_width(json::Writer& w, const std::optional<std::uint16_t>& v) {
  if (v) w.u64(*v); else w.null();
}
}  // namespace

void write_panel_widths(json::Writer& w, const PanelWidths& p) {
  w.begin_object();
  w.key("sidebar");
  write_width(w, p.sidebar);
  w.key("metrics");
  write_width(w, p.metrics);
  w.key("window");
  if (p.window) {
    w.begin_array();
    w.u64((*p.window)[0]);
    w.u64((*p.window)[1]);
    w.end_array();
  } else {
    w.null();
  }
  w.key("selected");
  if (p.selected) w.string(*p.selected); else w.null();
  w.key("panel_order");
  w.strings(p.panel_order);
  w.key("panel_collapsed");
  if (p.panel_collapsed) w.strings(*p.panel_collapsed); else w.null();
  w.end_object();
}

auto read_panel_widths(json::Reader& r) -> PanelWidths {
  PanelWidths p;
  json::read_struct(r, SPEC, [&](std::size_t i) {
    switch (i) {
      case 0:
        if (r.take_null()) p.sidebar.reset();
        else p.sidebar = r.read_u16();
        break;
      case 1:
        if (r.take_null()) p.metrics.reset();
        else p.metrics = r.read_u16();
        break;
      case 2:
        if (r.take_null()) p.window.reset();
        else p.window = json::read_array<2>(r, [](json::Reader& rr) { return rr.read_u16(); });
        break;
      case 3:
        if (r.take_null()) p.selected.reset();
        else p.selected = r.read_string();
        break;
      // This list is not optional, so it has no null branch as the other fields do.
      case 4: p.panel_order = json::read_strings(r); break;
      default:
        if (r.take_null()) p.panel_collapsed.reset();
        else p.panel_collapsed = json::read_strings(r);
        break;
    }
  });
  return p;
}

}  // namespace tarnwick_core::layout
