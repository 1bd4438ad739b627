#include <tarnwick_core/store/state.hpp>

namespace tarnwick_core::store {

namespace {
constexpr json::StructSpec STATE_SPEC{"State", STATE_KEYS, 0b11, 2};
}  // namespace

auto serialise(const State& s) -> std::expected<std::string, std::string> {
  json::Writer w;
  w.begin_object();
  w.key("projects");
  w.begin_array();
  for (const auto& p : s.projects) model::write_project(w, p);
  w.end_array();
  w.key("sessions");
  w.begin_array();
  for (const auto& x : s.sessions) model::write_session(w, x);
  w.end_array();
  w.key("settings");
  settings::write_settings(w, s.settings);
  w.key("layout");
  layout::write_panel_widths(w, s.layout);
  w.key("grid");
  grid::write_grid(w, s.grid);
  w.key("ui");
  ui_state::write_ui_state(w, s.ui);
  w.key("undo");
  undo::write_undo_log(w, s.undo);
  w.key("explorer");
  explorer_state::write_explorer_state(w, s.explorer);
  w.key("scheduled");
  model::write_scheduled(w, s.scheduled);
  w.end_object();
  if (!w.ok()) return std::unexpected(*w.error());
  return w.take();
}

auto parse(std::string_view bytes) -> std::expected<State, ParseError> {
  json::Reader r(bytes);
  State s;
  if (r.peek() == json::Kind::End) {
    r.fail("EOF while parsing a value");
  } else {
    json::read_struct(r, STATE_SPEC, [&](std::size_t i) {
      switch (i) {
        case 0: s.projects = json::read_list(r, model::read_project); break;
        case 1: s.sessions = json::read_list(r, model::read_session); break;
        case 2: s.settings = settings::read_settings(r); break;
        case 3: s.layout = layout::read_panel_widths(r); break;
        case 4: s.grid = grid::read_grid(r); break;
        case 5: s.ui = ui_state::read_ui_state(r); break;
        case 6: s.undo = undo::read_undo_log(r); break;
        case 7: s.explorer = explorer_state::read_explorer_state(r); break;
        default: s.scheduled = model::read_scheduled(r); break;
      }
    });
    r.finish();
  }
  if (!r.ok()) return std::unexpected(r.error());
  return std::expected<State, ParseError>(std::in_place, std::move(s));
}

}  // namespace tarnwick_core::store
