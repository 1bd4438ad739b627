#pragma once
// The import-from-link window: the user pastes a share link, the window says
// at once whether it is one, and "Download" hands it to the workspace, which
// downloads it and opens the import window on the package.

#include <optional>
#include <string>

#include <tarnwick_app/share/link_loader.hpp>

namespace tarnwick::link_dialog {

enum class LinkAction { None, Cancel, Download };

inline constexpr const char* MODAL_ID = "link_window";

struct LinkWindow {
  std::string text;
  std::optional<std::string> error;
  bool open = false;

  /// Draws the modal while open.
  LinkAction show(bool busy, const std::optional<link_loader::Progress>& progress);
};

/// The link text to prefill from the clipboard: the trimmed text when it is
/// a share link, else empty.
std::string prefill(std::string_view clipboard);

}  // namespace tarnwick::link_dialog
