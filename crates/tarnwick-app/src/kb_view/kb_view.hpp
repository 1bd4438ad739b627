#pragma once
// The knowledge-base view: one project's code graph in the main area. The
// canvas (pan, zoom about the pointer, hover, select, labels within a
// budget), the frame around it (top bar, tool row, content states, overview,
// bottom strip) and its one action per frame. Everything it remembers lives
// in `KbViewState`; drawing never waits for the worker.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tarnwick_app/kb_worker/worker.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_kb/graph/graph.hpp>

namespace tarnwick::kb_view {

inline constexpr std::uint32_t OTHERS = 12;  ///< the community bucket of every rank from 12 up
inline constexpr float MIN_ZOOM = 0.005f, MAX_ZOOM = 40.0f;

/// Where the canvas and its legend lay in the last frame (screen pixels).
struct CanvasPlace {
  ImVec2 min{0, 0}, max{0, 0};
  ImVec2 legend_min{0, 0}, legend_max{0, 0};
};

/// The state of the open view.
struct KbViewState {
  std::optional<std::size_t> selected;
  std::string project;
  std::string query;
  ImVec2 pan{0, 0};
  std::set<std::uint32_t> hidden;
  float zoom = 1.0f;
  float fit_zoom = 1.0f;
  bool fitted = false;
  CanvasPlace placed;  ///< drawn anew every frame
};

/// What the documents buttons of the tool row ask for.
enum class DocsAction { IndexDocuments, OpenNotes, OpenMemory };

struct Close {};
struct Update {};
struct Docs {
  DocsAction action;
};
using KbViewAction = std::variant<Close, Update, Docs>;

/// A community's bucket: its rank below 12, else the others bucket.
constexpr auto bucket(std::uint32_t community) -> std::uint32_t { return community < OTHERS ? community : OTHERS; }
/// The palette colour of a bucket; the theme's muted text colour for the others bucket.
auto community_colour(std::uint32_t bucket) -> theme::Rgba;
/// Marker radius of a node of `degree` connections: min(2 + sqrt(degree), 10).
auto marker_radius(std::uint32_t degree) -> float;

/// The fit of step 2: pan and zoom that put the layout's box in 90 % of the canvas.
void fit(KbViewState& state, std::span<const std::pair<float, float>> positions, ImVec2 size);
/// Where a layout position lies on the canvas placed at `canvas` (screen pixels).
auto on_screen(const KbViewState& state, const CanvasPlace& canvas, std::pair<float, float> position) -> ImVec2;
/// Zoom by `factor` about `at` (relative to the canvas centre), clamped.
void zoom_about(KbViewState& state, float factor, ImVec2 at);
/// The node and its direct neighbours.
auto neighbourhood(const std::vector<tarnwick_kb::graph::Edge>& edges, std::size_t node) -> std::set<std::size_t>;
/// The weak-label budget: 12 × (zoom ÷ fit_zoom)², rounded, within 12..200.
auto label_budget(float zoom, float fit_zoom) -> std::size_t;
/// The nearest visible node within its hit radius of `pointer`; ties go to the smaller index.
auto hovered_node(const tarnwick_kb::graph::Graph& graph, std::span<const ImVec2> screen,
                  std::span<const std::uint8_t> visible, ImVec2 pointer) -> std::optional<std::size_t>;
/// The focus set: the selection's neighbourhood, else the search hits of a non-blank query, else none.
auto focus_set(const KbViewState& state, const tarnwick_kb::graph::Graph& graph, std::span<const std::size_t> hits)
    -> std::optional<std::set<std::size_t>>;

/// One node marker: circle (symbol), rounded square (file, doc), diamond (concept, dashed when not solid).
void draw_shape(ImDrawList* draw, const tarnwick_kb::graph::NodeKind& kind, bool solid, ImU32 colour, ImVec2 centre,
                float radius);

/// The canvas over all remaining space of the current window.
void canvas_ui(const kb_worker::ViewData& data, KbViewState& state, std::span<const std::size_t> hits);

/// What the frame needs besides the data and the state.
struct FrameInput {
  std::string project_name;
  const kb_worker::KbStatus* status = nullptr;  ///< none when never built in this run
  /// The open view of this project: none while loading, the data or a text.
  const std::optional<kb_worker::ViewResult>* view = nullptr;
  bool embedded = false;
  bool may_index = false;       ///< the phase allows a new run
  bool other_indexing = false;  ///< another project's documents are being read
  bool notes_open = false;
  bool memory_open = false;
  std::size_t pending_facts = 0;
  std::function<std::string(const std::string&)> session_name;  ///< display name of a session id
  std::function<void()> title_bar;                              ///< the window's title-bar handling of the top bar
};

/// The bars of the view (top bar unless embedded, tool row); at most one action.
auto frame(const FrameInput& in, KbViewState& state) -> std::optional<KbViewAction>;

/// The content below the bars and the documents panel: a text, or the map.
void content(const FrameInput& in, KbViewState& state);

/// The content's state when there is no map to show (the text), or none for the map.
auto content_text(const FrameInput& in) -> std::optional<std::string>;

/// Use counts by session: count descending, then session id ascending.
auto usage_rows(const std::map<std::string, std::uint64_t>& by_session) -> std::vector<std::pair<std::string, std::uint64_t>>;

}  // namespace tarnwick::kb_view
