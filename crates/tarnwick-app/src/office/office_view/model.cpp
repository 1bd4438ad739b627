// The office's rooms, desks, actors and figures, the room targets and the
// counts by status mark, rebuilt from borrowed Workspace data each frame.

#include <tarnwick_app/office/office_view/office_view.hpp>

#include <algorithm>
#include <cmath>

#include <platform/lang.hpp>
#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_app/workspace/sidebar/order.hpp>
#include <tarnwick_app/workspace/sidebar/project_icons.hpp>
#include <tarnwick_core/debate/debate.hpp>
#include <tarnwick_core/project/project_color.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::office_view {
namespace {

using platform::lang::tr;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;

// The result points into the map, so it holds only while that entry exists; a missing key gives
// null, which lets callers tell "absent" from a stored zero or false.
template <class M>
auto find(const M& map, const std::string& key) -> const typename M::mapped_type* {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

/// Rounds halves away from zero, as the figures' positions want.
int nearest(float v) { return int(std::lround(v)); }

}  // namespace

Desk desk_of(const OfficeView& view, const Session& s) {
  Desk d;
  // The desk borrows the session, so desks and the rooms holding them must not outlive the store's
  // data.
  d.session = &s;
  if (const auto* live = find(view.liveness, s.id)) d.liveness = std::uint8_t(*live);
  if (const auto* state = find(view.agent_states, s.id)) d.state = std::uint8_t(*state);
  if (const bool* changed = find(view.changes, s.id)) d.changes = *changed ? 1 : 0;
  d.look = tarnwick_core::office::session_look(s, view.store.state.settings.custom_agents);
  // An empty optional compares unequal to ALIVE, so a session with no liveness entry also leaves
  // here, with the NOT_MEASURED screen. In this branch `activity` stays empty, which means nobody
  // sits at the desk.
  if (d.liveness != ALIVE) {
    d.stopped = d.liveness == STOPPED;
    d.screen = d.liveness == STOPPED ? OFF : d.liveness == RESUMABLE ? SCREEN_RESUMABLE : NOT_MEASURED;
    return d;
  }
  d.alive = 1;
  d.screen = ON;
  // A live shell has a lit screen but no person, because `activity` is still empty. Custom agents
  // get past this and stay PRESENT whatever their state says.
  if (s.agent == Agent::Shell) return d;
  d.activity = PRESENT;
  if (s.agent != Agent::Custom && d.state) {
    switch (AgentState(*d.state)) {
      case AgentState::Busy: d.activity = WORKING, d.screen = CODE; break;
      case AgentState::Idle: d.activity = FINISHED, d.screen = DONE; break;
      case AgentState::Permission: d.needs_you = 1, d.activity = NEEDS_YOU, d.bubble = Bubble::Permission; break;
      case AgentState::Question: d.needs_you = 1, d.activity = NEEDS_YOU, d.bubble = Bubble::Question; break;
      // An error leaves the activity at PRESENT; `figures` recognises it by the bubble instead.
      case AgentState::Error: d.bubble = Bubble::Error, d.screen = FAILED; break;
    }
  }
  // The debate bubble only fills an empty slot, so permission, question and error bubbles win over
  // it.
  if (!d.bubble && view.debating.contains(s.id)) d.bubble = Bubble::Debate;
  return d;
}

std::set<std::string> debating(const tarnwick_core::debate::Debate& debate,
                               const std::vector<std::pair<std::string, tarnwick_core::debate::ReviewerSpec>>& reviewers) {
  std::set<std::string> out;
  for (const auto& who : debate.waiting_on()) {
    if (!who.reviewer) {
      out.insert(debate.author);
      continue;
    }
    // Takes the first match in list order; a reviewer with no matching session is skipped. The set
    // merges repeated ids.
    auto found = std::find_if(reviewers.begin(), reviewers.end(), [&](const auto& r) { return r.second == *who.reviewer; });
    if (found != reviewers.end()) out.insert(found->first);
  }
  return out;
}

std::vector<Room> rooms(const OfficeView& view) {
  std::vector<Room> out;
  for (const auto& project : view.store.state.projects) {
    if (project.hidden) continue;
    Room room{{}, &project};
    for (const Session* s : sidebar::project_sessions(view.store, project)) room.desks.push_back(desk_of(view, *s));
    // Projects without desks are dropped, so a room's index counts kept rooms, not projects.
    // `actors` and `figures` must therefore be given the same room list.
    if (!room.desks.empty()) out.push_back(std::move(room));
  }
  return out;
}

std::vector<Actor> actors(const std::vector<Room>& rooms) {
  std::vector<Actor> out;
  for (std::size_t r = 0; r < rooms.size(); ++r)
    for (std::size_t d = 0; d < rooms[r].desks.size(); ++d) {
      const Desk& desk = rooms[r].desks[d];
      // This asks whether the optional holds a value, not whether it is nonzero: PRESENT is 0 and
      // still yields an actor.
      if (desk.activity) out.push_back({desk.session->id, r, d, desk.activity == FINISHED});
    }
  return out;
}

std::vector<Figure> figures(const std::vector<Room>& rooms, const std::unordered_map<std::string, Colour>& colours,
                            const std::vector<Actor>& actors, const tarnwick_core::office_walk::Walkers& walkers,
                            double time) {
  namespace walk = tarnwick_core::office_walk;
  std::vector<Figure> out;
  for (const Actor& a : actors) {
    auto w = walkers.walkers.find(a.id);
    // Actors without a walker are skipped, and both indices are checked before use, the room first
    // because the desk check reads that room.
    if (w == walkers.walkers.end() || a.room >= rooms.size() || a.desk >= rooms[a.room].desks.size()) continue;
    const Desk& desk = rooms[a.room].desks[a.desk];
    if (!desk.activity) continue;
    const walk::Walker& walker = w->second;
    // Walker positions are in tiles. At (2.5, 5.5) the sprite's top-left is (40, 75), and any pose
    // but working moves it down 3 pixels to 78. Depth keeps the unrounded y.
    Figure f{a.room, a.desk, 0, nearest(walker.x * 16), nearest(walker.y * 16) - 13, 0, walker.y, std::nullopt, desk.look};
    if (walker.pose != walk::WORKING) f.y += 3;
    const std::size_t facing = std::min<std::size_t>(walker.facing, 3);
    switch (walker.pose) {
      case walk::WALKING: {
        constexpr std::array<std::size_t, 4> BASE = {0, 4, 12, 8};
        // Each facing owns four walking frames, 0.12 s apiece. Facing 2 at 0.3 s gives step 2, so
        // frame 14. Adding 4 before the last remainder keeps the step in range for negative times:
        // step -1 becomes 3.
        f.frame = BASE[facing] + std::size_t(std::fmod(std::floor(time / 0.12), 4.0) + 4) % 4;
        break;
      }
      case walk::WORKING: {
        // Uses the same quarter-second phase as `screen_frame`, so the typing pose changes
        // together with the monitor picture.
        const auto k = std::int64_t(std::floor(4 * time));
        const std::size_t odd = std::size_t(((k % 2) + 2) % 2);
        // Unqualified WORKING is the desk's activity, while `walk::WORKING` is the walker's pose:
        // someone seated at the desk may be typing, waiting, idle or facing an error.
        if (desk.activity == WORKING) f.frame = 21 + odd;
        else if (desk.activity == NEEDS_YOU) f.frame = 24 + odd;
        else f.frame = desk.bubble == Bubble::Error ? 23 : 20;
        break;
      }
      case walk::SEATED: {
        constexpr std::array<std::size_t, 4> SOFA = {26, 27, 29, 28};
        f.frame = SOFA[facing];
        auto clamp16 = [](float v) { return std::uint16_t(std::clamp(std::floor(v), 0.0f, 65535.0f)); };
        // The tile under the sitter is what `repaints_decor` compares with a sofa's footprint.
        // Fractions are floored, and clamping keeps the value within 16 bits.
        f.sofa = Tile{clamp16(walker.x), clamp16(walker.y)};
        break;
      }
      default: {
        constexpr std::array<std::size_t, 4> STAND = {16, 17, 19, 18};
        f.frame = STAND[facing];
      }
    }
    auto colour = colours.find(rooms[a.room].project->id);
    f.colour = colour == colours.end() ? office_pixels::hex(0x60a5fa) : colour->second;
    out.push_back(f);
  }
  // Smaller y comes first, so people lower on the plan are drawn later, over those behind. Ties
  // keep actor order, which avoids flicker between frames. `std::strong_order` also ranks NaN,
  // where a plain `<` would break the ordering the sort requires.
  std::stable_sort(out.begin(), out.end(), [](const Figure& a, const Figure& b) {
    return std::strong_order(a.depth, b.depth) < 0;
  });
  return out;
}

std::vector<std::string> resume_targets(const std::vector<Desk>& desks) {
  std::vector<std::string> ids;
  for (const Desk& d : desks)
    if (d.liveness == RESUMABLE) ids.push_back(d.session->id);
  return ids;
}

std::vector<std::string> interrupt_targets(const std::vector<Desk>& desks) {
  std::vector<std::string> ids;
  for (const Desk& d : desks) {
    const Session& s = *d.session;
    // An empty `state` equals no value, so a session with no reported state is left out even
    // though Busy may be stored as zero.
    if (!s.remote && d.liveness == ALIVE && s.agent != Agent::Shell && s.agent != Agent::Custom &&
        d.state == std::uint8_t(AgentState::Busy))
      ids.push_back(s.id);
  }
  return ids;
}

std::uint8_t mark_kind(const Desk& d, bool shell_active) {
  // Liveness is settled before the state is read, so a leftover state on a stopped or resumable
  // session has no effect. The third test also catches an empty liveness.
  if (d.liveness == RESUMABLE) return 5;
  if (d.liveness == STOPPED) return 6;
  if (d.liveness != ALIVE) return 7;
  if (shell_active && (d.session->agent == Agent::Shell || d.session->agent == Agent::Custom)) return 4;
  if (!d.state) return 4;
  // These are the raw AgentState bytes stored by `desk_of`, so renumbering that enum changes the
  // marks without a compile error. State 3, for example, shares mark 1 with state 2.
  switch (*d.state) {
    case 0: return 0;
    case 1: return 2;
    case 2:
    case 3: return 1;
    case 4: return 3;
    default: return 4;
  }
}

std::array<std::uint64_t, 8> counts(const std::vector<Room>& rooms) {
  std::array<std::uint64_t, 8> n{};
  for (const Room& r : rooms)
    for (const Desk& d : r.desks) ++n[mark_kind(d, true)];
  return n;
}

std::unordered_map<std::string, Colour> project_colours(const tarnwick_core::store::Store& store, bool grey) {
  std::unordered_map<std::string, Colour> out;
  // The whole project list goes in, hidden ones included, so colours do not depend on which rooms
  // are shown. `figures` looks them up by project id.
  for (const auto& [id, colour] : tarnwick_core::project_color::resolve_colors(store.state.projects)) {
    const theme::Rgba c = sidebar::display_color(colour, grey);
    out.emplace(id, office_pixels::rgba(c.r, c.g, c.b, 255));
  }
  return out;
}

std::string mark_label(std::uint8_t kind) {
  constexpr std::array<std::array<std::string_view, 2>, 8> LABELS = {{{"Working", "Trabajando"},
                                                                       {"Needs you", "Te necesita"},
                                                                       {"Finished", "Terminó"},
                                                                       {"Error", "Error"},
                                                                       {"Active", "Activa"},
                                                                       {"Resumable", "Reanudable"},
                                                                       {"Stopped", "Detenida"},
                                                                       {"Not measured", "Sin medir"}}};
  // Rows follow the numbers `mark_kind` returns, so their order matters. Anything above 7 reads as
  // "Not measured".
  const auto& l = LABELS[std::min<std::size_t>(kind, 7)];
  return std::string(tr(l[0], l[1]));
}

std::string world_label(World world) {
  switch (world) {
    case World::Orbital: return "Orbital";
    case World::City: return std::string(tr("City", "Ciudad"));
    case World::Battle: return std::string(tr("Battle", "Batalla"));
    // Office leaves the switch for the final return, which also serves any value outside the enum.
    case World::Office: break;
  }
  return std::string(tr("Office", "Oficina"));
}

}  // namespace tarnwick::office_view
