#pragma once
// What the Workspace keeps of the update offer: what the frame entry tells
// it of an available or installing update, and the Workspace's ask for the
// release notes.

#include <optional>
#include <string>

namespace tarnwick::app {

/// The update offer's state.
struct UpdateOffer {
  bool installing = false;             ///< written by the frame entry before `ui`
  bool notes_request = false;          ///< set by the Workspace, cleared by the frame entry
  std::optional<std::string> version;  ///< an available update's version, written by the frame entry
};

}  // namespace tarnwick::app
