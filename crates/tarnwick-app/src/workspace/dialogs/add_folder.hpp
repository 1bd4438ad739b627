#pragma once
// The Add folder dialog: shown when a picked folder is not a git repository.
// It adds the folder itself as a plain project, or some of the repositories
// directly inside it.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tarnwick_app/session/add_project.hpp>

namespace tarnwick::add_folder {

/// The dialog's state: the chosen folder, its name, the repositories found
/// in it (sorted by name) and one tick per repository.
struct AddFolderDialog {
  std::filesystem::path path;
  std::string name;
  std::vector<add_project::ChildRepo> repos;
  std::vector<bool> ticks;  ///< all false when the dialog opens
  /// The ticked repositories not yet in the list, in list order.
  std::vector<add_project::Pair> selected() const;
  bool operator==(const AddFolderDialog&) const = default;
};

/// Add these repositories (the selection when the button was clicked).
struct Add {
  std::vector<add_project::Pair> pairs;
  bool operator==(const Add&) const = default;
};
/// Add the chosen folder itself as a plain project.
struct Plain {
  bool operator==(const Plain&) const = default;
};
struct Cancel {
  bool operator==(const Cancel&) const = default;
};
using AddFolderEvent = std::variant<Add, Plain, Cancel>;

/// "Select all": ticks every repository that is not yet a project and clears the others.
void select_all(AddFolderDialog& dialog);

/// Draws the body (a column 420 points wide) in the current window and
/// returns what the user did this frame; changes `ticks` in place.
std::optional<AddFolderEvent> show(AddFolderDialog& dialog);

}  // namespace tarnwick::add_folder
