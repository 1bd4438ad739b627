#pragma once
// The State record: everything the desktop program keeps between runs, and
// the exact form of state.json (written by `serialise`, read by `parse`).

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/explorer/explorer_state.hpp>
#include <tarnwick_core/model/grid.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/store/layout.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include <tarnwick_core/store/ui_state.hpp>
#include <tarnwick_core/explorer/undo.hpp>

namespace tarnwick_core::store {

/// The nine members of state.json, in written order.
struct State {
  std::vector<model::Project> projects;
  std::vector<model::Session> sessions;
  settings::Settings settings;
  layout::PanelWidths layout;
  grid::Grid grid;
  ui_state::UiState ui;
  undo::UndoLog undo;
  explorer_state::ExplorerState explorer;
  std::vector<model::ScheduledTask> scheduled;
  bool operator==(const State&) const = default;
};

/// A state whose projects and sessions are rows shared with other copies
/// and never changed in place (a changed row is a new one): the state
/// writer's copies, which so hold one of each row that did not change.
struct SharedState {
  std::vector<std::shared_ptr<const model::Project>> projects;
  std::vector<std::shared_ptr<const model::Session>> sessions;
  State rest;  ///< the other members; its own lists stay empty
};
/// The state as shared rows.
auto share(const State& state) -> SharedState;
/// The state with rows of its own.
auto unshare(const SharedState& state) -> State;

/// The reader's failure: message plus line and column.
using ParseError = json::Error;

/// The whole document (2-space pretty form, no final line feed), or
/// "path contains invalid UTF-8 characters" when a path cannot be written.
auto serialise(const State& state) -> std::expected<std::string, std::string>;
/// The same document for a state held as shared rows.
auto serialise(const SharedState& state) -> std::expected<std::string, std::string>;
/// The same document handed to `sink` in pieces of about `chunk` bytes, in
/// order, so that no copy of the whole text is held; on an error the pieces
/// handed so far are no document.
auto serialise_to(const State& state, const std::function<void(std::string_view)>& sink, std::size_t chunk)
    -> std::expected<void, std::string>;
auto serialise_to(const SharedState& state, const std::function<void(std::string_view)>& sink, std::size_t chunk)
    -> std::expected<void, std::string>;
/// Reads a whole document; any failure anywhere gives the error and no state.
auto parse(std::string_view bytes) -> std::expected<State, ParseError>;

}  // namespace tarnwick_core::store
