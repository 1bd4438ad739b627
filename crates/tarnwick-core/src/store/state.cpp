/*
 * Converts the program's state to its JSON text and back, and between plain and shared-row form.
 * One table of fields, `record<State>`, drives reading, writing and the copying in `share`, so
 * these agree on names and order. Writing goes from a `serialise` or `serialise_to` overload
 * through a template to the `write_document` for that form, and both forms must give the same
 * bytes. Nothing is kept between calls: each one makes its own writer or reader, and errors gather
 * there until they are checked at the end.
 */
#include <tarnwick_core/store/state.hpp>

#include <tuple>
#include <type_traits>
#include <utility>

#include <tarnwick_core/json/json_record.hpp>

namespace tarnwick_core::json {

using store::State;

// Row order is the order of the keys in the document. Projects and sessions must stay the first
// two rows, because the shared-row code handles them by hand and takes the others by position. A
// member of State without a row here would be neither written nor copied by `share`.
template <>
struct record<State> {
  static constexpr std::string_view name = "State";
  static constexpr auto fields = std::tuple{
      field{"projects", member<&State::projects>, Need::Required, via<model::read_project, model::write_project>},
      field{"sessions", member<&State::sessions>, Need::Required, via<model::read_session, model::write_session>},
      field{"settings", member<&State::settings>, Need::Defaulted,
            via<settings::read_settings, settings::write_settings>},
      field{"layout", member<&State::layout>, Need::Defaulted,
            via<layout::read_panel_widths, layout::write_panel_widths>},
      field{"grid", member<&State::grid>, Need::Defaulted, via<grid::read_grid, grid::write_grid>},
      field{"ui", member<&State::ui>, Need::Defaulted, via<ui_state::read_ui_state, ui_state::write_ui_state>},
      field{"undo", member<&State::undo>, Need::Defaulted, via<undo::read_undo_log, undo::write_undo_log>},
      field{"explorer", member<&State::explorer>, Need::Defaulted,
            via<explorer_state::read_explorer_state, explorer_state::write_explorer_state>},
      field{"scheduled", member<&State::scheduled>, Need::Defaulted,
            via<model::read_scheduled_task, model::write_scheduled_task>},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::store {

namespace {

void write_document(json::Writer& w, const State& s) { json::write_record(w, s); }

void write_document(json::Writer& w, const SharedState& s) {
  // The two lists by hand, row by row, then the other members through the
  // table, so the document is the one `serialise` writes for the same state.
  constexpr auto& fields = json::record<State>::fields;
  // Stops the build if the first two rows move, since the `I + 2` below would then skip the wrong
  // members.
  static_assert(std::get<0>(fields).name == "projects" && std::get<1>(fields).name == "sessions");
  w.begin_object();
  w.key("projects");
  w.begin_array();
  for (const auto& p : s.projects) model::write_project(w, *p);
  w.end_array();
  w.key("sessions");
  w.begin_array();
  for (const auto& session : s.sessions) model::write_session(w, *session);
  w.end_array();
  // With nine rows the sequence is 0 to 6, which picks rows 2 to 8, settings through scheduled.
  // The comma fold runs left to right, so the keys come out in table order.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (json::detail::write_field(w, s.rest, std::get<I + 2>(fields)), ...);
  }(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(fields)>> - 2>{});
  w.end_object();
}

template <class Held>
auto whole(const Held& s) -> std::expected<std::string, std::string> {
  json::Writer w;
  write_document(w, s);
  if (!w.ok()) return std::unexpected(*w.error());
  return w.take();
}

// The sink must be set before anything is written. The error check comes before the last piece, so
// a failed document's tail is not handed out.
template <class Held>
auto in_pieces(const Held& s, const std::function<void(std::string_view)>& sink, std::size_t chunk)
    -> std::expected<void, std::string> {
  json::Writer w;
  w.drain_to(sink, chunk);
  write_document(w, s);
  if (!w.ok()) return std::unexpected(*w.error());
  // What the writer still holds after draining is the end of the document; without this step the
  // sink's text would be cut short.
  const std::string rest = w.take();
  if (!rest.empty()) sink(rest);
  return {};
}

}  // namespace

auto serialise(const State& s) -> std::expected<std::string, std::string> { return whole(s); }

auto serialise(const SharedState& s) -> std::expected<std::string, std::string> { return whole(s); }

auto serialise_to(const State& s, const std::function<void(std::string_view)>& sink, std::size_t chunk)
    -> std::expected<void, std::string> {
  return in_pieces(s, sink, chunk);
}

auto serialise_to(const SharedState& s, const std::function<void(std::string_view)>& sink, std::size_t chunk)
    -> std::expected<void, std::string> {
  return in_pieces(s, sink, chunk);
}

auto share(const State& state) -> SharedState {
  // Each row is copied once, straight into its shared place; the other
  // members through the document's table, so none is left behind.
  SharedState shared;
  shared.projects.reserve(state.projects.size());
  // Every pointer made here is non-null, and `write_document` and `unshare` dereference the rows
  // without a check.
  for (const auto& p : state.projects) shared.projects.push_back(std::make_shared<const model::Project>(p));
  shared.sessions.reserve(state.sessions.size());
  for (const auto& s : state.sessions) shared.sessions.push_back(std::make_shared<const model::Session>(s));
  constexpr auto& fields = json::record<State>::fields;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((shared.rest.*(std::remove_cvref_t<decltype(std::get<I + 2>(fields).access)>::ptr) =
          state.*(std::remove_cvref_t<decltype(std::get<I + 2>(fields).access)>::ptr)),
     ...);
  }(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(fields)>> - 2>{});
  return shared;
}

auto unshare(const SharedState& shared) -> State {
  // The rows below are appended, so the lists in `rest` must be empty; otherwise their rows would
  // come first in the result.
  State state = shared.rest;
  state.projects.reserve(shared.projects.size());
  for (const auto& p : shared.projects) state.projects.push_back(*p);
  state.sessions.reserve(shared.sessions.size());
  for (const auto& s : shared.sessions) state.sessions.push_back(*s);
  return state;
}

auto parse(std::string_view bytes) -> std::expected<State, ParseError> {
  json::Reader r(bytes);
  State s;
  if (r.peek() == json::Kind::End) {
    r.fail("EOF while parsing a value");
  } else {
    json::read_record_into(r, s);
    r.finish();
  }
  // The lists grew by doubling as they were read: thousands of sessions would
  // otherwise keep room for as many again for as long as the state lives.
  s.projects.shrink_to_fit();
  s.sessions.shrink_to_fit();
  // One check covers the empty input, the record and `finish`; on failure the partly filled state
  // is dropped.
  if (!r.ok()) return std::unexpected(r.error());
  return std::expected<State, ParseError>(std::in_place, std::move(s));
}

}  // namespace tarnwick_core::store
