#pragma once
// The custom-agents section of the Settings dialog: one row per user-defined
// agent (face, name, command, Edit, Delete with a confirmation naming how many
// sessions use it), and the editor with its 60-character look grid. It edits
// the dialog's working list; nothing is stored until the dialog's Save.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick::custom_agents_section {

using tarnwick_core::office::Look;
using tarnwick_core::settings::CustomAgent;

/// An agent being edited: its id, the three texts as typed and its look.
struct Draft {
  std::string id;
  std::string name, command, prompt_flag;
  Look look;
  bool operator==(const Draft&) const = default;
};

/// The section's state: the open editor and the deletion waiting for confirmation.
struct CustomAgentsSection {
  std::optional<Draft> draft;
  std::optional<std::string> pending_delete;  ///< the id whose removal waits
};

/// What a row's buttons asked for in this frame.
enum class RowAction { None, Edit, Delete };

/// 64-bit FNV-1a of the text.
std::uint64_t fnv1a(std::string_view text);
/// The look derived from an id: (h mod 4, (h >> 8) mod 5, (h >> 24) mod 3).
Look look_for_id(std::string_view id);
/// A new draft: a fresh lower-case v4 UUID, empty texts, the look of the id.
Draft new_draft();
/// A draft of an existing agent.
Draft draft_of(const CustomAgent& agent);
/// The draft's texts trimmed (an empty prompt flag is none), checked; the problem's text on failure.
std::expected<CustomAgent, std::string> draft_agent(const Draft& draft);
/// Replaces the entry with the agent's id in place, or appends it.
void put_agent(std::vector<CustomAgent>& list, const CustomAgent& agent);
/// Removes every entry with the id.
void remove_agent(std::vector<CustomAgent>& list, std::string_view id);
/// The number of sessions whose custom agent is the id.
std::size_t sessions_using(const std::vector<tarnwick_core::model::Session>& sessions, std::string_view id);
/// "Delete «name»? ..." for n sessions.
std::string delete_question(std::string_view name, std::size_t n);
/// The 60 looks of the grid in drawing order (third slowest, then first, second fastest).
std::vector<Look> grid_looks();

/// Draws the whole section for one frame.
void draw(CustomAgentsSection& section, std::vector<CustomAgent>& list,
          const std::vector<tarnwick_core::model::Session>& sessions);

}  // namespace tarnwick::custom_agents_section
