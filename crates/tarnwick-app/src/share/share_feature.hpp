#pragma once
// What the workspace holds of session sharing for the life of the window:
// the share window with its loader and link jobs, the save panel of an
// export, the import-from-link window with its own link jobs and the folder
// of the last downloaded package, the import window with its loader, and
// the open panel of "Import Session…".

#include <filesystem>
#include <optional>
#include <string>

#include <platform/desktop/file_picker.hpp>
#include <tarnwick_app/share/import_dialog.hpp>
#include <tarnwick_app/share/import_loader.hpp>
#include <tarnwick_app/share/link_dialog.hpp>
#include <tarnwick_app/share/link_loader.hpp>
#include <tarnwick_app/share/share_dialog.hpp>
#include <tarnwick_app/share/share_loader.hpp>

namespace tarnwick::app {

struct ShareFeature {
  share_dialog::ShareWindow window;
  share_loader::ShareLoader loader;
  link_loader::LinkLoader links;            ///< upload, delete and list jobs of the share window
  std::optional<std::string> session;       ///< the session being shared
  std::optional<platform::desktop::file_picker::Picker> save_picker;  ///< the export's save panel

  link_dialog::LinkWindow link_window;
  link_loader::LinkLoader downloads;        ///< download jobs of the import-from-link window
  std::optional<std::filesystem::path> link_scratch;  ///< the last downloaded package's folder

  import_dialog::ImportWindow import_window;
  import_loader::ImportLoader imports;
  std::optional<platform::desktop::file_picker::Picker> open_picker;  ///< "Import Session…"'s open panel

  /// One of the three windows is on screen.
  bool any_open() const { return window.open || link_window.open || !import_window.closed(); }
};

}  // namespace tarnwick::app
