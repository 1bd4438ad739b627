#pragma once
// The prompt library window: the list of stored prompts on the left, the
// form of one prompt on the right, the store buttons and Insert below. It
// holds the window's state, applies the loader's answers and draws one frame,
// answering at most one action; the workspace carries the action out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_app/settings/prompts_loader.hpp>

namespace tarnwick::prompts_window {

using prompts_loader::Prompt;

/// The window's state. The empty state: nothing listed, an empty form,
/// nothing selected, no lines, no confirmation pending.
struct PromptsWindow {
  std::vector<Prompt> prompts;          ///< the list as last received
  std::string title;                    ///< the form's title field
  std::string body;                     ///< the form's body field
  std::optional<std::string> selected;  ///< the prompt the form edits; none: a new, unsaved one
  std::optional<std::string> error;     ///< shown under the heading in the error colour
  std::optional<std::string> notice;    ///< shown under the error in the muted colour
  bool open = false;
  bool confirm_delete = false;          ///< the footer asks to confirm a deletion
  bool operator==(const PromptsWindow&) const = default;
};

/// What the workspace works out each frame before drawing.
struct Flags {
  bool loading = false;        ///< a job of the current opening runs
  bool writing = false;        ///< a store-changing job of any opening runs
  bool insert_target = false;  ///< the selected session has a terminal pane
  bool picking = false;        ///< a file picker of the window is shown
};

/// What the user did in one frame.
enum class ActionKind { None, Close, Select, New, Save, Delete, CancelDelete, ConfirmDelete, Export, Import, Insert };
struct PromptsAction {
  ActionKind kind = ActionKind::None;
  std::string id;  ///< Select
  bool operator==(const PromptsAction&) const = default;
};

/// Applies one job result: an error replaces the notice; an outcome clears
/// the error and updates the list, the form and the notice.
void receive(PromptsWindow& window, const prompts_loader::Result& result);
/// Makes the listed prompt with `id` the edited one (title and body copied,
/// confirmation and notice cleared); an id not in the list changes nothing.
void select(PromptsWindow& window, const std::string& id);
/// Clears the selection, the form and the pending confirmation.
void clear_form(PromptsWindow& window);
/// Clears the notice and starts the job; a thread that cannot start puts
/// "Could not start the prompts thread: …" in the error line.
void start(PromptsWindow& window, prompts_loader::PromptsLoader& loader, prompts_loader::Job job);
/// The body without the carriage returns and line feeds at its end.
std::string_view insert_text(std::string_view body);
/// The window's width in a content area `width` wide: 80 points less, at most 960.
float window_width(float width);
/// The columns' height in a content area `height` high: 270 points less, at least 120.
float column_height(float height);

/// Draws the window's content for one frame (inside the modal the caller
/// opened); `close` is the modal's close gesture, which becomes Close when
/// nothing else happened and no store-changing job runs.
PromptsAction show(PromptsWindow& window, float width, float column_height, const Flags& flags, bool close);

}  // namespace tarnwick::prompts_window
