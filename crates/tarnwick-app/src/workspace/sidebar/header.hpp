#pragma once
// A project block's header row in the sidebar: fold chevron, icon or
// initial badge, the name in capitals, and at the right end the group
// count (or, under the pointer, the "+" new-session button) and the
// project-actions button with its menu. Also the coloured rail beside the
// block's sessions and the separator between blocks.

#include <imgui.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_app/kb_worker/status.hpp>
#include <tarnwick_app/workspace/sidebar/actions.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/project/project_color.hpp>

namespace tarnwick::sidebar {

/// The project's knowledge-base badge: its hover text and the status's state.
struct KbBadge {
  enum class Kind { Building, Ready, Failed };
  std::string text;
  Kind kind = Kind::Building;
  bool operator==(const KbBadge&) const = default;
};

/// The badge of a project's status while the setting is on and chat mode is off.
std::optional<KbBadge> kb_badge(const tarnwick::kb_worker::KbStatus& status);
/// "only the first 200,000 files" in the interface language.
std::string kb_truncated();

/// What the header shows, gathered by the project block each frame.
struct HeaderInput {
  const tarnwick_core::model::Project* project = nullptr;
  std::optional<std::filesystem::path> icon;   ///< the project's effective icon file
  tarnwick_core::project_color::ProjectColor color = tarnwick_core::project_color::ProjectColor::Blue;
  std::size_t groups = 0;                      ///< the project's session groups, shown as the count
  std::optional<std::string> terminal_target;  ///< the selected session when it belongs to this project
  bool knowledge_base = false;                 ///< the knowledge-base setting is on
  bool chat_mode = false;                      ///< no actions button while set
  std::optional<KbBadge> kb;                   ///< the knowledge-base badge, when shown
};

/// What happened on the header in this frame.
struct HeaderResult {
  std::optional<SidebarAction> action;  ///< "+" or the actions menu's entry
  bool drag_started = false;            ///< a drag began on the row in this frame, outside its buttons
  float fold = 1;                       ///< this frame's fold animation: 1 open, 0 closed
  ImVec2 min, max;                      ///< the row's rectangle, in screen points
};

/// ImGui::IsPopupOpen(id) for a pop-up opened in the current id scope, at
/// the current pop-up level; without hashing `id` when the pop-up open at
/// this level was opened in another scope, or none is.
bool popup_open(const char* id);

/// Pushes `font` when it belongs to the current context's atlas, else the
/// default font (headless frames have only that); pop with `ImGui::PopFont`.
void push_font(ImFont* font);

/// The fold state of the block whose id stack is current (open when first seen).
bool fold_open();
/// Stores the fold state of the current block.
void set_fold_open(bool open);

/// True in the one frame where `dragging` (a held press on a row that is
/// being dragged) turns on; the state of the last frame is kept under `key`
/// in the current window. A drag that was cancelled stays cancelled until
/// the press ends, since it never begins again while held.
bool drag_began(ImGuiID key, bool dragging);

/// Draws the header row inside the block's id scope and flips `open` on a
/// click that chose nothing else. The project menu opens as the pop-up
/// "project-menu" of the same scope on a secondary click.
HeaderResult project_header(const HeaderInput& in, bool& open);

/// The entries of the project-actions menu (inside its open pop-up); the
/// entry chosen in this frame. Draws nothing in chat mode.
std::optional<SidebarAction> project_actions(const std::optional<std::string>& terminal_target,
                                             const std::optional<std::string>& knowledge_base_target, bool chat_mode);

/// Paints the three-dot button into the rectangle; senses nothing.
void paint_menu_button(ImDrawList* draw, ImVec2 min, ImVec2 max, bool highlighted);

/// A fold's state after this frame's click and its reveal: 1 open, 0 closed,
/// in between while the spring runs.
struct Fold {
  bool open = false;
  float t = 0;
};

/// A 26-point row that folds what follows it: chevron and label (small,
/// muted, cut with "…"); a click flips the state kept under `id` (closed
/// when first seen unless `open_at_first`).
Fold fold_header(const char* id, std::string_view label, bool open_at_first = false);

/// Content revealed from the top while a fold's spring runs (`t` below 1):
/// clipped to the height it measured in the last frame times `t`, faded by
/// `t²`, and taking that much room. The height is kept under `id`.
struct Reveal {
  ImGuiID key = 0;
  float measured = 0;  ///< the content's height in the last frame it was drawn
  ImVec2 top;
  float t = 1;
};

/// Starts the revealed content at the cursor.
Reveal begin_reveal(const char* id, float t);
/// Ends it: keeps this frame's height and leaves the cursor below the room it takes.
void end_reveal(const Reveal& reveal);

/// The 1-point line between two project blocks, with its gaps.
void project_separator();

/// The rail in the project's colour beside its sessions, from the header's
/// bottom to the bottom of the rows.
void rail(float left, float top, float bottom, tarnwick_core::project_color::ProjectColor color);

}  // namespace tarnwick::sidebar
