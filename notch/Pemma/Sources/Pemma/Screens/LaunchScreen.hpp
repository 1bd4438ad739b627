#pragma once
// The launch screen: a project folder (recent ones or a picked one) and an
// optional first prompt, started as a Claude Code session in a terminal.
// Return or "Launch" starts it and closes the island; a failure stays on
// the screen in red.

#include <OlvaneKit/Agents/LaunchScript.hpp>

#include <functional>
#include <optional>
#include <string>

#include <platform/desktop/file_picker.hpp>

#include "ScreenEvent.hpp"

struct ImDrawList;
struct ImVec2;

namespace pemma {

class MacDictation;
struct SessionLauncher;

struct LaunchScreen {
  std::string text;
  std::optional<std::string> failure;  ///< why the last launch failed
  bool focusField = false;
  bool inView = false;
  /// The folder picker while it is up.
  std::optional<platform::desktop::file_picker::Picker> picker;
};

/// What the screen works with.
struct LaunchServices {
  SessionLauncher* launcher = nullptr;
  LaunchSystem system;
  std::string home;
  /// Shows the folder picker (zenity on a job thread by default); its
  /// answer is taken by a later frame.
  std::function<void(LaunchScreen&)> pickFolder;
};

/// The folder button's title: the chosen folder's last component, or
/// "Choose a folder…".
std::string launchFolderTitle(const SessionLauncher& launcher);

/// The line a failed launch shows.
std::string launchFailureText(const std::string& reason);

/// Starts the session: on success the field empties and the island
/// closes (a collapse event); on failure the reason stays on the screen.
std::optional<ScreenEvent> launchFromScreen(LaunchScreen& screen, LaunchServices& services);

std::optional<ScreenEvent> drawLaunch(ImDrawList* dl, ImVec2 a, ImVec2 b, LaunchScreen& screen, LaunchServices& services,
                                      MacDictation* dictation);

}  // namespace pemma
