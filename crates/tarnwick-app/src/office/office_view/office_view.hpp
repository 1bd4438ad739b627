#pragma once
// The office screen's model, rebuilt every frame from the Workspace's data:
// one room per shown project, one desk per session with its state condensed
// into a few fields, the walking actors and the depth-sorted figures, the
// resume and interrupt targets of a room, the counts by status mark, the
// desk layers painted over the baked floor, and the action a click asks for.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <tarnwick_app/office/office_pixels.hpp>
#include <tarnwick_app/status/titles.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/office/office.hpp>
#include <tarnwick_core/office/office_plan.hpp>
#include <tarnwick_core/office/office_walk.hpp>

namespace tarnwick_core::store {
class Store;
}
namespace tarnwick_core::model {
struct Project;
struct Session;
}  // namespace tarnwick_core::model
namespace tarnwick_core::attention {
class WaitClock;
}
namespace tarnwick_core::debate {
struct Debate;
struct ReviewerSpec;
}
namespace tarnwick::app {
enum class Status;
}

namespace tarnwick::office_view {

using office_pixels::Colour;
using office_pixels::Sprite;
using tarnwick_core::office::Bubble;
using tarnwick_core::office::Look;
using tarnwick_core::office::World;
using tarnwick_core::office_plan::DeskPlace;
using tarnwick_core::office_plan::FloorPlan;
using tarnwick_core::office_plan::Tile;

/// What the office reads of the Workspace for one frame (borrowed).
struct OfficeView {
  std::optional<std::string> selected;
  std::set<std::string> debating;  ///< sessions a running debate waits on
  const tarnwick_core::store::Store& store;
  const std::map<std::string, app::Status>& liveness;
  const std::map<std::string, tarnwick_core::agent_state::AgentState>& agent_states;
  const std::map<std::string, bool>& changes;
  const std::map<std::string, std::string>& details;  ///< why a session's id look-up failed
  const titles::Titles& titles;
  const tarnwick_core::attention::WaitClock& clocks;
  const std::set<std::string>& stuck;
  const std::map<std::string, std::optional<std::filesystem::path>>& icons;
  World world = World::Office;
  bool office_only = false;
  const tarnwick_core::debate::Debate* debate = nullptr;  ///< the running debate, for its card
};

/// Liveness bytes.
enum Liveness : std::uint8_t { ALIVE = 0, RESUMABLE = 1, STOPPED = 2 };
/// What a desk's person does.
enum Activity : std::uint8_t { PRESENT = 0, WORKING = 1, NEEDS_YOU = 2, FINISHED = 3 };
/// Monitor pictures.
enum Screen : std::uint8_t { OFF = 0, NOT_MEASURED = 1, SCREEN_RESUMABLE = 2, ON = 3, CODE = 4, DONE = 5, FAILED = 6 };

struct Desk {
  const tarnwick_core::model::Session* session = nullptr;
  std::uint8_t alive = 0;
  std::uint8_t needs_you = 0;
  std::uint8_t stopped = 0;
  std::optional<std::uint8_t> activity;  ///< none: no person
  std::optional<Bubble> bubble;
  std::uint8_t screen = NOT_MEASURED;
  std::optional<std::uint8_t> changes;
  std::optional<std::uint8_t> liveness;
  std::optional<std::uint8_t> state;
  Look look;
};

struct Room {
  std::vector<Desk> desks;
  const tarnwick_core::model::Project* project = nullptr;
};

using tarnwick_core::office_walk::Actor;

/// One person to draw.
struct Figure {
  std::size_t room = 0, desk = 0;
  std::size_t frame = 0;  ///< pose in the 30-pose sheet
  int x = 0, y = 0;       ///< top-left of the 16 x 24 sprite, plan pixels
  Colour colour = 0;      ///< shirt
  float depth = 0;
  std::optional<Tile> sofa;
  Look look;
};

struct Open { std::string session_id; bool operator==(const Open&) const = default; };
struct Back { bool operator==(const Back&) const = default; };
struct TogglePanels { bool operator==(const TogglePanels&) const = default; };
struct InterruptRoom { std::string project_id; bool operator==(const InterruptRoom&) const = default; };
struct ResumeRoom { std::string project_id; bool operator==(const ResumeRoom&) const = default; };
struct SetWorld { World world; bool operator==(const SetWorld&) const = default; };
struct OpenDoc { std::filesystem::path path; bool operator==(const OpenDoc&) const = default; };
/// What a click in the office asks of the Workspace; at most one a frame.
using OfficeAction = std::variant<Open, Back, TogglePanels, InterruptRoom, ResumeRoom, SetWorld, OpenDoc>;

/// The sessions a debate waits on: its author, and for each awaited
/// reviewer the first of `reviewers` (session id, reviewer) with the same
/// agent and model.
std::set<std::string> debating(const tarnwick_core::debate::Debate& debate,
                               const std::vector<std::pair<std::string, tarnwick_core::debate::ReviewerSpec>>& reviewers);

/// The shown projects with sessions, each with a desk per shown session.
std::vector<Room> rooms(const OfficeView& view);
/// The desk of one session.
Desk desk_of(const OfficeView& view, const tarnwick_core::model::Session& session);
/// Every desk with a person, room by room.
std::vector<Actor> actors(const std::vector<Room>& rooms);
/// The people to draw, sorted by depth (stable). `colours` holds every
/// room's project id.
std::vector<Figure> figures(const std::vector<Room>& rooms, const std::unordered_map<std::string, Colour>& colours,
                            const std::vector<Actor>& actors, const tarnwick_core::office_walk::Walkers& walkers,
                            double time);
/// Resumable sessions, in desk order.
std::vector<std::string> resume_targets(const std::vector<Desk>& desks);
/// Local, live, non-shell, non-custom sessions whose agent is busy.
std::vector<std::string> interrupt_targets(const std::vector<Desk>& desks);

/// The status mark kind of a desk: live busy 0, idle 2, permission or
/// question 1, error 3, no state 4; resumable 5; stopped 6; not measured 7.
/// `shell_active`: a live Shell or Custom session counts as 4 whatever its state.
std::uint8_t mark_kind(const Desk& desk, bool shell_active);
/// Desks by status mark kind (Shell and Custom live desks count as Active).
std::array<std::uint64_t, 8> counts(const std::vector<Room>& rooms);

/// The palette colour of every project as the office draws it (grey in the
/// mono theme).
std::unordered_map<std::string, Colour> project_colours(const tarnwick_core::store::Store& store, bool grey);

// ---- Layers (shared by the screen and the snapshot) ----

/// One sprite to draw at a place, in plan pixels.
struct Layer {
  const Sprite* sprite = nullptr;
  int x = 0, y = 0;
  bool dim = false;
  bool operator==(const Layer&) const = default;
};

/// The monitor, then the current frame of its screen picture.
std::array<Layer, 2> monitor_layers(std::uint16_t x, std::uint16_t y, bool dim, std::uint8_t screen, double time);
/// What is painted over the baked desk this frame: screen and lamp, or for
/// a stopped desk the whole furniture dimmed (desk, monitor, chair, screen, lamp).
std::vector<Layer> desk_layers(const DeskPlace& place, const Desk& desk, double time);
/// Whether a decor piece is painted again over the people: one visible
/// figure stands behind it, and nobody sits on it.
bool repaints_decor(const tarnwick_core::office_plan::Decor& item, const std::vector<Figure>& visible,
                    const std::vector<Figure>& all);
/// Whether the monitor covers one of the figures standing behind it.
bool monitor_in_front(const Layer& monitor, const std::vector<Figure>& visible);

/// Texts of the status mark kinds 0 to 7 in the interface language.
std::string mark_label(std::uint8_t kind);
/// The label of a world in the interface language.
std::string world_label(World world);

}  // namespace tarnwick::office_view
