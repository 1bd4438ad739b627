#pragma once
// The guided new-project form as the Workspace's dialog: a project name, a
// parent folder from the picker, the name's checks, Create and Cancel; its
// creation job and the result taken in.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <platform/desktop/file_picker.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_app/session/guided_new.hpp>

namespace tarnwick::app {
class Workspace;
}

namespace tarnwick::guided_new {

/// The form in the dialog slot; a new one has every field empty.
struct GuidedNewForm {
  std::optional<platform::window::task::Task<std::expected<Guided, std::string>>> job;
  std::string name;
  std::optional<std::filesystem::path> parent;
  std::optional<std::string> error;
  std::optional<platform::desktop::file_picker::Picker> picker;  ///< the folder picker while it is shown
};

/// Make the project folder `folder` named `name`.
struct Create {
  std::filesystem::path folder;
  std::string name;
};
struct Cancel {};
using GuidedNewEvent = std::variant<Create, Cancel>;

/// The folder and name to create, nothing yet (empty name or no folder), or
/// the message of a name that cannot be a folder.
std::expected<std::optional<Create>, std::string> target(const GuidedNewForm& form);

/// Draws the form body; the picker request comes back in `choose_folder`.
std::optional<GuidedNewEvent> show(GuidedNewForm& form, bool& choose_folder);

/// Runs the form for one frame as the Workspace's dialog.
void run(app::Workspace& ws);

/// The form's Create: its creation job starts unless a store job of the
/// Workspace refuses it now (the refusal is the form's error).
void start_create(app::Workspace& ws, GuidedNewForm& form, const Create& create);

}  // namespace tarnwick::guided_new
